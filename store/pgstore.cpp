#include "store/pgstore.h"

#include "store/pgconninfo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace md::store {
namespace {

constexpr int kBatchRows = 256;
// A batch read ahead serves a walk in record order; other desks may write meanwhile, so it is
// not served for longer than this.
constexpr auto kBatchLife = std::chrono::milliseconds(300);

const QString kRecordGone = QStringLiteral("该记录已不存在（已被其他收银台删除）");
const QString kNoRecord = QStringLiteral("没有当前记录");

// Object ids of the types the results are read back as.
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23,
              kFloat4Oid = 700, kFloat8Oid = 701, kNumericOid = 1700;

QString quoted(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString absolutePath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The schema that holds the file at path: its file name, folded (the files' names ignore case).
QString schemaOf(const QString &path)
{
    const QString name = QFileInfo(path).fileName().toCaseFolded();
    if (name.toUtf8().size() <= 63)
        return name;
    // Longer names are cut by the server: keep them apart with a digest.
    const QByteArray digest =
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return name.left(20) + QLatin1Char('~') + QString::fromLatin1(digest);
}

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

ResultPtr wrap(PGresult *r)
{
    return ResultPtr(r, &PQclear);
}

QString resultError(const PGresult *r, PGconn *conn)
{
    // A lock or statement given up on: the operator is told the server is busy, not its words.
    if (const char *state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr)
        if (const QString busy = pgconninfo::busyText(QString::fromLatin1(state)); !busy.isEmpty())
            return busy;
    QString e = r ? QString::fromUtf8(PQresultErrorMessage(r)) : QString();
    if (e.isEmpty() && conn)
        e = QString::fromUtf8(PQerrorMessage(conn));
    return e.trimmed();
}

// libpq's words on a failed connection, on one line: its own line breaks come with a tab.
QString connectionError(PGconn *pg)
{
    if (!pg)
        return QStringLiteral("out of memory");
    static const QRegularExpression breaks(QStringLiteral("\\s*\n\\s*"));
    return QString::fromUtf8(PQerrorMessage(pg)).trimmed().replace(breaks, QStringLiteral(" "));
}

bool succeeded(const PGresult *r)
{
    const ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

QString sqlState(const PGresult *r)
{
    const char *s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return s ? QString::fromLatin1(s) : QString();
}

// Another transaction got in the way: running the same transaction again may succeed.
bool isConflict(const QString &state)
{
    return state == QLatin1String("40001") || state == QLatin1String("40P01") ||
           state == QLatin1String("23505");
}

// The files' dialect of the raw statements, in the server's: "?" and "?N" placeholders become
// "$N" (outside quoted texts and names).
QString placeholders(const QString &sql, int *count = nullptr)
{
    QString out;
    out.reserve(sql.size() + 16);
    int next = 1;
    QChar quote;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (!quote.isNull()) {
            out.append(c);
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            out.append(c);
            continue;
        }
        if (c != QLatin1Char('?')) {
            out.append(c);
            continue;
        }
        qsizetype j = i + 1;
        while (j < sql.size() && sql.at(j).isDigit())
            ++j;
        if (j > i + 1) {
            out.append(QLatin1Char('$') + sql.mid(i + 1, j - i - 1));
            next = qMax(next, sql.mid(i + 1, j - i - 1).toInt() + 1);
            i = j - 1;
        } else {
            out.append(QLatin1Char('$') + QString::number(next++));
        }
    }
    if (count)
        *count = next - 1;
    return out;
}

// Table definitions written for the files: their INTEGER is 64 bits, and an autoincrement key is
// an identity column.
QString tableDefinitions(const QString &sql)
{
    QString out = sql;
    static const QRegularExpression autoKey(
        QStringLiteral("\\bINTEGER\\s+PRIMARY\\s+KEY\\s+AUTOINCREMENT\\b"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression integer(QStringLiteral("\\bINTEGER\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression blob(QStringLiteral("\\bBLOB\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression real(QStringLiteral("\\bREAL\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    out.replace(autoKey, QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    out.replace(integer, QStringLiteral("BIGINT"));
    out.replace(blob, QStringLiteral("BYTEA"));
    out.replace(real, QStringLiteral("DOUBLE PRECISION"));
    return out;
}

// Binds as the server takes them: texts of an unknown type (the server reads them as the column
// needs), integers and doubles typed, bytes in binary.
struct Binds
{
    QList<QByteArray> data;
    std::vector<const char *> values;
    std::vector<Oid> types;
    std::vector<int> lengths;
    std::vector<int> formats;

    explicit Binds(const QVariantList &binds)
    {
        data.reserve(binds.size());
        for (const QVariant &v : binds) {
            Oid type = 0;
            int format = 0;
            bool null = false;
            QByteArray bytes;
            switch (v.typeId()) {
            case QMetaType::UnknownType:
            case QMetaType::Nullptr:
                null = true;
                break;
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::Short:
            case QMetaType::ULongLong:
                type = kInt8Oid;
                bytes = QByteArray::number(v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                type = kFloat8Oid;
                bytes = QByteArray::number(v.toDouble(), 'g', 17);
                break;
            case QMetaType::QByteArray:
                type = kByteaOid;
                format = 1;
                bytes = v.toByteArray();
                break;
            default:
                if (v.isNull() && v.typeId() != QMetaType::QString)
                    null = true;
                else
                    bytes = v.toString().toUtf8();
            }
            data.append(bytes);
            types.push_back(type);
            lengths.push_back(int(bytes.size()));
            formats.push_back(format);
            values.push_back(nullptr);
            if (!null)
                values.back() = data.last().constData();
        }
    }
};

QVariant columnValue(const PGresult *r, int row, int column)
{
    if (PQgetisnull(r, row, column))
        return QVariant();
    const char *text = PQgetvalue(r, row, column);
    const int length = PQgetlength(r, row, column);
    switch (PQftype(r, column)) {
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
        return QByteArray::fromRawData(text, length).toLongLong();
    case kBoolOid:
        return qint64(text[0] == 't' ? 1 : 0);
    case kFloat4Oid:
    case kFloat8Oid:
        return QByteArray::fromRawData(text, length).toDouble();
    case kNumericOid: {
        const QByteArray n(text, length);
        bool whole = false;
        const qint64 v = n.toLongLong(&whole);
        return whole ? QVariant(v) : QVariant(n.toDouble());
    }
    case kByteaOid: {
        size_t size = 0;
        unsigned char *raw = PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &size);
        const QByteArray bytes(reinterpret_cast<const char *>(raw), qsizetype(size));
        PQfreemem(raw);
        return bytes;
    }
    default:
        return QString::fromUtf8(text, length);
    }
}

QString textAt(const PGresult *r, int row, int column)
{
    return QString::fromUtf8(PQgetvalue(r, row, column), PQgetlength(r, row, column));
}

// The schema every desk shares: its version, the number readings the ledger's check uses (the
// same as the program's own, to the last bit: the leading decimal number of a text read as a
// double, as strtod does, times the scale, rounded half away from zero), and the two functions of
// the files' SQL that the program's statements use (a table's columns, a text's position).
// Version 2 reads as the program does where version 1 did not (rounding at .5 minus an ulp, an
// underflow without an exponent, texts beyond the stored range); a version 1 database is brought
// up to it once.
constexpr int kSchemaVersion = 2;
constexpr qint64 kSchemaLock = 0x6d64736368656d61; // "mdschema"
// Held while a file is made or moved into place, so that desks doing so at once take turns.
constexpr qint64 kFilesLock = 0x6d6466696c657321; // "mdfiles!"
const char *const kSchemaSql = R"SQL(
CREATE TABLE IF NOT EXISTS public.md_schema (version integer NOT NULL);
INSERT INTO public.md_schema (version) SELECT 2 WHERE NOT EXISTS (SELECT 1 FROM public.md_schema);
CREATE OR REPLACE FUNCTION public.md_number(t text) RETURNS double precision
LANGUAGE plpgsql IMMUTABLE AS $f$
DECLARE m text; digits text; whole text; fraction text; magnitude numeric; exponent numeric;
BEGIN
  m := substring(translate(coalesce(t, ''), '０１２３４５６７８９．＋－ｅＥ　',
                           '0123456789.+-eE ')
                 from '^[ \t\n\r\f\v]*([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)');
  IF m IS NULL THEN RETURN 0; END IF;
  RETURN m::double precision;
EXCEPTION WHEN others THEN
  -- Out of range: an overflow when the first significant digit lies above the units (the
  -- program's infinity, held at the int64 range by md_round), an underflow (0) otherwise.
  digits := ltrim(regexp_replace(m, '[eE].*$', ''), '+-');
  whole := ltrim(split_part(digits, '.', 1), '0');
  fraction := split_part(digits, '.', 2);
  IF whole <> '' THEN
    magnitude := length(whole) - 1;
  ELSE
    magnitude := -(length(fraction) - length(ltrim(fraction, '0')) + 1);
  END IF;
  exponent := coalesce(substring(m from '[eE]([+-]?[0-9]+)$')::numeric, 0);
  IF magnitude + exponent <= 0 THEN RETURN 0; END IF;
  IF left(m, 1) = '-' THEN RETURN '-Infinity'; END IF;
  RETURN 'Infinity';
END $f$;
-- Half away from zero without adding 0.5 first (0.49999999999999994 + 0.5 rounds up to 1).
CREATE OR REPLACE FUNCTION public.md_round(v double precision) RETURNS bigint
LANGUAGE sql IMMUTABLE AS $f$
  SELECT CASE WHEN v = 'NaN'::float8 THEN 0
              WHEN v >= 9.2e18 THEN 9223372036854775807
              WHEN v <= -9.2e18 THEN -9223372036854775808
              ELSE (sign(v) * (floor(abs(v))
                    + CASE WHEN abs(v) - floor(abs(v)) >= 0.5 THEN 1 ELSE 0 END))::bigint END
$f$;
CREATE OR REPLACE FUNCTION public.md_whole(t text) RETURNS bigint
LANGUAGE sql IMMUTABLE AS $f$ SELECT public.md_round(public.md_number(t)) $f$;
CREATE OR REPLACE FUNCTION public.md_hundredths(t text) RETURNS bigint
LANGUAGE sql IMMUTABLE AS $f$ SELECT public.md_round(public.md_number(t) * 100::float8) $f$;
-- The program stores at most 9999999999999 units, in texts it writes one way only.
CREATE OR REPLACE FUNCTION public.md_exact(t text, scale integer) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $f$
  SELECT coalesce(t, '') = '' OR CASE WHEN scale = 100
    THEN public.md_hundredths(t) BETWEEN -9999999999999 AND 9999999999999 AND
         t = rtrim(rtrim((public.md_hundredths(t) / 100.0)::numeric(30, 2)::text, '0'), '.')
    ELSE public.md_whole(t) BETWEEN -9999999999999 AND 9999999999999 AND
         t = public.md_whole(t)::text END
$f$;
CREATE OR REPLACE FUNCTION public.pragma_table_info(t text) RETURNS TABLE (name text)
LANGUAGE sql STABLE AS $f$
  SELECT column_name::text FROM information_schema.columns
  WHERE table_schema = current_schema() AND table_name = t ORDER BY ordinal_position
$f$;
CREATE OR REPLACE FUNCTION public.instr(s text, part text) RETURNS integer
LANGUAGE sql IMMUTABLE AS $f$ SELECT strpos(s, part) $f$;
)SQL";

struct Row
{
    qint64 id = 0; // the stable identity writes address
    int recno = 0;
    bool deleted = false;
    QStringList values;
};

// One server connection working in one file's schema.
struct Connection
{
    PGconn *pg = nullptr;
    QString schema;
    QString server; // for messages
    FieldList fields;
    QHash<QString, int> positions;
    QString columnList; // _id, _recno, _deleted, "f1", ...
    bool inTransaction = false;
    bool conflict = false; // a statement of the transaction met another desk's
    bool lost = false;     // a statement found the connection gone
    bool indexed = false;
    int lastRequested = 0;
    QList<Row> cache;
    std::chrono::steady_clock::time_point filled{};

    ~Connection()
    {
        if (pg)
            PQfinish(pg);
    }

    void invalidate() { cache.clear(); }

    QString lostText() const
    {
        return QStringLiteral("与数据库服务器 %1 的连接已断开，操作未完成").arg(server);
    }

    // Runs one statement; notes conflicts and a lost connection for the callers' retries.
    // One statement (script: several, without binds; for the program's own statements only).
    ResultPtr run(const QString &sql, const QVariantList &binds = {}, bool script = false)
    {
        const QByteArray text = sql.toUtf8();
        ResultPtr r = wrap(nullptr);
        if (script) {
            r = wrap(PQexec(pg, text.constData()));
        } else if (binds.isEmpty()) {
            r = wrap(PQexecParams(pg, text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0));
        } else {
            Binds b(binds);
            r = wrap(PQexecParams(pg, text.constData(), int(binds.size()), b.types.data(),
                                  b.values.data(), b.lengths.data(), b.formats.data(), 0));
        }
        if (!succeeded(r.get())) {
            if (PQstatus(pg) != CONNECTION_OK)
                lost = true;
            else if (isConflict(sqlState(r.get())))
                conflict = true;
        }
        return r;
    }

    Status failure(const PGresult *r)
    {
        if (PQstatus(pg) != CONNECTION_OK)
            return Status::failure(lostText());
        return Status::failure(resultError(r, pg));
    }

    Status exec(const QString &sql, const QVariantList &binds = {})
    {
        ResultPtr r = run(sql, binds, binds.isEmpty());
        return succeeded(r.get()) ? Status::success() : failure(r.get());
    }

    // Connected again after the server went away (or restarted); nothing else is kept.
    Status revive()
    {
        if (PQstatus(pg) == CONNECTION_OK)
            return Status::success();
        PQreset(pg);
        if (PQstatus(pg) != CONNECTION_OK)
            return Status::failure(
                QStringLiteral("无法连接数据库服务器 %1：%2").arg(server, connectionError(pg)));
        inTransaction = false;
        invalidate();
        return session();
    }

    Status session()
    {
        PQsetClientEncoding(pg, "UTF8");
        return exec(QStringLiteral("SET search_path TO %1, public; SET SESSION CHARACTERISTICS AS "
                                   "TRANSACTION ISOLATION LEVEL SERIALIZABLE; "
                                   "SET client_min_messages TO warning")
                        .arg(quoted(schema)));
    }

    // A read that may run again on a new connection when the old one turned out to be gone (a
    // server restarted since the last operation): reads change nothing.
    ResultPtr read(const QString &sql, const QVariantList &binds = {})
    {
        ResultPtr r = run(sql, binds);
        if (!succeeded(r.get()) && lost && !inTransaction) {
            lost = false;
            if (revive())
                r = run(sql, binds);
        }
        return r;
    }

    Status loadFields()
    {
        ResultPtr r = read(
            QStringLiteral("SELECT name, type_code, max_length FROM fields ORDER BY position"));
        if (!succeeded(r.get()))
            return failure(r.get());
        fields.clear();
        positions.clear();
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            FieldDef f;
            f.name = textAt(r.get(), i, 0);
            f.type = textAt(r.get(), i, 1).toInt() == int(FieldType::Logical) ? FieldType::Logical
                                                                              : FieldType::Text;
            f.maxLength = textAt(r.get(), i, 2).toInt();
            fields.append(f);
        }
        if (fields.isEmpty())
            return Status::failure(QStringLiteral("文件没有字段定义"));
        QStringList cols{QStringLiteral("_id"), QStringLiteral("_recno"),
                         QStringLiteral("_deleted")};
        for (int i = 0; i < fields.size(); ++i) {
            positions.insert(fields.at(i).name, i + 1);
            cols.append(quoted(fields.at(i).name));
        }
        columnList = cols.join(QLatin1Char(','));
        return Status::success();
    }

    Expected<int> recordCount()
    {
        ResultPtr r = read(QStringLiteral("SELECT coalesce(max(_recno), 0) FROM records"));
        if (!succeeded(r.get()) || PQntuples(r.get()) != 1)
            return failure(r.get());
        return textAt(r.get(), 0, 0).toInt();
    }

    Row readRow(const PGresult *r, int i) const
    {
        Row row;
        row.id = QByteArray(PQgetvalue(r, i, 0)).toLongLong();
        row.recno = QByteArray(PQgetvalue(r, i, 1)).toInt();
        row.deleted = QByteArray(PQgetvalue(r, i, 2)).toInt() != 0;
        row.values.reserve(fields.size());
        for (int c = 0; c < fields.size(); ++c)
            row.values.append(PQgetisnull(r, i, c + 3) ? QString() : textAt(r, i, c + 3));
        return row;
    }

    // Record n; a walk in record order reads ahead in batches.
    Expected<Row> row(int n)
    {
        const bool sequential = n == lastRequested + 1;
        lastRequested = n;
        const auto now = std::chrono::steady_clock::now();
        if (!cache.isEmpty() && (inTransaction || now - filled < kBatchLife)) {
            const int first = cache.first().recno;
            if (n >= first && n < first + cache.size())
                return cache.at(n - first);
        }
        cache.clear();
        ResultPtr r =
            sequential
                ? read(QStringLiteral("SELECT %1 FROM records WHERE _recno >= $1 ORDER "
                                      "BY _recno LIMIT %2")
                           .arg(columnList)
                           .arg(kBatchRows),
                       {n})
                : read(QStringLiteral("SELECT %1 FROM records WHERE _recno = $1").arg(columnList),
                       {n});
        if (!succeeded(r.get()))
            return failure(r.get());
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            Row row = readRow(r.get(), i);
            if (row.recno != n + cache.size())
                break;
            cache.append(std::move(row));
        }
        filled = now;
        if (cache.isEmpty())
            return Status::failure(QStringLiteral("记录号超出范围"));
        return cache.first();
    }
};

using ConnectionPtr = std::shared_ptr<Connection>;

QString storedText(const FieldDef &f, const FieldValue &value)
{
    if (const bool *b = std::get_if<bool>(&value))
        return *b ? QStringLiteral("1") : QStringLiteral("0");
    const QString &text = std::get<QString>(value);
    if (f.type == FieldType::Logical)
        return text == QLatin1String("1") ||
                       text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
                   ? QStringLiteral("1")
                   : QStringLiteral("0");
    return text;
}

void backOff(int attempt)
{
    // Spread out, so that two desks that met once do not meet again at once.
    const int ceiling = 500 * qMin(attempt + 1, 20);
    std::this_thread::sleep_for(
        std::chrono::microseconds(QRandomGenerator::global()->bounded(100, ceiling)));
}

struct OpenFile
{
    QString path;
    ConnectionPtr conn;
    int current = 0;
    Row row;
    bool stale = false; // a raw statement may have changed the current record
};

} // namespace

struct PgStore::Impl
{
    std::recursive_mutex mutex;
    QString connection;
    QString server;
    bool schemaReady = false;
    QList<OpenFile> open;
    int current = -1;
    QHash<QString, ConnectionPtr> pool; // by schema

    std::mutex readerMutex;
    QHash<QString, ConnectionPtr> readers; // snapshot connections, by schema
    QHash<QString, std::shared_ptr<std::mutex>> readerLocks;

    QString notConnected(PGconn *pg) const
    {
        return QStringLiteral("无法连接数据库服务器 %1：%2").arg(server, connectionError(pg));
    }

    Expected<bool> lookUp(const QString &schema);
    Expected<ConnectionPtr> anyConnection(const QString &schema);

    // A new connection in the schema; the shared schema is made or checked on the first.
    Expected<ConnectionPtr> connect(const QString &schema, bool needFile)
    {
        if (connection.isEmpty())
            return Status::failure(QStringLiteral("没有设置数据库服务器"));
        if (Status s = pgconninfo::check(connection); !s)
            return s;
        const QByteArray info = connection.toUtf8();
        const QList<std::pair<QByteArray, QByteArray>> defaults = pgconninfo::connectionDefaults();
        std::vector<const char *> keys, values;
        for (const auto &[key, value] : defaults) {
            keys.push_back(key.constData());
            values.push_back(value.constData());
        }
        keys.insert(keys.end(), {"dbname", nullptr});
        values.insert(values.end(), {info.constData(), nullptr});
        auto c = std::make_shared<Connection>();
        c->schema = schema;
        c->server = server;
        c->pg = PQconnectdbParams(keys.data(), values.data(), 1);
        if (!c->pg || PQstatus(c->pg) != CONNECTION_OK)
            return Status::failure(notConnected(c->pg));
        if (Status s = c->session(); !s)
            return s;
        if (!schemaReady) {
            if (Status s = prepareSchema(*c); !s)
                return s;
            schemaReady = true;
        }
        if (needFile) {
            if (Status s = c->loadFields(); !s) {
                if (PQstatus(c->pg) == CONNECTION_OK)
                    return Status::failure(QStringLiteral("文件不存在：") + schema);
                return s;
            }
        }
        return c;
    }

    // First use of a database makes the shared schema; later versions migrate from here. Two
    // desks starting on an empty database at once take turns.
    Status prepareSchema(Connection &c)
    {
        Status s = c.exec(QStringLiteral("BEGIN"));
        if (s)
            s = c.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLock));
        ResultPtr present = wrap(nullptr);
        if (s) {
            present = c.run(QStringLiteral("SELECT to_regclass('public.md_schema') IS NULL"));
            if (!succeeded(present.get()))
                s = c.failure(present.get());
        }
        bool make = s && textAt(present.get(), 0, 0) == QLatin1String("t");
        if (s && !make) {
            ResultPtr v = c.run(QStringLiteral("SELECT max(version) FROM public.md_schema"));
            if (!succeeded(v.get()))
                s = c.failure(v.get());
            else
                make = textAt(v.get(), 0, 0).toInt() < kSchemaVersion;
        }
        // Made, or brought up to this version: every statement of it is safe to run again.
        if (make)
            s = c.exec(
                QString::fromUtf8(kSchemaSql) +
                QStringLiteral("UPDATE public.md_schema SET version = %1 WHERE version < %1;")
                    .arg(kSchemaVersion));
        if (s)
            s = c.exec(QStringLiteral("COMMIT"));
        if (!s) {
            if (PQstatus(c.pg) == CONNECTION_OK)
                (void)c.run(QStringLiteral("ROLLBACK"));
            return s;
        }
        ResultPtr r = c.run(QStringLiteral("SELECT max(version) FROM public.md_schema"));
        if (!succeeded(r.get()))
            return c.failure(r.get());
        const int version = textAt(r.get(), 0, 0).toInt();
        if (version > kSchemaVersion)
            return Status::failure(
                QStringLiteral("数据库服务器上的数据版本（%1）比本程序新").arg(version));
        return Status::success();
    }

    OpenFile *currentFile()
    {
        return current >= 0 && current < open.size() ? &open[current] : nullptr;
    }

    int indexOf(const QString &path) const
    {
        const QString key = absolutePath(path).toCaseFolded();
        for (int i = 0; i < open.size(); ++i)
            if (open.at(i).path.toCaseFolded() == key)
                return i;
        return -1;
    }

    Expected<ConnectionPtr> acquire(const QString &schema)
    {
        if (auto it = pool.find(schema); it != pool.end()) {
            ConnectionPtr c = it.value();
            if (Status s = c->revive(); !s)
                return s;
            // The file may have been made anew by another desk: read its fields again.
            if (Status s = c->loadFields(); !s) {
                pool.erase(it);
                if (PQstatus(c->pg) == CONNECTION_OK)
                    return Status::failure(QStringLiteral("文件不存在：") + schema);
                return s;
            }
            c->invalidate();
            return c;
        }
        Expected<ConnectionPtr> c = connect(schema, true);
        if (c)
            pool.insert(schema, c.value());
        return c;
    }

    void forgetSchema(const QString &schema)
    {
        for (int i = open.size() - 1; i >= 0; --i) {
            if (open.at(i).conn->schema == schema) {
                open.removeAt(i);
                if (current == i)
                    current = -1;
                else if (current > i)
                    --current;
            }
        }
        pool.remove(schema);
        std::lock_guard lock(readerMutex);
        readers.remove(schema);
    }

    Status addOpen(const QString &path, bool replacing)
    {
        if (indexOf(path) >= 0)
            return Status::failure(QStringLiteral("文件已经打开：") + path);
        Expected<ConnectionPtr> c = acquire(schemaOf(path));
        if (!c)
            return c.status();
        if (replacing && current >= 0) {
            open.removeAt(current);
            current = -1;
        }
        open.append(OpenFile{absolutePath(path), c.value(), 0, {}, false});
        current = int(open.size()) - 1;
        return Status::success();
    }

    // The current file, connected (again, when the server went away since the last operation).
    Expected<OpenFile *> live()
    {
        OpenFile *f = currentFile();
        if (!f)
            return Status::failure(kNoCurrentFile);
        if (!f->conn->inTransaction) {
            if (Status s = f->conn->revive(); !s)
                return s;
        }
        return f;
    }

    // The current record as it stands now, after a raw statement that may have changed it.
    void refresh(OpenFile &f)
    {
        if (!f.stale || f.current <= 0)
            return;
        f.stale = false;
        f.conn->invalidate();
        f.conn->lastRequested = 0;
        Expected<Row> r = f.conn->row(f.current);
        if (r)
            f.row = r.value();
    }

    // One write outside any transaction is a transaction of its own: run again when it met
    // another desk's.
    Status write(Connection &c, const std::function<Status()> &statement)
    {
        if (c.inTransaction)
            return statement();
        Status s = Status::success();
        for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
            c.conflict = false;
            if ((s = statement()) || !c.conflict)
                return s;
            backOff(attempt);
        }
        return s;
    }

    Status withReader(const QString &path, const std::function<Status(Connection &)> &fn)
    {
        const QString schema = schemaOf(path);
        std::shared_ptr<std::mutex> connLock;
        {
            std::lock_guard lock(readerMutex);
            auto &slot = readerLocks[schema];
            if (!slot)
                slot = std::make_shared<std::mutex>();
            connLock = slot;
        }
        std::lock_guard useLock(*connLock);
        ConnectionPtr conn;
        {
            std::lock_guard lock(readerMutex);
            conn = readers.value(schema);
        }
        if (conn && !conn->revive())
            conn.reset();
        if (conn && !conn->loadFields())
            conn.reset();
        if (!conn) {
            std::unique_lock storeLock(mutex); // the shared schema is checked under it
            Expected<ConnectionPtr> c = connect(schema, true);
            storeLock.unlock();
            if (!c)
                return c.status();
            conn = c.value();
            std::lock_guard lock(readerMutex);
            readers.insert(schema, conn);
        }
        // One snapshot for the whole read.
        if (Status s = conn->exec(
                QStringLiteral("START TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"));
            !s)
            return s;
        Status s = fn(*conn);
        if (PQstatus(conn->pg) == CONNECTION_OK)
            (void)conn->run(QStringLiteral("COMMIT"));
        return s;
    }
};

PgStore &PgStore::instance()
{
    static PgStore store;
    return store;
}

PgStore::PgStore() : d(std::make_unique<Impl>()) {}
PgStore::~PgStore() = default;

void PgStore::setConnection(const QString &connection)
{
    std::lock_guard lock(d->mutex);
    if (connection == d->connection)
        return;
    d->open.clear();
    d->current = -1;
    d->pool.clear();
    {
        std::lock_guard rl(d->readerMutex);
        d->readers.clear();
    }
    d->connection = connection;
    d->schemaReady = false;
    // host:port/database, or the service's name, for every message about the server.
    QString host, port, db, service;
    char *err = nullptr;
    if (PQconninfoOption *opts = PQconninfoParse(connection.toUtf8().constData(), &err)) {
        for (PQconninfoOption *o = opts; o->keyword; ++o) {
            if (!o->val)
                continue;
            const QString v = QString::fromUtf8(o->val);
            const QByteArray k(o->keyword);
            if (k == "host" || (k == "hostaddr" && host.isEmpty()))
                host = v;
            else if (k == "port")
                port = v;
            else if (k == "dbname")
                db = v;
            else if (k == "service")
                service = v;
        }
        PQconninfoFree(opts);
    }
    if (err)
        PQfreemem(err);
    if (!service.isEmpty() && host.isEmpty())
        d->server = QStringLiteral("service=") + service;
    else
        d->server = (host.isEmpty() ? QStringLiteral("localhost") : host) +
                    (port.isEmpty() ? QString() : QLatin1Char(':') + port) +
                    (db.isEmpty() ? QString() : QLatin1Char('/') + db);
}

QString PgStore::connection()
{
    std::lock_guard lock(d->mutex);
    return d->connection;
}

QString PgStore::serverName()
{
    std::lock_guard lock(d->mutex);
    return d->server;
}

QString PgStore::describe()
{
    return QStringLiteral("数据库服务器 ") + serverName();
}

namespace {

// Under the files' lock, before a file is made or moved over schema: whether the schema is there,
// and the first of its tables that holds a row (its field list aside), if any. Making a file never
// destroys a shop's members or ledger, whatever a look-up before it said.
struct Target
{
    bool present = false;
    QString tableWithRows;
    Status refusal(const QString &schema) const
    {
        return Status::failure(
            QStringLiteral("文件已存在且有数据，不能覆盖：%1（表 %2）").arg(schema, tableWithRows));
    }
};

Expected<Target> lookAtTarget(Connection &c, const QString &schema)
{
    Target t;
    ResultPtr there =
        c.run(QStringLiteral("SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1"), {schema});
    if (!succeeded(there.get()))
        return c.failure(there.get());
    t.present = PQntuples(there.get()) > 0;
    if (!t.present)
        return t;
    ResultPtr tables = c.run(QStringLiteral("SELECT c.relname FROM pg_catalog.pg_class c JOIN "
                                            "pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                            "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p') AND "
                                            "c.relname <> 'fields' ORDER BY c.relname"),
                             {schema});
    if (!succeeded(tables.get()))
        return c.failure(tables.get());
    for (int i = 0; i < PQntuples(tables.get()); ++i) {
        const QString table = textAt(tables.get(), i, 0);
        ResultPtr any =
            c.run(QStringLiteral("SELECT 1 FROM %1.%2 LIMIT 1").arg(quoted(schema), quoted(table)));
        if (!succeeded(any.get()))
            return c.failure(any.get());
        if (PQntuples(any.get()) > 0) {
            t.tableWithRows = table;
            break;
        }
    }
    return t;
}

} // namespace

Status PgStore::create(const QString &path, const FieldList &fields)
{
    std::lock_guard lock(d->mutex);
    if (fields.isEmpty())
        return Status::failure(QStringLiteral("没有字段"));
    const QString schema = schemaOf(path);
    d->forgetSchema(schema);
    Expected<ConnectionPtr> made = d->connect(schema, false);
    if (!made)
        return made.status();
    Connection &c = *made.value();
    QStringList cols{QStringLiteral("_id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"),
                     QStringLiteral("_recno INTEGER NOT NULL"),
                     QStringLiteral("_deleted INTEGER NOT NULL DEFAULT 0")};
    for (const FieldDef &f : fields)
        cols.append(quoted(f.name) + QStringLiteral(" TEXT"));
    // Renumbering after a purge moves numbers past each other: checked at the statement's end.
    cols.append(QStringLiteral("CONSTRAINT records_recno UNIQUE (_recno) DEFERRABLE"));
    // Read committed: what is looked at after the lock is what the desk before us committed (a
    // serializable snapshot would be taken by the lock's own statement, before it is granted).
    Status s = c.exec(QStringLiteral("BEGIN ISOLATION LEVEL READ COMMITTED"));
    if (s)
        s = c.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kFilesLock));
    // Looked at again under the lock: another desk may have made it meanwhile.
    Expected<Target> target = s ? lookAtTarget(c, schema) : Expected<Target>(s);
    if (!target)
        s = target.status();
    else if (!target->tableWithRows.isEmpty())
        s = target->refusal(schema);
    if (s && target->present)
        s = c.exec(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(quoted(schema)));
    if (s)
        s = c.exec(QStringLiteral("CREATE SCHEMA %1; "
                                  "CREATE TABLE %1.fields (position INTEGER PRIMARY KEY, name TEXT "
                                  "NOT NULL, type_code INTEGER NOT NULL, max_length INTEGER NOT "
                                  "NULL); CREATE TABLE %1.records (%2)")
                       .arg(quoted(schema), cols.join(QLatin1Char(','))));
    for (int i = 0; s && i < fields.size(); ++i)
        s = c.exec(
            QStringLiteral("INSERT INTO %1.fields VALUES ($1, $2, $3, $4)").arg(quoted(schema)),
            {i + 1, fields.at(i).name, int(fields.at(i).type), fields.at(i).maxLength});
    if (s)
        s = c.exec(QStringLiteral("COMMIT"));
    if (!s && PQstatus(c.pg) == CONNECTION_OK)
        (void)c.run(QStringLiteral("ROLLBACK"));
    return s;
}

bool PgStore::isEncrypted(const QString &path)
{
    // The server guards every file: each one is opened as a protected file.
    return exists(path).isPresent();
}

// Whether the file's schema holds its records table; an error when the server does not answer.
Expected<ConnectionPtr> PgStore::Impl::anyConnection(const QString &schema)
{
    ConnectionPtr c = pool.value(schema);
    if (!c && !pool.isEmpty())
        c = pool.begin().value();
    if (!c) {
        Expected<ConnectionPtr> made = connect(schema, false);
        if (!made)
            return made.status();
        c = made.value();
        pool.insert(schema, c);
    }
    return c;
}

Expected<bool> PgStore::Impl::lookUp(const QString &schema)
{
    Expected<ConnectionPtr> kept = anyConnection(schema);
    if (!kept)
        return kept.status();
    const ConnectionPtr c = kept.value();
    // The catalog itself, with the rules of information_schema.tables: planning that view costs
    // more than the rest of a swipe, and every open asks.
    ResultPtr r = c->read(
        QStringLiteral("SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON "
                       "n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname = 'records' AND "
                       "c.relkind IN ('r', 'v', 'f', 'p') AND (pg_has_role(c.relowner, 'USAGE') "
                       "OR has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, "
                       "REFERENCES, TRIGGER') OR has_any_column_privilege(c.oid, 'SELECT, INSERT, "
                       "UPDATE, REFERENCES'))"),
        {schema});
    if (!succeeded(r.get()))
        return PQstatus(c->pg) == CONNECTION_OK ? c->failure(r.get())
                                                : Status::failure(notConnected(c->pg));
    return PQntuples(r.get()) == 1;
}

Presence PgStore::exists(const QString &path)
{
    std::lock_guard lock(d->mutex);
    const Expected<bool> found = d->lookUp(schemaOf(path));
    return found ? Presence::of(found.value()) : Presence::unknown(found.error());
}

Status PgStore::reach(const QString &path)
{
    std::lock_guard lock(d->mutex);
    // Only whether the server answers: a look-up that fails is told by exists() itself.
    Expected<ConnectionPtr> c = d->anyConnection(schemaOf(path));
    if (!c)
        return c.status();
    ResultPtr r = c.value()->read(QStringLiteral("SELECT 1"));
    if (!succeeded(r.get()))
        return PQstatus(c.value()->pg) == CONNECTION_OK
                   ? c.value()->failure(r.get())
                   : Status::failure(d->notConnected(c.value()->pg));
    return Status::success();
}

Status PgStore::moveInto(const QString &source, const QString &target, Replace replace)
{
    std::lock_guard lock(d->mutex);
    const QString from = schemaOf(source), to = schemaOf(target);
    d->forgetSchema(from);
    d->forgetSchema(to);
    Expected<ConnectionPtr> made = d->connect(to, false);
    if (!made)
        return made.status();
    Connection &c = *made.value();
    // Read committed: what is looked at after the lock is what the desk before us committed (a
    // serializable snapshot would be taken by the lock's own statement, before it is granted).
    Status s = c.exec(QStringLiteral("BEGIN ISOLATION LEVEL READ COMMITTED"));
    if (s)
        s = c.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kFilesLock));
    if (s) {
        // Gone since it was made: another desk making the same file moved it into place first.
        ResultPtr r = c.run(
            QStringLiteral("SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1"), {from});
        if (!succeeded(r.get()))
            s = c.failure(r.get());
        else if (PQntuples(r.get()) == 0)
            s = Status::failure(QStringLiteral("文件已由另一台电脑建立：") + to);
    }
    Expected<Target> there = s ? lookAtTarget(c, to) : Expected<Target>(s);
    if (!there)
        s = there.status();
    if (s && replace == Replace::Never && there->present) {
        // Made meanwhile by another desk, or a shop's file a failed look-up missed: kept, and the
        // copy built to go in its place is dropped.
        s = c.exec(QStringLiteral("DROP SCHEMA %1 CASCADE; COMMIT").arg(quoted(from)));
        if (!s)
            return s;
        return there->tableWithRows.isEmpty()
                   ? Status::failure(QStringLiteral("文件已由另一台电脑建立：") + to)
                   : there->refusal(to);
    }
    if (s && there->present)
        s = c.exec(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(quoted(to)));
    if (s)
        s = c.exec(QStringLiteral("ALTER SCHEMA %2 RENAME TO %1").arg(quoted(to), quoted(from)));
    if (s)
        s = c.exec(QStringLiteral("COMMIT"));
    if (!s && PQstatus(c.pg) == CONNECTION_OK)
        (void)c.run(QStringLiteral("ROLLBACK"));
    return s;
}

