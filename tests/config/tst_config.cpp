#include "config/config.h"
#include "core/runpaths.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace md;
using namespace md::config;

namespace {

// Bytes of a literal, embedded NULs included.
template <std::size_t N> QByteArray raw(const char (&text)[N])
{
    return QByteArray(text, qsizetype(N - 1));
}

// Fixtures other than the byte-exact ones are written in the file's code page.
QByteArray gbk(const QString &text)
{
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

} // namespace

class ConfigTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void readsGbkFile();
    void writesGbkBytes();
    void missingFileGivesDefaults_data();
    void missingFileGivesDefaults();
    void emptyValueIsNotTheDefault();
    void readsLogicalValues_data();
    void readsLogicalValues();
    void readsIntegerValues_data();
    void readsIntegerValues();
    void keepsDocumentsByteForByte_data();
    void keepsDocumentsByteForByte();
    void changesOnlyTheLineSet();
    void addsKeysAndSections_data();
    void addsKeysAndSections();
    void junkDoesNotStopOtherKeys();
    void hugeLinesDoNotStopOtherKeys();
    void bracketTrailByteIsNoHeader();
    void firstDuplicateWins();
    void capsValueLength_data();
    void capsValueLength();
    void blanksAroundNamesAndValues();
    void namesIgnoreCase();
    void commentsAndKeysOutsideSectionsAreNotRead();
    void refusesToOverwriteDirectory();
    void refusesToOverwriteUnreadableFile();
    void refusesLineBreaksInValues();
    void writesTypedValues();
    void readsAfreshEveryTime();
    void roundTripsAnyCharacter();
    void readsUpdateServer();

private:
    QString iniPath() const { return configFilePath(); }

    std::unique_ptr<test::TempRunDir> m_runDir;
};

void ConfigTest::init()
{
    m_runDir.reset(); // restore the environment before the next directory takes over
    m_runDir = std::make_unique<test::TempRunDir>();
    QVERIFY(m_runDir->isValid());
}

// The bytes an editor on a Chinese Windows writes: "[软件配置]\r\n软件标题=测试\r\n" in GBK.
void ConfigTest::readsGbkFile()
{
    writeFile(iniPath(), raw("[\xc8\xed\xbc\xfe\xc5\xe4\xd6\xc3]\r\n"
                             "\xc8\xed\xbc\xfe\xb1\xea\xcc\xe2=\xb2\xe2\xca\xd4\r\n"));
    QCOMPARE(readKey(keys::kTitle), QStringLiteral("测试"));
    QCOMPARE(readValue(iniPath(), kSection, keys::kTitle), std::optional(QStringLiteral("测试")));
}

void ConfigTest::writesGbkBytes()
{
    QVERIFY(!QFile::exists(iniPath()));
    QVERIFY(writeKey(keys::kTitle, QStringLiteral("测试")).ok());
    QCOMPARE(readFile(iniPath()), raw("[\xc8\xed\xbc\xfe\xc5\xe4\xd6\xc3]\r\n"
                                      "\xc8\xed\xbc\xfe\xb1\xea\xcc\xe2=\xb2\xe2\xca\xd4\r\n"));
}

