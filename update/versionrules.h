#pragma once

#include "config/config.h"
#include "core/texts.h"

#include <QString>

namespace md::update {

// The published version file on the update server, and the section all its keys live in.
inline const QString kPublishedVersionPath = QStringLiteral("/软件更新/gx.ini");
inline const QString kVersionSection = QStringLiteral("更新内容");

// The four entries of a version file, as text; a missing file or key is the empty text.
struct VersionNotes
{
    QString version;  // 版本号
    QString date;     // 更新日期
    QString notes;    // 更新信息
    QString download; // 下载地址

    bool operator==(const VersionNotes &) const = default;
};

inline VersionNotes readVersionNotes(const config::IniFile &file)
{
    const auto read = [&file](const char *key) {
        return file.value(kVersionSection, QString::fromUtf8(key)).value_or(QString());
    };
    return {read("版本号"), read("更新日期"), read("更新信息"), read("下载地址")};
}

// The text of 编辑框_更新说明 after a check, with "\r\n" line breaks.
inline QString updateNotesText(const VersionNotes &published, bool newVersion)
{
    return (newVersion ? QStringLiteral("发现新版本，主要更新如下：")
                       : QStringLiteral("没有发现新版本，上次主要更新如下：")) +
           QStringLiteral("\r\n\r\n版本号：") + published.version +
           QStringLiteral("\r\n\r\n更新时间：") + published.date + QStringLiteral("\r\n\r\n") +
           published.notes + QStringLiteral("\r\n\r\n下载地址：") + published.download;
}

// Versions are decimal numbers (empty or non-numeric text is 0); closer than the tolerance is
// equal.
inline bool isNewerVersion(const QString &published, const QString &installed)
{
    return texts::toNumber(published) - texts::toNumber(installed) > 0.0000001;
}

} // namespace md::update
