#pragma once

// Version files and the notes text the update tests publish, install and expect.

#include "config/config.h"
#include "desk/update/updatecheck.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace md::test {

inline const QString kNewHeading = QStringLiteral("发现新版本，主要更新如下：");
inline const QString kNoNewHeading = QStringLiteral("没有发现新版本，上次主要更新如下：");
inline const QString kNewVersionQuestion = QStringLiteral("有新版本 需要更新");

// The published notes of every test; Chinese text, so the file must be read as GB18030.
inline update::VersionNotes published(const QString &version)
{
    return {version, QStringLiteral("2024年5月1日"), QStringLiteral("修复刷卡列表；新增积分兑换"),
            QStringLiteral("http://update.example/青柠.zip")};
}

// 编辑框_更新说明 after a check that downloaded published(version), as the box shows it.
inline QString expectedNotes(const QString &heading, const QString &version)
{
    return heading + QStringLiteral("\n\n版本号：") + version +
           QStringLiteral("\n\n更新时间：2024年5月1日\n\n修复刷卡列表；新增积分兑换\n\n"
                          "下载地址：http://update.example/青柠.zip");
}

// A version file in GB18030; a null field leaves its key out.
inline QByteArray versionFile(const update::VersionNotes &notes)
{
    config::IniFile ini = config::IniFile::parse(QByteArray());
    const auto set = [&ini](const char *key, const QString &value) {
        if (!value.isNull())
            ini.setValue(update::kVersionSection, QString::fromUtf8(key), value);
    };
    set("版本号", notes.version);
    set("更新日期", notes.date);
    set("更新信息", notes.notes);
    set("下载地址", notes.download);
    return ini.toBytes();
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace md::test
