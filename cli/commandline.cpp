/*
 * Parses the command line of two programs, Program::Desk and Program::Admin, and runs at most one
 * piece of console work: checking the data against a closing, importing members from a
 * spreadsheet, exporting, backup or restore, re-keying, setting up a server, or pushing the local
 * files onto one. handle() builds the parser, adding the work options only for the desk program.
 * It then checks option combinations, the data folder, the chosen record store, a login and a run
 * lock in a fixed order before it dispatches. Each task prints findings to stdout and errors to
 * stderr and returns an exit code; handle() returns nullopt when no console work was asked. The
 * runs share process-wide state: the MEMBERDESK_HOME variable, the cached database key, the
 * session operator and the RecordStore singleton and its choice of server.
 */
#include "cli/commandline.h"

#include "cli/operatorlogin.h"

#include "cli/restorekey.h"
#include "config/config.h"
#include "core/fileaccess.h"
#include "core/runlock.h"
#include "core/runpaths.h"
#include "core/spreadsheet.h"
#include "core/texts.h"
#include "keys/shopkey.h"
#include "server/serverpush.h"
#include "server/serversetup.h"
#include "shop/admindb.h"
#include "shop/autobackup.h"
#include "shop/backup.h"
#include "shop/closinganchor.h"
#include "shop/dayclosing.h"
#include "shop/exports.h"
#include "shop/handover.h"
#include "shop/memberbook.h"
#include "shop/memberimport.h"
#include "store/pgstore.h"
#include "store/recordstore.h"
#include "store/rekey.h"
#include "store/serverroles.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>