Status PgStore::open(const QString &path)
{
    std::lock_guard lock(d->mutex);
    return d->addOpen(path, false);
}

Status PgStore::openWithPassword(const QString &path, const QString &)
{
    std::lock_guard lock(d->mutex);
    return d->addOpen(path, false);
}

Status PgStore::openWithPasswordReplacing(const QString &path, const QString &)
{
    std::lock_guard lock(d->mutex);
    return d->addOpen(path, true);
}

Status PgStore::ensureOpen(const QString &path, const QString &)
{
    std::lock_guard lock(d->mutex);
    const int i = d->indexOf(path);
    if (i >= 0) {
        OpenFile &f = d->open[i];
        if (Status s = f.conn->revive(); !s)
            return s;
        d->current = i;
        f.conn->invalidate();
        f.stale = true;
        return Status::success();
    }
    return d->addOpen(path, true);
}

Status PgStore::setPassword(const QString &)
{
    std::lock_guard lock(d->mutex);
    // The server's own access rules guard the data; there is no file to encrypt.
    return d->currentFile() ? Status::success() : Status::failure(kNoCurrentFile);
}

bool PgStore::isOpen(const QString &path)
{
    std::lock_guard lock(d->mutex);
    return d->indexOf(path) >= 0;
}

void PgStore::close(const QString &path)
{
    std::lock_guard lock(d->mutex);
    d->forgetSchema(schemaOf(path));
}