void ConfigTest::missingFileGivesDefaults_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("expected");

    const auto row = [](const QString &key, Format format, const QString &expected) {
        QTest::newRow(key.toUtf8().constData()) << key << int(format) << expected;
    };
    const QString studio = QStringLiteral("禾川软件开发工作室");
    const QString kaiti = QStringLiteral("楷体");
    row(keys::kBanner, Format::Text, studio);
    row(keys::kBannerFontName, Format::Text, kaiti);
    row(keys::kBannerFontSize, Format::Integer, QStringLiteral("18"));
    row(keys::kBannerColour, Format::Colour, QStringLiteral("255"));
    row(keys::kBannerAlignment, Format::Index, QStringLiteral("1"));
    row(keys::kLoginBackground, Format::Path, QString());
    row(keys::kLoginBackgroundMode, Format::Index, QStringLiteral("1"));
    row(keys::kTitle, Format::Text, studio);
    row(keys::kTitleFontName, Format::Text, kaiti);
    row(keys::kTitleFontSize, Format::Integer, QStringLiteral("25"));
    row(keys::kTitleColour, Format::Colour, QStringLiteral("255"));
    row(keys::kTitleBold, Format::Logical, QStringLiteral("真"));
    row(keys::kTitleAlignment, Format::Index, QStringLiteral("1"));
    row(keys::kTitlePicture, Format::Path, QString());
    row(keys::kTitlePictureMode, Format::Index, QStringLiteral("0"));
    row(keys::kTitleBorder, Format::Index, QStringLiteral("0"));
    row(keys::kTitleAnimated, Format::Logical, QStringLiteral("真"));
    row(keys::kTitleStill, Format::Logical, QString());
    row(keys::kTitleBackground, Format::Colour, QStringLiteral("14466022"));
    row(keys::kMemberPageColour, Format::Colour, QStringLiteral("14466022"));
    row(keys::kSwipePageColour, Format::Colour, QStringLiteral("5689748"));
    row(keys::kRelogin, Format::Logical, QStringLiteral("真"));
    row(keys::kFullExit, Format::Logical, QString());
    row(keys::kAutoSwipe, Format::Logical, QStringLiteral("假"));
    row(keys::kAutoUpdate, Format::Logical, QStringLiteral("假"));
    row(keys::kBusinessEnrol, Format::Logical, QStringLiteral("假"));
}

void ConfigTest::missingFileGivesDefaults()
{
    QFETCH(QString, key);
    QFETCH(int, format);
    QFETCH(QString, expected);

    QVERIFY(!QFile::exists(iniPath()));
    QCOMPARE(readKey(key), expected);
    QCOMPARE(defaultValue(key), expected);
    QCOMPARE(readKey(key, QStringLiteral("x")), QStringLiteral("x"));

    const auto def = std::find_if(keyTable().cbegin(), keyTable().cend(),
                                  [&](const KeyDef &d) { return d.key == key; });
    QVERIFY(def != keyTable().cend());
    QCOMPARE(int(def->format), format);
    QCOMPARE(keyTable().size(), 26);
    QVERIFY(!QFile::exists(iniPath())); // reading never creates the file
}

// Present but empty is the empty text, not the default: an empty 重新登录 ends the program.
void ConfigTest::emptyValueIsNotTheDefault()
{
    writeFile(iniPath(), gbk(QStringLiteral("[软件配置]\r\n重新登录=\r\n软件标题=\r\n")));
    QCOMPARE(readKey(keys::kRelogin), QString());
    QVERIFY(!readLogical(keys::kRelogin));
    QCOMPARE(readKey(keys::kTitle), QString());
    QVERIFY(readLogical(keys::kTitleBold)); // missing: the default
}

void ConfigTest::readsLogicalValues_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("expected");

    QTest::newRow("true") << QStringLiteral("真") << true;
    QTest::newRow("false") << QStringLiteral("假") << false;
    QTest::newRow("blanks around") << QStringLiteral("  真\t") << true;
    QTest::newRow("english") << QStringLiteral("true") << false;
    QTest::newRow("one") << QStringLiteral("1") << false;
    QTest::newRow("doubled") << QStringLiteral("真真") << false;
    QTest::newRow("full-width space") << QStringLiteral("真\u3000") << false;
}

void ConfigTest::readsLogicalValues()
{
    QFETCH(QString, stored);
    QFETCH(bool, expected);
    writeFile(iniPath(), gbk(QStringLiteral("[软件配置]\r\n自动刷卡=") + stored + "\r\n"));
    QCOMPARE(readLogical(keys::kAutoSwipe), expected);
}

void ConfigTest::readsIntegerValues_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("expected");

    QTest::newRow("fraction") << QStringLiteral("18.9") << 18;
    QTest::newRow("letters") << QStringLiteral("abc") << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("negative") << QStringLiteral("-3") << -3;
    QTest::newRow("blanks") << QStringLiteral("  25 ") << 25;
    QTest::newRow("out of range index") << QStringLiteral("7") << 7;
}

void ConfigTest::readsIntegerValues()
{
    QFETCH(QString, stored);
    QFETCH(int, expected);
    writeFile(iniPath(), gbk(QStringLiteral("[软件配置]\r\n启动标语字体大小=") + stored + "\r\n"));
    QCOMPARE(readInteger(keys::kBannerFontSize), expected);
}