namespace md::cli {

namespace {

// Works on the raw argv, so it needs neither a QCoreApplication nor a parser. Index 0, the
// program's own path, is skipped.
bool hasAnyOption(int argc, char **argv, std::initializer_list<const char *> options)
{
    for (int i = 1; i < argc; ++i) {
        for (const char *option : options) {
            const size_t n = std::strlen(option);
            // An argument matches only when it equals the option or continues with '='. For
            // example, "--backup=D:\b" and "--backup" match "--backup", while "--backupx" does
            // not. A value given as the next argument still matches, because the option itself
            // stands alone.
            if (std::strncmp(argv[i], option, n) == 0 && (argv[i][n] == '\0' || argv[i][n] == '='))
                return true;
        }
    }
    // With no arguments past the program name, the loop never runs and nothing matches.
    return false;
}

} // namespace

// True when any option of console work appears, including ones such as --against or --mapping that
// handle() refuses when they come alone, so such a run still reaches handle() and gets its usage
// message. --data-dir, --from, --to, --format, --encoding and --output are not in the list, so on
// their own they do not make a run console-only.
bool isConsoleOnly(int argc, char **argv)
{
    return hasAnyOption(argc, argv,
                        {"--help", "-h", "--version", "-v", "--backup", "--restore", "--verify",
                         "--against", "--export", "--push-to-server", "--import", "--mapping",
                         "--sheet", "--dry-run", "--operator", "--credentials", "--rekey",
                         "--key-file", "--server-setup"});
}

// Only help and version, in their long and short spellings and in the "=" form that hasAnyOption
// also accepts.
bool asksAboutItself(int argc, char **argv)
{
    return hasAnyOption(argc, argv, {"--help", "-h", "--version", "-v"});
}

void setApplicationNames(const QString &programName)
{
    // The --version branch of handle() prints exactly this name and the version below, so both
    // must be set before handle() runs.
    QCoreApplication::setApplicationName(programName);
    // MEMBERDESK_VERSION is a build-time macro that expands to a string literal; QStringLiteral
    // needs the literal.
    QCoreApplication::setApplicationVersion(QStringLiteral(MEMBERDESK_VERSION));
}

namespace {

// The member file's integrity and ledger, and the account file's integrity: one line per problem
// (naming its card and ledger row), a summary; exit 0 when all holds, 1 when the check found
// problems, 2 when a file (or the closing given) could not be read, 3 when the files no longer
// match the closing: the one named by --against (a code, a closing's file, or a folder of
// backups), else the newest in the backup folder.
int verifyData(const QString &against = {})
{
    // The three outcomes are gathered over every check instead of returning at the first one, so
    // one run prints all it finds. The return below ranks them: unreadable, then unmatched, then
    // problems.
    bool unreadable = false;
    bool problems = false;
    bool unmatched = false;
    // code alone can only compare the digest. anchor, which is set only when the closing kept its
    // cards, also allows the per-card comparison and the "older than the closing" marks.
    std::optional<ledgerchain::ClosingCode> code;
    std::optional<closinganchor::Anchor> anchor;
    QString anchorFile;
    QString closedAt = QStringLiteral("?");
    // Records a closing that was read. A typed code never goes through here, so anchorFile stays
    // empty for it and no "closing:" line is printed.
    const auto useAnchor = [&](const QString &file, const closinganchor::Read &r) {
        if (r.cardsKept)
            anchor = r.anchor;
        code = r.anchor.code;
        anchorFile = file;
        // closedAt keeps "?" when the closing carries no time.
        if (!r.anchor.closedAt.isEmpty())
            closedAt = r.anchor.closedAt;
    };
    // The newest closing in a folder that reads; the files that do not are named, and none
    // read at all is a closing that could not be read.
    const auto newestIn = [&](const QString &folder) {
        // newestIn reports every file it could not read. An empty file together with a non-empty
        // skipped list means that every candidate failed.
        const closinganchor::Newest newest = closinganchor::newestIn(folder);
        for (const QString &skipped : newest.skipped)
            std::printf("skipped, no closing: %s\n", qPrintable(QDir::toNativeSeparators(skipped)));
        if (!newest.file.isEmpty())
            useAnchor(newest.file, newest.read);
        else if (!newest.skipped.isEmpty())
            std::fprintf(stderr, "%s: none of its closings could be read\n",
                         qPrintable(QDir::toNativeSeparators(folder)));
        return newest;
    };
    // The form of --against is decided by what is on disk: a folder first, then an existing file,
    // and only otherwise the text is parsed as a NUMBER:DIGEST code.
    if (!against.isEmpty()) {
        const QFileInfo info(against);
        if (info.isDir()) {
            const closinganchor::Newest newest = newestIn(against);
            // An empty folder gets this message. A folder whose closings all failed was already
            // reported inside newestIn. Either way the run ends with 2 before any data is read.
            if (newest.file.isEmpty() && newest.skipped.isEmpty())
                std::fprintf(stderr,
                             "%s: no closing (%s) in the folder or its backups, nor a day's "
                             "closing (日结_YYYYMMDD….txt)\n",
                             qPrintable(against), qPrintable(closinganchor::kFileName));
            if (newest.file.isEmpty())
                return 2;
        } else if (info.exists()) {
            // Failing to read a named closing file ends the run with 2 at once, unlike the default
            // folder below.
            const Expected<closinganchor::Read> r = closinganchor::read(against);
            if (!r) {
                std::fprintf(stderr, "%s\n", qPrintable(r.error()));
                return 2;
            }
            useAnchor(against, r.value());
        } else {
            // For example, a typo in a code, or a path to a file that does not exist, ends up here
            // and exits 2 with the parser's message.
            const Expected<ledgerchain::ClosingCode> typed = ledgerchain::parseClosingCode(against);
            if (!typed) {
                std::fprintf(stderr, "%s\n", qPrintable(typed.error()));
                return 2;
            }
            code = typed.value();
        }
    } else {
        // On a server too: the desk's day closings are kept in the backup folder.
        const QString folder = autobackup::Schedule(runDirectory()).folder();
        // Without --against, unreadable closings only set the flag. The data is still checked and
        // the run exits 2 at the end. Having no closing at all is not an error: only the links and
        // sums are checked.
        const closinganchor::Newest newest = newestIn(folder);
        if (newest.file.isEmpty() && !newest.skipped.isEmpty())
            unreadable = true;
        else if (newest.file.isEmpty())
            std::printf("no closing in %s: only the links and sums are checked (keep the backup "
                        "folder off this PC, and its closings with it)\n",
                        qPrintable(QDir::toNativeSeparators(folder)));
    }
    // anchorFile is set only through useAnchor, which also sets code, so the dereference of code
    // below is defined.
    if (!anchorFile.isEmpty())
        std::printf("closing: %s (closed %s, ledger row %lld)\n",
                    qPrintable(QDir::toNativeSeparators(anchorFile)), qPrintable(closedAt),
                    qlonglong(code->highestSeq));

    const QString members = memberDatabasePath();
    const QString accountsFile = adminDatabasePath();
    // When a closing's code is known, its highest ledger row is passed along; the digest that
    // comes back is compared with the closing's digest further down.
    const Expected<closinganchor::Taken> now =
        closinganchor::take(members, accountsFile, databaseKey(),
                            code ? std::optional<qint64>(code->highestSeq) : std::nullopt);
    // A member file that cannot be taken skips every member, ledger, closing and handover check,
    // but the account file is still checked below.
    if (!now) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(members), qPrintable(now.error()));
        unreadable = true;
    } else {
        const memberbook::Verification &v = now->verification;
        if (now->noLedger)
            std::printf("%s: no ledger yet (the shop has not been opened for work)\n",
                        qPrintable(members));
        for (const memberbook::Problem &p : v.problems) {
            const QString line = memberbook::problemLine(p);
            // Only with an anchor can a problem be marked as older than the closing. With a bare
            // code, every problem is printed without a mark.
            const bool older = anchor && closinganchor::olderThan(*anchor, line);
            std::printf("%s%s\n", qPrintable(line),
                        older ? " [already so at the closing: older than it]" : "");
        }
        std::printf("%s: %lld members, %lld ledger rows, %lld cards disagree, %lld problems "
                    "(%lld cards checked)\n",
                    qPrintable(members), qlonglong(v.members), qlonglong(v.ledgerRows),
                    qlonglong(v.disagreements.size()), qlonglong(v.problems.size()),
                    qlonglong(v.cards));
        // problems can still be set later by the handover chains or the account audit; nothing
        // clears it.
        problems = !v.problems.isEmpty();
        // changed stays empty without an anchor, so for a bare code the match rests on the digest
        // alone.
        QStringList changed;
        if (anchor)
            changed = closinganchor::compare(*anchor, now->anchor, accountsFile, databaseKey());
        for (const QString &line : std::as_const(changed))
            std::printf("%s\n", qPrintable(line));
        if (code) {
            // For example, an equal digest, no changed lines and two problems print "matches it up
            // to there…" and give exit 1, not 3. Any changed line gives 3 even when the digest is
            // equal.
            unmatched = v.digest != code->digest || !changed.isEmpty();
            std::printf("closing at ledger row %lld: the data %s\n", qlonglong(code->highestSeq),
                        unmatched  ? "does NOT match it (changed since)"
                        : problems ? "matches it up to there; the problems above are the check's"
                                   : "matches it");
        }
        // The shift handovers' chains, each desk's (named only when one breaks).
        if (const Expected<QStringList> chain = handover::chainProblems(members, databaseKey());
            !chain) {
            // A handover chain that cannot be read counts as unreadable (exit 2). Broken links are
            // listed and count as problems (exit 1).
            std::fprintf(stderr, "%s: %s\n", qPrintable(members), qPrintable(chain.error()));
            unreadable = true;
        } else if (!chain->isEmpty()) {
            for (const QString &line : chain.value())
                std::printf("%s\n", qPrintable(line));
            std::printf("%s: %lld handover problems\n", qPrintable(members),
                        qlonglong(chain->size()));
            problems = true;
        }
    }