QString PgStore::currentPath()
{
    std::lock_guard lock(d->mutex);
    const OpenFile *f = d->currentFile();
    return f ? f->path : QString();
}

void PgStore::closeAll()
{
    std::lock_guard lock(d->mutex);
    d->open.clear();
    d->current = -1;
}

void PgStore::dropConnections()
{
    std::lock_guard lock(d->mutex);
    d->open.clear();
    d->current = -1;
    d->pool.clear();
    d->schemaReady = false;
    std::lock_guard rl(d->readerMutex);
    d->readers.clear();
}

Expected<int> PgStore::recordCount()
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> f = d->live();
    if (!f)
        return f.status();
    // A count starts a walk: read what other desks wrote.
    f.value()->conn->invalidate();
    f.value()->conn->lastRequested = 0;
    return f.value()->conn->recordCount();
}

Status PgStore::goTo(int recordNumber)
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->live();
    if (!fw)
        return fw.status();
    OpenFile &f = *fw.value();
    Expected<Row> r = f.conn->row(recordNumber);
    if (!r)
        return r.status();
    f.current = recordNumber;
    f.row = std::move(r).value();
    f.stale = false;
    return Status::success();
}

int PgStore::currentRecord()
{
    std::lock_guard lock(d->mutex);
    const OpenFile *f = d->currentFile();
    return f ? f->current : 0;
}

