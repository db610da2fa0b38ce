#include "config/config.h"

#include "core/runpaths.h"
#include "core/texts.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace md::config {
namespace {

// Qt knows GB18030 only through ICU, so the name is given as a text rather than an enum value.
constexpr const char *kEncoding = "GB18030";

QString decoded(QByteArrayView bytes)
{
    // A line end never belongs to a multi-byte character: it flushes a truncated one at the end
    // as a replacement character instead of leaving it in the decoder's state.
    QByteArray terminated;
    terminated.reserve(bytes.size() + 1);
    terminated.append(bytes.data(), bytes.size());
    terminated.append('\n');
    QStringDecoder decoder(kEncoding);
    QString text = decoder.decode(terminated);
    text.chop(1);
    return text;
}

QByteArray encoded(const QString &text)
{
    QStringEncoder encoder(kEncoding);
    return encoder.encode(text);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmedBlanks(QByteArrayView bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && isBlank(bytes[begin]))
        ++begin;
    while (end > begin && isBlank(bytes[end - 1]))
        --end;
    return bytes.sliced(begin, end - begin);
}

bool inRange(uchar c, uchar low, uchar high)
{
    return c >= low && c <= high;
}

// Length of the GB18030 character starting at bytes[pos]: 1, 2 or 4 bytes; an invalid or
// truncated sequence counts one byte at a time. Trail bytes may look like ASCII ('[', ']',
// letters), so byte searches that matter walk characters.
qsizetype characterLength(QByteArrayView bytes, qsizetype pos)
{
    const auto at = [&](qsizetype k) { return k < bytes.size() ? uchar(bytes[k]) : uchar(0); };
    const uchar lead = at(pos);
    if (!inRange(lead, 0x81, 0xFE))
        return 1;
    const uchar second = at(pos + 1);
    if (inRange(second, 0x40, 0x7E) || inRange(second, 0x80, 0xFE))
        return 2;
    if (inRange(second, 0x30, 0x39) && inRange(at(pos + 2), 0x81, 0xFE) &&
        inRange(at(pos + 3), 0x30, 0x39))
        return 4;
    return 1;
}

// At most maxBytes bytes, never ending inside a character.
QByteArrayView cutAtCharacter(QByteArrayView bytes, qsizetype maxBytes)
{
    if (bytes.size() <= maxBytes)
        return bytes;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype next = pos + characterLength(bytes, pos);
        if (next > maxBytes)
            break;
        pos = next;
    }
    return bytes.first(pos);
}

bool isCommentOrEmpty(QByteArrayView line)
{
    const QByteArrayView content = trimmedBlanks(line);
    return content.isEmpty() || content.front() == ';' || content.front() == '#';
}

// "[name]", blanks allowed around the brackets and the name; the name ends at the last "]".
std::optional<QString> sectionName(QByteArrayView line)
{
    const QByteArrayView content = trimmedBlanks(line);
    if (content.isEmpty() || content.front() != '[')
        return std::nullopt;
    qsizetype close = -1;
    for (qsizetype pos = 1; pos < content.size(); pos += characterLength(content, pos)) {
        if (content[pos] == ']')
            close = pos;
    }
    if (close < 0)
        return std::nullopt;
    return decoded(trimmedBlanks(content.sliced(1, close - 1)));
}

// Position of the "=" of a "key=value" line, or -1. "=" never occurs inside a GB18030 character.
qsizetype separatorOf(QByteArrayView line)
{
    if (isCommentOrEmpty(line))
        return -1;
    const qsizetype eq = line.indexOf('=');
    if (eq < 0 || trimmedBlanks(line.first(eq)).isEmpty())
        return -1;
    return eq;
}

// Names compare as the INI functions of the original platform compare them: ignoring case.
bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isKeyLine(QByteArrayView line, const QString &key)
{
    const qsizetype eq = separatorOf(line);
    if (eq < 0)
        return false;
    return sameName(decoded(trimmedBlanks(line.first(eq))), key);
}

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// A name or value that would split its line, or a name that would read back as something else.
bool isWritable(const QString &section, const QString &key, const QString &value)
{
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        return false;
    if (section.contains(QLatin1Char(']')) || key.contains(QLatin1Char('=')))
        return false;
    if (section.isEmpty() || section.trimmed() != section || key.isEmpty() || key.trimmed() != key)
        return false;
    return !key.startsWith(QLatin1Char('[')) && !key.startsWith(QLatin1Char(';')) &&
           !key.startsWith(QLatin1Char('#'));
}

QString unreadableFile(const QString &path)
{
    return QStringLiteral("配置文件无法读取：") + path;
}

} // namespace