    // The account file is checked through the RecordStore singleton, whichever store handle()
    // chose, and is checked even when the member file failed above.
    const QString accounts = adminDatabasePath();
    store::RecordStore &store = store::RecordStore::instance();
    // Presence has three outcomes. Unknown is an error. Absent prints nothing and sets no flag.
    // Present runs the integrity check and then the audit, in that order, and stops at the first
    // failure.
    if (const store::Presence there = store.exists(accounts); there.isUnknown()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(accounts), qPrintable(there.error()));
        unreadable = true;
    } else if (there.isPresent()) {
        const Status s = store.checkIntegrity(accounts, databaseKey());
        if (!s) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(accounts), qPrintable(s.error()));
            unreadable = true;
        } else if (const Expected<QStringList> audit = admindb::verifyAudit(accounts); !audit) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(accounts), qPrintable(audit.error()));
            unreadable = true;
        } else if (!audit->isEmpty()) {
            for (const QString &line : audit.value())
                std::printf("%s\n", qPrintable(line));
            std::printf("%s: %lld audit problems\n", qPrintable(accounts),
                        qlonglong(audit->size()));
            problems = true;
        } else {
            std::printf("%s: ok\n", qPrintable(accounts));
        }
    }
    // For example, an unreadable account file together with a changed closing gives 2. A changed
    // closing together with ledger problems gives 3.
    return unreadable ? 2 : unmatched ? 3 : problems ? 1 : 0;
}