Expected<FieldValue> PgStore::readField(int position)
{
    std::lock_guard lock(d->mutex);
    OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    if (position < 1 || position > f->conn->fields.size())
        return Status::failure(kNoSuchField);
    if (f->current <= 0)
        return Status::failure(kNoRecord);
    d->refresh(*f);
    const QString text = f->row.values.value(position - 1);
    if (f->conn->fields.at(position - 1).type == FieldType::Logical)
        return FieldValue(text == QLatin1String("1"));
    return FieldValue(text);
}

Expected<FieldValue> PgStore::readField(const QString &name)
{
    std::lock_guard lock(d->mutex);
    const OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    const int pos = f->conn->positions.value(name, 0);
    if (pos == 0)
        return Status::failure(kNoSuchField);
    return readField(pos);
}

Expected<bool> PgStore::isDeleted()
{
    std::lock_guard lock(d->mutex);
    OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    if (f->current <= 0)
        return Status::failure(kNoRecord);
    d->refresh(*f);
    return f->row.deleted;
}

Expected<FieldList> PgStore::fields()
{
    std::lock_guard lock(d->mutex);
    const OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    return f->conn->fields;
}

Status PgStore::writeField(const QString &name, const FieldValue &value)
{
    std::lock_guard lock(d->mutex);
    OpenFile *f = d->currentFile();
    if (!f)
        return Status::failure(kNoCurrentFile);
    const int pos = f->conn->positions.value(name, 0);
    if (pos == 0)
        return Status::failure(kNoSuchField);
    return modify({{pos, storedText(f->conn->fields.at(pos - 1), value)}});
}