const QList<KeyDef> &keyTable()
{
    static const QList<KeyDef> table = [] {
        const QString studio = QStringLiteral("禾川软件开发工作室");
        const QString kaiti = QStringLiteral("楷体");
        const QString red = QStringLiteral("255");
        const QString lilac = QStringLiteral("14466022");
        return QList<KeyDef>{
            {keys::kBanner, Format::Text, studio},
            {keys::kBannerFontName, Format::Text, kaiti},
            {keys::kBannerFontSize, Format::Integer, QStringLiteral("18")},
            {keys::kBannerColour, Format::Colour, red},
            {keys::kBannerAlignment, Format::Index, QStringLiteral("1")},
            {keys::kLoginBackground, Format::Path, std::nullopt},
            {keys::kLoginBackgroundMode, Format::Index, QStringLiteral("1")},
            {keys::kTitle, Format::Text, studio},
            {keys::kTitleFontName, Format::Text, kaiti},
            {keys::kTitleFontSize, Format::Integer, QStringLiteral("25")},
            {keys::kTitleColour, Format::Colour, red},
            {keys::kTitleBold, Format::Logical, kTrue},
            {keys::kTitleAlignment, Format::Index, QStringLiteral("1")},
            {keys::kTitlePicture, Format::Path, std::nullopt},
            {keys::kTitlePictureMode, Format::Index, QStringLiteral("0")},
            {keys::kTitleBorder, Format::Index, QStringLiteral("0")},
            {keys::kTitleAnimated, Format::Logical, kTrue},
            {keys::kTitleStill, Format::Logical, std::nullopt},
            {keys::kTitleBackground, Format::Colour, lilac},
            {keys::kMemberPageColour, Format::Colour, lilac},
            {keys::kSwipePageColour, Format::Colour, QStringLiteral("5689748")},
            {keys::kRelogin, Format::Logical, kTrue},
            {keys::kFullExit, Format::Logical, std::nullopt},
            {keys::kAutoSwipe, Format::Logical, kFalse},
            {keys::kAutoUpdate, Format::Logical, kFalse},
            {keys::kBusinessEnrol, Format::Logical, kFalse},
        };
    }();
    return table;
}

QString defaultValue(const QString &key)
{
    for (const KeyDef &def : keyTable()) {
        if (def.key == key)
            return def.defaultValue.value_or(QString());
    }
    return QString();
}

bool isTrue(const QString &text)
{
    return text == kTrue;
}

Expected<IniFile> IniFile::load(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return IniFile();
    if (info.isDir())
        return Status::failure(unreadableFile(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Status::failure(unreadableFile(path));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Status::failure(unreadableFile(path));
    return parse(bytes);
}

IniFile IniFile::parse(const QByteArray &bytes)
{
    IniFile ini;
    bool eolKnown = false;
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    while (start < size) {
        qsizetype end = start;
        while (end < size && data[end] != '\r' && data[end] != '\n')
            ++end;
        qsizetype next = end;
        if (next < size)
            next += (data[next] == '\r' && next + 1 < size && data[next + 1] == '\n') ? 2 : 1;
        Line line{bytes.mid(start, end - start), bytes.mid(end, next - end)};
        if (!eolKnown && !line.end.isEmpty()) {
            ini.m_eol = line.end;
            eolKnown = true;
        }
        ini.m_lines.append(std::move(line));
        start = next;
    }
    return ini;
}

qsizetype IniFile::findSection(const QString &section) const
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const std::optional<QString> name = sectionName(m_lines.at(i).text);
        if (name && sameName(*name, section))
            return i;
    }
    return -1;
}

qsizetype IniFile::findKey(qsizetype header, const QString &key, qsizetype *insertAt) const
{
    qsizetype lastKey = header;
    for (qsizetype i = header + 1; i < m_lines.size(); ++i) {
        const QByteArray &text = m_lines.at(i).text;
        if (sectionName(text))
            break;
        if (separatorOf(text) < 0)
            continue;
        if (isKeyLine(text, key))
            return i;
        lastKey = i;
    }
    if (insertAt)
        *insertAt = lastKey + 1;
    return -1;
}

std::optional<QString> IniFile::value(const QString &section, const QString &key) const
{
    const qsizetype header = findSection(section);
    if (header < 0)
        return std::nullopt;
    const qsizetype index = findKey(header, key, nullptr);
    if (index < 0)
        return std::nullopt;
    const QByteArrayView line = m_lines.at(index).text;
    const QByteArrayView raw = trimmedBlanks(line.sliced(separatorOf(line) + 1));
    return decoded(cutAtCharacter(raw, kMaxValueBytes));
}

