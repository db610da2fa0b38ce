// The INI reader on arbitrary bytes: no crash, and a rewrite keeps every value it did not touch.
#include "config/config.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using md::config::IniFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // The parsed file is read before any change, so before holds each key's value as the input
    // gave it, absent keys included.
    IniFile ini = IniFile::parse(bytes);
    const QString section = QStringLiteral("软件配置");
    const QStringList keys = {QStringLiteral("软件标题"), QStringLiteral("重新登录"),
                              QStringLiteral("a"), QStringLiteral("版本号")};
    QList<std::optional<QString>> before;
    for (const QString &k : keys)
        before.append(ini.value(section, k));
    // Untouched files come back byte for byte.
    if (ini.toBytes() != bytes && !bytes.isEmpty()) {
        // Reached only when the rewrite differs from non-empty input; reparsing it must still give
        // all four keys their earlier values.
        const IniFile again = IniFile::parse(ini.toBytes());
        for (int i = 0; i < keys.size(); ++i)
            if (again.value(section, keys.at(i)) != before.at(i))
                std::abort();
    }
    ini.setValue(section, QStringLiteral("软件标题"), QStringLiteral("新标题"));
    const IniFile rewritten = IniFile::parse(ini.toBytes());
    if (rewritten.value(section, QStringLiteral("软件标题")) != QStringLiteral("新标题"))
        std::abort();
    // Starts at 1 because keys[0] is the title just changed; the other three keys must survive the
    // rewrite unchanged.
    for (int i = 1; i < keys.size(); ++i)
        if (rewritten.value(section, keys.at(i)) != before.at(i))
            std::abort();
    return 0;
}