Status PgStore::modify(const QList<std::pair<int, QString>> &valuesByPosition)
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->live();
    if (!fw)
        return fw.status();
    OpenFile &f = *fw.value();
    if (f.current <= 0)
        return Status::failure(kNoRecord);
    if (valuesByPosition.isEmpty())
        return Status::success();
    Connection &c = *f.conn;
    QStringList sets;
    QVariantList binds;
    for (const auto &[pos, value] : valuesByPosition) {
        if (pos < 1 || pos > c.fields.size())
            return Status::failure(kNoSuchField);
        binds.append(storedText(c.fields.at(pos - 1), value));
        sets.append(quoted(c.fields.at(pos - 1).name) + QStringLiteral("=$") +
                    QString::number(binds.size()));
    }
    binds.append(f.row.id);
    const QString sql = QStringLiteral("UPDATE records SET %1 WHERE _id=$%2")
                            .arg(sets.join(QLatin1Char(',')))
                            .arg(binds.size());
    Status s = d->write(c, [&] {
        ResultPtr r = c.run(sql, binds);
        if (!succeeded(r.get()))
            return c.failure(r.get());
        // The record read at "go to" is gone: never write to whatever holds its number now.
        if (QByteArray(PQcmdTuples(r.get())) != "1")
            return Status::failure(kRecordGone);
        return Status::success();
    });
    if (!s)
        return s;
    for (const auto &[pos, value] : valuesByPosition)
        f.row.values[pos - 1] = storedText(c.fields.at(pos - 1), value);
    c.invalidate();
    return Status::success();
}