void ConfigTest::keepsDocumentsByteForByte_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("CRLF") << raw("[a]\r\nk=v\r\n");
    QTest::newRow("LF") << raw("[a]\nk=v\n");
    QTest::newRow("CR") << raw("[a]\rk=v\r");
    QTest::newRow("mixed") << raw("[a]\r\nk=v\n\r\n\rx\n\r");
    QTest::newRow("no final line end") << raw("[a]\r\nk=v");
    QTest::newRow("blank lines only") << raw("\r\n\r\n\r\n");
    QTest::newRow("binary") << raw("\x00\xff\x80\r\n[\x00]\r\nk=\x00\x81\r\n\xfe");
}

void ConfigTest::keepsDocumentsByteForByte()
{
    QFETCH(QByteArray, bytes);
    QCOMPARE(IniFile::parse(bytes).toBytes(), bytes);
}

// Comments, other sections, junk, binary data and invalid GB18030 survive a write untouched.
void ConfigTest::changesOnlyTheLineSet()
{
    const QByteArray before = raw("; \xd7\xa2\xca\xcd comment\r\n"
                                  "# another comment\r\n"
                                  "[\xc6\xe4\xcb\xfb]\r\n"
                                  "x = 1\r\n"
                                  "junk line without equals\r\n"
                                  "\x00\x01\x02\xff\xfe\x80\r\n"
                                  "\r\n"
                                  "[\xc8\xed\xbc\xfe\xc5\xe4\xd6\xc3]\r\n"
                                  "\xd7\xd4\xb6\xaf\xcb\xa2\xbf\xa8=\xbc\xd9\r\n"
                                  "bad=\x81\x30\xff\r\n"
                                  "\xc8\xed\xbc\xfe\xb1\xea\xcc\xe2=\xb2\xe2\xca\xd4\r\n"
                                  "; trailing comment\r\n");
    writeFile(iniPath(), before);
    QVERIFY(writeLogical(keys::kAutoSwipe, true).ok());

    QByteArray expected = before;
    expected.replace(raw("\xd7\xd4\xb6\xaf\xcb\xa2\xbf\xa8=\xbc\xd9"),
                     raw("\xd7\xd4\xb6\xaf\xcb\xa2\xbf\xa8=\xd5\xe6"));
    QCOMPARE(readFile(iniPath()), expected);
    QVERIFY(readLogical(keys::kAutoSwipe));
    QCOMPARE(readKey(keys::kTitle), QStringLiteral("测试"));
}

void ConfigTest::addsKeysAndSections_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("after");

    QTest::newRow("after the section's last key")
        << "[软件配置]\r\n自动刷卡=真\r\n\r\n; next\r\n[其他]\r\na=1\r\n"
        << keys::kTitle << "新标题"
        << "[软件配置]\r\n自动刷卡=真\r\n软件标题=新标题\r\n\r\n; next\r\n[其他]\r\na=1\r\n";
    QTest::newRow("into an empty section") << "[软件配置]\r\n[其他]\r\n"
                                           << keys::kTitle << "新"
                                           << "[软件配置]\r\n软件标题=新\r\n[其他]\r\n";
    QTest::newRow("new section at the end") << "[其他]\r\na=1\r\n"
                                            << keys::kTitle << "新"
                                            << "[其他]\r\na=1\r\n[软件配置]\r\n软件标题=新\r\n";
    QTest::newRow("file's own line ends") << "[其他]\na=1\n"
                                          << keys::kTitle << "新"
                                          << "[其他]\na=1\n[软件配置]\n软件标题=新\n";
    QTest::newRow("last line without an end") << "[软件配置]\r\n自动刷卡=真" << keys::kTitle << "新"
                                              << "[软件配置]\r\n自动刷卡=真\r\n软件标题=新\r\n";
    QTest::newRow("replaced value keeps the line's end")
        << "[软件配置]\r\n软件标题=旧" << keys::kTitle << "新"
        << "[软件配置]\r\n软件标题=新";
    QTest::newRow("empty value") << "[软件配置]\r\n软件标题=旧\r\n"
                                 << keys::kTitle << ""
                                 << "[软件配置]\r\n软件标题=\r\n";
}