// Members from a spreadsheet, all or none: the mapping guessed from the header (or read from a
// mapping file), every row checked, the rows in trouble listed; with dryRun nothing is written.
int importMembers(const QString &source, const QString &mappingPath, const QString &sheetName,
                  bool dryRun, const QString &operatorName)
{
    using namespace memberimport;
    // A mapping file that cannot be read exits 2, like other bad arguments. Failures after this
    // point exit 1.
    std::optional<MappingFile> mappingFile;
    if (!mappingPath.isEmpty()) {
        Expected<MappingFile> m = readMappingFile(mappingPath);
        if (!m) {
            std::fprintf(stderr, "%s\n", qPrintable(m.error()));
            return 2;
        }
        mappingFile = m.value();
    }
    // The sheet name is empty unless --sheet was given. An encoding is passed only when the
    // mapping file names one; otherwise sheet::open is left to choose.
    sheet::ReadOptions options;
    options.sheetName = sheetName;
    if (mappingFile && mappingFile->encoding)
        options.encoding = *mappingFile->encoding;
    const Expected<sheet::Sheet> table = sheet::open(source, options);
    if (!table) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(source), qPrintable(table.error()));
        return 1;
    }
    // The mapping is first guessed from the header row, and a mapping file is then applied on top
    // of that guess rather than replacing it.
    const Header header = headerOf(table.value());
    const Guess guess = guessMapping(header);
    Mapping mapping = guess.mapping;
    if (mappingFile) {
        Expected<Mapping> applied = applyMappingFile(*mappingFile, header, guess.mapping);
        if (!applied) {
            std::fprintf(stderr, "%s\n", qPrintable(applied.error()));
            return 1;
        }
        mapping = applied.value();
    }
    // csv files report the encoding that was actually used, which matters when it was detected and
    // not given.
    QString kind = QStringLiteral("csv, ") + sheet::encodingName(table->encoding);
    if (table->format == sheet::Format::Xlsx) {
        // The sheet read is named, and the others, so that a hidden one is not taken for it.
        kind = QStringLiteral("xlsx, sheet ") + table->sheetName;
        if (table->sheets.size() > 1) {
            // Every sheet is listed, with hidden ones marked, but only when the workbook has more
            // than one.
            QStringList names;
            for (const sheet::SheetInfo &info : table->sheets)
                names.append(info.hidden ? info.name + QStringLiteral("（隐藏）") : info.name);
            kind += QStringLiteral(" (of ") + names.join(QStringLiteral("、")) +
                    QStringLiteral("; --sheet NAME reads another)");
        }
    }
    // The data row count excludes the header and whatever comes before it. For example, 101 rows
    // with the header at index 0 print 100. header.rowNumber is printed as stored.
    std::printf("%s: %s, %lld rows after the header (row %d)\n", qPrintable(source),
                qPrintable(kind), qlonglong(table->rowCount() - header.index - 1),
                header.rowNumber);
    // "?" marks a field the guess could not settle and the operator must decide. "-" marks a field
    // that is simply not read.
    for (int f = 0; f < kFieldCount; ++f)
        std::printf("  %s <- %s\n", qPrintable(fieldLabel(fieldAt(f))),
                    mapping.columns[f] >= 0 ? qPrintable(header.columnLabel(mapping.columns[f]))
                    : mapping.isUndecided(fieldAt(f)) ? "?"
                                                      : "-");
    // What stops the import is said once, with the problems.
    const QStringList problems = mappingProblems(mapping, header);
    // Notes already among the mapping problems are skipped here, so each point is printed once.
    for (const QString &note : guess.notes)
        if (!problems.contains(note))
            std::printf("note: %s\n", qPrintable(note));

    const QString memberFile = memberDatabasePath();
    // The cards already held in the member file are read first, so that the plan can check each
    // row against them.
    const Expected<HeldCards> held = heldCards(memberFile, databaseKey());
    if (!held) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(memberFile), qPrintable(held.error()));
        return 1;
    }
    // The plan checks every row against the mapping, the held cards and today's date; nothing is
    // written yet.
    const Plan checked = plan(table.value(), mapping, held.value(), QDate::currentDate());
    if (!checked.unreadNumbers.isEmpty())
        std::printf("  （不导入） <- %s\n", qPrintable(checked.unreadNumbersText()));
    for (const QString &problem : checked.mappingProblems)
        std::fprintf(stderr, "%s\n", qPrintable(problem));
    // Columns only the operator can tell apart: the mapping file says which, or to leave out.
    if (mapping.undecided != 0 || checked.balanceUnread) {
        // The example names a column of this file where there is one to leave out.
        QString leaveOut = QStringLiteral("备注");
        // The hint's example takes the first unread column that is not already left out. It uses
        // its header name, or "#" plus the column letter when the name is blank. If no such column
        // exists, the fixed name above stays.
        for (int c : checked.unreadNumbers)
            if (!mapping.leftOut.contains(c)) {
                const QString name = header.names.value(c);
                leaveOut = name.isEmpty() ? QLatin1Char('#') + sheet::columnName(c) : name;
                break;
            }
        std::fprintf(stderr, "%s\n",
                     qPrintable(QStringLiteral("用 --mapping 映射文件指定：如“money = #G”读 G "
                                               "列，“money =”不读，“leave-out = %1”确认不导入"
                                               "这一列")
                                    .arg(leaveOut)));
    }
    // At most 200 rows in trouble are printed one by one. The 201st prints "..." and stops the
    // listing, while problemSummary still covers every row.
    int listed = 0;
    for (const PlannedRow &row : checked.rows) {
        if (row.ok())
            continue;
        if (++listed > 200) {
            std::printf("  ...\n");
            break;
        }
        std::printf("row %d: %s\n", row.sourceRow,
                    qPrintable(row.problems.join(QStringLiteral("; "))));
    }
    for (const QString &line : problemSummary(checked))
        std::printf("  %s\n", qPrintable(line));
    // Trouble stops the import unless the mapping file says to skip the rows in trouble.
    const OnTrouble onTrouble =
        mappingFile && mappingFile->onTrouble ? *mappingFile->onTrouble : OnTrouble::Stop;
    std::printf("%d rows to import, %d in trouble (%s)\n", checked.acceptedCount(),
                checked.troubleCount, onTrouble == OnTrouble::Skip ? "skipped" : "stop");
    // A dry run exits 0 only when the plan could be imported under that rule. Nothing is written,
    // so there is no report file either.
    if (dryRun) {
        std::printf("dry run: nothing written\n");
        return checked.importable(onTrouble) ? 0 : 1;
    }
    // The rows are written in one go and signed with the actor built from the logged-in operator's
    // name.
    const Outcome outcome =
        run(table.value(), checked, onTrouble, memberbook::actor(operatorName), memberFile, source);
    // Every open store is closed before the report lines are printed.
    store::RecordStore::instance().closeAll();
    if (!outcome.reportPath.isEmpty())
        std::printf("rows left out: %s\n", qPrintable(outcome.reportPath));
    if (!outcome.reportError.isEmpty())
        std::fprintf(stderr, "cannot write the list of rows left out: %s\n",
                     qPrintable(outcome.reportError));
    // The report path or its error is printed whatever the outcome. Only Outcome::Kind::Imported
    // exits 0.
    if (outcome.kind != Outcome::Kind::Imported) {
        std::fprintf(stderr, "%s\n", qPrintable(outcome.error));
        return 1;
    }
    std::printf("imported %d members, skipped %d rows\n", outcome.imported, outcome.skipped);
    return 0;
}

// The login that work on the shop's data asks first: name and password from the file named by
// --credentials, else typed on the terminal, checked against the account file at accountsPath.
// The operator's name, or nullopt once the reason is printed.
std::optional<QString> logIn(const QString &credentialsFile, const QString &accountsPath,
                             bool countFailures)
{
    // An empty file name means the name and password are asked for on the terminal.
    const Expected<Credentials> given =
        credentialsFile.isEmpty() ? askOnTerminal() : readCredentialsFile(credentialsFile);
    // The login is checked only when the credentials were read, so one error path prints either
    // failure.
    Status s = given.status();
    if (s)
        s = checkSuperAdministrator(accountsPath, given.value(), countFailures);
    // CRLF line ends in the message become LF before they go to the terminal.
    if (!s) {
        std::fprintf(
            stderr, "%s\n",
            qPrintable(QString(s.error()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))));
        return std::nullopt;
    }
    // Whatever the work writes is signed by the operator who logged in.
    memberbook::setSessionOperator(given->name);
    return given->name;
}

// The exit code of a login refused (no credentials, a wrong one, or no right).
constexpr int kLoginRefused = 3;

