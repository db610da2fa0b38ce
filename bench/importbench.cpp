// The member import's figures: a workbook of N members (written by libxlsxwriter, as another
// system's export would be) read, checked and imported into an empty member file, each step
// timed; then the same import cancelled half-way, which must leave the file as it was. Last, the
// peak memory of reading and checking a file and writing its list of rows left out, each in a
// process of its own, for that workbook, a small workbook of many cells and a CSV just under the
// 1 GiB cap (target: 300 MB each); and of the whole import of that CSV into an empty member
// file, as `memberdesk --import` runs it (opened to be read in passes, checked, written).
//   importbench [--members N] [--csv-mb M] [--cap-rows R] [--peaks-only]
//                                              (default 100000 members, a 1000 MB CSV, a
//                                              workbook of 999999 members)
//   importbench --peak-of FILE [--import]      (the child: prints its peak in KB)
//   importbench --new-member-file PATH         (an empty member file, for timing by hand)
#include "core/runpaths.h"
#include "core/spreadsheet.h"
#include "shop/memberbook.h"
#include "shop/memberdb.h"
#include "shop/memberimport.h"
#include "store/recordstore.h"
#include "store/rekey.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <QProcess>

#include <sys/resource.h>

#include <cstdio>

using namespace md;

namespace {

constexpr qint64 kPeakTarget = 300;         // MB: any input within the caps
constexpr qint64 kWorkbookPeakTarget = 100; // MB: the members' workbook of 100,000 rows

// Texts inline (libxlsxwriter's constant-memory mode), or in the shared strings as spreadsheet
// programs save them.
bool writeWorkbook(const QString &path, int members, bool sharedStrings = false)
{
    lxw_workbook_options options = {sharedStrings ? LXW_FALSE : LXW_TRUE, nullptr, LXW_FALSE};
    lxw_workbook *wb = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    if (!wb)
        return false;
    lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
    lxw_format *date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy/m/d");
    const char *header[] = {"会员卡号", "会员姓名", "性别",     "会员通讯", "会员类型",
                            "充值次数", "充值金额", "累计积分", "注册时间"};
    for (int c = 0; c < 9; ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c), header[c], nullptr);
    const char *types[] = {"次数卡", "储值卡", "VIP卡"};
    const char *surnames[] = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄"};
    for (int i = 0; i < members; ++i) {
        const lxw_row_t r = lxw_row_t(i + 1);
        worksheet_write_string(ws, r, 0, QByteArray::number(1000000000LL + i).constData(), nullptr);
        const QByteArray name = QByteArray(surnames[i % 8]) + QByteArray::number(i);
        worksheet_write_string(ws, r, 1, name.constData(), nullptr);
        worksheet_write_string(ws, r, 2, i % 2 ? "男" : "女", nullptr);
        worksheet_write_string(ws, r, 3, QByteArray::number(13800000000LL + i).constData(),
                               nullptr);
        worksheet_write_string(ws, r, 4, types[i % 3], nullptr);
        if (i % 3 == 0)
            worksheet_write_number(ws, r, 5, double(i % 20 + 1), nullptr);
        worksheet_write_number(ws, r, 6, double(i % 100000) / 100.0, nullptr);
        worksheet_write_number(ws, r, 7, double(i % 500), nullptr);
        lxw_datetime d = {2010 + i % 15, 1 + i % 12, 1 + i % 28, 0, 0, 0};
        worksheet_write_datetime(ws, r, 8, &d, date);
    }
    return workbook_close(wb) == LXW_NO_ERROR;
}