void ConfigTest::addsKeysAndSections()
{
    QFETCH(QString, before);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, after);

    writeFile(iniPath(), gbk(before));
    QVERIFY(writeKey(key, value).ok());
    QCOMPARE(readFile(iniPath()), gbk(after));
    QCOMPARE(readKey(key), value);
}

void ConfigTest::junkDoesNotStopOtherKeys()
{
    writeFile(iniPath(), gbk(QStringLiteral("[软件配置]\r\n")) +
                             raw("\x00\x00\x00=\x00\r\n"
                                 "\xff\xfe\xfd junk \x80\x81\r\n"
                                 "=value without key\r\n"
                                 "[unclosed section\r\n") +
                             gbk(QStringLiteral("软件标题=")) +
                             raw("a\x00"
                                 "b\x81\r\n") +
                             raw("\x81\x30\x81=\x81\r\n") + gbk(QStringLiteral("自动刷卡=真\r\n")));
    QVERIFY(readLogical(keys::kAutoSwipe));
    // Invalid bytes become replacement characters, the NUL stays a character.
    QCOMPARE(readKey(keys::kTitle), QStringLiteral("a") + QChar(0) + QStringLiteral("b\uFFFD"));
    QCOMPARE(readKey(keys::kBanner), QStringLiteral("禾川软件开发工作室"));

    QVERIFY(writeKey(keys::kBanner, QStringLiteral("欢迎")).ok());
    QCOMPARE(readKey(keys::kBanner), QStringLiteral("欢迎"));
    QVERIFY(readLogical(keys::kAutoSwipe));
}

void ConfigTest::hugeLinesDoNotStopOtherKeys()
{
    const QByteArray huge(10 * 1024 * 1024, 'x');
    QByteArray file = gbk(QStringLiteral("[软件配置]\r\n")) + huge + "\r\n" + "[" + huge + "\r\n" +
                      "k=" + huge + "\r\n" + gbk(QStringLiteral("自动更新=真\r\n"));
    writeFile(iniPath(), file);
    QVERIFY(readLogical(keys::kAutoUpdate));
    QCOMPARE(readValue(iniPath(), kSection, QStringLiteral("k"))->size(), IniFile::kMaxValueBytes);

    QVERIFY(writeLogical(keys::kAutoSwipe, true).ok());
    QVERIFY(readLogical(keys::kAutoSwipe));
    QCOMPARE(readFile(iniPath()).size(),
             file.size() + gbk(QStringLiteral("自动刷卡=真\r\n")).size());
}

// GBK trail bytes include "]" (0x5D): "[" + 癩 is no section header, although its last byte is "]".
void ConfigTest::bracketTrailByteIsNoHeader()
{
    writeFile(iniPath(), gbk(QStringLiteral("[软件配置]\r\n")) + raw("[\xb0\x5d\r\n") +
                             gbk(QStringLiteral("软件标题=仍在本节\r\n[癩]\r\na=1\r\n")));
    QCOMPARE(readKey(keys::kTitle), QStringLiteral("仍在本节"));
    QCOMPARE(readValue(iniPath(), QStringLiteral("癩"), QStringLiteral("a")),
             std::optional(QStringLiteral("1")));
}

void ConfigTest::firstDuplicateWins()
{
    const QString before = QStringLiteral("[软件配置]\r\n软件标题=一\r\n软件标题=二\r\n"
                                          "[软件配置]\r\n软件标题=三\r\n自动刷卡=真\r\n");
    writeFile(iniPath(), gbk(before));
    QCOMPARE(readKey(keys::kTitle), QStringLiteral("一"));
    QVERIFY(!readLogical(keys::kAutoSwipe)); // only the first section of a name counts

    QVERIFY(writeKey(keys::kTitle, QStringLiteral("四")).ok());
    QCOMPARE(readFile(iniPath()),
             gbk(QString(before).replace(QStringLiteral("=一"), QStringLiteral("=四"))));
    QCOMPARE(readKey(keys::kTitle), QStringLiteral("四"));
}

