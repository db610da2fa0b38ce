#include "store/pgstore.h"

#include "store/pgconninfo.h"
#include "store/serverroles.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStringEncoder>

#include <libpq-fe.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace md::store {
namespace {

// A batch read ahead serves a walk in record order; other desks may write meanwhile, so it is
// not served for longer than this.
constexpr auto kBatchLife = std::chrono::milliseconds(300);

// How long a statement's answer is waited for: past the server's own statement_timeout (15 s), so
// that only a server that stopped answering reaches it.
constexpr auto kAnswerDeadline = std::chrono::seconds(17);
constexpr int kRowsPerFetch = 8000; // a streamed read's batch: a few hundred kilobytes

// A push's index builds and checks run as long as the shop is large.
constexpr auto kPushAnswerDeadline = std::chrono::seconds(600);

// Object ids of the types the results are read back as.
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23,
              kFloat4Oid = 700, kFloat8Oid = 701, kNumericOid = 1700;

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
            switch (bindKind(v)) {
            case BindKind::Null:
                null = true;
                break;
            case BindKind::Integer:
                type = kInt8Oid;
                bytes = QByteArray::number(v.toLongLong());
                break;
            case BindKind::Real:
                type = kFloat8Oid;
                bytes = QByteArray::number(v.toDouble(), 'g', 17);
                break;
            case BindKind::Bytes:
                type = kByteaOid;
                format = 1;
                bytes = v.toByteArray();
                break;
            case BindKind::Text:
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
// up to it once. Version 4 keeps version 3's checks and costs a swipe less: the chain's items
// inlined, a member's change one row of the tally, a swipe's tally emptied without a new file.
constexpr int kSchemaVersion = 4;
constexpr qint64 kSchemaLock = 0x6d64736368656d61; // "mdschema"
// Held while a file is made or moved into place, so that desks doing so at once take turns.
constexpr qint64 kFilesLock = 0x6d6466696c657321; // "mdfiles!"
// With the schema's hash: held while a file's tables are made or changed (a missing ledger).
constexpr int kSetUpLockClass = 0x6d647375; // "mdsu"
// Held shared by every desk and opsadmin window connected to the database while it runs, alone by
// the work that replaces the shop's files there (advisory locks are the database's own: the desks
// of another shop's database are not counted).
constexpr int kRunLockClass = 0x6d647275; // "mdru"
constexpr int kRunLockId = 1;
// A shared hold refused (the lock held alone meanwhile) is tried again no sooner than this.
constexpr auto kRunLockRetry = std::chrono::seconds(5);
const char *const kSchemaSql =
    R"SQL(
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
)SQL"
    // Version 3: the server keeps the ledger's rules itself, whoever writes. md_guard(schema)
    // puts the triggers on a member file's tables (where missing). At the commit of every
    // transaction that wrote them:
    // - each card's members' balances (visits, money, points of live records) changed by exactly
    //   what the ledger rows written in the transaction add up to, noted statement by statement
    //   in a tally of the session's own (a temporary table of the functions' owner, which the
    //   desks' role can neither write nor drop unseen);
    // - every new ledger row links to its card's previous row as the program links it (its
    //   lines covered when it has any), and no row was slipped in before a card's later row;
    // - a line goes in only with its row, whose link covers it.
    // A row that links over its fields and has no row after it is checked as it is written; the
    // commit checks the rest in one pass, once (a long import queues one check, not one a row).
    // Ledger rows and lines are never changed or deleted (the desks' role has no right to; the
    // owner meets a trigger, which only the owner can set aside).
    R"SQL(
-- One item of the chain's fixed text: its length in UTF-8 bytes, a colon, the bytes, a line feed
-- (a plain expression, so that the server inlines it: STABLE as convert_to is, which an IMMUTABLE
-- body may not call inlined; as a call of its own it was a planned statement each time).
CREATE OR REPLACE FUNCTION public.md_item(t text) RETURNS bytea
LANGUAGE sql STABLE AS $f$
  SELECT convert_to(length(convert_to(coalesce(t, ''), 'UTF8'))::text || ':', 'UTF8')
         || convert_to(coalesce(t, ''), 'UTF8') || decode('0a', 'hex')
$f$;
-- A balance as the ledger's check reads it (md_whole, md_hundredths), plain numbers read at once.
CREATE OR REPLACE FUNCTION public.md_balance(t text, scale integer) RETURNS bigint
LANGUAGE sql IMMUTABLE AS $f$
  SELECT CASE WHEN coalesce(t, '') = '' THEN 0
              WHEN scale = 100 AND t ~ '^-?[0-9]{1,13}(\.[0-9]{1,2})?$'
                THEN CAST(CAST(t AS numeric) * 100 AS bigint)
              WHEN scale = 1 AND t ~ '^-?[0-9]{1,13}$' THEN CAST(t AS bigint)
              WHEN scale = 100 THEN public.md_hundredths(t)
              ELSE public.md_whole(t) END
$f$;
-- The first of the ledger rows to check (the tally's, each asked to cover its lines, and the row
-- after each of them on its card, written before) whose link does not hold, as "seq,card,lines,
-- hash": a link is hex SHA-256 of the card's previous row's hash and the row's fields in table
-- order (method and bonus_visits only when either is set), then, for a row with lines, each
-- line's cells from line on, by line; a row with lines that need not cover them may skip them
-- (written before lines were chained). An empty card and none are one card.
CREATE OR REPLACE FUNCTION public.md_links_fault(s text) RETURNS text
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $f$
DECLARE fault text;
  lines text := CASE WHEN to_regclass(format('%I.ledger_items', s)) IS NULL THEN 'NULL::bytea'
    ELSE format('(SELECT string_agg(public.md_item(i.line::text) || public.md_item(i.service::text)'
      ' || public.md_item(i.stylist::text) || public.md_item(i.quantity::text)'
      ' || public.md_item(i.price::text) || public.md_item(i.discount::text)'
      ' || public.md_item(i.amount::text) || public.md_item(i.visits::text)'
      ' || public.md_item(i.commission::text), ''''::bytea ORDER BY i.line)'
      ' FROM %I.ledger_items i WHERE i.seq = r.seq)', s) END;
BEGIN
  EXECUTE format($q$
    WITH w AS (SELECT DISTINCT seq FROM pg_temp.md_tally WHERE s = $1 AND seq IS NOT NULL),
    nx AS (SELECT (SELECT min(q.seq) FROM (
             (SELECT n.seq FROM %1$I.ledger n WHERE n.card = coalesce(l.card::text, '')
              AND n.seq > l.seq ORDER BY n.seq LIMIT 1)
             UNION ALL
             (SELECT n.seq FROM %1$I.ledger n WHERE n.card IS NULL
              AND coalesce(l.card::text, '') = '' AND n.seq > l.seq ORDER BY n.seq LIMIT 1)) AS q)
           AS seq FROM w JOIN %1$I.ledger l ON l.seq = w.seq),
    c AS (SELECT seq, true AS covers FROM w
          UNION SELECT seq, false FROM nx WHERE seq IS NOT NULL AND seq NOT IN (SELECT seq FROM w))
    SELECT r.seq || ',' || coalesce(r.card::text, '') || ',' || (x.lines IS NOT NULL) || ','
           || (coalesce(r.hash::text, '') <> '')
    FROM c JOIN %1$I.ledger r ON r.seq = c.seq
    CROSS JOIN LATERAL (SELECT (SELECT p.hash FROM (
        (SELECT seq, hash FROM %1$I.ledger WHERE card = coalesce(r.card::text, '')
         AND seq < r.seq ORDER BY seq DESC LIMIT 1)
        UNION ALL
        (SELECT seq, hash FROM %1$I.ledger WHERE card IS NULL AND coalesce(r.card::text, '') = ''
         AND seq < r.seq ORDER BY seq DESC LIMIT 1)) AS p ORDER BY p.seq DESC LIMIT 1) AS previous,
      %2$s AS lines) AS x
    CROSS JOIN LATERAL (SELECT public.md_item(x.previous::text) || public.md_item(r.at::text)
      || public.md_item(r.operator::text) || public.md_item(r.desk::text)
      || public.md_item(r.kind::text) || public.md_item(r.card::text)
      || public.md_item(r.name::text) || public.md_item(r.visits::text)
      || public.md_item(r.cents::text) || public.md_item(r.points::text)
      || public.md_item(r.swipes::text) || public.md_item(r.visits_after::text)
      || public.md_item(r.cents_after::text) || public.md_item(r.points_after::text)
      || public.md_item(r.note::text) || public.md_item(r.op::text)
      || public.md_item(r.bonus::text)
      || CASE WHEN r.method IS NOT NULL OR r.bonus_visits IS NOT NULL
              THEN public.md_item(r.method::text) || public.md_item(r.bonus_visits::text)
              ELSE ''::bytea END AS body) AS b
    WHERE NOT (coalesce(r.hash::text, '') <> '' AND (
      (x.lines IS NOT NULL AND r.hash::text = encode(sha256(b.body || x.lines), 'hex'))
      OR (NOT (x.lines IS NOT NULL AND c.covers) AND r.hash::text = encode(sha256(b.body), 'hex'))))
    ORDER BY r.seq LIMIT 1
  $q$, s, lines) INTO fault USING s;
  RETURN fault;
END $f$;
-- Whether this transaction noted a change (the mark md_note holds to its end).
CREATE OR REPLACE FUNCTION public.md_tallied() RETURNS boolean
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $f$
  SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_locks WHERE locktype = 'advisory'
                 AND pid = pg_backend_pid() AND classid = 1835300972
                 AND objid = pg_backend_pid()::oid AND objsubid = 2)
$f$;
-- Whether this transaction's check is already waiting for the commit: the tally holds what an
-- earlier statement noted (the first statement's rows each queue it). Asked as a trigger's
-- condition, so that a long import queues one check, not one for every row.
CREATE OR REPLACE FUNCTION public.md_queued() RETURNS boolean
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
BEGIN
  IF (SELECT relowner FROM pg_catalog.pg_class WHERE oid = to_regclass('pg_temp.md_tally'))
     IS DISTINCT FROM current_user::text::regrole THEN
    RETURN false;
  END IF;
  RETURN EXISTS (SELECT 1 FROM pg_temp.md_tally);
END $f$;
-- The session's tally of what its transaction wrote and the commit checks: balance changes of
-- members and ledger rows by card, the ledger rows and lines written (made by its first write).
CREATE OR REPLACE FUNCTION public.md_note() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE c text; previous text; later boolean; body bytea; o text; n text;
BEGIN
  -- A file whose ledger is yet to be made (from its members' balances, at its next opening).
  IF TG_TABLE_NAME = 'records' AND to_regclass(format('%I.ledger', TG_TABLE_SCHEMA)) IS NULL THEN
    RETURN NULL;
  END IF;
  IF to_regclass('pg_temp.md_tally') IS NULL THEN
    -- Gone within a transaction that had one: dropped (DISCARD TEMP) with what it held.
    IF public.md_tallied() THEN
      RAISE EXCEPTION '本次写入的余额记录在写入中途被删除，写入未完成'
        USING ERRCODE = 'check_violation';
    END IF;
    CREATE TEMP TABLE md_tally (s text NOT NULL, card text NOT NULL, visits bigint NOT NULL,
                                cents bigint NOT NULL, points bigint NOT NULL, seq bigint)
      ON COMMIT DELETE ROWS;
  END IF;
  -- Held to the transaction's end: the tally's mark, which nothing can take back.
  PERFORM pg_advisory_xact_lock_shared(1835300972, pg_backend_pid());
  IF TG_TABLE_NAME = 'ledger' THEN
    -- A row linked to its card's previous row over its fields alone, with no row after it, is
    -- sound now and stays so; any other (one whose link covers lines still to come, one put
    -- before a later row, a wrong one) is left to the commit's check.
    -- One statement for both, the plain one for a card with a number (a dynamic statement is
    -- planned each time it runs).
    c := coalesce(NEW.card::text, '');
    IF c <> '' THEN
      EXECUTE format('SELECT (SELECT hash FROM %1$I.ledger WHERE card = $1 AND seq < $2 ORDER BY '
        'seq DESC LIMIT 1), EXISTS (SELECT 1 FROM %1$I.ledger WHERE card = $1 AND seq > $2)',
        TG_TABLE_SCHEMA) INTO previous, later USING c, NEW.seq;
    ELSE
      EXECUTE format('SELECT (SELECT hash FROM (SELECT seq, hash FROM (SELECT seq, hash FROM '
        '%1$I.ledger WHERE card = '''' AND seq < $1 ORDER BY seq DESC LIMIT 1) AS a UNION ALL '
        'SELECT seq, hash FROM (SELECT seq, hash FROM %1$I.ledger WHERE card IS NULL AND '
        'seq < $1 ORDER BY seq DESC LIMIT 1) AS b) AS u ORDER BY seq DESC LIMIT 1), '
        'EXISTS (SELECT 1 FROM %1$I.ledger WHERE card = '''' AND seq > $1) OR '
        'EXISTS (SELECT 1 FROM %1$I.ledger WHERE card IS NULL AND seq > $1)', TG_TABLE_SCHEMA)
        INTO previous, later USING NEW.seq;
    END IF;
    body := public.md_item(previous) || public.md_item(NEW.at::text)
      || public.md_item(NEW."operator"::text) || public.md_item(NEW.desk::text)
      || public.md_item(NEW.kind::text) || public.md_item(NEW.card::text)
      || public.md_item(NEW.name::text) || public.md_item(NEW.visits::text)
      || public.md_item(NEW.cents::text) || public.md_item(NEW.points::text)
      || public.md_item(NEW.swipes::text) || public.md_item(NEW.visits_after::text)
      || public.md_item(NEW.cents_after::text) || public.md_item(NEW.points_after::text)
      || public.md_item(NEW.note::text) || public.md_item(NEW.op::text)
      || public.md_item(NEW.bonus::text);
    IF NEW.method IS NOT NULL OR NEW.bonus_visits IS NOT NULL THEN
      body := body || public.md_item(NEW.method::text) || public.md_item(NEW.bonus_visits::text);
    END IF;
    INSERT INTO pg_temp.md_tally VALUES (TG_TABLE_SCHEMA, c,
      -coalesce(NEW.visits::bigint, 0), -coalesce(NEW.cents::bigint, 0),
      -coalesce(NEW.points::bigint, 0),
      CASE WHEN NOT later AND coalesce(NEW.hash::text, '') = encode(sha256(body), 'hex')
           THEN NULL ELSE NEW.seq END);
    RETURN NULL;
  END IF;
  IF TG_TABLE_NAME = 'ledger_items' THEN
    INSERT INTO pg_temp.md_tally VALUES (TG_TABLE_SCHEMA, '', 0, 0, 0, NEW.seq);
    RETURN NULL;
  END IF;
  -- A live member changed in place on the same card: one row, the difference.
  o := CASE WHEN TG_OP IN ('UPDATE', 'DELETE') AND OLD._deleted = 0
            THEN coalesce(OLD."会员卡号", '') END;
  n := CASE WHEN TG_OP IN ('INSERT', 'UPDATE') AND NEW._deleted = 0
            THEN coalesce(NEW."会员卡号", '') END;
  IF o = n THEN
    INSERT INTO pg_temp.md_tally VALUES (TG_TABLE_SCHEMA, n,
      public.md_balance(NEW."充值次数", 1) - public.md_balance(OLD."充值次数", 1),
      public.md_balance(NEW."充值金额", 100) - public.md_balance(OLD."充值金额", 100),
      public.md_balance(NEW."累计积分", 100) - public.md_balance(OLD."累计积分", 100), NULL);
    RETURN NULL;
  END IF;
  IF o IS NOT NULL THEN
    INSERT INTO pg_temp.md_tally VALUES (TG_TABLE_SCHEMA, coalesce(OLD."会员卡号", ''),
      -public.md_balance(OLD."充值次数", 1), -public.md_balance(OLD."充值金额", 100),
      -public.md_balance(OLD."累计积分", 100), NULL);
  END IF;
  IF n IS NOT NULL THEN
    INSERT INTO pg_temp.md_tally VALUES (TG_TABLE_SCHEMA, coalesce(NEW."会员卡号", ''),
      public.md_balance(NEW."充值次数", 1), public.md_balance(NEW."充值金额", 100),
      public.md_balance(NEW."累计积分", 100), NULL);
  END IF;
  RETURN NULL;
END $f$;
-- The check, at the commit (or with the statement, when asked at once): every card's balances
-- changed by what its rows written add up to, every row written and every row that now follows
-- one linked; then the tally is emptied, and the transaction's later checks find nothing to do.
-- Refused when the tally is gone or is not the functions' own.
CREATE OR REPLACE FUNCTION public.md_keep() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE owner oid; bad record; file text; fault text; at text[];
BEGIN
  SELECT relowner INTO owner FROM pg_catalog.pg_class
   WHERE oid = to_regclass('pg_temp.md_tally');
  IF owner IS NULL AND NOT public.md_tallied() THEN
    RETURN NULL;
  END IF;
  IF owner IS NULL OR owner <> current_user::text::regrole THEN
    RAISE EXCEPTION '本次写入的余额记录不在或不属于本程序，写入未完成'
      USING ERRCODE = 'check_violation';
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_temp.md_tally) THEN
    RETURN NULL;
  END IF;
  SELECT card, sum(visits) AS v, sum(cents) AS c, sum(points) AS p INTO bad
    FROM pg_temp.md_tally GROUP BY s, card
    HAVING sum(visits) <> 0 OR sum(cents) <> 0 OR sum(points) <> 0 ORDER BY s, card LIMIT 1;
  IF bad.card IS NOT NULL THEN
    RAISE EXCEPTION '卡号“%”的余额变动与本次写入的账目行不符（次数差 %，金额差 %，积分差 %），写入未完成',
      bad.card, bad.v, round(bad.c / 100.0, 2), round(bad.p / 100.0, 2)
      USING ERRCODE = 'check_violation';
  END IF;
  FOR file IN SELECT DISTINCT s FROM pg_temp.md_tally WHERE seq IS NOT NULL LOOP
    fault := public.md_links_fault(file);
    IF fault IS NOT NULL THEN
      at := string_to_array(fault, ',');
      IF at[4] = 'false' THEN
        RAISE EXCEPTION '账目行 %（卡号“%”）没有链接值（hash），写入未完成', at[1], at[2]
          USING ERRCODE = 'check_violation';
      END IF;
      RAISE EXCEPTION '账目行 %（卡号“%”）的链接值与它的上一行及本行%不符（行或明细被插入、改动，或插在已有的行之前），写入未完成',
        at[1], at[2], CASE WHEN at[3] = 'true' THEN '（含明细）' ELSE '' END
        USING ERRCODE = 'check_violation';
    END IF;
  END LOOP;
  -- Emptied. A few rows (a swipe's) are deleted: a TRUNCATE gives the table a new file, which
  -- made every statement on it be planned again in the next transaction. Many are truncated:
  -- deleted rows would be read again by each later check of the commit.
  IF (SELECT count(*) FROM (SELECT 1 FROM pg_temp.md_tally LIMIT 65) AS t) <= 64 THEN
    DELETE FROM pg_temp.md_tally;
  ELSE
    TRUNCATE pg_temp.md_tally;
  END IF;
  RETURN NULL;
END $f$;
CREATE OR REPLACE FUNCTION public.md_fixed() RETURNS trigger
LANGUAGE plpgsql AS $f$
BEGIN
  RAISE EXCEPTION '账目表 %.% 只能追加，不能修改或删除', TG_TABLE_SCHEMA, TG_TABLE_NAME
    USING ERRCODE = 'insufficient_privilege';
END $f$;
-- A trigger made where it is missing: definition names the table as %s.
CREATE OR REPLACE FUNCTION public.md_trigger(rel regclass, name text, definition text)
RETURNS void LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $f$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_trigger WHERE tgrelid = rel AND tgname = name) THEN
    EXECUTE format(definition, rel);
  END IF;
END $f$;
-- The triggers on one member file's tables, those missing. A file whose ledger is not whole yet
-- (its later columns come at its next opening for writing) is left until then.
CREATE OR REPLACE FUNCTION public.md_guard(s text) RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  ledger regclass := to_regclass(quote_ident(s) || '.ledger');
  records regclass := to_regclass(quote_ident(s) || '.records');
  items regclass := to_regclass(quote_ident(s) || '.ledger_items');
  changed text := 'OLD._deleted IS DISTINCT FROM NEW._deleted OR OLD."会员卡号" IS DISTINCT FROM '
    'NEW."会员卡号" OR OLD."充值次数" IS DISTINCT FROM NEW."充值次数" OR OLD."充值金额" IS '
    'DISTINCT FROM NEW."充值金额" OR OLD."累计积分" IS DISTINCT FROM NEW."累计积分"';
BEGIN
  IF ledger IS NULL OR records IS NULL THEN RETURN; END IF;
  -- A change's count is noted before it is checked: triggers on one event fire in their names'
  -- order, and a check asked at once (SET CONSTRAINTS ... IMMEDIATE) runs with the statement.
  IF (SELECT count(*) FROM pg_catalog.pg_attribute WHERE attrelid = ledger AND NOT attisdropped
      AND attname IN ('op', 'bonus', 'hash', 'method', 'bonus_visits')) < 5
     OR (SELECT count(*) FROM pg_catalog.pg_attribute WHERE attrelid = records
         AND NOT attisdropped AND attname IN ('_deleted', '会员卡号', '充值次数', '充值金额',
                                              '累计积分')) < 5 THEN
    RETURN;
  END IF;
  PERFORM public.md_trigger(ledger, 'md_count_ledger', 'CREATE TRIGGER md_count_ledger AFTER '
    'INSERT ON %s FOR EACH ROW EXECUTE FUNCTION public.md_note()');
  PERFORM public.md_trigger(ledger, 'md_keep_ledger', 'CREATE CONSTRAINT TRIGGER '
    'md_keep_ledger AFTER INSERT ON %s DEFERRABLE INITIALLY DEFERRED FOR EACH ROW '
    'WHEN (NOT public.md_queued()) EXECUTE FUNCTION public.md_keep()');
  PERFORM public.md_trigger(ledger, 'md_fixed_ledger', 'CREATE TRIGGER md_fixed_ledger BEFORE '
    'UPDATE OR DELETE OR TRUNCATE ON %s FOR EACH STATEMENT EXECUTE FUNCTION public.md_fixed()');
  PERFORM public.md_trigger(records, 'md_count_records', 'CREATE TRIGGER md_count_records AFTER '
    'INSERT OR DELETE ON %s FOR EACH ROW EXECUTE FUNCTION public.md_note()');
  PERFORM public.md_trigger(records, 'md_count_records_change', 'CREATE TRIGGER '
    'md_count_records_change AFTER UPDATE ON %s FOR EACH ROW WHEN (' || changed || ') '
    'EXECUTE FUNCTION public.md_note()');
  PERFORM public.md_trigger(records, 'md_keep_records', 'CREATE CONSTRAINT TRIGGER '
    'md_keep_records AFTER INSERT OR DELETE ON %s DEFERRABLE INITIALLY DEFERRED FOR EACH ROW '
    'WHEN (NOT public.md_queued()) EXECUTE FUNCTION public.md_keep()');
  PERFORM public.md_trigger(records, 'md_keep_records_change', 'CREATE CONSTRAINT TRIGGER '
    'md_keep_records_change AFTER UPDATE ON %s DEFERRABLE INITIALLY DEFERRED FOR EACH ROW '
    'WHEN ((' || changed || ') AND NOT public.md_queued()) EXECUTE FUNCTION public.md_keep()');
  IF items IS NOT NULL THEN
    PERFORM public.md_trigger(items, 'md_count_items', 'CREATE TRIGGER md_count_items AFTER '
      'INSERT ON %s FOR EACH ROW EXECUTE FUNCTION public.md_note()');
    PERFORM public.md_trigger(items, 'md_keep_items', 'CREATE CONSTRAINT TRIGGER '
      'md_keep_items AFTER INSERT ON %s DEFERRABLE INITIALLY DEFERRED FOR EACH ROW '
      'WHEN (NOT public.md_queued()) EXECUTE FUNCTION public.md_keep()');
    PERFORM public.md_trigger(items, 'md_fixed_items', 'CREATE TRIGGER md_fixed_items BEFORE '
      'UPDATE OR DELETE OR TRUNCATE ON %s FOR EACH STATEMENT EXECUTE FUNCTION public.md_fixed()');
  END IF;
END $f$;
-- Every member file already on the server (whose tables this login owns).
SELECT public.md_guard(n.nspname) FROM pg_catalog.pg_namespace n JOIN pg_catalog.pg_class c
    ON c.relnamespace = n.oid
 WHERE c.relname = 'ledger' AND c.relkind IN ('r', 'p') AND pg_has_role(c.relowner, 'USAGE');
)SQL";

// Whether a transaction that met another desk's is tried again: for several seconds, so that a
// long write elsewhere (an import) is outlasted; the back-off is drawn at random up to a ceiling
// that doubles, so that two desks that met once do not meet again at once.
bool backOff(int attempt, std::chrono::steady_clock::time_point started)
{
    const auto left = PgStore::kRetryFor - (std::chrono::steady_clock::now() - started);
    if (left <= std::chrono::steady_clock::duration::zero())
        return false;
    const qint64 ceiling = qMin<qint64>(qint64(1000) << qMin(attempt, 8), 200000); // microseconds
    const auto pause = std::chrono::microseconds(
        QRandomGenerator::global()->bounded(qint64(500), qMax<qint64>(ceiling, 501)));
    std::this_thread::sleep_for(qMin<std::chrono::steady_clock::duration>(pause, left));
    return true;
}

// One row of a result: of one sent whole, or the one row a streamed read holds.
class ResultRowAt final : public ResultRow
{
public:
    ResultRowAt(const PGresult *r, int row) : m_r(r), m_row(row) {}
    int columns() const override { return PQnfields(m_r); }
    QString text(int column) const override { return textAt(m_r, m_row, column); }
    qint64 integer(int column) const override
    {
        if (PQftype(m_r, column) == kBoolOid)
            return PQgetvalue(m_r, m_row, column)[0] == 't' ? 1 : 0;
        return QByteArray::fromRawData(PQgetvalue(m_r, m_row, column),
                                       PQgetlength(m_r, m_row, column))
            .toLongLong();
    }
    QVariant value(int column) const override { return columnValue(m_r, m_row, column); }
    // As columnValue() would type the cell, without making it.
    int typeOf(int column) const override
    {
        if (PQgetisnull(m_r, m_row, column))
            return QMetaType::UnknownType;
        switch (PQftype(m_r, column)) {
        case kInt2Oid:
        case kInt4Oid:
        case kInt8Oid:
        case kBoolOid:
            return QMetaType::LongLong;
        case kFloat4Oid:
        case kFloat8Oid:
            return QMetaType::Double;
        case kNumericOid: {
            bool whole = false;
            (void)QByteArray::fromRawData(PQgetvalue(m_r, m_row, column),
                                          PQgetlength(m_r, m_row, column))
                .toLongLong(&whole);
            return whole ? QMetaType::LongLong : QMetaType::Double;
        }
        case kByteaOid:
            return QMetaType::QByteArray;
        default:
            return QMetaType::QString;
        }
    }
    // A text's bytes as the server sent them (lent until the next row).
    QByteArray utf8(int column) const override
    {
        if (typeOf(column) != QMetaType::QString)
            return ResultRow::utf8(column);
        return QByteArray::fromRawData(PQgetvalue(m_r, m_row, column),
                                       PQgetlength(m_r, m_row, column));
    }

private:
    const PGresult *m_r;
    int m_row;
};

// The schema version read back as "rows,lowest,highest" holds this program's version only: a
// server upgraded by a newer program while this one ran, or a version record that is gone or 0,
// stops every write (the next start repairs a missing record where it can).
const char *const kVersionSql =
    "SELECT count(*), coalesce(min(version), 0), coalesce(max(version), 0) FROM public.md_schema";

Status versionHeld(const PGresult *r)
{
    const qint64 rows = QByteArray(PQgetvalue(r, 0, 0)).toLongLong();
    const int lowest = QByteArray(PQgetvalue(r, 0, 1)).toInt();
    const int highest = QByteArray(PQgetvalue(r, 0, 2)).toInt();
    if (highest > kSchemaVersion)
        return Status::failure(
            QStringLiteral("数据库服务器上的数据已由新版本的程序升级（数据版本 %1，本程序为 %2）："
                           "本程序不再写入，以免写坏数据。请安装新版本后再启动")
                .arg(highest)
                .arg(kSchemaVersion));
    if (rows == 0 || lowest < 1)
        return Status::failure(
            QStringLiteral("数据库服务器上的数据版本记录缺失或为 0：本程序不再写入，以免写坏数据。"
                           "请重新启动本程序（它会修复版本记录）；仍不行时请店主运行 "
                           "memberdesk --server-setup"));
    if (lowest != kSchemaVersion || highest != kSchemaVersion)
        return Status::failure(
            QStringLiteral("数据库服务器上的数据版本（%1）与本程序（%2）不符：本程序不再写入，"
                           "以免写坏数据。请重新启动本程序")
                .arg(lowest == kSchemaVersion ? highest : lowest)
                .arg(kSchemaVersion));
    return Status::success();
}

// One statement on a connection of the run lock's own (outside the store's): its answer waited
// for no longer than a statement's. The last result, or the first that failed; null when no
// answer came in time or the connection is gone.
ResultPtr askAlone(PGconn *pg, const char *sql)
{
    if (!pg || PQstatus(pg) != CONNECTION_OK || !PQsendQuery(pg, sql))
        return wrap(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + kAnswerDeadline;
    ResultPtr kept = wrap(nullptr);
    for (;;) {
        while (PQisBusy(pg)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return wrap(nullptr);
            pollfd p{PQsocket(pg), POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) < 0 && errno != EINTR)
                return wrap(nullptr);
            if (!PQconsumeInput(pg))
                return wrap(nullptr);
        }
        PGresult *r = PQgetResult(pg);
        if (!r)
            return kept;
        if (!kept || succeeded(kept.get()))
            kept = wrap(r);
        else
            PQclear(r);
    }
}

std::atomic<quint64> g_roundTrips{0};

// What a member's change sent with later statements fails with when it did not change exactly
// one row (its division by zero).
constexpr char kNotOneRow[] = "22012";

void countRoundTrip(const QByteArray &text)
{
    ++g_roundTrips;
    static const bool trace = qEnvironmentVariableIsSet("MEMBERDESK_PG_TRACE");
    if (trace)
        std::fprintf(stderr, "pg> %s\n", text.constData());
}

// A statement worth keeping prepared on its connection: one read or write, parsed and planned
// once for the connection's life rather than at each run (a swipe's few statements, over and
// over). Scripts, transaction control and settings go as they stand.
bool preparable(const QByteArray &text)
{
    if (text.contains(';'))
        return false;
    const QByteArray start = text.trimmed().left(7).toUpper();
    for (const char *word : {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH"}) {
        const qsizetype n = qsizetype(std::strlen(word));
        if (start.startsWith(word) && (start.size() == n || !std::isalnum(uchar(start.at(n)))))
            return true;
    }
    return false;
}

// A statement that went in the same round trip as the one before it: traced, not counted.
void traceRidingStatement(const QByteArray &text)
{
    static const bool trace = qEnvironmentVariableIsSet("MEMBERDESK_PG_TRACE");
    if (trace)
        std::fprintf(stderr, "pg+ %s\n", text.constData());
}

// The journal's row: the last statement of a swipe, a top-up or an enrolment, whose answer
// nothing waits for. It goes to the server with the commit that follows it.
bool ridesWithCommit(const QString &sql)
{
    return sql.startsWith(QLatin1String("INSERT INTO ledger "));
}

// One server connection working in one file's schema.
struct Connection final : SqlConnection
{
    PGconn *pg = nullptr;
    QString schema;
    QString server; // for messages
    bool inTx = false;
    bool conflict = false; // a statement of the transaction met another desk's
    bool lost = false;     // a statement found the connection gone
    bool expired = false;  // the server did not answer in time: it is not asked again at once
    // In a snapshot: its reads are streamed (nothing else uses the connection meanwhile, so a
    // reader's callback never meets a result half read).
    bool streaming = false;
    // How long an answer is waited for (a push's index builds and checks take longer).
    std::chrono::seconds answerWithin = kAnswerDeadline;
    // Statements that go out with the next one, in the same round trip (libpq's pipeline): a
    // write transaction's start with its version check, and the journal's row, which goes with
    // the commit after it.
    struct Ahead
    {
        enum class Role { Begin, Version, Write, Statement };
        QByteArray text;
        QVariantList binds;
        Role role = Role::Statement;
        // A write that must change exactly one row: what it fails with otherwise (empty: any).
        QString unlessOne;
    };
    std::vector<Ahead> ahead;
    // The transaction's start, sent with its first statement, failed: what the transaction
    // answers, whatever its statements made of it.
    std::optional<Status> beginFailure;
    // A held write changed another number of rows than it must: the answer of the statement it
    // went with.
    std::optional<Status> heldFailure;
    bool beginSent = false;
    // Reads that go right after the next statement, in its round trip, and their answers, kept
    // for when the same read (text and values) is asked in the transaction.
    std::vector<Ahead> behind;
    std::map<QByteArray, ResultPtr> readEarly;
    // Statements prepared on this session (text and the types of its values: their name). Only
    // where names always resolve in the connection's own schema: a connection that moves its
    // search path (the push's) prepares nothing. Gone with the session (revive clears them).
    bool preparing = true;
    QHash<QByteArray, QByteArray> prepared;
    QSet<QByteArray> seenOnce; // run once, unprepared
    quint64 preparedSoFar = 0;
    static constexpr int kPreparedMost = 100;
    // The answer of a statement the server refused to prepare, given as the statement's own.
    ResultPtr refusedAnswer = wrap(nullptr);

    ~Connection() override
    {
        if (pg)
            PQfinish(pg);
    }

    QString lostText() const
    {
        return QStringLiteral("与数据库服务器 %1 的连接已断开，操作未完成").arg(server);
    }

    // Runs one statement in the server's dialect; notes conflicts and a lost connection for the
    // callers' retries. script: several, without binds (the program's own statements only).
    ResultPtr result(const QString &sql, const QVariantList &binds = {}, bool script = false)
    {
        ResultPtr r = wrap(nullptr);
        const QByteArray text = sql.toUtf8();
        // Held statements go with the next one, and a failure of one of them is its answer. Reads
        // asked to go with the next statement go right after it.
        const bool pipelined = !script || !text.contains(';');
        const bool rides = !ahead.empty() && pipelined;
        if (!ahead.empty() && !rides) {
            std::vector<Ahead> list = std::move(ahead);
            ahead.clear();
            if (!sendAhead(list, r)) {
                note(r.get());
                return r;
            }
        }
        if (rides || (!behind.empty() && pipelined)) {
            std::vector<Ahead> list = std::move(ahead);
            ahead.clear();
            list.push_back({text, binds, Ahead::Role::Statement, {}});
            for (Ahead &follower : behind)
                list.push_back(std::move(follower));
            behind.clear();
            (void)sendAhead(list, r);
        } else {
            r = send(sql, binds, script) ? answer() : wrap(nullptr);
        }
        note(r.get());
        return r;
    }

    // The statements in one round trip. False, with the answer, when one before the last
    // failed (the first failure is what went wrong); else the last one's answer. A failed start
    // of the transaction or a refused version is kept for the transaction to answer.
    bool sendAhead(const std::vector<Ahead> &list, ResultPtr &answer)
    {
        std::vector<ResultPtr> results = pipeline(list);
        for (size_t i = 0; i < list.size(); ++i) {
            const Ahead::Role role = list[i].role;
            const PGresult *r = results[i].get();
            if (role == Ahead::Role::Begin)
                beginSent = PQstatus(pg) == CONNECTION_OK;
            if (role == Ahead::Role::Statement) {
                answer = std::move(results[i]);
                // The reads that went after it, kept for when they are asked.
                for (size_t j = i + 1; j < list.size(); ++j)
                    if (succeeded(results[j].get()))
                        readEarly.insert_or_assign(readKey(list[j].text, list[j].binds),
                                                   std::move(results[j]));
                return true;
            }
            if (role == Ahead::Role::Version && succeeded(r)) {
                if (const Status held = PQntuples(r) == 1 ? versionHeld(r) : failure(r); !held) {
                    beginFailure = held;
                    answer = wrap(nullptr);
                    return false;
                }
                continue;
            }
            if (!succeeded(r)) {
                if (role != Ahead::Role::Write)
                    beginFailure = failure(r);
                if (!list[i].unlessOne.isEmpty() && sqlState(r) == QLatin1String(kNotOneRow)) {
                    heldFailure = Status::failure(list[i].unlessOne);
                    answer = wrap(nullptr);
                    return false;
                }
                answer = std::move(results[i]);
                return false;
            }
        }
        answer = wrap(nullptr);
        return true;
    }

    // The statements in one pipeline, each one's answer (its first error, or its result); an
    // answer missing (the connection lost on the way) is null.
    std::vector<ResultPtr> pipeline(const std::vector<Ahead> &list)
    {
        expired = false;
        countRoundTrip(list.front().text);
        for (size_t i = 1; i < list.size(); ++i)
            traceRidingStatement(list[i].text);
        bool sent = PQenterPipelineMode(pg) == 1;
        // A statement new to the session is prepared in the same trip, just before it runs.
        std::vector<std::pair<QByteArray, QByteArray>> toPrepare(list.size()); // key, name
        for (size_t i = 0; sent && i < list.size(); ++i) {
            const Ahead &statement = list[i];
            Binds b(statement.binds);
            const Naming named = namingOf(statement.text, b);
            if (named.fresh) {
                toPrepare[i] = {named.key, named.name};
                sent = sendPrepare(statement.text, b, named.name);
            }
            sent = sent && sendStatement(statement.text, b, named.name);
        }
        sent = sent && PQpipelineSync(pg) == 1;
        std::vector<ResultPtr> out;
        const auto deadline = std::chrono::steady_clock::now() + answerWithin;
        const auto answerOf = [&] {
            ResultPtr kept = wrap(nullptr);
            while (ResultPtr r = next(deadline)) {
                if (!kept || succeeded(kept.get()))
                    kept = std::move(r);
                if (PQstatus(pg) != CONNECTION_OK && !PQisBusy(pg))
                    break;
            }
            return kept;
        };
        for (size_t i = 0; sent && i < list.size() && PQstatus(pg) == CONNECTION_OK; ++i) {
            if (!toPrepare[i].second.isEmpty()) {
                // Refused to prepare: that refusal is the statement's answer (its run after it
                // was skipped with the rest of the pipeline).
                ResultPtr made = answerOf();
                if (!succeeded(made.get())) {
                    (void)answerOf();
                    out.push_back(std::move(made));
                    continue;
                }
                prepared.insert(toPrepare[i].first, toPrepare[i].second);
            }
            out.push_back(answerOf());
        }
        if (sent && PQstatus(pg) == CONNECTION_OK)
            (void)next(deadline); // the pipeline's end
        while (out.size() < list.size())
            out.push_back(wrap(nullptr));
        if (PQstatus(pg) == CONNECTION_OK)
            (void)PQexitPipelineMode(pg);
        return out;
    }

    static QByteArray preparedKey(const QByteArray &text, const Binds &b)
    {
        return text + '\0' +
               QByteArray(reinterpret_cast<const char *>(b.types.data()),
                          qsizetype(b.types.size() * sizeof(Oid)));
    }

    // A name for a statement to be prepared under: one worth preparing, run once before (a
    // statement run once is not made to wait for a preparing), while there is room.
    QByteArray newPreparedName(const QByteArray &key, const QByteArray &text)
    {
        if (!preparing || prepared.size() >= kPreparedMost || !preparable(text))
            return {};
        if (!seenOnce.contains(key)) {
            if (seenOnce.size() >= kPreparedMost * 8)
                seenOnce.clear();
            seenOnce.insert(key);
            return {};
        }
        return "md_p" + QByteArray::number(++preparedSoFar);
    }

    // How a statement goes: under its prepared name (fresh: still to be prepared), or as it
    // stands (no name).
    struct Naming
    {
        QByteArray key;
        QByteArray name;
        bool fresh = false;
    };
    Naming namingOf(const QByteArray &text, const Binds &b)
    {
        Naming n{preparedKey(text, b), {}, false};
        if (const auto it = prepared.constFind(n.key); it != prepared.constEnd()) {
            n.name = *it;
        } else {
            n.name = newPreparedName(n.key, text);
            n.fresh = !n.name.isEmpty();
        }
        return n;
    }

    bool sendPrepare(const QByteArray &text, const Binds &b, const QByteArray &name)
    {
        return PQsendPrepare(pg, name.constData(), text.constData(), int(b.types.size()),
                             b.types.data()) == 1;
    }

    bool sendStatement(const QByteArray &text, const Binds &b, const QByteArray &name)
    {
        if (!name.isEmpty())
            return PQsendQueryPrepared(pg, name.constData(), int(b.values.size()), b.values.data(),
                                       b.lengths.data(), b.formats.data(), 0) == 1;
        return PQsendQueryParams(pg, text.constData(), int(b.values.size()), b.types.data(),
                                 b.values.data(), b.lengths.data(), b.formats.data(), 0) == 1;
    }

    // One statement, prepared first where it is new: the preparing is a round trip of its own
    // (once a session), and a statement the server refuses to prepare (a fault in it, or the
    // transaction already failed) answers with that refusal, as it would have run.
    bool sendOne(const QByteArray &text, const QVariantList &binds)
    {
        Binds b(binds);
        const Naming named = namingOf(text, b);
        if (named.fresh) {
            countRoundTrip(text);
            if (!sendPrepare(text, b, named.name))
                return false;
            ResultPtr made = answer();
            if (!succeeded(made.get())) {
                refusedAnswer = std::move(made);
                return true;
            }
            prepared.insert(named.key, named.name);
        }
        return sendStatement(text, b, named.name);
    }

    bool send(const QString &sql, const QVariantList &binds, bool script = false)
    {
        const QByteArray text = sql.toUtf8();
        expired = false;
        countRoundTrip(text);
        if (script)
            return PQsendQuery(pg, text.constData()) == 1;
        return sendOne(text, binds);
    }

    // A failed statement's mark for the retries: a lost connection, or another desk's conflict.
    void note(const PGresult *r)
    {
        if (succeeded(r) || PQresultStatus(r) == PGRES_SINGLE_TUPLE)
            return;
        // A prepared statement gone, or whose table changed its columns' types: the statements
        // are prepared anew (under new names) as they come.
        if (const QString state = sqlState(r);
            state == QLatin1String("26000") || state == QLatin1String("0A000"))
            prepared.clear();
        if (PQstatus(pg) != CONNECTION_OK)
            lost = true;
        else if (isConflict(sqlState(r)))
            conflict = true;
    }

    // The next result of what was sent, waited for until deadline (past it the connection is
    // given up); null when there is no more.
    ResultPtr next(std::chrono::steady_clock::time_point deadline)
    {
        if (refusedAnswer)
            return std::move(refusedAnswer);
        while (PQisBusy(pg)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                giveUp();
                break;
            }
            pollfd p{PQsocket(pg), POLLIN, 0};
            const int ready = ::poll(&p, 1, int(qMin<qint64>(left.count(), 1000)));
            if (ready < 0 && errno != EINTR)
                break;
            if (ready > 0 && !PQconsumeInput(pg))
                break;
        }
        return wrap(PQgetResult(pg));
    }

    // The answer to what was sent, as PQexec gives it (the last result, or the first error),
    // waited for no longer than answerWithin: a server whose process stopped still has its
    // kernel acknowledge every packet, so neither keepalives nor tcp_user_timeout notice it.
    ResultPtr answer()
    {
        const auto deadline = std::chrono::steady_clock::now() + answerWithin;
        ResultPtr last = wrap(nullptr);
        for (;;) {
            ResultPtr next = this->next(deadline);
            if (!next)
                break;
            const ExecStatusType st = PQresultStatus(next.get());
            if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH)
                return next;
            // The first error is what went wrong; what follows it is only its consequence.
            if (!last || succeeded(last.get()))
                last = std::move(next);
            if (PQstatus(pg) != CONNECTION_OK && !PQisBusy(pg))
                break;
        }
        return last;
    }

    // No answer in time: the server is asked to cancel (from a thread of its own: a stopped
    // postmaster would hold that request too) and the connection is dropped; the statement's
    // outcome is then as unknown as a lost connection's.
    void giveUp()
    {
        expired = true;
        if (PGcancel *cancel = PQgetCancel(pg))
            std::thread([cancel] {
                char ignored[256];
                PQcancel(cancel, ignored, sizeof ignored);
                PQfreeCancel(cancel);
            }).detach();
        ::shutdown(PQsocket(pg), SHUT_RDWR);
        (void)PQconsumeInput(pg); // libpq sees the connection closed
    }

    Status failure(const PGresult *r)
    {
        if (!r && beginFailure)
            return *beginFailure;
        if (!r && heldFailure)
            return *std::exchange(heldFailure, std::nullopt);
        if (PQstatus(pg) != CONNECTION_OK)
            return Status::failure(expired ? silentText() : lostText());
        return Status::failure(resultError(r, pg));
    }

    QString silentText() const
    {
        return QStringLiteral("数据库服务器 %1 在 %2 秒内没有答复，操作未完成")
            .arg(server)
            .arg(answerWithin.count());
    }

    Status exec(const QString &sql, const QVariantList &binds = {})
    {
        ResultPtr r = result(sql, binds, binds.isEmpty());
        return succeeded(r.get()) ? Status::success() : failure(r.get());
    }

    // Connected again after the server went away (or restarted); nothing else is kept.
    Status revive()
    {
        if (PQstatus(pg) == CONNECTION_OK)
            return Status::success();
        PQreset(pg);
        ahead.clear();
        prepared.clear(); // a new session: none of them is there
        if (PQstatus(pg) != CONNECTION_OK)
            return Status::failure(
                QStringLiteral("无法连接数据库服务器 %1：%2").arg(server, connectionError(pg)));
        inTx = false;
        invalidate();
        if (Status s = session(); !s)
            return s;
        return checkVersion();
    }

    // This program's schema version, on the server now (a connection made again after an
    // upgrade must not write either).
    Status checkVersion()
    {
        ResultPtr r = result(QString::fromLatin1(kVersionSql));
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1)
            return failure(r.get());
        return versionHeld(r.get());
    }

    Status session()
    {
        PQsetClientEncoding(pg, "UTF8");
        // A lone read sees one moment of the file as it is; were it serializable, each would keep
        // its read locks on the server for as long as any other desk's transaction runs (a long
        // import then runs the server out of them). Transactions say their own level.
        return exec(QStringLiteral("SET search_path TO %1, public; SET SESSION CHARACTERISTICS AS "
                                   "TRANSACTION ISOLATION LEVEL READ COMMITTED; "
                                   "SET client_min_messages TO warning")
                        .arg(quotedName(schema)));
    }

    // A read that may run again on a new connection when the old one turned out to be gone (a
    // server restarted since the last operation): reads change nothing.
    ResultPtr read(const QString &sql, const QVariantList &binds = {})
    {
        ResultPtr r = result(sql, binds);
        if (!succeeded(r.get()) && lost && !inTx && !expired) {
            lost = false;
            if (revive())
                r = result(sql, binds);
        }
        return r;
    }

    Status run(const QString &sql, const QVariantList &binds, const RowReader &row,
               Kind kind = Kind::Read, qint64 *changed = nullptr) override
    {
        int wanted = 0;
        const QString text = placeholders(sql, &wanted);
        if (wanted != binds.size())
            return Status::failure(QStringLiteral("参数个数不符"));
        if (streaming && row && kind == Kind::Read && !changed)
            return stream(text, binds, row);
        ResultPtr early = wrap(nullptr);
        if (kind == Kind::Read && !changed && !readEarly.empty()) {
            const auto found = readEarly.find(readKey(text.toUtf8(), binds));
            if (found != readEarly.end()) {
                early = std::move(found->second);
                readEarly.erase(found);
            }
        } else if (kind == Kind::Write) {
            readEarly.clear(); // it may change what they read
            behind.clear();
        }
        // One row held at a time: rows written in bulk go as they come.
        if (inTx && kind == Kind::Write && !row && !changed && ridesWithCommit(text) &&
            std::none_of(ahead.begin(), ahead.end(), [](const Ahead &a) {
                return a.role == Ahead::Role::Write && a.unlessOne.isEmpty();
            })) {
            ahead.push_back({text.toUtf8(), binds, Ahead::Role::Write, {}});
            return Status::success();
        }
        ResultPtr r = early                ? std::move(early)
                      : kind == Kind::Read ? read(text, binds)
                                           : result(text, binds);
        if (!succeeded(r.get()))
            return failure(r.get());
        if (changed)
            *changed = QByteArray(PQcmdTuples(r.get())).toLongLong();
        if (row) {
            const int rows = PQntuples(r.get());
            for (int i = 0; i < rows; ++i)
                if (!row(ResultRowAt(r.get(), i)))
                    break;
        }
        return Status::success();
    }

    // The transaction's start, when all its statements were held, goes before its commit (with
    // them): a server found gone then is connected again and the transaction run again, where a
    // commit sent with it could not tell whether it reached the server.
    Status sendStart()
    {
        if (std::none_of(ahead.begin(), ahead.end(),
                         [](const Ahead &a) { return a.role == Ahead::Role::Begin; }))
            return Status::success();
        std::vector<Ahead> list = std::move(ahead);
        ahead.clear();
        ResultPtr r = wrap(nullptr);
        if (sendAhead(list, r))
            return Status::success();
        note(r.get());
        return failure(r.get());
    }

    // A read asked to go with the next statement (after it, in its round trip); dropped at the
    // transaction's end or at a write other than a member's change.
    void readWithNext(const QString &sql, const QVariantList &binds) override
    {
        if (!inTx || streaming)
            return;
        int wanted = 0;
        const QString text = placeholders(sql, &wanted);
        if (wanted == binds.size())
            behind.push_back({text.toUtf8(), binds, Ahead::Role::Statement, {}});
    }

    static QByteArray readKey(const QByteArray &text, const QVariantList &binds)
    {
        QByteArray key = text;
        for (const QVariant &v : binds)
            key += '\0' + QByteArray::number(v.typeId()) + ':' + v.toString().toUtf8();
        return key;
    }

    // In a transaction a member's change goes with the statement after it (its ledger row and
    // the commit): one round trip fewer. The statement fails by itself unless it changed exactly
    // one row, so nothing after it in the trip, the commit included, takes effect then.
    Status writeOne(const QString &sql, const QVariantList &binds, const QString &gone) override
    {
        if (!inTx || streaming || !sql.startsWith(QLatin1String("UPDATE ")))
            return SqlConnection::writeOne(sql, binds, gone);
        int wanted = 0;
        const QString text = placeholders(sql, &wanted);
        if (wanted != binds.size())
            return Status::failure(QStringLiteral("参数个数不符"));
        const QString checked =
            QStringLiteral("WITH md_changed AS (%1 RETURNING 1) SELECT 1 / CASE count(*) WHEN 1 "
                           "THEN 1 ELSE 0 END FROM md_changed")
                .arg(text);
        ahead.push_back({checked.toUtf8(), binds, Ahead::Role::Write, gone});
        return Status::success();
    }

    // A read's rows in batches through a cursor, so that a result of any size takes the memory of
    // one batch; each wait for a batch is bounded as an answer is. The next batch is asked for
    // before this one is read, so the server makes it meanwhile. (One result per row, as libpq's
    // single-row mode gives them, cost the reader more than the rows themselves.) An error after
    // some rows (or a connection lost midway) fails the read; when the reader stops, the cursor
    // is closed and the snapshot's transaction stays usable.
    Status stream(const QString &sql, const QVariantList &binds, const RowReader &row)
    {
        static const QRegularExpression query(QStringLiteral("^\\s*(SELECT|WITH|VALUES)\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
        if (!query.match(sql).hasMatch())
            return streamEachRow(sql, binds, row);
        static const QString fetch =
            QStringLiteral("FETCH FORWARD %1 FROM md_rows").arg(kRowsPerFetch);
        ResultPtr declared =
            result(QStringLiteral("DECLARE md_rows NO SCROLL CURSOR FOR ") + sql, binds);
        if (!succeeded(declared.get()))
            return failure(declared.get());
        if (!send(fetch, {})) {
            note(nullptr);
            return failure(nullptr);
        }
        bool reading = true;
        for (;;) {
            ResultPtr r = answer();
            note(r.get());
            if (!succeeded(r.get()))
                return failure(r.get());
            const int rows = PQntuples(r.get());
            const bool more = reading && rows == kRowsPerFetch;
            if (more && !send(fetch, {})) {
                note(nullptr);
                return failure(nullptr);
            }
            for (int i = 0; reading && i < rows; ++i)
                reading = row(ResultRowAt(r.get(), i));
            if (!more)
                break;
        }
        return exec(QStringLiteral("CLOSE md_rows"));
    }

    // A statement no cursor can take (EXPLAIN): its rows one at a time as the server sends them,
    // so that a result of any size takes the memory of one row; each wait for the next row is
    // bounded as an answer is. Rows after the reader stopped are read and dropped: the
    // statement still ends on its own, and the snapshot's transaction with it stays usable.
    Status streamEachRow(const QString &sql, const QVariantList &binds, const RowReader &row)
    {
        if (!send(sql, binds)) {
            note(nullptr);
            return failure(nullptr);
        }
        (void)PQsetSingleRowMode(pg); // refused, the rows come as one result: still read right
        bool reading = true;
        ResultPtr failed = wrap(nullptr);
        for (;;) {
            ResultPtr r = next(std::chrono::steady_clock::now() + answerWithin);
            if (!r)
                break;
            const ExecStatusType st = PQresultStatus(r.get());
            if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
                const int rows = PQntuples(r.get());
                for (int i = 0; reading && !failed && i < rows; ++i)
                    reading = row(ResultRowAt(r.get(), i));
            } else if (st != PGRES_COMMAND_OK && !failed) {
                failed = std::move(r);
            }
            if (PQstatus(pg) != CONNECTION_OK && !PQisBusy(pg))
                break;
        }
        // A connection gone before the end leaves the rows short, whatever libpq gave last.
        if (!failed && PQstatus(pg) == CONNECTION_OK)
            return Status::success();
        note(failed.get());
        return failure(failed.get());
    }

    Status script(const QString &sql) override
    {
        readEarly.clear();
        behind.clear();
        return exec(tableDefinitions(sql));
    }

    // Connected again when the server went away since the last operation.
    Status ready(bool) override { return inTx ? Status::success() : revive(); }

    Status snapshot(const std::function<Status()> &fn) override
    {
        // Its reads are streamed: a statement then lasts as long as its reader takes over the
        // rows, and the server's statement timeout would end a long one (the ledger's check of a
        // shop) midway. Each wait for the server is bounded here instead. Compiling a long read
        // (the check's plan) costs the server more than it saves. Its cursors are planned for
        // every row, as the reads they are.
        if (Status s = exec(QStringLiteral("START TRANSACTION ISOLATION LEVEL REPEATABLE READ, "
                                           "READ ONLY; SET LOCAL statement_timeout = 0; "
                                           "SET LOCAL jit = off; "
                                           "SET LOCAL cursor_tuple_fraction = 1"));
            !s)
            return s;
        inTx = true; // a read that finds the connection gone is not run again outside it
        streaming = true;
        Status s = fn();
        streaming = false;
        inTx = false;
        if (PQstatus(pg) == CONNECTION_OK)
            (void)result(QStringLiteral("COMMIT"));
        return s;
    }

    bool inTransaction() const override { return inTx; }

    Status transaction(const std::function<Status()> &writes,
                       const std::function<void()> &ended) override
    {
        Status result = Status::success();
        const auto started = std::chrono::steady_clock::now();
        bool revived = false;
        for (int attempt = 0;; ++attempt) {
            conflict = false;
            lost = false;
            begin();
            inTx = true;
            invalidate();
            result = writes();
            if (result)
                result = sendStart();
            if (beginFailure && lost && !revived && !expired) {
                // The server went away since the last operation (a restart): nothing of this
                // transaction reached it.
                inTx = false;
                ahead.clear();
                invalidate();
                ended();
                if (Status s = revive(); !s)
                    return s;
                revived = true;
                --attempt;
                continue;
            }
            if (beginFailure) // its start failed or its version was refused: that is the answer
                result = *beginFailure;
            if (result && !conflict) {
                result = exec(QStringLiteral("COMMIT"));
                // Sent, and no answer: the server may have committed. Never run it again blind.
                if (!result && lost)
                    result = Status::unsettled(result.error());
            } else if (result) // a conflict the body did not pass on still spoils the transaction
                result = Status::failure(QStringLiteral("serialization failure"));
            inTx = false;
            invalidate();
            ahead.clear(); // a row held for a commit that did not come
            behind.clear();
            readEarly.clear();
            heldFailure.reset();
            if (!result && beginSent && PQstatus(pg) == CONNECTION_OK)
                (void)this->result(QStringLiteral("ROLLBACK"));
            // A transaction that locked its records read them in it: what it wrote is what they
            // hold. Any other may have written over copies read before it.
            if (!result || !lockingRecords)
                ended();
            if (result || !conflict)
                return result;
            if (!backOff(attempt, started))
                break;
        }
        return Status::failure(QStringLiteral("数据库服务器繁忙，请重试：") + result.error());
    }

    // A write transaction begun, with the schema version read in its snapshot: both go to the
    // server with the transaction's first statement (one round trip), and a server upgraded
    // meanwhile takes no write from this program.
    void begin()
    {
        ahead.clear();
        behind.clear();
        readEarly.clear();
        beginFailure.reset();
        heldFailure.reset();
        beginSent = false;
        // One that locks the records it reads needs no serializable check: what it reads and
        // writes is its own until it ends.
        ahead.push_back({lockingRecords
                             ? QByteArrayLiteral("START TRANSACTION ISOLATION LEVEL READ COMMITTED")
                             : QByteArrayLiteral("START TRANSACTION ISOLATION LEVEL SERIALIZABLE"),
                         {},
                         Ahead::Role::Begin,
                         {}});
        ahead.push_back({QByteArray(kVersionSql), {}, Ahead::Role::Version, {}});
    }

    // One write outside any transaction is a serializable transaction of its own (a lone
    // statement would run read committed, as the lone reads do): run again when it met another
    // desk's.
    Status write(const std::function<Status()> &statement) override
    {
        if (inTx) // a part of the caller's transaction (a purge inside a cancel)
            return statement();
        return transaction(statement, [] {});
    }

    // Other desks may write meanwhile: a batch read ahead serves only for a moment.
    bool readAheadUsable() override
    {
        return inTx || std::chrono::steady_clock::now() - filled < kBatchLife;
    }
    void catchUp() override { invalidate(); }
    bool readAheadInTransaction() const override { return false; }
    QString lockClause() const override { return QStringLiteral(" FOR UPDATE"); }
    bool keepsColumns() const override { return true; }
    QString identity() const override { return QStringLiteral("_id"); }
    // The catalog itself, with the rules of information_schema.columns (see exists()).
    QString columnsSql() const override
    {
        return QStringLiteral(
            "SELECT a.attname FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class "
            "c ON c.oid = a.attrelid JOIN pg_catalog.pg_namespace n ON n.oid = "
            "c.relnamespace WHERE n.nspname = current_schema() AND c.relname = ? "
            "AND c.relkind IN ('r', 'v', 'f', 'p') AND a.attnum > 0 AND NOT "
            "a.attisdropped AND (pg_has_role(c.relowner, 'USAGE') OR "
            "has_column_privilege(c.oid, a.attnum, 'SELECT, INSERT, UPDATE, "
            "REFERENCES')) ORDER BY a.attnum");
    }

    bool stableIdentity() const override { return true; }

    // A session lock, taken before the set-up's transaction starts: its snapshot then holds
    // whatever the desk that held the lock before made. The set-up of a large file (the opening
    // ledger rows of every member) is done once and outlasts a swipe's timeouts: while the lock
    // is waited for and held, they are minutes.
    Status setUpLock(bool take) override
    {
        if (take) {
            if (Status s = exec(
                    QStringLiteral("SET statement_timeout = '5min'; SET lock_timeout = '5min'"));
                !s)
                return s;
        }
        ResultPtr r = result(
            take ? QStringLiteral("SELECT pg_advisory_lock(%1, hashtext($1))").arg(kSetUpLockClass)
                 : QStringLiteral("SELECT pg_advisory_unlock(%1, hashtext($1))")
                       .arg(kSetUpLockClass),
            {schema});
        if (!take || !succeeded(r.get())) // back to the connection's own timeouts
            (void)exec(QStringLiteral("RESET statement_timeout; RESET lock_timeout"));
        return succeeded(r.get()) ? Status::success() : failure(r.get());
    }
    // The ledger's triggers, where the set-up made the tables they watch.
    Status setUpDone() override
    {
        return exec(QStringLiteral("SELECT public.md_guard(current_schema())"));
    }
    QString indexSql() const override
    {
        return QStringLiteral(
            "SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
            "c.relnamespace WHERE n.nspname = current_schema() AND c.relname = ? AND "
            "c.relkind = 'i'");
    }

    // The rows keep their identity; the number's uniqueness is checked at the statement's end.
    Status purge() override
    {
        return write([this] {
            return exec(QStringLiteral(
                "DELETE FROM records WHERE _deleted <> 0; "
                "UPDATE records SET _recno = m.n FROM (SELECT _id, ROW_NUMBER() OVER (ORDER BY "
                "_recno) AS n FROM records) AS m WHERE records._id = m._id AND records._recno <> "
                "m.n"));
        });
    }
};

Connection &onServer(SqlConnection &c)
{
    return static_cast<Connection &>(c);
}

// The records table, as the files' and as the server's copies of them hold it.
QString recordsColumns(const FieldList &fields)
{
    QStringList cols{QStringLiteral("_id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"),
                     QStringLiteral("_recno INTEGER NOT NULL"),
                     QStringLiteral("_deleted INTEGER NOT NULL DEFAULT 0")};
    for (const FieldDef &f : fields)
        cols.append(quotedName(f.name) + QStringLiteral(" TEXT"));
    // Renumbering after a purge moves numbers past each other: checked at the statement's end.
    cols.append(QStringLiteral("CONSTRAINT records_recno UNIQUE (_recno) DEFERRABLE"));
    return cols.join(QLatin1Char(','));
}

} // namespace

struct PgStore::Impl
{
    PgStore *store = nullptr;
    QString connection;
    QString server;
    bool schemaReady = false;
    QSet<QString> found; // schemas exists() found, while their connection is kept

    // The run lock (holdShared, takeAlone), on a connection of its own that no operation uses.
    struct RunLock
    {
        std::mutex mutex;
        bool wanted = false; // a window: the shared hold, for the process's life
        PGconn *pg = nullptr;
        bool held = false;     // pg holds it shared
        bool alone = false;    // held alone (on pg, or on own)
        PGconn *own = nullptr; // alone without a shared hold of this process
        std::chrono::steady_clock::time_point refused{}; // the last hold not taken
    } runLock;

    ~Impl()
    {
        closeRunLock();
        if (runLock.own)
            PQfinish(runLock.own);
    }

    QString notConnected(PGconn *pg) const
    {
        return QStringLiteral("无法连接数据库服务器 %1：%2").arg(server, connectionError(pg));
    }

    // The hold's connection as far as can be told without a round trip: it is idle, so anything
    // the server sent it (a shutdown's notice, the close) is its end.
    bool runLockAlive() const
    {
        if (!runLock.pg || PQstatus(runLock.pg) != CONNECTION_OK)
            return false;
        pollfd p{PQsocket(runLock.pg), POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

    void closeRunLock()
    {
        if (runLock.pg)
            PQfinish(runLock.pg);
        runLock.pg = nullptr;
        runLock.held = false;
    }

    // A connection for the run lock; null when the server is not reached. A desk's PC that
    // vanishes (power cut, cable) lets go of its hold within seconds, not after the system's
    // hours of keepalive.
    static PGconn *runLockConnection(const QString &conninfo)
    {
        PGconn *pg = pgconninfo::connect(conninfo);
        if (!pg || PQstatus(pg) != CONNECTION_OK) {
            if (pg)
                PQfinish(pg);
            return nullptr;
        }
        (void)askAlone(pg, "SET tcp_keepalives_idle = 5; SET tcp_keepalives_interval = 2; "
                           "SET tcp_keepalives_count = 3; SET tcp_user_timeout = 12000");
        return pg;
    }

    // The window's shared hold, kept: taken at the store's first connection, and again after the
    // hold's connection was lost (a server restarted) or refused while another program held the
    // lock alone. Called once the store has reached the server (so a server that is down costs
    // no second wait); in steady state it only looks at the socket.
    void keepRunLock()
    {
        std::lock_guard lock(runLock.mutex);
        if (!runLock.wanted || runLock.alone || connection.isEmpty())
            return;
        const bool alive = runLockAlive();
        if (alive && runLock.held)
            return;
        // Refused a moment ago: not asked again at every operation.
        const auto now = std::chrono::steady_clock::now();
        if (runLock.refused != std::chrono::steady_clock::time_point{} &&
            now - runLock.refused < kRunLockRetry)
            return;
        if (!alive) {
            closeRunLock();
            runLock.pg = runLockConnection(connection);
        }
        const QByteArray sql = QStringLiteral("SELECT pg_try_advisory_lock_shared(%1, %2)")
                                   .arg(kRunLockClass)
                                   .arg(kRunLockId)
                                   .toLatin1();
        ResultPtr r = askAlone(runLock.pg, sql.constData());
        runLock.held = succeeded(r.get()) && textAt(r.get(), 0, 0) == QLatin1String("t");
        runLock.refused = runLock.held ? std::chrono::steady_clock::time_point{} : now;
    }

    // A new connection in the schema; the shared schema is made or checked on the first.
    Expected<std::shared_ptr<Connection>> connect(const QString &schema, bool needFile)
    {
        if (connection.isEmpty())
            return Status::failure(QStringLiteral("没有设置数据库服务器"));
        if (Status s = pgconninfo::check(connection); !s)
            return s;
        auto c = std::make_shared<Connection>();
        c->schema = schema;
        c->key = schema;
        c->server = server;
        c->pg = pgconninfo::connect(connection);
        if (!c->pg || PQstatus(c->pg) != CONNECTION_OK)
            return Status::failure(notConnected(c->pg));
        if (Status s = c->session(); !s)
            return s;
        keepRunLock();
        if (!schemaReady) {
            if (Status s = prepareSchema(*c); !s)
                return s;
            schemaReady = true;
        } else if (Status s = c->checkVersion(); !s) {
            return s;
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
            present = c.result(QStringLiteral("SELECT to_regclass('public.md_schema') IS NULL"));
            if (!succeeded(present.get()))
                s = c.failure(present.get());
        }
        bool make = s && textAt(present.get(), 0, 0) == QLatin1String("t");
        int older = 0; // the version found, when it is older than this program's
        if (s && !make) {
            ResultPtr v = c.result(QStringLiteral("SELECT max(version) FROM public.md_schema"));
            if (!succeeded(v.get()))
                s = c.failure(v.get());
            else
                make = textAt(v.get(), 0, 0).toInt() < kSchemaVersion;
            if (make)
                older = textAt(v.get(), 0, 0).toInt();
        }
        // Made, or brought up to this version: every statement of it is safe to run again.
        if (make) {
            ResultPtr made = c.result(
                QString::fromUtf8(kSchemaSql) +
                    QStringLiteral("UPDATE public.md_schema SET version = %1 WHERE version < %1;")
                        .arg(kSchemaVersion),
                {}, true);
            if (!succeeded(made.get()))
                s = c.failure(made.get());
            // The desks' role owns nothing there: the owner's login brings the server up.
            if (!s && older > 0 && sqlState(made.get()) == QLatin1String("42501"))
                s = Status::failure(
                    QStringLiteral("数据库服务器 %1 上的数据版本（%2）比本程序需要的（%3）旧，"
                                   "本机的登录无权升级它。请店主在自己的电脑上打开一次用户管理，"
                                   "或运行 memberdesk --server-setup，重新设置服务器后再启动")
                        .arg(server)
                        .arg(older)
                        .arg(kSchemaVersion));
        }
        if (s)
            s = c.exec(QStringLiteral("COMMIT"));
        if (!s) {
            if (PQstatus(c.pg) == CONNECTION_OK)
                (void)c.result(QStringLiteral("ROLLBACK"));
            return s;
        }
        ResultPtr r = c.result(QStringLiteral("SELECT max(version) FROM public.md_schema"));
        if (!succeeded(r.get()))
            return c.failure(r.get());
        const int version = textAt(r.get(), 0, 0).toInt();
        if (version > kSchemaVersion)
            return Status::failure(
                QStringLiteral("数据库服务器上的数据版本（%1）比本程序新").arg(version));
        return Status::success();
    }

    // A kept connection (any file's will do), or a new one in the schema.
    Expected<ConnectionPtr> anyConnection(const QString &schema)
    {
        ConnectionPtr c = store->pool.value(schema);
        if (!c && !store->pool.isEmpty())
            c = store->pool.begin().value();
        if (!c) {
            Expected<std::shared_ptr<Connection>> made = connect(schema, false);
            if (!made)
                return made.status();
            c = made.value();
            store->pool.insert(schema, c);
        }
        return c;
    }

    // Whether the file's schema holds its records table; an error when the server does not
    // answer.
    Expected<bool> lookUp(const QString &schema)
    {
        Expected<ConnectionPtr> kept = anyConnection(schema);
        if (!kept)
            return kept.status();
        Connection &c = onServer(*kept.value());
        // The catalog itself, with the rules of information_schema.tables: planning that view
        // costs more than the rest of a swipe, and every open asks.
        ResultPtr r = c.read(
            QStringLiteral("SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON "
                           "n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname = 'records' "
                           "AND c.relkind IN ('r', 'v', 'f', 'p') AND (pg_has_role(c.relowner, "
                           "'USAGE') OR has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, "
                           "DELETE, TRUNCATE, REFERENCES, TRIGGER') OR "
                           "has_any_column_privilege(c.oid, 'SELECT, INSERT, UPDATE, "
                           "REFERENCES'))"),
            {schema});
        if (!succeeded(r.get()))
            return PQstatus(c.pg) == CONNECTION_OK ? c.failure(r.get())
                                                   : Status::failure(notConnected(c.pg));
        return PQntuples(r.get()) == 1;
    }
};

PgStore::PgStore() : d(std::make_unique<Impl>())
{
    d->store = this;
}

PgStore::~PgStore() = default;

QString PgStore::keyOf(const QString &path)
{
    return schemaOf(path);
}

Expected<ConnectionPtr> PgStore::acquire(const QString &path, const QString &)
{
    const QString schema = schemaOf(path);
    if (auto it = pool.find(schema); it != pool.end()) {
        ConnectionPtr kept = it.value();
        Connection &c = onServer(*kept);
        if (Status s = c.revive(); !s)
            return s;
        d->keepRunLock();
        // The file may have been made anew by another desk: read its fields again.
        if (Status s = c.loadFields(); !s) {
            pool.erase(it);
            if (PQstatus(c.pg) == CONNECTION_OK)
                return Status::failure(QStringLiteral("文件不存在：") + schema);
            return s;
        }
        c.invalidate();
        return kept;
    }
    Expected<std::shared_ptr<Connection>> c = d->connect(schema, true);
    if (!c)
        return c.status();
    pool.insert(schema, c.value());
    return ConnectionPtr(c.value());
}

Expected<ConnectionPtr> PgStore::reader(const QString &path, const QString &,
                                        const ConnectionPtr &kept)
{
    if (kept && onServer(*kept).revive() && kept->loadFields())
        return kept;
    std::lock_guard storeLock(mutex); // the shared schema is checked under it
    Expected<std::shared_ptr<Connection>> c = d->connect(schemaOf(path), true);
    if (!c)
        return c.status();
    return ConnectionPtr(c.value());
}

void PgStore::dropped()
{
    d->schemaReady = false;
    d->found.clear();
}

void PgStore::setConnection(const QString &connection)
{
    std::lock_guard lock(mutex);
    if (connection == d->connection)
        return;
    openFiles.clear();
    current = -1;
    pool.clear();
    {
        std::lock_guard rl(readerMutex);
        readers.clear();
    }
    d->connection = connection;
    d->schemaReady = false;
    {
        std::lock_guard held(d->runLock.mutex);
        d->closeRunLock(); // another server's; this one's is taken at its first connection
        d->runLock.refused = {};
    }
    d->found.clear();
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

void PgStore::holdShared()
{
    std::lock_guard lock(d->runLock.mutex);
    d->runLock.wanted = true;
}

bool PgStore::holdsShared()
{
    std::lock_guard lock(d->runLock.mutex);
    return d->runLock.held && d->runLockAlive();
}

Status PgStore::takeAlone()
{
    QString conninfo, server;
    {
        std::lock_guard lock(mutex);
        conninfo = d->connection;
        server = d->server;
        d->keepRunLock(); // a hold lost meanwhile is taken again first: it is the one turned
    }
    if (conninfo.isEmpty())
        return Status::failure(QStringLiteral("没有设置数据库服务器"));
    std::lock_guard lock(d->runLock.mutex);
    auto &run = d->runLock;
    if (run.alone)
        return Status::success();
    // This process's shared hold is turned exclusive (the server lets a session that holds the
    // lock shared take it alone when nobody else holds it); without one, a hold of its own.
    PGconn *pg = run.held && d->runLockAlive() ? run.pg : nullptr;
    if (!pg) {
        run.own = Impl::runLockConnection(conninfo);
        if (!run.own)
            return Status::failure(QStringLiteral("无法连接数据库服务器 %1").arg(server));
        pg = run.own;
    }
    const QByteArray take = QStringLiteral("SELECT pg_try_advisory_lock(%1, %2)")
                                .arg(kRunLockClass)
                                .arg(kRunLockId)
                                .toLatin1();
    ResultPtr r = askAlone(pg, take.constData());
    if (succeeded(r.get()) && textAt(r.get(), 0, 0) == QLatin1String("t")) {
        run.alone = true;
        return Status::success();
    }
    QString why;
    if (succeeded(r.get())) {
        const QByteArray count =
            QStringLiteral(
                "SELECT count(DISTINCT pid) FROM pg_catalog.pg_locks WHERE locktype = 'advisory' "
                "AND database = (SELECT oid FROM pg_catalog.pg_database WHERE datname = "
                "current_database()) AND classid = %1 AND objid = %2 AND objsubid = 2 AND "
                "granted AND pid <> pg_backend_pid()")
                .arg(kRunLockClass)
                .arg(kRunLockId)
                .toLatin1();
        ResultPtr n = askAlone(pg, count.constData());
        why = QStringLiteral("还有 %1 个会员管理或用户管理窗口连接着数据库服务器 %2（其他电脑上的"
                             "也算）。\r\n请先关闭所有电脑上的会员管理和用户管理，再试一次。")
                  .arg(succeeded(n.get()) ? textAt(n.get(), 0, 0) : QStringLiteral("?"), server);
    } else {
        why = QStringLiteral("无法连接数据库服务器 %1：%2").arg(server, resultError(r.get(), pg));
    }
    if (run.own) {
        PQfinish(run.own);
        run.own = nullptr;
    }
    return Status::failure(why);
}

void PgStore::releaseAlone()
{
    std::lock_guard lock(d->runLock.mutex);
    auto &run = d->runLock;
    if (!run.alone)
        return;
    run.alone = false;
    if (run.own) { // its end lets go of the lock
        PQfinish(run.own);
        run.own = nullptr;
        return;
    }
    const QByteArray give = QStringLiteral("SELECT pg_advisory_unlock(%1, %2)")
                                .arg(kRunLockClass)
                                .arg(kRunLockId)
                                .toLatin1();
    if (!succeeded(askAlone(run.pg, give.constData()).get()))
        d->closeRunLock(); // the shared hold is taken again at the next connection
}

ServerAlone::ServerAlone()
{
    if (RecordStore::usingServer())
        m_status = PgStore::instance().takeAlone();
    m_taken = m_status.ok() && RecordStore::usingServer();
}

ServerAlone::~ServerAlone()
{
    if (m_taken)
        PgStore::instance().releaseAlone();
}

QString PgStore::connection()
{
    std::lock_guard lock(mutex);
    return d->connection;
}

QString PgStore::serverName()
{
    std::lock_guard lock(mutex);
    return d->server;
}

quint64 PgStore::roundTrips()
{
    return g_roundTrips.load();
}

PgStore &PgStore::instance()
{
    static PgStore store;
    return store;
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

// Read committed: what is looked at after the lock is what the desk before us committed (a
// serializable snapshot would be taken by the lock's own statement, before it is granted).
Status lockFiles(Connection &c)
{
    Status s = c.exec(QStringLiteral("BEGIN ISOLATION LEVEL READ COMMITTED"));
    return s ? c.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kFilesLock)) : s;
}

// A file made anew (a data initialisation) gives the desks' role, where the set-up made one, the
// rights the set-up gave it on the file it replaces.
Status grantDesksIn(Connection &c, const QString &schema)
{
    ResultPtr role = c.result(
        QStringLiteral("SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = $1"), {kDeskRole});
    if (!succeeded(role.get()))
        return c.failure(role.get());
    if (PQntuples(role.get()) == 0)
        return Status::success();
    ResultPtr tables =
        c.result(QStringLiteral("SELECT c.relname FROM pg_catalog.pg_class c JOIN "
                                "pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p')"),
                 {schema});
    if (!succeeded(tables.get()))
        return c.failure(tables.get());
    QStringList names;
    for (int i = 0; i < PQntuples(tables.get()); ++i)
        names.append(textAt(tables.get(), i, 0));
    for (const QString &grant : deskGrants(schema, names))
        if (Status s = c.exec(grant); !s)
            return s;
    return Status::success();
}

Expected<Target> lookAtTarget(Connection &c, const QString &schema)
{
    Target t;
    ResultPtr there = c.result(
        QStringLiteral("SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1"), {schema});
    if (!succeeded(there.get()))
        return c.failure(there.get());
    t.present = PQntuples(there.get()) > 0;
    if (!t.present)
        return t;
    ResultPtr tables =
        c.result(QStringLiteral("SELECT c.relname FROM pg_catalog.pg_class c JOIN "
                                "pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p') AND "
                                "c.relname <> 'fields' ORDER BY c.relname"),
                 {schema});
    if (!succeeded(tables.get()))
        return c.failure(tables.get());
    for (int i = 0; i < PQntuples(tables.get()); ++i) {
        const QString table = textAt(tables.get(), i, 0);
        ResultPtr any = c.result(QStringLiteral("SELECT 1 FROM %1.%2 LIMIT 1")
                                     .arg(quotedName(schema), quotedName(table)));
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
    std::lock_guard lock(mutex);
    if (fields.isEmpty())
        return Status::failure(QStringLiteral("没有字段"));
    const QString schema = schemaOf(path);
    forget(schema);
    Expected<std::shared_ptr<Connection>> made = d->connect(schema, false);
    if (!made)
        return made.status();
    Connection &c = *made.value();
    Status s = lockFiles(c);
    // Looked at again under the lock: another desk may have made it meanwhile.
    Expected<Target> target = s ? lookAtTarget(c, schema) : Expected<Target>(s);
    if (!target)
        s = target.status();
    else if (!target->tableWithRows.isEmpty())
        s = target->refusal(schema);
    if (s && target->present)
        s = c.exec(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(quotedName(schema)));
    if (s)
        s = c.exec(QStringLiteral("CREATE SCHEMA %1; "
                                  "CREATE TABLE %1.fields (position INTEGER PRIMARY KEY, name TEXT "
                                  "NOT NULL, type_code INTEGER NOT NULL, max_length INTEGER NOT "
                                  "NULL); CREATE TABLE %1.records (%2)")
                       .arg(quotedName(schema), recordsColumns(fields)));
    for (int i = 0; s && i < fields.size(); ++i)
        s = c.exec(
            QStringLiteral("INSERT INTO %1.fields VALUES ($1, $2, $3, $4)").arg(quotedName(schema)),
            {i + 1, fields.at(i).name, int(fields.at(i).type), fields.at(i).maxLength});
    if (s)
        s = c.exec(QStringLiteral("COMMIT"));
    if (!s && PQstatus(c.pg) == CONNECTION_OK)
        (void)c.result(QStringLiteral("ROLLBACK"));
    return s;
}

bool PgStore::isEncrypted(const QString &path)
{
    // The server guards every file: each one is opened as a protected file.
    return exists(path).isPresent();
}

Presence PgStore::exists(const QString &path)
{
    std::lock_guard lock(mutex);
    const QString schema = schemaOf(path);
    // Found before, and its connection kept and up since: the catalog is not asked on every
    // swipe.
    if (const ConnectionPtr kept = pool.value(schema);
        kept && d->found.contains(schema) && PQstatus(onServer(*kept).pg) == CONNECTION_OK)
        return Presence::of(true);
    const Expected<bool> found = d->lookUp(schema);
    if (found && found.value())
        d->found.insert(schema);
    else
        d->found.remove(schema);
    return found ? Presence::of(found.value()) : Presence::unknown(found.error());
}

Status PgStore::reach(const QString &path)
{
    std::lock_guard lock(mutex);
    // Only whether the server answers: a look-up that fails is told by exists() itself.
    Expected<ConnectionPtr> kept = d->anyConnection(schemaOf(path));
    if (!kept)
        return kept.status();
    Connection &c = onServer(*kept.value());
    ResultPtr r = c.read(QStringLiteral("SELECT 1"));
    if (!succeeded(r.get()))
        return PQstatus(c.pg) == CONNECTION_OK ? c.failure(r.get())
                                               : Status::failure(d->notConnected(c.pg));
    return Status::success();
}

Status PgStore::moveInto(const QString &source, const QString &target, Replace replace)
{
    std::lock_guard lock(mutex);
    const QString from = schemaOf(source), to = schemaOf(target);
    forget(from);
    forget(to);
    Expected<std::shared_ptr<Connection>> made = d->connect(to, false);
    if (!made)
        return made.status();
    Connection &c = *made.value();
    Status s = lockFiles(c);
    if (s) {
        // Gone since it was made: another desk making the same file moved it into place first.
        ResultPtr r = c.result(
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
        s = c.exec(QStringLiteral("DROP SCHEMA %1 CASCADE; COMMIT").arg(quotedName(from)));
        if (!s)
            return s;
        return there->tableWithRows.isEmpty()
                   ? Status::failure(QStringLiteral("文件已由另一台电脑建立：") + to)
                   : there->refusal(to);
    }
    if (s && there->present)
        s = c.exec(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(quotedName(to)));
    if (s)
        s = c.exec(
            QStringLiteral("ALTER SCHEMA %2 RENAME TO %1").arg(quotedName(to), quotedName(from)));
    if (s)
        s = c.exec(QStringLiteral("SELECT public.md_guard($1)"), {to});
    if (s)
        s = grantDesksIn(c, to);
    if (s)
        s = c.exec(QStringLiteral("COMMIT"));
    if (!s && PQstatus(c.pg) == CONNECTION_OK)
        (void)c.result(QStringLiteral("ROLLBACK"));
    return s;
}

Status PgStore::ensureOpen(const QString &path, const QString &password)
{
    std::lock_guard lock(mutex);
    const int i = indexOf(path);
    if (i < 0)
        return addOpen(path, password, true);
    OpenFile &f = openFiles[i];
    if (Status s = onServer(*f.conn).revive(); !s)
        return s;
    current = i;
    f.conn->invalidate();
    f.stale = true;
    return Status::success();
}

Status PgStore::checkIntegrity(const QString &path, const QString &)
{
    // The server keeps its own pages whole; what is checked here is that the file is there and
    // reads.
    return withReader(path, QString(), [](SqlConnection &c) {
        return c.run(QStringLiteral("SELECT count(*) FROM records"), {}, {});
    });
}

Status PgStore::quickCheck(const QString &path, const QString &password, const QStringList &)
{
    return checkIntegrity(path, password);
}

QString PgStore::containsText(const QString &expression) const
{
    return QStringLiteral("strpos(%1, ?) > 0").arg(expression);
}

namespace {

// Whether text is what the store's reading gives back unchanged: valid UTF-8 (no overlong form,
// surrogate or code point past U+10FFFF) that does not begin with a byte-order mark (the reading
// drops it).
bool readsAsIs(const char *text, qsizetype size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return false;
    const auto follows = [&](qsizetype at) { return at < size && (p[at] & 0xC0) == 0x80; };
    for (qsizetype i = 0; i < size;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            if (!follows(i + 1))
                return false;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (!follows(i + 1) || !follows(i + 2) || (c == 0xE0 && p[i + 1] < 0xA0) ||
                (c == 0xED && p[i + 1] >= 0xA0))
                return false;
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (!follows(i + 1) || !follows(i + 2) || !follows(i + 3) ||
                (c == 0xF0 && p[i + 1] < 0x90) || (c == 0xF4 && p[i + 1] >= 0x90))
                return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// Text in COPY's text form, appended in place; a text seldom holds what COPY escapes.
void appendCopyText(QByteArray &out, const char *text, qsizetype size)
{
    const auto special = [](char ch) {
        return ch == '\\' || ch == '\t' || ch == '\n' || ch == '\r';
    };
    if (std::none_of(text, text + size, special)) {
        out.append(text, size);
        return;
    }
    for (qsizetype i = 0; i < size; ++i) {
        switch (const char ch = text[i]) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += ch;
        }
    }
}

// One cell in COPY's text form, appended in place: a push writes millions of them. A text goes
// as the file holds it when the store would read it so; otherwise as the store reads it (a
// broken sequence as U+FFFD, a leading byte-order mark dropped).
void appendCopyValue(QByteArray &out, const ResultRow &row, int column)
{
    switch (row.typeOf(column)) {
    case QMetaType::UnknownType:
        out += "\\N";
        return;
    case QMetaType::LongLong:
    case QMetaType::Int: {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, row.integer(column)).ptr;
        out.append(digits, end - digits);
        return;
    }
    case QMetaType::Double:
        out += QByteArray::number(row.value(column).toDouble(), 'g', 17);
        return;
    case QMetaType::QByteArray:
        out += "\\\\x" + row.value(column).toByteArray().toHex();
        return;
    default:
        break;
    }
    const QByteArray bytes = row.utf8(column);
    if (readsAsIs(bytes.constData(), bytes.size())) {
        appendCopyText(out, bytes.constData(), bytes.size());
        return;
    }
    static thread_local QStringEncoder utf8(QStringEncoder::Utf8,
                                            QStringConverter::Flag::Stateless);
    const QByteArray read = utf8.encode(row.text(column));
    appendCopyText(out, read.constData(), read.size());
}

// The rows into table by COPY, sent in pieces of about a megabyte as they are read; the number
// sent, once the server took as many. numbered: each row goes after its number, from 1. The
// table was made in this transaction: its rows go in frozen, so that the first reads after the
// commit do not write every page again to mark them.
Expected<qint64> copyIn(Connection &c, const QString &table, const QStringList &columns,
                        const FileImage::Rows &rows, bool numbered = false)
{
    ResultPtr start = c.result(
        QStringLiteral("COPY %1 (%2) FROM STDIN WITH (FREEZE)").arg(table, columns.join(u',')));
    if (PQresultStatus(start.get()) != PGRES_COPY_IN)
        return c.failure(start.get());
    constexpr qsizetype kPiece = 1 << 20;
    QByteArray piece;
    piece.reserve(kPiece + 64 * 1024);
    Status sent = Status::success();
    const auto send = [&] {
        if (sent && !piece.isEmpty() &&
            PQputCopyData(c.pg, piece.constData(), int(piece.size())) != 1)
            sent = Status::failure(connectionError(c.pg));
        piece.resize(0); // its room kept for the next piece
    };
    qint64 count = 0;
    const Status read = rows([&](const ResultRow &row) {
        ++count;
        if (numbered) {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
            piece.append(digits, end - digits);
            piece += '\t';
        }
        for (int k = 0, n = row.columns(); k < n; ++k) {
            if (k > 0)
                piece += '\t';
            appendCopyValue(piece, row, k);
        }
        piece += '\n';
        if (piece.size() >= kPiece)
            send();
        return sent.ok();
    });
    if (read)
        send();
    PQputCopyEnd(c.pg, read && sent ? nullptr : "the push stopped");
    ResultPtr end = wrap(PQgetResult(c.pg));
    while (PGresult *more = PQgetResult(c.pg))
        PQclear(more);
    if (!read)
        return read;
    if (!sent)
        return sent;
    if (PQresultStatus(end.get()) != PGRES_COMMAND_OK)
        return c.failure(end.get());
    const qint64 taken = QByteArray(PQcmdTuples(end.get())).toLongLong();
    if (taken != count)
        return Status::failure(
            QStringLiteral("%1：复制了 %2 行，应为 %3 行").arg(table).arg(taken).arg(count));
    return count;
}

// A member's balance as the ledger's check reads it (md_whole, or md_hundredths), the function
// left uncalled where the text is empty or a plain number of at most 15 digits: the value is the
// same (such a number times 100 is within a quarter of its whole hundredths in a double), and a
// shop's members are read many times quicker.
QString balanceReading(const QString &field, bool hundredths)
{
    const QString c = quotedName(field);
    return hundredths ? QStringLiteral("CASE WHEN coalesce(%1, '') = '' THEN 0 WHEN %1 ~ "
                                       "'^-?[0-9]{1,13}(\\.[0-9]{1,2})?$' THEN CAST(CAST(%1 AS "
                                       "numeric) * 100 AS bigint) ELSE md_hundredths(%1) END")
                            .arg(c)
                      : QStringLiteral("CASE WHEN coalesce(%1, '') = '' THEN 0 WHEN %1 ~ "
                                       "'^-?[0-9]{1,13}$' THEN CAST(%1 AS bigint) ELSE "
                                       "md_whole(%1) END")
                            .arg(c);
}

// A table's definition without the primary key of its numbered column, and that column: the key
// is then made after the rows, in one pass (kept up row by row it slows a ledger's copy by a
// third).
std::pair<QString, QString> withoutNumberKey(const QString &definition)
{
    static const QRegularExpression numbered(
        QStringLiteral("(\\w+) BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    const QRegularExpressionMatch m = numbered.match(definition);
    if (!m.hasMatch())
        return {definition, QString()};
    QString table = definition;
    table.replace(m.capturedStart(), m.capturedLength(),
                  m.captured(1) + QStringLiteral(" BIGINT GENERATED BY DEFAULT AS IDENTITY"));
    return {table, m.captured(1)};
}

// A text as a literal of the server's SQL (standard conforming: only quotes are doubled).
QString textLiteral(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(u'\'', QStringLiteral("''")) +
           QLatin1Char('\'');
}

bool isIndexDefinition(const QString &sql)
{
    static const QRegularExpression index(QStringLiteral("^\\s*CREATE\\s+(UNIQUE\\s+)?INDEX\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    return index.match(sql).hasMatch();
}

} // namespace

Status PgStore::pushFiles(const QList<FileImage> &files)
{
    std::lock_guard lock(mutex);
    openFiles.clear();
    current = -1;
    pool.clear();
    Expected<std::shared_ptr<Connection>> made = d->connect(QStringLiteral("public"), false);
    if (!made)
        return made.status();
    Connection &c = *made.value();
    c.answerWithin = kPushAnswerDeadline;
    c.preparing = false; // its search path moves from file to file
    auto count = [&c](const QString &sql, const QVariantList &binds = {}) -> Expected<qint64> {
        ResultPtr r = c.result(sql, binds);
        if (!succeeded(r.get()) || PQntuples(r.get()) != 1)
            return c.failure(r.get());
        return textAt(r.get(), 0, 0).toLongLong();
    };
    auto copy = [&]() -> Status {
        for (const FileImage &file : files) {
            const QString schema = schemaOf(file.path);
            const QString q = quotedName(schema);
            Expected<qint64> held =
                count(QStringLiteral("SELECT count(*) FROM pg_catalog.pg_namespace WHERE "
                                     "nspname = $1"),
                      {schema});
            if (!held)
                return held.status();
            if (held.value() > 0)
                return Status::failure(
                    QStringLiteral("数据库服务器 %1 上已有数据（%2），不能复制到这里")
                        .arg(d->server, schema));
            QStringList names{QStringLiteral("_recno"), QStringLiteral("_deleted")};
            for (const FieldDef &f : file.fields)
                names.append(quotedName(f.name));
            if (Status s = c.exec(
                    QStringLiteral("CREATE SCHEMA %1; SET LOCAL search_path TO %1, public; "
                                   "CREATE TABLE fields (position INTEGER PRIMARY KEY, name TEXT "
                                   "NOT NULL, type_code INTEGER NOT NULL, max_length INTEGER NOT "
                                   "NULL); CREATE TABLE records (%2)")
                        .arg(q, recordsColumns(file.fields)));
                !s)
                return s;
            for (int i = 0; i < file.fields.size(); ++i) {
                const FieldDef &f = file.fields.at(i);
                if (Status s = c.exec(QStringLiteral("INSERT INTO fields VALUES ($1, $2, $3, $4)"),
                                      {i + 1, f.name, int(f.type), f.maxLength});
                    !s)
                    return s;
            }
            // Numbered densely from 1, in record order.
            if (Expected<qint64> copied =
                    copyIn(c, QStringLiteral("records"), names, file.records, true);
                !copied)
                return copied.status();
            // Every table's rows first, then their keys and indexes: quicker made once over the
            // rows than kept up row by row.
            QStringList indexes;
            for (const FileImage::Table &t : file.tables) {
                for (const QString &definition : t.definitions) {
                    if (isIndexDefinition(definition)) {
                        indexes.append(tableDefinitions(definition));
                        continue;
                    }
                    const auto [table, key] = withoutNumberKey(tableDefinitions(definition));
                    if (!key.isEmpty())
                        indexes.prepend(QStringLiteral("ALTER TABLE %1 ADD PRIMARY KEY (%2)")
                                            .arg(quotedName(t.name), key));
                    if (Status s = c.exec(table); !s)
                        return s;
                }
                QStringList columnNames;
                for (const QString &column : t.columns)
                    columnNames.append(quotedName(column));
                if (Expected<qint64> copied = copyIn(c, quotedName(t.name), columnNames, t.rows);
                    !copied)
                    return copied.status();
            }
            // What the server does next on its own, sent as one script: the keys and indexes, the
            // identity columns going on after the numbers copied, and the ledger against the
            // members as the check reads them (its count last). Meanwhile the file's sender does
            // its own work (the check on the file).
            QStringList finish = indexes;
            for (const FileImage::Table &t : file.tables) {
                const QString table = q + QLatin1Char('.') + quotedName(t.name);
                ResultPtr r = c.result(
                    QStringLiteral("SELECT a.attname FROM pg_catalog.pg_attribute a WHERE "
                                   "a.attrelid = $1::regclass AND a.attidentity <> '' AND NOT "
                                   "a.attisdropped"),
                    {table});
                if (!succeeded(r.get()))
                    return c.failure(r.get());
                for (int i = 0; i < PQntuples(r.get()); ++i) {
                    const QString column = textAt(r.get(), i, 0);
                    finish.append(
                        QStringLiteral("SELECT setval(pg_get_serial_sequence(%1, %2), "
                                       "coalesce((SELECT max(%3) FROM %4), 0) + 1, false)")
                            .arg(textLiteral(table), textLiteral(column), quotedName(column),
                                 table));
                }
            }
            const bool hasLedger =
                std::any_of(file.tables.begin(), file.tables.end(), [](const FileImage::Table &t) {
                    return t.name == QLatin1String("ledger");
                });
            if (hasLedger)
                finish.append(
                    QStringLiteral(
                        "SELECT count(*) FROM (SELECT card FROM (SELECT \"会员卡号\" AS card, "
                        "%1 AS mv, %2 AS mc, %3 AS mp, 0 AS lv, 0 AS lc, 0 AS lp, 1 AS live "
                        "FROM records WHERE _deleted = 0 UNION ALL SELECT card, 0, 0, 0, visits, "
                        "cents, points, 0 FROM ledger) AS both_sides GROUP BY card HAVING "
                        "sum(live) > 0 AND (sum(lv) <> sum(mv) OR sum(lc) <> sum(mc) OR "
                        "sum(lp) <> sum(mp))) AS d")
                        .arg(balanceReading(QStringLiteral("充值次数"), false),
                             balanceReading(QStringLiteral("充值金额"), true),
                             balanceReading(QStringLiteral("累计积分"), true)));
            if (!finish.isEmpty() && !c.send(finish.join(QStringLiteral(";\n")), {}, true))
                return c.failure(nullptr);
            Status meanwhile = file.sent ? file.sent() : Status::success();
            if (!finish.isEmpty()) {
                ResultPtr r = c.answer();
                c.note(r.get());
                if (!succeeded(r.get()))
                    return c.failure(r.get());
                if (hasLedger && (PQntuples(r.get()) != 1 || textAt(r.get(), 0, 0) != u'0'))
                    return Status::failure(
                        QStringLiteral("%1：%2 张卡的账目与会员余额不符，没有复制")
                            .arg(schema, PQntuples(r.get()) == 1 ? textAt(r.get(), 0, 0)
                                                                 : QStringLiteral("?")));
            }
            if (!meanwhile)
                return meanwhile;
            // The server's own checks from here on (the copy was checked above).
            if (Status s = c.exec(QStringLiteral("SELECT public.md_guard($1)"), {schema}); !s)
                return s;
            if (Status s = grantDesksIn(c, schema); !s)
                return s;
        }
        return Status::success();
    };
    // A shop's copy takes as long as the shop is large: the desks' timeouts, made for a swipe,
    // would end it midway (the keepalives still notice either side gone). Room to sort and group a
    // shop's ledger in memory. For this transaction only.
    Status s = c.exec(QStringLiteral(
        "START TRANSACTION ISOLATION LEVEL SERIALIZABLE; SET LOCAL statement_timeout = 0; "
        "SET LOCAL idle_in_transaction_session_timeout = 0; SET LOCAL work_mem = '64MB'; "
        "SET LOCAL maintenance_work_mem = '128MB'"));
    if (!s)
        return s;
    s = copy();
    if (s)
        s = c.exec(QStringLiteral("COMMIT"));
    if (!s && PQstatus(c.pg) == CONNECTION_OK)
        (void)c.result(QStringLiteral("ROLLBACK"));
    return s;
}

} // namespace md::store