// Many cells in few bytes: each row's card number in A and a note in the last column a sheet
// may have, so that every cell between counts (about 19 million cells in a workbook of 1.4 MB).
bool writeWideWorkbook(const QString &path, int rows)
{
    lxw_workbook_options options = {LXW_TRUE, nullptr, LXW_FALSE};
    lxw_workbook *wb = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    if (!wb)
        return false;
    lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, "卡号", nullptr);
    worksheet_write_string(ws, 0, 1, "姓名", nullptr);
    worksheet_write_string(ws, 0, 2, "会员类型", nullptr);
    for (int i = 1; i <= rows; ++i) {
        worksheet_write_string(ws, lxw_row_t(i), 0, QByteArray::number(2000000 + i).constData(),
                               nullptr);
        worksheet_write_string(ws, lxw_row_t(i), 16383, "备注", nullptr);
    }
    return workbook_close(wb) == LXW_NO_ERROR;
}

// A CSV of about megabytes MB within the caps: 1,000,000 rows at most, 20 fields each.
bool writeLargeCsv(const QString &path, qint64 megabytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray header = "卡号,姓名,会员类型,余额";
    for (int c = 0; c < 16; ++c)
        header += ",备注" + QByteArray::number(c);
    f.write(header + "\r\n");
    const qint64 target = megabytes * 1024 * 1024;
    const qint64 rows = 999'999;
    const qint64 perRow = std::max<qint64>(64, target / rows);
    const QByteArray note((perRow - 48) / 16, 'x');
    QByteArray line;
    for (qint64 i = 0; i < rows && f.size() + line.size() < target - perRow; ++i) {
        line += QByteArray::number(3000000 + i) + ",会员" + QByteArray::number(i) + ",储值卡," +
                QByteArray::number(i % 1000);
        for (int c = 0; c < 16; ++c)
            line += ',' + note;
        line += "\r\n";
        if (line.size() > (1 << 20)) {
            f.write(line);
            line.clear();
        }
    }
    f.write(line);
    return f.error() == QFile::NoError;
}

// This program's own peak in KB: getrusage would count the parent's at the fork.
qint64 ownPeakKb()
{
    qint64 peakKb = -1;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &l : status.readAll().split('\n'))
            if (l.startsWith("VmHWM:"))
                peakKb = l.mid(6).trimmed().split(' ').value(0).toLongLong();
    if (peakKb < 0) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        peakKb = usage.ru_maxrss;
    }
    return peakKb;
}

// The child: opens FILE as the import does (a CSV to be read in passes), checks every row
// against the member file and writes the list of rows left out beside it; with import, also
// imports the accepted rows into the (empty) member file. Prints its time and peak in KB.
int peakOf(const QString &path, bool import)
{
    QElapsedTimer t;
    t.start();
    const Expected<sheet::Sheet> s = sheet::open(path);
    if (!s) {
        std::printf("error %s\n", qPrintable(s.error()));
    } else {
        const memberimport::Plan plan = memberimport::plan(
            s.value(), memberimport::guessMapping(memberimport::headerOf(s.value())).mapping, {},
            QDate::currentDate());
        if (import) {
            const memberimport::Outcome o = memberimport::run(
                s.value(), plan, memberimport::OnTrouble::Skip,
                memberbook::actor(QStringLiteral("bench")), memberDatabasePath(), path);
            store::RecordStore::instance().closeAll();
            std::printf("imported %d ", o.imported);
            if (o.kind != memberimport::Outcome::Kind::Imported)
                std::printf("(%s) ", qPrintable(o.error));
        } else if (plan.troubleCount > 0) {
            (void)memberimport::writeReport(s.value(), plan, memberimport::reportPathFor(path));
        }
        std::printf("rows %lld trouble %d\n", qlonglong(s->rowCount()), plan.troubleCount);
    }
    std::printf("ms %lld\n", qlonglong(t.elapsed()));
    std::printf("peak %lld\n", qlonglong(ownPeakKb()));
    return 0;
}

