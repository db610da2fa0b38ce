#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace md::config {

inline const QString kSection = QStringLiteral("软件配置");

// Keys of section 软件配置.
namespace keys {
inline const QString kBanner = QStringLiteral("软件启动标语");
inline const QString kBannerFontName = QStringLiteral("启动标语字体名称");
inline const QString kBannerFontSize = QStringLiteral("启动标语字体大小");
inline const QString kBannerColour = QStringLiteral("启动标语字体颜色");
inline const QString kBannerAlignment = QStringLiteral("启动标语对齐方式");
inline const QString kLoginBackground = QStringLiteral("启动背景");
inline const QString kLoginBackgroundMode = QStringLiteral("启动背景显示方式");
inline const QString kTitle = QStringLiteral("软件标题");
inline const QString kTitleFontName = QStringLiteral("软件标题字体名称");
inline const QString kTitleFontSize = QStringLiteral("软件标题字体大小");
inline const QString kTitleColour = QStringLiteral("软件标题字体颜色");
inline const QString kTitleBold = QStringLiteral("软件标题字体加粗");
inline const QString kTitleAlignment = QStringLiteral("软件标题对齐方式");
inline const QString kTitlePicture = QStringLiteral("主题图片");
inline const QString kTitlePictureMode = QStringLiteral("主题显示方式");
inline const QString kTitleBorder = QStringLiteral("软件标题边框");
inline const QString kTitleAnimated = QStringLiteral("主题动态");
inline const QString kTitleStill = QStringLiteral("主题静态");
inline const QString kTitleBackground = QStringLiteral("logo背景色");
inline const QString kMemberPageColour = QStringLiteral("添加会员背景色");
inline const QString kSwipePageColour = QStringLiteral("刷卡记录背景色");
inline const QString kRelogin = QStringLiteral("重新登录");
inline const QString kFullExit = QStringLiteral("完全退出");
inline const QString kAutoSwipe = QStringLiteral("自动刷卡");
inline const QString kAutoUpdate = QStringLiteral("自动更新");
// Whether business administrators may enrol members and top up cards (super administrators
// always may).
inline const QString kBusinessEnrol = QStringLiteral("业务管理员开卡充值");
} // namespace keys

enum class Format { Text, Path, Integer, Colour, Index, Logical };

struct KeyDef
{
    QString key;
    Format format;
    std::optional<QString> defaultValue; // nullopt: the empty text (or "not read")
};

// Every key of section 软件配置 with its format and default.
const QList<KeyDef> &keyTable();
// The default of a key of the table; the empty text for a key without one or not in the table.
QString defaultValue(const QString &key);

inline const QString kTrue = QStringLiteral("真");
inline const QString kFalse = QStringLiteral("假");
// "真" only is true.
bool isTrue(const QString &text);
inline QString logicalText(bool value)
{
    return value ? kTrue : kFalse;
}

// A GB18030 (GBK-compatible) INI document that keeps every line it does not change byte for byte:
// comments, unknown sections, junk lines, the order of everything.
class IniFile final
{
public:
    static constexpr int kMaxValueBytes = 10239;

    // A missing file is an empty document; a file that exists but cannot be read is an error.
    static Expected<IniFile> load(const QString &path);
    static IniFile parse(const QByteArray &bytes);

    // The first occurrence of the key in the first section of that name; blanks around the value
    // are not part of it; at most kMaxValueBytes bytes.
    std::optional<QString> value(const QString &section, const QString &key) const;
    // Replaces the value in place, or appends the key to the section, or the section to the file.
    // Single-line names and values only: an entry that would split its line is ignored here and
    // refused by writeValue.
    void setValue(const QString &section, const QString &key, const QString &value);
    QByteArray toBytes() const;
    // Written through a temporary file and a rename.
    Status save(const QString &path) const;

private:
    struct Line
    {
        QByteArray text; // raw bytes without the line end
        QByteArray end;  // "\r\n", "\n", "\r", or empty for a last line without one
    };

    qsizetype findSection(const QString &section) const; // the header line, or -1
    // The key's line in the section starting at header (or -1); *insertAt: where a new key goes.
    qsizetype findKey(qsizetype header, const QString &key, qsizetype *insertAt) const;
    void insertLine(qsizetype index, const QByteArray &text);

    QList<Line> m_lines;
    QByteArray m_eol = "\r\n"; // for new lines: the first line end of the file
};

// One key of any INI file, read afresh: the value, or nullopt when the file or the key is missing.
std::optional<QString> readValue(const QString &path, const QString &section, const QString &key);
// Stores one key, creating file, section or key; refuses to overwrite a file it cannot read.
Status writeValue(const QString &path, const QString &section, const QString &key,
                  const QString &value);

// Section 软件配置 of 配置文件.ini in the run directory, read afresh on every call.
QString readKey(const QString &key); // default from the key table
QString readKey(const QString &key, const QString &fallback);
int readInteger(const QString &key); // leading decimal number, truncated toward zero
bool readLogical(const QString &key);
Status writeKey(const QString &key, const QString &value);
Status writeInteger(const QString &key, int value);
Status writeLogical(const QString &key, bool value);

// How the update server's paths and names travel: GBK (the default, read as GB18030) or UTF-8.
enum class ServerEncoding { Gbk, Utf8 };

// Section 更新服务器: the update server.
struct UpdateServer
{
    QString host; // empty: no server, the check ends silently
    int port = 21;
    QString user = QStringLiteral("anonymous");
    QString password;
    ServerEncoding encoding = ServerEncoding::Gbk; // key 编码: "GBK" or "UTF-8"
};
UpdateServer updateServer();

// Section 数据库服务器, key 连接: the shared member base on a PostgreSQL server, as a libpq
// connection string or "service=NAME" (passwords stay in libpq's own password or service file).
// Empty or missing: the local data files.
inline const QString kServerSection = QStringLiteral("数据库服务器");
inline const QString kServerConnection = QStringLiteral("连接");
QString databaseServer();
// Key 管理连接 of the same section: opsadmin's and the push's connection, with the server's
// administrator role (the desks' role may not write the accounts); missing: 连接.
inline const QString kServerAdminConnection = QStringLiteral("管理连接");
QString adminDatabaseServer();

} // namespace md::config
