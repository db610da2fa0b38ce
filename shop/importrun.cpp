#include "shop/memberimport.h"

#include "shop/birthdays.h"
#include "shop/ledgerchain.h"
#include "shop/lostanswer.h"
#include "shop/memberdb.h"
#include "shop/memberimportparts.h"
#include "store/recordstore.h"

#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <optional>

// The import itself: the accepted rows enrolled in one transaction, and the list of the rows
// left out written beside the source.
namespace md::memberimport {

using namespace detail;

QString reportPathFor(const QString &sourcePath)
{
    const QFileInfo info(sourcePath);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
           QStringLiteral(".导入报告.csv");
}

namespace {

using sheet::Cell;

// A cell for the list of rows left out, in the form that reads back as the same cell: a number
// whose digits may be lost in exponent form (1.2345678901234568E+17), as a spreadsheet program
// shows it, never as digits that look whole; read again, it is refused again.
QString asRead(const Cell &cell)
{
    // A formula saved without its value has none to write: "not available", which reads back as
    // the error value it is rather than as an empty amount of 0.
    if (cell.kind == Cell::Kind::Uncomputed)
        return QStringLiteral("#N/A");
    if (cell.kind != Cell::Kind::Number || !cell.digitsLost)
        return cell.text;
    bool ok = false;
    const double value = cell.text.toDouble(&ok);
    if (!ok)
        return cell.text;
    // Every digit the cell held, in exponent form.
    QString text = QString::number(value, 'E', QLocale::FloatingPointShortest);
    const qsizetype e = text.indexOf(QLatin1Char('E'));
    QString mantissa = text.left(e);
    QString exponent = text.mid(e + 1);
    if (mantissa.contains(QLatin1Char('.'))) {
        while (mantissa.endsWith(QLatin1Char('0')))
            mantissa.chop(1);
        if (mantissa.endsWith(QLatin1Char('.')))
            mantissa.chop(1);
    }
    // "E+17", as the programs write it, rather than Qt's "E+017" on some platforms.
    const QChar sign = exponent.at(0);
    exponent = exponent.mid(1);
    while (exponent.size() > 2 && exponent.startsWith(QLatin1Char('0')))
        exponent.remove(0, 1);
    return mantissa + QLatin1Char('E') + sign + exponent;
}

} // namespace

Status writeReport(const sheet::Sheet &sheet, const Plan &plan, const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Status::failure(file.errorString());
    // The mark tells spreadsheet programs the file is UTF-8.
    QByteArray out("\xEF\xBB\xBF");
    const int width = int(plan.header.names.size());
    QStringList header = plan.header.names;
    header.append(QStringLiteral("原行号"));
    header.append(QStringLiteral("问题"));
    // Beyond the first rows, a line above the header counts the others: it is passed over as a
    // title when the list is imported again, rather than being a row in trouble of its own.
    if (plan.troubleCount > kReportRows)
        out += sheet::csvRecord(
            {QStringLiteral("另有 %1 行有问题，没有列出：请改好下面各行并导入后，再导入原文件")
                 .arg(plan.troubleCount - kReportRows)});
    out += sheet::csvRecord(header);
    // The rows listed, in order: of a sheet read in passes, read again.
    QList<const PlannedRow *> listed;
    for (const PlannedRow &row : plan.rows) {
        if (row.ok())
            continue;
        if (listed.size() >= kReportRows)
            break;
        listed.append(&row);
    }
    QList<sheet::Row> sources;
    if (sheet.streamed() && !listed.isEmpty()) {
        qsizetype next = 0;
        const Status read = sheet::forEachRow(sheet, [&](qsizetype i, const sheet::Row &r) {
            if (i == listed.at(next)->sheetIndex) {
                sources.append(r);
                ++next;
            }
            return next < listed.size();
        });
        if (!read)
            return read;
        if (sources.size() != listed.size())
            return Status::failure(QStringLiteral("文件在读取时被改动了"));
    }
    for (qsizetype n = 0; n < listed.size(); ++n) {
        const PlannedRow &row = *listed.at(n);
        const sheet::Row &source = sheet.streamed() ? sources.at(n) : sheet.rows.at(row.sheetIndex);
        QStringList cells;
        for (int c = 0; c < std::max(width, int(source.cells.size())); ++c)
            cells.append(asRead(cellAt(source, c)));
        // Cells beyond the header keep their places; the two columns go after the widest.
        while (cells.size() < width)
            cells.append(QString());
        cells.append(QString::number(row.sourceRow));
        cells.append(row.problems.join(QStringLiteral("；")));
        out += sheet::csvRecord(cells);
        if (out.size() > (1 << 20)) {
            if (file.write(out) != out.size())
                return Status::failure(file.errorString());
            out.clear();
        }
    }
    if (file.write(out) != out.size() || !file.commit())
        return Status::failure(file.errorString());
    return Status::success();
}

Outcome run(const sheet::Sheet &sheet, const Plan &plan, OnTrouble onTrouble,
            const memberbook::Actor &who, const QString &memberFilePath, const QString &sourcePath,
            const std::function<bool(int, int)> &progress)
{
    Outcome outcome;
    auto report = [&] {
        if (plan.troubleCount == 0)
            return;
        const QString path = reportPathFor(sourcePath);
        if (Status s = writeReport(sheet, plan, path); s)
            outcome.reportPath = path;
        else
            outcome.reportError = s.error();
    };
    if (!plan.mappingProblems.isEmpty()) {
        outcome.kind = Outcome::Kind::Refused;
        outcome.error = plan.mappingProblems.join(QLatin1Char('\n'));
        return outcome;
    }
    if (!plan.importable(onTrouble)) {
        outcome.kind = Outcome::Kind::Refused;
        outcome.skipped = plan.rowCount;
        outcome.error = plan.acceptedCount() == 0
                            ? QStringLiteral("没有可以导入的会员：每一行都有问题")
                            : QStringLiteral("有 %1 行有问题，按“停止”的选择没有导入任何会员")
                                  .arg(plan.troubleCount);
        report();
        return outcome;
    }

    const memberdb::OpenResult opened = memberdb::open(memberFilePath);
    if (!opened.ok()) {
        outcome.kind = Outcome::Kind::Failed;
        outcome.error = opened.message() +
                        (opened.detail.isEmpty() ? QString() : QLatin1Char('\n') + opened.detail);
        return outcome;
    }
    // The accepted rows go in in batches, all in one transaction: a plan that does not hold
    // every row has its accepted ones checked again from the file, a batch at a time.
    constexpr int kBatch = 4096;
    const int total = plan.acceptedCount();
    const int first = plan.header.index + 1;
    bool cancelled = false;
    std::optional<memberbook::Result> failure; // the batch's refusal or failure
    bool changed = false;                      // the file no longer reads as checked
    QList<memberbook::ImportedMember> members;
    QList<int> sourceRows;
    int done = 0;
    auto flush = [&]() {
        if (members.isEmpty())
            return true;
        const int offset = done;
        const memberbook::Result r = memberbook::importMembers(members, who, [&](int d) {
            const int all = offset + d;
            if (progress && (all % 64 == 0 || all == total) && !progress(all, total)) {
                cancelled = true;
                return false;
            }
            return true;
        });
        if (!r.ok()) {
            failure = r;
            return false;
        }
        done += int(members.size());
        members.clear();
        sourceRows.clear();
        return true;
    };
    // A column of birthdays: read beside the rows (by their index into the sheet), written into
    // their own table in the import's transaction.
    QHash<int, birthdays::Birthday> birthdayOf;
    if (const int column = birthdayColumn(plan.header); column >= 0) {
        const Status read = sheet::forEachRow(sheet, [&](qsizetype i, const sheet::Row &source) {
            if (int(i) < first || column >= source.cells.size())
                return true;
            const sheet::Cell &cell = source.cells.at(column);
            const QDate date = dateFor(cell);
            const std::optional<birthdays::Birthday> b =
                date.isValid()
                    ? std::optional(birthdays::Birthday{date.month(), date.day(), date.year()})
                    : birthdays::parse(cell.text);
            if (b)
                birthdayOf.insert(int(i), *b);
            return true;
        });
        Status ready = read;
        if (ready && !birthdayOf.isEmpty())
            ready = birthdays::ensureTable();
        if (!ready) {
            outcome.kind = Outcome::Kind::Failed;
            outcome.error = QStringLiteral("数据保存失败，没有导入任何会员\n") + ready.error();
            return outcome;
        }
    }
    QList<std::pair<QString, birthdays::Birthday>> cardBirthdays;
    // Every batch's rows are one operation: a lost answer is settled for the import as a whole.
    const ledgerchain::OperationScope operation;
    Status written = store::RecordStore::instance().inTransaction([&]() -> Status {
        // Run again from the start when the server asks to.
        cancelled = false;
        changed = false;
        failure.reset();
        members.clear();
        sourceRows.clear();
        cardBirthdays.clear();
        done = 0;
        auto take = [&](const PlannedRow &row) {
            if (const auto b = birthdayOf.constFind(row.sheetIndex); b != birthdayOf.cend())
                cardBirthdays.append({row.member.member.cardNumber, b.value()});
            members.append(row.member);
            sourceRows.append(row.sourceRow);
            return members.size() < kBatch || flush();
        };
        if (!plan.partial()) {
            for (const PlannedRow &row : plan.rows)
                if (row.ok() && !take(row))
                    break;
        } else {
            const Status read =
                sheet::forEachRow(sheet, [&](qsizetype i, const sheet::Row &source) {
                    const int k = int(i) - first;
                    if (k < 0 || k >= plan.trouble.size() || plan.trouble.testBit(k))
                        return true;
                    PlannedRow row;
                    row.sheetIndex = int(i);
                    row.sourceRow = source.number;
                    // Checked again on its own: the plan found it fit (the member file and the
                    // other rows included).
                    checkRow(source, plan.mapping, plan.header, {}, plan.today, row);
                    if (!row.ok()) {
                        changed = true;
                        return false;
                    }
                    return take(row);
                });
            if (!read)
                return read;
        }
        if (!failure && !cancelled && !changed)
            (void)flush();
        if (cancelled)
            return Status::failure(QStringLiteral("导入已取消"));
        if (failure)
            return Status::failure(failure->error.isEmpty() ? QStringLiteral("refused")
                                                            : failure->error);
        if (changed || done != total)
            return Status::failure(QStringLiteral("文件在检查之后被改动了，请重新检查后再导入"));
        for (const auto &[card, birthday] : std::as_const(cardBirthdays))
            if (Status s = birthdays::store(card, birthday); !s)
                return s;
        return Status::success();
    });
    if (cancelled) {
        outcome.kind = Outcome::Kind::Cancelled;
        return outcome;
    }
    if (written.unsettled()) {
        const memberbook::Settled settled = memberbook::lookUpOperation(
            store::RecordStore::instance().currentPath(), ledgerchain::currentOperation(),
            memberbook::kSettlePatienceMs);
        if (settled == memberbook::Settled::Done) {
            written = Status::success();
        } else if (settled == memberbook::Settled::NotKnown) {
            outcome.kind = Outcome::Kind::Failed;
            outcome.error = QStringLiteral("与数据库服务器的连接在保存时断开，这次导入是否完成尚不"
                                           "知道。\n请勿重复导入：服务器恢复后"
                                           "先查看会员列表，确认这些会员是否已在其中");
            return outcome;
        }
    }
    if (!written && !failure) {
        outcome.kind = Outcome::Kind::Failed;
        outcome.error = QStringLiteral("数据保存失败，没有导入任何会员\n") + written.error();
        return outcome;
    }
    if (failure) {
        const memberbook::Result &r = *failure;
        outcome.kind = Outcome::Kind::Failed;
        const int at = r.recordNumber - 1;
        const QString row = at >= 0 && at < sourceRows.size()
                                ? QStringLiteral("第 %1 行：").arg(sourceRows.at(at))
                                : QString();
        switch (r.outcome) {
        case memberbook::Outcome::CardHeld:
            outcome.error = row + QStringLiteral("卡号 %1 已被会员 %2 使用（会员文件在检查之后"
                                                 "有了改动），没有导入任何会员")
                                      .arg(members.value(at).member.cardNumber, r.holderName);
            break;
        case memberbook::Outcome::BadAmount:
        case memberbook::Outcome::BadCount:
        case memberbook::Outcome::BadPoints:
            outcome.error = row + QStringLiteral("数值无效，没有导入任何会员");
            break;
        default:
            outcome.error = QStringLiteral("数据保存失败，没有导入任何会员\n") + r.error;
            break;
        }
        return outcome;
    }
    outcome.kind = Outcome::Kind::Imported;
    outcome.imported = total;
    outcome.skipped = plan.troubleCount;
    report();
    return outcome;
}

} // namespace md::memberimport