Status PgStore::addBlankRecord()
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->live();
    if (!fw)
        return fw.status();
    OpenFile &f = *fw.value();
    Connection &c = *f.conn;
    Row added;
    Status s = d->write(c, [&] {
        ResultPtr r = c.run(QStringLiteral("INSERT INTO records (_recno, _deleted) SELECT "
                                           "coalesce(max(_recno), 0) + 1, 0 FROM records "
                                           "RETURNING _id, _recno"));
        if (!succeeded(r.get()) || PQntuples(r.get()) != 1)
            return c.failure(r.get());
        added.id = QByteArray(PQgetvalue(r.get(), 0, 0)).toLongLong();
        added.recno = QByteArray(PQgetvalue(r.get(), 0, 1)).toInt();
        return Status::success();
    });
    if (!s)
        return s;
    c.invalidate();
    for (int i = 0; i < c.fields.size(); ++i)
        added.values.append(QString());
    f.current = added.recno;
    f.row = added;
    f.stale = false;
    return Status::success();
}

Status PgStore::deleteCurrent()
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->live();
    if (!fw)
        return fw.status();
    OpenFile &f = *fw.value();
    if (f.current <= 0)
        return Status::failure(kNoRecord);
    Connection &c = *f.conn;
    Status s = d->write(c, [&] {
        ResultPtr r =
            c.run(QStringLiteral("UPDATE records SET _deleted=1 WHERE _id=$1"), {f.row.id});
        if (!succeeded(r.get()))
            return c.failure(r.get());
        if (QByteArray(PQcmdTuples(r.get())) != "1")
            return Status::failure(kRecordGone);
        return Status::success();
    });
    if (!s)
        return s;
    c.invalidate();
    f.row.deleted = true;
    return Status::success();
}

Status PgStore::purgeDeleted()
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->live();
    if (!fw)
        return fw.status();
    OpenFile &f = *fw.value();
    Connection &c = *f.conn;
    // Renumbered densely in record order; the rows keep their identity.
    Status s = d->write(c, [&] {
        return c.exec(QStringLiteral(
            "DELETE FROM records WHERE _deleted <> 0; "
            "UPDATE records SET _recno = m.n FROM (SELECT _id, ROW_NUMBER() OVER (ORDER BY "
            "_recno) AS n FROM records) AS m WHERE records._id = m._id AND records._recno <> m.n"));
    });
    c.invalidate();
    f.current = 0;
    f.row = Row();
    return s;
}

Status PgStore::inTransaction(const std::function<Status()> &writes)
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->live();
    if (!fw)
        return fw.status();
    ConnectionPtr conn = fw.value()->conn;
    Connection &c = *conn;
    if (c.inTransaction)
        return writes(); // nested: the outer transaction decides
    Status result = Status::success();
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        c.conflict = false;
        c.lost = false;
        result = c.exec(QStringLiteral("START TRANSACTION ISOLATION LEVEL SERIALIZABLE"));
        if (!result && c.lost && attempt == 0) {
            // The server went away since the last operation (a restart): nothing was sent yet.
            if (Status s = c.revive(); !s)
                return s;
            result = c.exec(QStringLiteral("START TRANSACTION ISOLATION LEVEL SERIALIZABLE"));
        }
        if (!result)
            return result;
        c.inTransaction = true;
        c.invalidate();
        result = writes();
        if (result && !c.conflict) {
            result = c.exec(QStringLiteral("COMMIT"));
            // Sent, and no answer: the server may have committed. Never run it again blind.
            if (!result && c.lost)
                result = Status::unsettled(result.error());
        } else if (result) // a conflict the body did not pass on still spoils the transaction
            result = Status::failure(QStringLiteral("serialization failure"));
        c.inTransaction = false;
        c.invalidate();
        if (!result && PQstatus(c.pg) == CONNECTION_OK)
            (void)c.run(QStringLiteral("ROLLBACK"));
        // The copies of the current records may hold values that were rolled back.
        for (OpenFile &f : d->open)
            if (f.conn == conn)
                f.stale = true;
        if (result || !c.conflict)
            return result;
        backOff(attempt);
    }
    return Status::failure(QStringLiteral("数据库服务器繁忙，请重试：") + result.error());
}

