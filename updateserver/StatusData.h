#pragma once

#include "platform/firebird/Firebird.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVector>

#include <optional>

// What the status pages show, read from the storage. Every function reads inside the transaction
// it is given (the pages use one read-only snapshot per request) and never writes.
namespace updateserver::status {

// One run log of a registration.
struct Run
{
    int id = 0;
    int user = 0;
    QDateTime started;
    QDateTime ended; // invalid while the run is in progress
    std::optional<int> firstLine, lastLine;
    QString error; // the overview carries only its first line; the registration page all of it

    bool inProgress() const { return !ended.isValid(); }
    bool failed() const { return !inProgress() && !error.isEmpty(); }
};

// What the overview says about one registration, as a whole.
enum class State { UpToDate, Behind, Failed, Running };

struct Registration
{
    int id = 0;
    int customerCode = 0;
    QString customer;
    QString alias;
    int systemId = 0;
    QString system;
    int line = 0;       // last line executed there
    int scriptLast = 0; // last line of its system's script
    int scriptSize = 0; // lines in that script
    QDateTime stamped;  // when the registration was last brought up to date
    std::optional<Run> lastRun;

    // Script lines after the last one executed.
    int pending() const;
    // A run in progress outranks a failed last run, which outranks lines pending.
    State state() const;
};

struct SystemSummary
{
    int id = 0;
    QString name;
    int lines = 0;
    int lastLine = 0;
    QDateTime lastLineAt; // invalid for an empty script
    int registrations = 0;
    int atEnd = 0; // registrations with nothing pending
};

struct Skip
{
    int line = 0;
    QString justification;
    QString author; // the user's name, or their code when the access-control tables lack them
    QDateTime at;
};

struct PendingLine
{
    int line = 0;
    QDateTime at;
    QString author;
    QString text;
};

struct RegistrationDetail
{
    Registration registration;
    QVector<Run> runs; // newest first, at most kMaxRuns
    int runsTotal = 0;
    QVector<Skip> skips;          // of the registration's customer and system, by line
    QVector<PendingLine> pending; // in order, at most kMaxPending
    static constexpr int kMaxRuns = 200;
    static constexpr int kMaxPending = 500;
};

struct DayRuns
{
    QDate day;
    int succeeded = 0;
    int failed = 0;
};

// Runs that ended, by result.
struct RunTotals
{
    qint64 succeeded = 0;
    qint64 failed = 0;
};

// Every system with its script's size and end, and how many registrations are at that end.
QVector<SystemSummary> loadSystems(fb::Attachment &db, fb::Transaction &tr);
// Every registration with its customer, system, script end and last run (error: first line only).
QVector<Registration> loadRegistrations(fb::Attachment &db, fb::Transaction &tr);
// One registration's history; nullopt when there is no such registration.
std::optional<RegistrationDetail> loadRegistration(fb::Attachment &db, fb::Transaction &tr, int id);
// Runs started on each of the `days` days ending with `today`, by result (runs in progress left
// out); every day present, oldest first.
QVector<DayRuns> loadRunsPerDay(fb::Attachment &db, fb::Transaction &tr, const QDate &today,
                                int days);
RunTotals loadRunTotals(fb::Attachment &db, fb::Transaction &tr);

// Sorted for the overview: most lines pending first, then by customer and alias.
void sortMostBehindFirst(QVector<Registration> &rows);

} // namespace updateserver::status