// The server's roles, shared schema, files and grants, with the server's administrator login.
int setUpServer(const QString &adminLogin)
{
    // The member and account file paths are handed to the server setup, which reports whether it
    // had to create either of them.
    const Expected<store::ServerSetUp> done =
        store::setUpServer(adminLogin, memberDatabasePath(), adminDatabasePath());
    if (!done) {
        std::fprintf(stderr, "%s\n", qPrintable(done.error()));
        return 1;
    }
    std::printf("database %s: roles %s (desks) and %s (opsadmin, --push-to-server) ready%s%s\n",
                qPrintable(done->database), qPrintable(store::kDeskRole),
                qPrintable(store::kAdminRole), done->madeMembers ? ", member file made" : "",
                done->madeAccounts ? ", account file made" : "");
    // Prints the section and the two connection lines ready to copy into the configuration file.
    std::printf("配置文件.ini:\n[%s]\n%s=%s\n%s=%s\n", qPrintable(config::kServerSection),
                qPrintable(config::kServerConnection), qPrintable(done->deskConnection),
                qPrintable(config::kServerAdminConnection), qPrintable(done->adminConnection));
    std::printf("Give each role a password on the server (psql: \\password %s) and put it in the "
                "password file of the machines that use it; the desks' machines need no %s.\n",
                qPrintable(store::kDeskRole), qPrintable(config::kServerAdminConnection));
    return 0;
}

// Copies the local files onto the server 配置文件.ini names (with its administrator's role).
int pushData()
{
    // An empty admin server connection exits 2 before any file is read or any key is used.
    const QString server = config::adminDatabaseServer();
    if (server.isEmpty()) {
        std::fprintf(stderr, "%s\n",
                     qPrintable(QStringLiteral("配置文件.ini 中没有设置 [数据库服务器] 连接")));
        return 2;
    }
    const Expected<store::PushReport> pushed =
        store::pushToServer(memberDatabasePath(), adminDatabasePath(), databaseKey(), server);
    if (!pushed) {
        std::fprintf(stderr, "%s\n", qPrintable(pushed.error()));
        return 1;
    }
    // The counts come from the push report, so they show what reached the server.
    std::printf("%s: %lld members, %lld ledger rows, %lld accounts, %lld audit rows\n",
                qPrintable(store::PgStore::instance().serverName()), qlonglong(pushed->members),
                qlonglong(pushed->ledgerRows), qlonglong(pushed->accounts),
                qlonglong(pushed->auditRows));
    return 0;
}

// A nightly job's export: members, the ledger or the report of a period into one file.
int exportData(const QString &what, const QString &fromText, const QString &toText,
               const QString &formatText, const QString &output, const QString &encoding)
{
    const QDate today = QDate::currentDate();
    // With no dates, the period runs from the 1st of this month to today; for example, on the 17th
    // it covers the 1st to the 17th. Text that is not an ISO date gives an invalid QDate and exit
    // 2.
    const QDate from = fromText.isEmpty() ? QDate(today.year(), today.month(), 1)
                                          : QDate::fromString(fromText, Qt::ISODate);
    const QDate to = toText.isEmpty() ? today : QDate::fromString(toText, Qt::ISODate);
    if (!from.isValid() || !to.isValid() || to < from) {
        std::fprintf(stderr, "--from and --to take dates as YYYY-MM-DD, --from not after --to\n");
        return 2;
    }
    if (output.isEmpty()) {
        std::fprintf(stderr, "--export needs --output FILE\n");
        return 2;
    }
    std::optional<tableexport::Format> format;
    // Without --format, formatFor picks from the output name and the encoding. "csv" goes through
    // formatFor with a .csv name so that the encoding is applied as for a .csv output. Any other
    // text leaves format empty.
    if (formatText.isEmpty())
        format = tableexport::formatFor(output, encoding);
    else if (formatText == QLatin1String("xlsx"))
        format = tableexport::Format::Xlsx;
    else if (formatText == QLatin1String("csv"))
        format = tableexport::formatFor(QStringLiteral("x.csv"), encoding);
    if (!format) {
        std::fprintf(stderr, "--format takes xlsx or csv\n");
        return 2;
    }
    // The member file must exist as a plain file; otherwise exit 1, before any export is tried.
    if (!QFileInfo(memberDatabasePath()).isFile()) {
        std::fprintf(stderr, "%s: missing\n", qPrintable(memberDatabasePath()));
        return 1;
    }
    const exports::Source source{memberDatabasePath(), databaseKey()};
    Status s = Status::success();
    // Only "members" ignores the period. The other five take the same {from, to} range. An unknown
    // word exits 2.
    if (what == QLatin1String("members"))
        s = exports::members(source, output, *format);
    else if (what == QLatin1String("ledger"))
        s = exports::ledger(source, output, *format, {from, to});
    else if (what == QLatin1String("report"))
        s = exports::report(source, output, *format, {from, to});
    else if (what == QLatin1String("stylists"))
        s = exports::stylists(source, output, *format, {from, to});
    else if (what == QLatin1String("services"))
        s = exports::services(source, output, *format, {from, to});
    else if (what == QLatin1String("bookings"))
        s = exports::bookings(source, output, *format, {from, to});
    else {
        std::fprintf(stderr,
                     "--export takes members, ledger, report, stylists, services or bookings\n");
        return 2;
    }
    if (!s) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(output), qPrintable(s.error()));
        return 1;
    }
    return 0;
}

} // namespace

// The last six hex digits of a key, which the operator types back to show they have it.
QString keyTail(const QString &key)
{
    // Every character that is not a hex digit is dropped before the tail is taken, so separators
    // in the printed key do not count.
    QString digits = key;
    digits.remove(QRegularExpression(QStringLiteral("[^0-9A-Fa-f]")));
    // For example, "AB-12 cd-34EF" leaves "AB12cd34EF" and gives "cd34ef". A key with fewer than
    // six hex digits returns all of them.
    return digits.right(6).toLower();
}