// The peak of the child for FILE, with its time and verdict against the target.
void peakLine(const char *figure, const QString &path, bool import = false,
              qint64 target = kPeakTarget)
{
    QProcess child;
    QStringList arguments{QStringLiteral("--peak-of"), path};
    if (import)
        arguments.append(QStringLiteral("--import"));
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    qint64 peakKb = -1;
    qint64 ms = -1;
    QString note;
    for (const QString &l : out.split(QLatin1Char('\n'))) {
        if (l.startsWith(QLatin1String("peak ")))
            peakKb = l.mid(5).toLongLong();
        else if (l.startsWith(QLatin1String("ms ")))
            ms = l.mid(3).toLongLong();
        else if (!l.isEmpty())
            note += l + QLatin1Char(' ');
    }
    const qint64 mb = peakKb / 1024;
    const QString verdict = peakKb < 0     ? QStringLiteral("FAILED (%1)").arg(child.exitCode())
                            : mb <= target ? QStringLiteral("within %1 MB").arg(target)
                                           : QStringLiteral("BEYOND %1 MB").arg(target);
    std::printf("%-34s %8lld MB %8lld ms  %s(%lld MB file) %s\n", figure, qlonglong(mb),
                qlonglong(ms), qPrintable(note), qlonglong(QFileInfo(path).size() / (1024 * 1024)),
                qPrintable(verdict));
    std::fflush(stdout);
}

qint64 members(const QString &path)
{
    qint64 n = -1;
    (void)store::RecordStore::instance().querySnapshot(
        path, databaseKey(), QStringLiteral("SELECT count(*) FROM records"), {},
        [&n](const QVariantList &row) {
            n = row.value(0).toLongLong();
            return false;
        });
    return n;
}