void ConfigTest::capsValueLength_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("expected");

    const qsizetype max = IniFile::kMaxValueBytes;
    const QByteArray zhong = raw("\xd6\xd0");         // 中, two bytes
    const QByteArray emoji = raw("\x94\x39\xfc\x36"); // U+1F600, four bytes
    QTest::newRow("at the limit") << QByteArray(max, 'a') << QByteArray(max, 'a');
    QTest::newRow("one byte over") << QByteArray(max + 1, 'a') << QByteArray(max, 'a');
    QTest::newRow("two-byte character fits")
        << QByteArray(max - 2, 'a') + zhong << QByteArray(max - 2, 'a') + zhong;
    QTest::newRow("two-byte character straddles")
        << QByteArray(max - 1, 'a') + zhong << QByteArray(max - 1, 'a');
    QTest::newRow("four-byte character straddles")
        << QByteArray(max - 3, 'a') + emoji + "b" << QByteArray(max - 3, 'a');
    QTest::newRow("blanks do not count")
        << "  " + QByteArray(max, 'a') + "  " << QByteArray(max, 'a');
}

void ConfigTest::capsValueLength()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    writeFile(iniPath(), gbk(QStringLiteral("[软件配置]\r\n软件标题=")) + value + "\r\n");
    QStringDecoder decoder("GB18030");
    QCOMPARE(readKey(keys::kTitle), QString(decoder.decode(expected)));
}

void ConfigTest::blanksAroundNamesAndValues()
{
    writeFile(iniPath(), gbk(QStringLiteral("  [ 软件配置 ]  \r\n"
                                            "  软件标题  =  带 空格 的标题  \r\n"
                                            "\t自动刷卡\t=\t真\t\r\n")));
    QCOMPARE(readKey(keys::kTitle), QStringLiteral("带 空格 的标题"));
    QVERIFY(readLogical(keys::kAutoSwipe));

    // A changed value keeps the key's spelling and the blanks before the value.
    QVERIFY(writeKey(keys::kTitle, QStringLiteral("新标题")).ok());
    QCOMPARE(readFile(iniPath()), gbk(QStringLiteral("  [ 软件配置 ]  \r\n"
                                                     "  软件标题  =  新标题\r\n"
                                                     "\t自动刷卡\t=\t真\t\r\n")));
    // Blanks written around a value do not come back.
    QVERIFY(writeKey(keys::kTitle, QStringLiteral("  标题 ")).ok());
    QCOMPARE(readKey(keys::kTitle), QStringLiteral("标题"));
}

void ConfigTest::namesIgnoreCase()
{
    writeFile(iniPath(), gbk(QStringLiteral("[软件配置]\r\nLOGO背景色=255\r\n")));
    QCOMPARE(readInteger(keys::kTitleBackground), 255);
    QVERIFY(writeInteger(keys::kTitleBackground, 16).ok());
    QCOMPARE(readFile(iniPath()), gbk(QStringLiteral("[软件配置]\r\nLOGO背景色=16\r\n")));
}

void ConfigTest::commentsAndKeysOutsideSectionsAreNotRead()
{
    writeFile(iniPath(), gbk(QStringLiteral("软件标题=节外\r\n[软件配置]\r\n;软件标题=注释\r\n"
                                            "  # 软件标题=注释\r\n")));
    QCOMPARE(readKey(keys::kTitle), QStringLiteral("禾川软件开发工作室"));
}

void ConfigTest::refusesToOverwriteDirectory()
{
    QVERIFY(QDir().mkpath(iniPath()));
    QVERIFY(!IniFile::load(iniPath()).ok());
    QCOMPARE(readValue(iniPath(), kSection, keys::kTitle), std::nullopt);
    QCOMPARE(readKey(keys::kTitle), QStringLiteral("禾川软件开发工作室"));
    const Status written = writeKey(keys::kTitle, QStringLiteral("新"));
    QVERIFY(!written.ok());
    QVERIFY(!written.error().isEmpty());
    QVERIFY(QFileInfo(iniPath()).isDir());
}