// A new access password for the shop's files: printed for the recovery sheet and typed back
// (its last six digits) before any file is moved.
int rekeyData()
{
    // Refused with 2 when the variable is set, before anything is printed or read.
    if (qEnvironmentVariableIsSet("MEMBERDESK_DB_KEY")) {
        std::fprintf(stderr, "MEMBERDESK_DB_KEY sets the access password: unset it first\n");
        return 2;
    }
    // Shows the new key and where it is kept, then reads one line. End of input gives false.
    // Otherwise the answer is trimmed, lowercased and compared with keyTail, so upper-case digits
    // are accepted.
    const auto confirm = [](const QString &key) {
        std::printf("数据文件的新访问密码（请打印或抄写，妥善保管）：\n%s\n保存在：%s\n"
                    "抄好后输入它的最后 6 位继续（输入其他内容则停止，数据文件不变）：",
                    qPrintable(key), qPrintable(shopkey::whereKept(runDirectory())));
        // Flushing is needed because the prompt has no newline and the read follows at once.
        std::fflush(stdout);
        char line[256];
        if (!std::fgets(line, sizeof line, stdin))
            return false;
        return QString::fromUtf8(line).trimmed().toLower() == keyTail(key);
    };
    // rekeyShop receives confirm and calls it with the new key.
    const Expected<QString> key = rekey::rekeyShop(runDirectory(), confirm);
    // The cached key is dropped whether the re-keying succeeded or not.
    forgetDatabaseKey();
    if (!key) {
        std::fprintf(stderr, "\n%s\n", qPrintable(key.error()));
        return 1;
    }
    std::printf("数据文件已改用新的访问密码。\n");
    return 0;
}