Status PgStore::readAll(const QStringList &fieldNames,
                        const std::function<void(int, const QStringList &)> &row)
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->live();
    if (!fw)
        return fw.status();
    OpenFile &f = *fw.value();
    QStringList cols{QStringLiteral("_recno")};
    for (const QString &n : fieldNames) {
        if (!f.conn->positions.contains(n))
            return Status::failure(kNoSuchField);
        cols.append(quoted(n));
    }
    ResultPtr r =
        f.conn->read(QStringLiteral("SELECT %1 FROM records WHERE _deleted = 0 ORDER BY _recno")
                         .arg(cols.join(u',')));
    if (!succeeded(r.get()))
        return f.conn->failure(r.get());
    const int rows = PQntuples(r.get());
    QStringList values;
    values.reserve(fieldNames.size());
    int last = 0;
    for (int i = 0; i < rows; ++i) {
        values.clear();
        for (int c = 0; c < fieldNames.size(); ++c)
            values.append(textAt(r.get(), i, c + 1));
        last =
            QByteArray::fromRawData(PQgetvalue(r.get(), i, 0), PQgetlength(r.get(), i, 0)).toInt();
        row(last, values);
    }
    r.reset();
    if (last > 0) {
        f.conn->lastRequested = 0;
        Expected<Row> current = f.conn->row(last);
        if (current) {
            f.current = last;
            f.row = std::move(current).value();
            f.stale = false;
        }
    }
    return Status::success();
}

Status PgStore::readSnapshot(const QString &path, const QString &, const QStringList &fieldNames,
                             int filterIndex, const std::function<Pick(const QString &)> &pick,
                             const std::function<bool(int, const QStringList &)> &row)
{
    return d->withReader(path, [&](Connection &conn) {
        QStringList cols{QStringLiteral("_recno")};
        for (const QString &n : fieldNames) {
            if (!conn.positions.contains(n))
                return Status::failure(kNoSuchField);
            cols.append(quoted(n));
        }
        const bool filtered = filterIndex >= 0 && filterIndex < fieldNames.size() && pick;
        ResultPtr r =
            conn.run(QStringLiteral("SELECT %1 FROM records WHERE _deleted = 0 ORDER BY _recno")
                         .arg(cols.join(u',')));
        if (!succeeded(r.get()))
            return conn.failure(r.get());
        QStringList values;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            QString filterValue;
            if (filtered) {
                filterValue = textAt(r.get(), i, filterIndex + 1);
                const Pick p = pick(filterValue);
                if (p == Pick::Stop)
                    return Status::success();
                if (p == Pick::Skip)
                    continue;
            }
            values.clear();
            for (int c = 0; c < fieldNames.size(); ++c)
                values.append(filtered && c == filterIndex ? filterValue
                                                           : textAt(r.get(), i, c + 1));
            if (!row(QByteArray(PQgetvalue(r.get(), i, 0)).toInt(), values))
                return Status::success();
        }
        return Status::success();
    });
}

Expected<int> PgStore::findFirst(const QString &fieldName, const QString &value)
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->live();
    if (!fw)
        return fw.status();
    Connection &c = *fw.value()->conn;
    if (!c.positions.contains(fieldName))
        return Status::failure(kNoSuchField);
    ResultPtr r =
        c.read(QStringLiteral(
                   "SELECT coalesce(min(_recno), 0) FROM records WHERE %1 = $1 AND _deleted = 0")
                   .arg(quoted(fieldName)),
               {value});
    if (!succeeded(r.get()) || PQntuples(r.get()) != 1)
        return c.failure(r.get());
    return textAt(r.get(), 0, 0).toInt();
}

Expected<QList<int>> PgStore::findAll(const QString &fieldName, const QString &value)
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->live();
    if (!fw)
        return fw.status();
    Connection &c = *fw.value()->conn;
    if (!c.positions.contains(fieldName))
        return Status::failure(kNoSuchField);
    ResultPtr r = c.read(
        QStringLiteral("SELECT _recno FROM records WHERE %1 = $1 AND _deleted = 0 ORDER BY _recno")
            .arg(quoted(fieldName)),
        {value});
    if (!succeeded(r.get()))
        return c.failure(r.get());
    QList<int> found;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        found.append(textAt(r.get(), i, 0).toInt());
    return found;
}

namespace {
Status runQuery(Connection &c, const QString &sql, const QVariantList &binds,
                const std::function<bool(const QVariantList &)> &row, bool retryRead)
{
    int wanted = 0;
    const QString text = placeholders(sql, &wanted);
    if (wanted != binds.size())
        return Status::failure(QStringLiteral("参数个数不符"));
    ResultPtr r = retryRead ? c.read(text, binds) : c.run(text, binds);
    if (!succeeded(r.get()))
        return c.failure(r.get());
    if (!row)
        return Status::success();
    const int columns = PQnfields(r.get());
    QVariantList values;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        values.clear();
        for (int col = 0; col < columns; ++col)
            values.append(columnValue(r.get(), i, col));
        if (!row(values))
            break;
    }
    return Status::success();
}
} // namespace

Status PgStore::execute(const QString &sql, const QVariantList &binds)
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->live();
    if (!fw)
        return fw.status();
    OpenFile &f = *fw.value();
    Connection &c = *f.conn;
    Status s = d->write(c, [&] { return runQuery(c, sql, binds, {}, false); });
    // The statement may have touched the records: the copies are read again when next asked.
    c.invalidate();
    f.stale = true;
    return s;
}

Status PgStore::executeScript(const QString &sql)
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->live();
    if (!fw)
        return fw.status();
    OpenFile &f = *fw.value();
    Connection &c = *f.conn;
    Status s = d->write(c, [&] { return c.exec(tableDefinitions(sql)); });
    c.invalidate();
    f.stale = true;
    return s;
}

Status PgStore::query(const QString &sql, const QVariantList &binds,
                      const std::function<bool(const SqlRow &)> &row)
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->live();
    if (!fw)
        return fw.status();
    Connection &c = *fw.value()->conn;
    return runQuery(c, sql, binds, row, !c.inTransaction);
}

Status PgStore::querySnapshot(const QString &path, const QString &, const QString &sql,
                              const QVariantList &binds,
                              const std::function<bool(const SqlRow &)> &row)
{
    return d->withReader(path, [&](Connection &c) { return runQuery(c, sql, binds, row, false); });
}

Expected<QStringList> PgStore::tableColumns(const QString &table)
{
    QStringList columns;
    // The catalog itself, with the rules of information_schema.columns (see exists()).
    const Status s = query(QStringLiteral("SELECT a.attname FROM pg_catalog.pg_attribute a JOIN "
                                          "pg_catalog.pg_class c ON c.oid = a.attrelid JOIN "
                                          "pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                          "WHERE n.nspname = current_schema() AND c.relname = ? "
                                          "AND c.relkind IN ('r', 'v', 'f', 'p') AND a.attnum > 0 "
                                          "AND NOT a.attisdropped AND (pg_has_role(c.relowner, "
                                          "'USAGE') OR has_column_privilege(c.oid, a.attnum, "
                                          "'SELECT, INSERT, UPDATE, REFERENCES')) ORDER BY "
                                          "a.attnum"),
                           {table}, [&columns](const SqlRow &row) {
                               columns.append(row.value(0).toString());
                               return true;
                           });
    if (!s)
        return s;
    return columns;
}

Status PgStore::checkIntegrity(const QString &path, const QString &)
{
    // The server keeps its own pages whole; what is checked here is that the file is there and
    // reads.
    qint64 rows = -1;
    const Status s = d->withReader(path, [&rows](Connection &c) {
        ResultPtr r = c.run(QStringLiteral("SELECT count(*) FROM records"));
        if (!succeeded(r.get()))
            return c.failure(r.get());
        rows = textAt(r.get(), 0, 0).toLongLong();
        return Status::success();
    });
    return s;
}

Status PgStore::useWriteAheadLog()
{
    std::lock_guard lock(d->mutex);
    return d->currentFile() ? Status::success() : Status::failure(kNoCurrentFile);
}

Status PgStore::checkpoint(const QString &)
{
    return Status::success();
}

Status PgStore::ensureIndex(const QString &fieldName)
{
    std::lock_guard lock(d->mutex);
    Expected<OpenFile *> fw = d->live();
    if (!fw)
        return fw.status();
    Connection &c = *fw.value()->conn;
    const int pos = c.positions.value(fieldName, 0);
    if (pos == 0)
        return Status::failure(kNoSuchField);
    if (c.indexed)
        return Status::success();
    Status s = d->write(c, [&] {
        return c.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS field_%1 ON records (%2)")
                          .arg(pos)
                          .arg(quoted(fieldName)));
    });
    if (s)
        c.indexed = true;
    return s;
}

} // namespace md::store