void ConfigTest::refusesToOverwriteUnreadableFile()
{
    const QByteArray before = gbk(QStringLiteral("[软件配置]\r\n软件标题=原来\r\n"));
    writeFile(iniPath(), before);
    QFile::setPermissions(iniPath(), QFileDevice::WriteOwner);
    if (QFile probe(iniPath()); probe.open(QIODevice::ReadOnly))
        QSKIP("permissions are not enforced for this user");
    QCOMPARE(readKey(keys::kTitle), QStringLiteral("禾川软件开发工作室"));
    QVERIFY(!writeKey(keys::kTitle, QStringLiteral("新")).ok());
    QFile::setPermissions(iniPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(readFile(iniPath()), before);
}

// A line break would split the line and smuggle in a key of its own.
void ConfigTest::refusesLineBreaksInValues()
{
    const QByteArray before = gbk(QStringLiteral("[软件配置]\r\n软件标题=原来\r\n"));
    writeFile(iniPath(), before);
    QVERIFY(!writeKey(keys::kTitle, QStringLiteral("a\r\n重新登录=假")).ok());
    QVERIFY(!writeKey(keys::kTitle, QStringLiteral("a\nb")).ok());
    QVERIFY(!writeValue(iniPath(), kSection, QStringLiteral("a=b"), QStringLiteral("c")).ok());
    QCOMPARE(readFile(iniPath()), before);
    QVERIFY(readLogical(keys::kRelogin));
}

void ConfigTest::writesTypedValues()
{
    QVERIFY(writeLogical(keys::kRelogin, false).ok());
    QVERIFY(writeLogical(keys::kFullExit, true).ok());
    QVERIFY(writeInteger(keys::kBannerColour, -5).ok());
    QCOMPARE(readFile(iniPath()), gbk(QStringLiteral("[软件配置]\r\n重新登录=假\r\n完全退出=真\r\n"
                                                     "启动标语字体颜色=-5\r\n")));
    QVERIFY(!readLogical(keys::kRelogin));
    QCOMPARE(readInteger(keys::kBannerColour), -5);
    QCOMPARE(logicalText(true), QStringLiteral("真"));
    QCOMPARE(logicalText(false), QStringLiteral("假"));
}

// Another program (or the operator with an editor) may change the file between two reads.
void ConfigTest::readsAfreshEveryTime()
{
    writeFile(iniPath(), gbk(QStringLiteral("[软件配置]\r\n软件标题=一\r\n")));
    QCOMPARE(readKey(keys::kTitle), QStringLiteral("一"));
    writeFile(iniPath(), gbk(QStringLiteral("[软件配置]\r\n软件标题=二\r\n")));
    QCOMPARE(readKey(keys::kTitle), QStringLiteral("二"));
    QVERIFY(QFile::remove(iniPath()));
    QCOMPARE(readKey(keys::kTitle), QStringLiteral("禾川软件开发工作室"));
}

// GB18030 covers all of Unicode: characters outside GBK survive too.
void ConfigTest::roundTripsAnyCharacter()
{
    const QString title = QStringLiteral("禾川€😀 é ﹏ 〇");
    QVERIFY(writeKey(keys::kTitle, title).ok());
    QCOMPARE(readKey(keys::kTitle), title);
    const QString path = QStringLiteral("/home/店/背景 1.png");
    QVERIFY(writeKey(keys::kLoginBackground, path).ok());
    QCOMPARE(readKey(keys::kLoginBackground), path);
}

void ConfigTest::readsUpdateServer()
{
    UpdateServer server = updateServer();
    QCOMPARE(server.host, QString());
    QCOMPARE(server.port, 21);
    QCOMPARE(server.user, QStringLiteral("anonymous"));
    QCOMPARE(server.password, QString());

    writeFile(iniPath(), gbk(QStringLiteral("[更新服务器]\r\n主机=127.0.0.1\r\n端口=2121\r\n"
                                            "用户=店主\r\n密码=口令 1\r\n")));
    server = updateServer();
    QCOMPARE(server.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(server.port, 2121);
    QCOMPARE(server.user, QStringLiteral("店主"));
    QCOMPARE(server.password, QStringLiteral("口令 1"));

    // A port FTP cannot use falls back to the usual one.
    writeFile(iniPath(), gbk(QStringLiteral("[更新服务器]\r\n主机=h\r\n端口=abc\r\n")));
    QCOMPARE(updateServer().port, 21);
    writeFile(iniPath(), gbk(QStringLiteral("[更新服务器]\r\n主机=h\r\n端口=70000\r\n")));
    QCOMPARE(updateServer().port, 21);
}

QTEST_GUILESS_MAIN(ConfigTest)
#include "tst_config.moc"