void IniFile::insertLine(qsizetype index, const QByteArray &text)
{
    // The line before gets an end when it was the file's last line without one.
    if (index > 0 && m_lines.at(index - 1).end.isEmpty())
        m_lines[index - 1].end = m_eol;
    m_lines.insert(index, Line{text, m_eol});
}

void IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    if (!isWritable(section, key, value))
        return;
    const QByteArray newValue = encoded(value);
    const qsizetype header = findSection(section);
    if (header < 0) {
        insertLine(m_lines.size(), '[' + encoded(section) + ']');
        insertLine(m_lines.size(), encoded(key) + '=' + newValue);
        return;
    }
    qsizetype insertAt = -1;
    const qsizetype index = findKey(header, key, &insertAt);
    if (index < 0) {
        insertLine(insertAt, encoded(key) + '=' + newValue);
        return;
    }
    // Only the value changes: the key's spelling and the blanks before the value stay.
    QByteArray &text = m_lines[index].text;
    qsizetype valueStart = separatorOf(text) + 1;
    while (valueStart < text.size() && isBlank(text.at(valueStart)))
        ++valueStart;
    text = text.left(valueStart) + newValue;
}

QByteArray IniFile::toBytes() const
{
    QByteArray bytes;
    qsizetype size = 0;
    for (const Line &line : m_lines)
        size += line.text.size() + line.end.size();
    bytes.reserve(size);
    for (const Line &line : m_lines) {
        bytes.append(line.text);
        bytes.append(line.end);
    }
    return bytes;
}

Status IniFile::save(const QString &path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Status::failure(QStringLiteral("配置文件无法写入：") + path);
    const QByteArray bytes = toBytes();
    // A small file waits in the device's buffer until the commit, and the commit replaces the
    // file even when that last write fails: a full disk would leave an empty file in its place.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
        return Status::failure(QStringLiteral("配置文件无法写入：") + path);
    return Status::success();
}

std::optional<QString> readValue(const QString &path, const QString &section, const QString &key)
{
    const Expected<IniFile> ini = IniFile::load(path);
    if (!ini)
        return std::nullopt;
    return ini->value(section, key);
}

Status writeValue(const QString &path, const QString &section, const QString &key,
                  const QString &value)
{
    if (!isWritable(section, key, value))
        return Status::failure(QStringLiteral("配置项无法保存：") + key);
    // A file we cannot read would be replaced by one holding this key alone.
    Expected<IniFile> ini = IniFile::load(path);
    if (!ini)
        return ini.status();
    ini.value().setValue(section, key, value);
    return ini->save(path);
}

QString readKey(const QString &key)
{
    return readKey(key, defaultValue(key));
}

QString readKey(const QString &key, const QString &fallback)
{
    return readValue(configFilePath(), kSection, key).value_or(fallback);
}

int readInteger(const QString &key)
{
    return texts::toInteger(readKey(key));
}

bool readLogical(const QString &key)
{
    return isTrue(readKey(key));
}

Status writeKey(const QString &key, const QString &value)
{
    return writeValue(configFilePath(), kSection, key, value);
}

Status writeInteger(const QString &key, int value)
{
    return writeKey(key, QString::number(value));
}

Status writeLogical(const QString &key, bool value)
{
    return writeKey(key, logicalText(value));
}

UpdateServer updateServer()
{
    const QString path = configFilePath();
    const QString section = QStringLiteral("更新服务器");
    const Expected<IniFile> ini = IniFile::load(path);
    UpdateServer server;
    if (!ini)
        return server;
    server.host = ini->value(section, QStringLiteral("主机")).value_or(QString());
    if (const std::optional<QString> port = ini->value(section, QStringLiteral("端口"))) {
        // A port FTP cannot use means the usual one rather than a check that can never connect.
        const int number = texts::toInteger(*port);
        if (number > 0 && number <= 65535)
            server.port = number;
    }
    server.user = ini->value(section, QStringLiteral("用户")).value_or(server.user);
    server.password = ini->value(section, QStringLiteral("密码")).value_or(QString());
    // Anything but UTF-8 means the usual GBK, as an unusable port means the usual port.
    const QString encoding = ini->value(section, QStringLiteral("编码")).value_or(QString());
    if (encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0 ||
        encoding.compare(QLatin1String("UTF8"), Qt::CaseInsensitive) == 0)
        server.encoding = ServerEncoding::Utf8;
    return server;
}

QString databaseServer()
{
    return readValue(configFilePath(), kServerSection, kServerConnection)
        .value_or(QString())
        .trimmed();
}

QString adminDatabaseServer()
{
    const QString admin = readValue(configFilePath(), kServerSection, kServerAdminConnection)
                              .value_or(QString())
                              .trimmed();
    return admin.isEmpty() ? databaseServer() : admin;
}

} // namespace md::config
