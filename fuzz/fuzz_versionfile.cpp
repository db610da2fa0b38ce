// Version files on arbitrary bytes: the published file, then after a NUL byte (if any) the
// installed one. The notes text keeps its five parts apart, and the comparison never calls a
// version newer than itself, nor each of two versions newer than the other.
#include "update/versionrules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace md::update;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = bytes.indexOf('\0');
    const QByteArray publishedBytes = split < 0 ? bytes : bytes.left(split);
    const QByteArray installedBytes = split < 0 ? QByteArray() : bytes.mid(split + 1);

    const VersionNotes published = readVersionNotes(md::config::IniFile::parse(publishedBytes));
    const QString installed = readVersionNotes(md::config::IniFile::parse(installedBytes)).version;

    // Values are single lines, so the blank lines of the text separate exactly its parts.
    for (const QString &value :
         {published.version, published.date, published.notes, published.download})
        check(!hasLineBreak(value));
    for (const bool newVersion : {true, false}) {
        const QString text = updateNotesText(published, newVersion);
        const QStringList parts = text.split(QStringLiteral("\r\n\r\n"));
        check(parts.size() == 5);
        check(parts.at(0) == (newVersion ? QStringLiteral("发现新版本，主要更新如下：")
                                         : QStringLiteral("没有发现新版本，上次主要更新如下：")));
        check(parts.at(1) == QStringLiteral("版本号：") + published.version);
        check(parts.at(2) == QStringLiteral("更新时间：") + published.date);
        check(parts.at(3) == published.notes);
        check(parts.at(4) == QStringLiteral("下载地址：") + published.download);
    }

    // After OK the published file is the installed one: the next check finds nothing new.
    check(!isNewerVersion(published.version, published.version));
    check(!isNewerVersion(installed, installed));
    check(!(isNewerVersion(published.version, installed) &&
            isNewerVersion(installed, published.version)));
    return 0;
}