// Returns an exit code when console work was asked or an argument was refused. For Program::Admin,
// only help, version, a parse error or a --data-dir problem return a code; everything else returns
// nullopt.
std::optional<int> handle(const QStringList &arguments, Program program)
{
    // A re-keying cut short that this run finished: its key once more, for the recovery sheet.
    const auto adopted = qScopeGuard([] {
        // The guard runs at every return of handle, early refusals included. It prints to stderr
        // the key of an interrupted re-keying that this run completed, if there is one.
        if (const QString key = rekey::takeAdoptedKey(); !key.isEmpty())
            std::fprintf(stderr,
                         "一次中断的重新加密已在本次运行时完成，数据文件的新访问密码（请打印或"
                         "抄写，妥善保管）：\n%s\n",
                         qPrintable(key));
    });
    QCommandLineParser parser;
    parser.setApplicationDescription(program == Program::Desk
                                         ? QStringLiteral("会员刷卡管理 — memberdesk")
                                         : QStringLiteral("管理员设置 — opsadmin"));
    // Help, version and --data-dir are added for both programs; every work option comes later and
    // only for the desk.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption dataDir(
        QStringLiteral("data-dir"),
        QStringLiteral("Keep the data files in DIR (as MEMBERDESK_HOME)."), QStringLiteral("DIR"));
    parser.addOption(dataDir);
    const QCommandLineOption backupTo(
        QStringLiteral("backup"),
        QStringLiteral("Write a consistent copy of the data into the new folder DIR and exit."),
        QStringLiteral("DIR"));
    const QCommandLineOption restoreFrom(
        QStringLiteral("restore"),
        QStringLiteral("Check the backup folder DIR, put it back and exit."),
        QStringLiteral("DIR"));
    const QCommandLineOption verify(
        QStringLiteral("verify"),
        QStringLiteral("Check the data files and the ledger against every member's balances, and "
                       "against the newest closing kept beside a backup (日结.txt in the backup "
                       "folder); print each problem with its card and row, or account, then exit "
                       "0 (all holds), 1 (problems), 2 (a file could not be read) or 3 (the data "
                       "no longer matches the closing)."));
    const QCommandLineOption against(
        QStringLiteral("against"),
        QStringLiteral("With --verify: check against this closing instead: its code "
                       "(NUMBER:DIGEST as printed), its file (a backup's 日结.txt or an exported "
                       "日结_YYYYMMDD.txt), or a folder of backups (its newest)."),
        QStringLiteral("CODE|FILE"));
    const QCommandLineOption importFrom(
        QStringLiteral("import"),
        QStringLiteral("Import the members of FILE (.xlsx or .csv) into the member file, all in "
                       "one transaction or none, and exit."),
        QStringLiteral("FILE"));
    const QCommandLineOption mappingFile(
        QStringLiteral("mapping"),
        QStringLiteral("With --import: which column holds what (\"card = 卡号\" lines)."),
        QStringLiteral("FILE"));
    const QCommandLineOption importSheet(
        QStringLiteral("sheet"),
        QStringLiteral("With --import: the workbook's sheet to read (default: the first visible "
                       "one)."),
        QStringLiteral("NAME"));
    const QCommandLineOption dryRun(
        QStringLiteral("dry-run"),
        QStringLiteral("With --import: check every row and report, write nothing."));
    // Gone: the operator is the one who logs in. Still known, so that an old job says why.
    QCommandLineOption importOperator(
        QStringLiteral("operator"),
        QStringLiteral("No longer used: the members and ledger rows carry the operator who "
                       "logs in."),
        QStringLiteral("NAME"));
    // Hidden from the help but still parsed, so that a job still passing it reaches the explicit
    // refusal below instead of an unknown-option error.
    importOperator.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption credentials(
        QStringLiteral("credentials"),
        QStringLiteral("--export, --import, --backup, --restore and --push-to-server ask a super "
                       "administrator's name and password on the terminal; a job without one "
                       "names FILE instead: the name on the first line, the password on the "
                       "second, readable by its owner alone. A refused login exits 3."),
        QStringLiteral("FILE"));
    const QCommandLineOption pushToServer(
        QStringLiteral("push-to-server"),
        QStringLiteral("Copy the data files into the empty database of the server 配置文件.ini "
                       "names ([数据库服务器] 连接), in one transaction, check it and exit."));
    const QCommandLineOption exportWhat(
        QStringLiteral("export"),
        QStringLiteral("Write members, ledger, report, stylists, services or bookings (all but "
                       "members of --from to --to) to --output and exit."),
        QStringLiteral("WHAT"));
    const QCommandLineOption from(
        QStringLiteral("from"),
        QStringLiteral("First day of the period (default: the 1st of this month)."),
        QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("Last day of the period (default: today)."),
                                QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("xlsx or csv (default: from the file name)."),
                                    QStringLiteral("FORMAT"));
    const QCommandLineOption encoding(
        QStringLiteral("encoding"),
        QStringLiteral("For csv: utf-8 (with a byte-order mark, default) or gb18030."),
        QStringLiteral("NAME"));
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("The file to write."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption rekeyShop(
        QStringLiteral("rekey"),
        QStringLiteral("Give the data files a new random access password: print it for the "
                       "recovery sheet, have its last six digits typed back, keep it in the "
                       "keyring (or the user's key file), move the re-encrypted files in and "
                       "exit. Refused while a desk or opsadmin has the folder open. Asks a super "
                       "administrator's login."));
    const QCommandLineOption keyFile(
        QStringLiteral("key-file"),
        QStringLiteral("With --restore: a backup this machine keeps no key for asks for its access "
                       "password (the recovery sheet's) on the terminal, without echo; a job "
                       "without one names FILE instead (the password on the first line, "
                       "readable by its owner alone)."),
        QStringLiteral("FILE"));
    const QCommandLineOption serverSetUp(
        QStringLiteral("server-setup"),
        QStringLiteral("Once, by the server's owner: with the server's administrator login "
                       "CONNECTION (a libpq connection text; its password in the password file), "
                       "make the desks' and opsadmin's roles, the shared schema and the data "
                       "files where missing, grant each role its rights, print the 配置文件.ini "
                       "lines and exit."),
        QStringLiteral("CONNECTION"));
    // The work options exist only for the desk program. For opsadmin, any of them fails parse()
    // and exits 2.
    if (program == Program::Desk) {
        parser.addOption(serverSetUp);
        parser.addOption(keyFile);
        parser.addOption(pushToServer);
        parser.addOption(backupTo);
        parser.addOption(restoreFrom);
        parser.addOption(verify);
        parser.addOption(against);
        parser.addOptions({importFrom, mappingFile, importSheet, dryRun, importOperator});
        parser.addOptions({exportWhat, from, to, format, encoding, output});
        parser.addOption(credentials);
        parser.addOption(rekeyShop);
    }
    // parse() rather than process() is used, so a bad argument returns 2 here instead of exiting
    // inside Qt.
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (parser.isSet(dataDir)) {
        // The folder is made absolute and created if missing. MEMBERDESK_HOME is set before
        // secureAtStart, which then works on this folder.
        const QString dir = QDir(parser.value(dataDir)).absolutePath();
        if (!QDir().mkpath(dir)) {
            std::fprintf(stderr, "cannot use %s\n", qPrintable(dir));
            return 2;
        }
        // The environment carries it on to a program this one starts.
        qputenv("MEMBERDESK_HOME", QFile::encodeName(dir));
        fileaccess::secureAtStart(); // the data directory named here, as at start
    }
    // A data folder that is not there is told, not taken for an empty shop.
    if (program == Program::Desk && parser.optionNames().size() > 0 && !parser.isSet(help) &&
        !parser.isSet(serverSetUp))
        if (const QString problem = runDirectoryProblem(); !problem.isEmpty()) {
            // Reached only by the desk program when at least one option was given and it is not
            // --server-setup. A run with no options, or a server setup, is not stopped by a
            // missing data folder.
            std::fprintf(
                stderr, "%s\n",
                qPrintable(QString(problem).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))));
            return 2;
        }
    // Everything that reads the members or the ledger, or changes them, asks for a login first.
    const bool needsLogin =
        program == Program::Desk &&
        (parser.isSet(pushToServer) || parser.isSet(exportWhat) || parser.isSet(importFrom) ||
         parser.isSet(backupTo) || parser.isSet(restoreFrom) || parser.isSet(rekeyShop));
    // The login is needed by push, export, import, backup, restore and rekey. --verify and
    // --server-setup run without one.
    if (program == Program::Desk && parser.isSet(importOperator)) {
        std::fprintf(stderr, "--operator is gone: the operator is the one who logs in "
                             "(--credentials FILE, or typed on the terminal)\n");
        return 2;
    }
    // --credentials alone, or with --verify, is refused, since nothing would use it.
    if (program == Program::Desk && parser.isSet(credentials) && !needsLogin) {
        std::fprintf(stderr, "--credentials goes with --export, --import, --backup, --restore "
                             "and --push-to-server\n");
        return 2;
    }
    // The push runs before the record store is chosen and logs in against the local account file,
    // counting failed logins. The key derivation is started before the login and runs while it is
    // checked.
    if (program == Program::Desk && parser.isSet(pushToServer)) {
        // The keys the push needs are derived (a quarter of a second each) while the login is
        // checked; they are used only once it has passed.
        const std::future<void> keys = store::preparePush(memberDatabasePath(), databaseKey());
        // The local files are the ones copied: their accounts say who may.
        if (!logIn(parser.value(credentials), adminDatabasePath(), true))
            return kLoginRefused;
        return pushData();
    }
    // Server setup also runs before the store choice. Everything after the choose call below uses
    // the admin server connection for opsadmin and the desk server connection for the desk.
    if (program == Program::Desk && parser.isSet(serverSetUp))
        return setUpServer(parser.value(serverSetUp));
    // The member base: the local files, or the server 配置文件.ini names (opsadmin: with the
    // administrator's role, where it is given).
    store::RecordStore::choose(program == Program::Admin ? config::adminDatabaseServer()
                                                         : config::databaseServer());
    if (program == Program::Desk && parser.isSet(against) && !parser.isSet(verify)) {
        std::fprintf(stderr, "--against goes with --verify\n");
        return 2;
    }
    // Verification returns its own codes, 0 to 3, and needs no login.
    if (program == Program::Desk && parser.isSet(verify))
        return verifyData(parser.value(against));
    // Import-only options without --import exit 2. The same pattern applies to --against,
    // --credentials and --key-file.
    if (program == Program::Desk &&
        (parser.isSet(mappingFile) || parser.isSet(importSheet) || parser.isSet(dryRun)) &&
        !parser.isSet(importFrom)) {
        std::fprintf(stderr, "--mapping, --sheet and --dry-run go with --import\n");
        return 2;
    }
    // The local files are not the shop's data then: copying them would look like a backup.
    if (program == Program::Desk &&
        (parser.isSet(backupTo) || parser.isSet(restoreFrom) || parser.isSet(rekeyShop)) &&
        store::RecordStore::usingServer()) {
        // Backup, restore and rekey are refused with 1 while the chosen store is a server, naming
        // that server.
        std::fprintf(stderr,
                     "the data is on %s: back it up and restore it there with pg_dump and "
                     "pg_restore\n",
                     qPrintable(store::RecordStore::instance().describe()));
        return 1;
    }
    if (program == Program::Desk && parser.isSet(keyFile) && !parser.isSet(restoreFrom)) {
        std::fprintf(stderr, "--key-file goes with --restore\n");
        return 2;
    }
    // A backup of another machine: its key is asked before the login, which may need it (the
    // backup's own accounts on a new machine).
    QString restoreKey;
    // The restore key is asked before the login, because the login may need to open the backup's
    // own account file.
    if (program == Program::Desk && parser.isSet(restoreFrom)) {
        const Expected<QString> key =
            cli::keyForBackup(parser.value(restoreFrom), parser.value(keyFile));
        if (!key) {
            std::fprintf(stderr, "%s\n", qPrintable(key.error()));
            return 1;
        }
        restoreKey = *key;
    }
    QString operatorName;
    if (needsLogin) {
        QString accounts = adminDatabasePath();
        bool countFailures = true;
        // A restore into a folder without accounts (a new machine): the backup's own accounts
        // say who may, and the backup is left as it is (no wrong password counted in it).
        if (parser.isSet(restoreFrom) && !QFileInfo::exists(accounts)) {
            // On a machine without an account file, the account file of the same name inside the
            // backup folder is used, and failed logins are not counted into it. The restore key,
            // when one was given, becomes the key that opens it.
            accounts = QDir(parser.value(restoreFrom)).filePath(QFileInfo(accounts).fileName());
            countFailures = false;
            if (!restoreKey.isEmpty())
                useDatabaseKey(restoreKey);
        }
        const std::optional<QString> name =
            logIn(parser.value(credentials), accounts, countFailures);
        if (!name)
            return kLoginRefused;
        operatorName = *name;
        // The check leaves the account file open; the work opens what it needs (a restore
        // replaces the file).
        store::RecordStore::instance().closeAll();
        // Connections are dropped after the login, along with closing the files, so the work
        // starts with nothing open.
        store::RecordStore::instance().dropConnections();
    }
    // Work that replaces the files: never under a desk or opsadmin that has them open.
    std::optional<runlock::Alone> alone;
    // The lock lives in the optional until handle returns, so it covers the whole re-keying or
    // restore. A lock that is not held exits 1 with the in-use message.
    if (program == Program::Desk && (parser.isSet(rekeyShop) || parser.isSet(restoreFrom))) {
        alone.emplace(runDirectory());
        if (!alone->held()) {
            std::fprintf(stderr, "%s\n",
                         qPrintable(QString(runlock::kInUse)
                                        .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))));
            return 1;
        }
    }
    // Dispatch follows a fixed order: rekey, import, export, then backup or restore. When several
    // are given, only the first of these runs.
    if (program == Program::Desk && parser.isSet(rekeyShop))
        return rekeyData();
    if (program == Program::Desk && parser.isSet(importFrom))
        return importMembers(parser.value(importFrom), parser.value(mappingFile),
                             parser.value(importSheet), parser.isSet(dryRun), operatorName);
    if (program == Program::Desk && parser.isSet(exportWhat))
        return exportData(parser.value(exportWhat), parser.value(from), parser.value(to),
                          parser.value(format), parser.value(output), parser.value(encoding));
    if (program == Program::Desk && (parser.isSet(backupTo) || parser.isSet(restoreFrom))) {
        // When both --backup and --restore are set, only the backup runs. A restore always uses
        // the key found above.
        const Status s = parser.isSet(backupTo)
                             ? backup::create(runDirectory(), parser.value(backupTo))
                             : cli::restoreUnderKey(parser.value(restoreFrom), restoreKey);
        if (!s) {
            std::fprintf(stderr, "%s\n", qPrintable(s.error()));
            return 1;
        }
        return 0;
    }
    // Nothing on the command line asked for console work, so the caller continues with its normal
    // run.
    return std::nullopt;
}

} // namespace md::cli