void line(const char *figure, qint64 ms, const QString &note = {})
{
    std::printf("%-34s %8lld ms  %s\n", figure, qlonglong(ms), qPrintable(note));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int count = 100000;
    qint64 csvMegabytes = 1000;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--peak-of")); at > 0)
        return peakOf(args.value(at + 1), args.contains(QStringLiteral("--import")));
    // An empty member file, to time `memberdesk --import` against by hand.
    if (const qsizetype at = args.indexOf(QStringLiteral("--new-member-file")); at > 0)
        return memberdb::initialise(args.value(at + 1)).created ? 0 : 1;
    if (const qsizetype at = args.indexOf(QStringLiteral("--members")); at > 0)
        count = args.value(at + 1).toInt();
    if (const qsizetype at = args.indexOf(QStringLiteral("--csv-mb")); at > 0)
        csvMegabytes = args.value(at + 1).toLongLong();
    // The largest workbook the import takes: the header and 999,999 members.
    int capRows = 999'999;
    if (const qsizetype at = args.indexOf(QStringLiteral("--cap-rows")); at > 0)
        capRows = args.value(at + 1).toInt();
    // Only the peak lines (the workbook's import figures are left out).
    const bool peaksOnly = args.contains(QStringLiteral("--peaks-only"));
    QTemporaryDir dir;
    qputenv("MEMBERDESK_HOME", QFile::encodeName(dir.path()));
    const QString source = dir.filePath(QStringLiteral("members.xlsx"));
    const QString memberFile = memberDatabasePath();
    if (!writeWorkbook(source, count) || !memberdb::initialise(memberFile).created) {
        std::fprintf(stderr, "cannot prepare the files\n");
        return 1;
    }
    const QString empty = dir.filePath(QStringLiteral("empty.dat"));
    QFile::copy(memberFile, empty);
    if (!peaksOnly) {
        std::printf("import of %d members from .xlsx (%lld KB)\n", count,
                    qlonglong(QFileInfo(source).size() / 1024));

        QElapsedTimer all;
        all.start();
        QElapsedTimer t;
        t.start();
        const Expected<sheet::Sheet> s = sheet::read(source);
        if (!s) {
            std::fprintf(stderr, "%s\n", qPrintable(s.error()));
            return 1;
        }
        line("read the workbook", t.restart());
        const Expected<memberimport::HeldCards> held =
            memberimport::heldCards(memberFile, databaseKey());
        line("card numbers of the member file", t.restart(), QStringLiteral("(key derivation)"));
        const memberimport::Plan plan = memberimport::plan(
            s.value(), memberimport::guessMapping(memberimport::headerOf(s.value())).mapping,
            held.value(), QDate::currentDate());
        line("check every row", t.restart(),
             QStringLiteral("%1 to import, %2 in trouble")
                 .arg(plan.acceptedCount())
                 .arg(plan.troubleCount));
        const memberbook::Actor who = memberbook::actor(QStringLiteral("bench"));
        const memberimport::Outcome o = memberimport::run(
            s.value(), plan, memberimport::OnTrouble::Stop, who, memberFile, source);
        line("import in one transaction", t.restart(),
             QStringLiteral("%1 imported").arg(o.imported));
        const qint64 total = all.elapsed();
        line("total", total,
             total <= 10000 ? QStringLiteral("within 10 s") : QStringLiteral("BEYOND 10 s"));
        std::printf("members in the file: %lld\n", members(memberFile));

        // Cancelled half-way: how long the stop takes, and that nothing stayed.
        store::RecordStore::instance().closeAll();
        QFile::remove(memberFile);
        QFile::remove(memberFile + QStringLiteral("-wal"));
        QFile::remove(memberFile + QStringLiteral("-shm"));
        QFile::copy(empty, memberFile);
        QElapsedTimer stop;
        t.restart();
        const memberimport::Outcome c =
            memberimport::run(s.value(), plan, memberimport::OnTrouble::Stop, who, memberFile,
                              source, [&stop](int done, int all) {
                                  if (done < all / 2)
                                      return true;
                                  if (!stop.isValid())
                                      stop.start();
                                  return false;
                              });
        line("cancel half-way: import to stop", t.elapsed());
        line("cancel half-way: stop to rolled back", stop.isValid() ? stop.elapsed() : -1,
             QStringLiteral("%1, members in the file: %2")
                 .arg(c.kind == memberimport::Outcome::Kind::Cancelled
                          ? QStringLiteral("cancelled")
                          : QStringLiteral("NOT cancelled"))
                 .arg(members(memberFile)));
    }

    // Peak memory, each file in a process of its own.
    store::RecordStore::instance().closeAll();
    std::printf("peak memory: read, check, list of rows left out (target %lld MB)\n",
                qlonglong(kPeakTarget));
    // A workbook is read in passes as a CSV is: a shop's list within a third of the cap.
    peakLine("the members' workbook", source, false, kWorkbookPeakTarget);
    const QString shared = dir.filePath(QStringLiteral("members-shared.xlsx"));
    if (writeWorkbook(shared, count, true)) {
        peakLine("the same, texts as shared strings", shared, false, kWorkbookPeakTarget);
        QTemporaryDir home;
        qputenv("MEMBERDESK_HOME", QFile::encodeName(home.path()));
        QFile::copy(empty, memberDatabasePath());
        peakLine("the same, imported", shared, true, kWorkbookPeakTarget);
        qputenv("MEMBERDESK_HOME", QFile::encodeName(dir.path()));
    }
    const QString capped = dir.filePath(QStringLiteral("cap.xlsx"));
    if (capRows > 0 && writeWorkbook(capped, capRows))
        peakLine("a workbook at the row cap", capped);
    const QString wide = dir.filePath(QStringLiteral("wide.xlsx"));
    if (writeWideWorkbook(wide, 1160))
        peakLine("a workbook of 19 million cells", wide);
    const QString large = dir.filePath(QStringLiteral("large.csv"));
    if (csvMegabytes > 0 && writeLargeCsv(large, csvMegabytes)) {
        peakLine("a CSV of 1,000,000 rows x 20 fields", large);
        // The whole import into an empty member file (the child's own MEMBERDESK_HOME).
        QTemporaryDir home;
        qputenv("MEMBERDESK_HOME", QFile::encodeName(home.path()));
        QFile::copy(empty, memberDatabasePath());
        peakLine("the same CSV, imported", large, true);
        qputenv("MEMBERDESK_HOME", QFile::encodeName(dir.path()));
    }
    return 0;
}