namespace md::store {

Status PgStore::pushFiles(const QList<FileImage> &files)
{
    std::lock_guard lock(d->mutex);
    d->open.clear();
    d->current = -1;
    d->pool.clear();
    Expected<ConnectionPtr> made = d->connect(QStringLiteral("public"), false);
    if (!made)
        return made.status();
    Connection &c = *made.value();
    auto count = [&c](const QString &sql, const QVariantList &binds = {}) -> Expected<qint64> {
        ResultPtr r = c.run(sql, binds);
        if (!succeeded(r.get()) || PQntuples(r.get()) != 1)
            return c.failure(r.get());
        return textAt(r.get(), 0, 0).toLongLong();
    };
    auto copy = [&]() -> Status {
        for (const FileImage &file : files) {
            const QString schema = schemaOf(file.path);
            const QString q = quoted(schema);
            Expected<qint64> held =
                count(QStringLiteral("SELECT count(*) FROM information_schema.schemata WHERE "
                                     "schema_name = $1"),
                      {schema});
            if (!held)
                return held.status();
            if (held.value() > 0)
                return Status::failure(
                    QStringLiteral("数据库服务器 %1 上已有数据（%2），不能复制到这里")
                        .arg(d->server, schema));
            QStringList cols{QStringLiteral("_id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"),
                             QStringLiteral("_recno INTEGER NOT NULL"),
                             QStringLiteral("_deleted INTEGER NOT NULL DEFAULT 0")};
            QStringList names{QStringLiteral("_recno"), QStringLiteral("_deleted")};
            for (const FieldDef &f : file.fields) {
                cols.append(quoted(f.name) + QStringLiteral(" TEXT"));
                names.append(quoted(f.name));
            }
            cols.append(QStringLiteral("CONSTRAINT records_recno UNIQUE (_recno) DEFERRABLE"));
            if (Status s = c.exec(
                    QStringLiteral("CREATE SCHEMA %1; SET LOCAL search_path TO %1, public; "
                                   "CREATE TABLE fields (position INTEGER PRIMARY KEY, name TEXT "
                                   "NOT NULL, type_code INTEGER NOT NULL, max_length INTEGER NOT "
                                   "NULL); CREATE TABLE records (%2)")
                        .arg(q, cols.join(QLatin1Char(','))));
                !s)
                return s;
            for (int i = 0; i < file.fields.size(); ++i) {
                const FieldDef &f = file.fields.at(i);
                if (Status s = c.exec(QStringLiteral("INSERT INTO fields VALUES ($1, $2, $3, $4)"),
                                      {i + 1, f.name, int(f.type), f.maxLength});
                    !s)
                    return s;
            }
            // Many rows a statement: a shop's file goes over in a few round trips.
            auto insertRows = [&c](const QString &table, const QStringList &columnNames,
                                   const QList<QVariantList> &rows) -> Status {
                const int width = int(columnNames.size());
                const int perStatement = qMax(1, 30000 / qMax(1, width));
                for (int start = 0; start < rows.size(); start += perStatement) {
                    QStringList tuples;
                    QVariantList binds;
                    for (int r = start; r < qMin<int>(int(rows.size()), start + perStatement);
                         ++r) {
                        QStringList marks;
                        for (int k = 0; k < width; ++k) {
                            binds.append(rows.at(r).value(k));
                            marks.append(QLatin1Char('$') + QString::number(binds.size()));
                        }
                        tuples.append(QLatin1Char('(') + marks.join(QLatin1Char(',')) +
                                      QLatin1Char(')'));
                    }
                    if (Status s = c.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                                              .arg(table, columnNames.join(QLatin1Char(',')),
                                                   tuples.join(QLatin1Char(','))),
                                          binds);
                        !s)
                        return s;
                }
                return Status::success();
            };
            QList<QVariantList> recordRows;
            recordRows.reserve(file.records.size());
            for (int i = 0; i < file.records.size(); ++i) {
                QVariantList row{i + 1, file.records.at(i).value(0).toInt()};
                for (int k = 1; k <= file.fields.size(); ++k)
                    row.append(file.records.at(i).value(k));
                recordRows.append(row);
            }
            if (Status s = insertRows(QStringLiteral("records"), names, recordRows); !s)
                return s;
            for (const FileImage::Table &t : file.tables) {
                for (const QString &definition : t.definitions)
                    if (Status s = c.exec(tableDefinitions(definition)); !s)
                        return s;
                QStringList columnNames;
                for (const QString &column : t.columns)
                    columnNames.append(quoted(column));
                if (Status s = insertRows(quoted(t.name), columnNames, t.rows); !s)
                    return s;
                // An identity column goes on after the numbers copied.
                ResultPtr r = c.run(
                    QStringLiteral("SELECT column_name FROM information_schema.columns WHERE "
                                   "table_schema = $1 AND table_name = $2 AND is_identity = 'YES'"),
                    {schema, t.name});
                for (int i = 0; succeeded(r.get()) && i < PQntuples(r.get()); ++i) {
                    const QString column = textAt(r.get(), i, 0);
                    if (Status s = c.exec(
                            QStringLiteral("SELECT setval(pg_get_serial_sequence($1, $2), "
                                           "coalesce((SELECT max(%1) FROM %3), 0) + 1, false)")
                                .arg(quoted(column), quoted(t.name)),
                            {q + QLatin1Char('.') + quoted(t.name), column});
                        !s)
                        return s;
                }
                Expected<qint64> rows =
                    count(QStringLiteral("SELECT count(*) FROM %1").arg(quoted(t.name)));
                if (!rows)
                    return rows.status();
                if (rows.value() != t.rows.size())
                    return Status::failure(QStringLiteral("%1.%2：复制了 %3 行，应为 %4 行")
                                               .arg(schema, t.name)
                                               .arg(rows.value())
                                               .arg(t.rows.size()));
            }
            Expected<qint64> records = count(QStringLiteral("SELECT count(*) FROM records"));
            if (!records)
                return records.status();
            if (records.value() != file.records.size())
                return Status::failure(QStringLiteral("%1：复制了 %2 条记录，应为 %3 条")
                                           .arg(schema)
                                           .arg(records.value())
                                           .arg(file.records.size()));
            const bool hasLedger =
                std::any_of(file.tables.begin(), file.tables.end(), [](const FileImage::Table &t) {
                    return t.name == QLatin1String("ledger");
                });
            if (hasLedger) {
                // The ledger against the members, as the check reads them.
                Expected<qint64> disagree = count(QStringLiteral(
                    "SELECT count(*) FROM (SELECT card FROM (SELECT \"会员卡号\" AS card, "
                    "md_whole(\"充值次数\") AS mv, md_hundredths(\"充值金额\") AS mc, "
                    "md_hundredths(\"累计积分\") AS mp, 0 AS lv, 0 AS lc, 0 AS lp, 1 AS live "
                    "FROM records WHERE _deleted = 0 UNION ALL SELECT card, 0, 0, 0, visits, "
                    "cents, points, 0 FROM ledger) AS both_sides GROUP BY card HAVING "
                    "sum(live) > 0 AND (sum(lv) <> sum(mv) OR sum(lc) <> sum(mc) OR "
                    "sum(lp) <> sum(mp))) AS d"));
                if (!disagree)
                    return disagree.status();
                if (disagree.value() != 0)
                    return Status::failure(
                        QStringLiteral("%1：%2 张卡的账目与会员余额不符，没有复制")
                            .arg(schema)
                            .arg(disagree.value()));
            }
        }
        return Status::success();
    };
    Status s = c.exec(QStringLiteral("START TRANSACTION ISOLATION LEVEL SERIALIZABLE"));
    if (!s)
        return s;
    s = copy();
    if (s)
        s = c.exec(QStringLiteral("COMMIT"));
    if (!s && PQstatus(c.pg) == CONNECTION_OK)
        (void)c.run(QStringLiteral("ROLLBACK"));
    return s;
}

} // namespace md::store
