#pragma once

// The benchmark's parts: member files, raw baselines, the desk and the administrator tool driven
// in this process, and the programs started as processes of their own.

#include "shop/memberbook.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace md::bench {

// Card number of generated member i (10 digits).
QString cardNumberOf(int i);
// A generated member of a card type (0 count card, 1 stored-value card, 2 VIP card) whose card
// number is its own, picked at random.
int pickMember(int cardType, int members);

// The account file with the default super administrator, in the run directory.
void generateAccounts();
// The ledger check of a generated member file holds: it read, found n members, and names no
// problem but the card numbers that appear twice (printed otherwise).
bool ledgerChecksOut(const memberbook::Verification &v, int n);
// A member file of n realistic members; a few card numbers appear twice.
void generateMembers(const QString &path, int n);

// Raw figures over the same file, straight through SQLCipher, and the figures they are compared
// with that do not come from a database.
struct Baselines
{
    double selectAll = 0;     // SELECT * of every record
    double likeScan = 0;      // LIKE over one column, every record read
    double pointRead = 0;     // rowid point read
    double cardRead = 0;      // indexed read by card number
    double durableWrite = 0;  // one row updated in its own synchronous transaction
    double passwordCheck = 0; // one stored password hash checked
    double emptyWindow = 0;   // an empty top-level widget constructed and painted
    // The two scans again, on their connection, to be measured by turns with a figure.
    std::function<void()> runSelectAll;
    std::function<void()> runLikeScan;
};
Baselines measureBaselines(int n, int reps, const QString &path);
// The record store's own figures (store layer under the handlers).
void benchStore(int n, int reps, const QString &path, const Baselines &baselines);

// The ledger of a shop's three years in the member file at path: its opening rows, as to a file
// from before the ledger, and nine more rows a member that leave the balances as they are.
void giveLedger(const QString &path);
// (seq, hash) of every row of the current file's ledger without a hash (rows written past the
// program), linked as the program would have linked them.
QList<QStringList> missingLinks();
// The opening rows of a file without a ledger; then (unless openingOnly) ten ledger rows a member
// for what follows.
void benchLedger(int n, int reps, const QString &path, const Baselines &baselines,
                 bool openingOnly = false);

// The counter: the picker over 500 services and 50 stylists, a swipe with three lines.
void benchCounter(int n, int reps);
// The books over the ledger benchLedger() filled: last month's reconciliation with the plans of
// its reads, the holdings at a past date against a raw read of the running sums, a shift's
// figures at a desk.
void benchBooks(int n, int reps, const QString &path);

// The appointment book: a day of 20 stylists and 300 bookings painted, a booking written on the
// files and on a server this run starts, a month's report in a book of 100,000 bookings; prints
// its own verdicts.
void benchBookings(int n, int reps);

// What the desk program sets up before its first window.
void prepareDeskApplication();
void benchDesk(int n, int reps, const Baselines &baselines);
// Only the desk's start and login: to the main window painted and to the first possible scan.
void benchDeskStart(int n, int reps, const Baselines &baselines);
// Only the swipe page's three queries (whole run and longest UI-thread block), after a login.
void benchDeskQueries(int n, int reps, const Baselines &baselines);
void benchAdmin(int n, int reps, const Baselines &baselines);
// memberdesk and opsadmin started as processes, and peak memory with both lists filled.
void benchProcesses(int n, int reps, bool withMemory = true);

// The record store on a PostgreSQL server this run starts on 127.0.0.1 and stops: n generated
// members copied onto it, the desk driven against it, a raw libpq read and write of the same
// table, the ledger's check, desk processes swiping alone and two at once, and a shop's files
// pushed into an empty database. Said so and skipped when the server programs are not installed.
// desksOnly: after the set-up, only two desk processes at once, reps turns, and the ledger check.
void benchServer(int n, int reps, bool desksOnly = false);

// Raw figures through libpq on the server's copy of the member file.
struct ServerBaselines
{
    double selectAll = 0;    // SELECT * of every record, every value read out
    double durableWrite = 0; // one row updated in its own (synced) transaction
    std::function<void()> runSelectAll;
};
// The desk on the server (the store chosen, the files on it): list loads by turns with the raw
// read, and swipes from the full list with their median and 95th percentile.
void benchServerDesk(int n, int reps, const ServerBaselines &baselines);

// Child modes of this program (the process figures run them).
int probeEmptyWindow(); // shows an empty window, prints its memory, waits to be ended
int probeMemory();      // the desk with both lists filled, prints its memory
// One desk on the server swiping its own cards (slot 0 or 1 of the generated members) for ms
// after the parent says go; prints how many swipes it made.
int serverDesk(const QString &connection, int slot, int members, int ms);

} // namespace md::bench
