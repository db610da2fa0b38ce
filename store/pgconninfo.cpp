#include "store/pgconninfo.h"

#include <QRegularExpression>

#include <libpq-fe.h>

#include <memory>
#include <vector>

namespace md::store::pgconninfo {
namespace {

struct Options
{
    QString host, hostaddr, sslmode, password, service;
    bool parsed = false;
};

void take(PQconninfoOption *options, Options &out)
{
    for (PQconninfoOption *o = options; o && o->keyword; ++o) {
        if (!o->val)
            continue;
        const QString value = QString::fromUtf8(o->val);
        const QByteArray key(o->keyword);
        if (key == "host")
            out.host = value;
        else if (key == "hostaddr")
            out.hostaddr = value;
        else if (key == "sslmode")
            out.sslmode = value;
        else if (key == "password")
            out.password = value;
        else if (key == "service")
            out.service = value;
    }
}

// The text as written.
Options parse(const QByteArray &text)
{
    Options out;
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(text.constData(), &error);
    if (error)
        PQfreemem(error);
    if (!options)
        return out;
    take(options, out);
    PQconninfoFree(options);
    out.parsed = true;
    return out;
}

// The text with its service entry and libpq's environment filled in, as a connection would use
// it; nothing is sent (the connection is dropped before it is polled).
Options resolve(const QByteArray &text)
{
    Options out;
    PGconn *probe = PQconnectStart(text.constData());
    if (!probe)
        return out;
    PQconninfoOption *options = PQconninfo(probe);
    take(options, out);
    out.parsed = options != nullptr;
    if (options)
        PQconninfoFree(options);
    PQfinish(probe);
    return out;
}

bool onThisMachine(const QString &host)
{
    const QString h = host.trimmed();
    if (h.isEmpty() || h.startsWith(QLatin1Char('/')) || h.startsWith(QLatin1Char('@')) ||
        h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // 127.0.0.0/8 and ::1, written as addresses (a name other than localhost may point anywhere).
    static const QRegularExpression loopback4(
        QStringLiteral("^127\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    static const QRegularExpression loopback6(QStringLiteral("^\\[?(0{0,4}:){2,7}0{0,3}1\\]?$"));
    return loopback4.match(h).hasMatch() || loopback6.match(h).hasMatch();
}

QString firstRemote(const Options &o)
{
    // hostaddr, where given, is what is dialled; host then only names the certificate.
    const QStringList hosts = (o.hostaddr.isEmpty() ? o.host : o.hostaddr).split(QLatin1Char(','));
    for (const QString &h : hosts)
        if (!onThisMachine(h))
            return h.trimmed();
    return QString();
}

} // namespace

Status check(const QString &conninfo)
{
    const QByteArray text = conninfo.trimmed().toUtf8();
    const Options written = parse(text);
    if (!written.parsed)
        return Status::failure(QStringLiteral(
            "配置文件.ini 中 [数据库服务器] 的连接设置无法识别，请按 libpq 连接串的写法检查"));
    if (!written.password.isEmpty())
        return Status::failure(
            QStringLiteral("配置文件.ini 中的连接设置不能写密码：请删去 password=，把密码写进 "
                           "libpq 的密码文件（~/.pgpass，Windows 为 "
                           "%APPDATA%\\postgresql\\pgpass.conf）或服务文件"));
    // Only a service entry or libpq's environment can add to what the text says; resolving costs
    // a connection attempt, so a plain text is taken as written.
    const bool more = !written.service.isEmpty() || !qEnvironmentVariableIsEmpty("PGSERVICE") ||
                      !qEnvironmentVariableIsEmpty("PGHOST") ||
                      !qEnvironmentVariableIsEmpty("PGHOSTADDR") ||
                      !qEnvironmentVariableIsEmpty("PGSSLMODE");
    const Options used = more ? resolve(text) : written;
    if (!used.parsed)
        return Status::failure(QStringLiteral(
            "配置文件.ini 中 [数据库服务器] 的连接设置无法识别，请按 libpq 连接串的写法检查"));
    const QString remote = firstRemote(used);
    const QString mode = used.sslmode.trimmed().toLower();
    if (!remote.isEmpty() && mode != QLatin1String("verify-full") &&
        mode != QLatin1String("verify-ca"))
        return Status::failure(
            QStringLiteral("数据库服务器 %1 不在本机：连接必须验证服务器的证书。请在连接设置中写上 "
                           "sslmode=verify-full（或 verify-ca），并把签发证书的根证书放在 "
                           "~/.postgresql/root.crt（或用 sslrootcert= 指明）")
                .arg(remote));
    return Status::success();
}

QList<std::pair<QByteArray, QByteArray>> connectionDefaults()
{
    return {
        {"connect_timeout", "5"},
        {"application_name", "memberdesk"},
        // A server that stops answering is noticed in seconds, not in the hours TCP waits.
        {"keepalives", "1"},
        {"keepalives_idle", "5"},
        {"keepalives_interval", "2"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "12000"},
        // Another desk's lock or a stuck statement: given up on, and the operator told.
        {"options", "-c lock_timeout=10s -c statement_timeout=15s "
                    "-c idle_in_transaction_session_timeout=60s"},
    };
}

PGconn *connect(const QString &conninfo)
{
    const QByteArray info = conninfo.toUtf8();
    const QList<std::pair<QByteArray, QByteArray>> defaults = connectionDefaults();
    std::vector<const char *> keys, values;
    for (const auto &[key, value] : defaults) {
        keys.push_back(key.constData());
        values.push_back(value.constData());
    }
    keys.insert(keys.end(), {"dbname", nullptr});
    values.insert(values.end(), {info.constData(), nullptr});
    return PQconnectdbParams(keys.data(), values.data(), 1);
}

QString busyText(const QString &sqlState)
{
    // 55P03 lock_not_available (lock_timeout); 57014 query_canceled (statement_timeout).
    if (sqlState == QLatin1String("55P03") || sqlState == QLatin1String("57014"))
        return QStringLiteral("服务器忙：这张卡正由另一台收银台处理，或服务器一时没有答复。"
                              "本次操作没有保存，请稍后再试");
    return QString();
}

} // namespace md::store::pgconninfo
