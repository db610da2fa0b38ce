// The member import's figures: a workbook of N members (written by libxlsxwriter, as another
// system's export would be) read, checked and imported into an empty member file, each step
// timed; then the same import cancelled half-way, which must leave the file as it was.
//   importbench [--members N]     (default 100000)
#include "core/runpaths.h"
#include "core/spreadsheet.h"
#include "store/memberbook.h"
#include "store/memberdb.h"
#include "store/memberimport.h"
#include "store/recordstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <cstdio>

using namespace md;

namespace {

bool writeWorkbook(const QString &path, int members)
{
    lxw_workbook_options options = {LXW_TRUE, nullptr, LXW_FALSE};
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
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--members")); at > 0)
        count = args.value(at + 1).toInt();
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
    const memberimport::Outcome o =
        memberimport::run(s.value(), plan, memberimport::OnTrouble::Stop, who, memberFile, source);
    line("import in one transaction", t.restart(), QStringLiteral("%1 imported").arg(o.imported));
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
        memberimport::run(s.value(), plan, memberimport::OnTrouble::Stop, who, memberFile, source,
                          [&stop](int done, int all) {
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
    return 0;
}
