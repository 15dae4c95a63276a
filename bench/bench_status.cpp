// Measures the status pages on a large storage: N registrations (10,000 by default) over a few
// systems, each with a history of runs (some failed) and some skipped lines. Prints how long
// each page takes to come back over HTTP on loopback, and its size.
//
//   bench_status [--registrations N] [--runs R] [--repeat K]

#include "../tests/updateserver/StatusFixture.h"

#include "support/TestServer.h"
#include "updateserver/StatusPages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>

namespace {

// Fills the storage in one transaction committed at the end: five systems of 400 script lines,
// then per registration a customer, the registration, runsEach logs and, for every seventh, one
// skipped line. The fixed seed 21 gives the same data on every run.
void fill(const support::TestServer &ts, int registrations, int runsEach)
{
    constexpr int kSystems = 5, kLines = 400;
    fb::Attachment db = ts.attachStorage();
    fb::Transaction tr = db.startTransaction();
    QRandomGenerator rng(21);
    const QDate today = QDate::currentDate();
    {
        fb::Statement sys(db, tr,
                          QStringLiteral("INSERT INTO CADSIS (IDSIS, SISNOME) VALUES (?, ?)"));
        fb::Statement line(db, tr,
                           QStringLiteral("INSERT INTO CMDSCRIPT (IDSIS, CMDSEQ, CMDTEXT, CMDDATA, "
                                          "CMDHORA, USUNOME) VALUES (?, ?, ?, ?, ?, 'Ana')"));
        for (int s = 1; s <= kSystems; ++s) {
            sys.execute({s, QStringLiteral("Sistema %1").arg(s)});
            for (int l = 1; l <= kLines; ++l)
                line.execute({s, l,
                              QStringLiteral("UPDATE T SET C = %1 WHERE ID = %2;").arg(l).arg(s),
                              today.addDays(l - kLines), QTime(12, 0)});
        }
    }
    fb::Statement cli(db, tr, QStringLiteral("INSERT INTO CADCLI (CLICOD, CLINOME) VALUES (?, ?)"));
    fb::Statement upd(
        db, tr,
        QStringLiteral("INSERT INTO UPDCLIENT (IDUPD, IDSIS, UPDLINHA, UPDDATA, UPDHORA,"
                       " CLICOD, UPDSTR, UPDAPELIDO, UPDPATH)"
                       " VALUES (?, ?, ?, ?, ?, ?, 'srv:/dados/base.fdb', ?, 'c:/sis')"));
    fb::Statement log(
        db, tr,
        QStringLiteral("INSERT INTO CLIENTLOG (IDLOG, USUCOD, IDUPD, LOGDATAINICIO,"
                       " LOGHORAINICIO, LOGDATAFIM, LOGHORAFIM, LOGPRIMEIRALINHA,"
                       " LOGULTIMALINHA, LOGERRO) VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?)"));
    fb::Statement skip(
        db, tr,
        QStringLiteral("INSERT INTO CMDPULO (IDPULO, CLICOD, IDSIS, CMDSEQ, USUCOD,"
                       " PULJUSTIFICATIVA, PULDATA, PULHORA) VALUES (?, ?, ?, ?, 1, ?, ?, ?)"));
    int idlog = 0, idpulo = 0;
    for (int r = 1; r <= registrations; ++r) {
        // Registrations go round systems 1 to 5 in turn.
        const int system = 1 + r % kSystems;
        // bounded(401) gives 0 to 400, so a registration can be anywhere from no line done to the
        // script's end.
        const int line = static_cast<int>(rng.bounded(kLines + 1));
        cli.execute({r, QStringLiteral("Cliente %1 Comércio Ltda").arg(r)});
        upd.execute({r, system, line, today, QTime(8, 0), r, QStringLiteral("Base %1").arg(r)});
        for (int k = 0; k < runsEach; ++k) {
            // Runs fall within the last 60 days; about one in ten failed.
            const QDate day = today.addDays(-static_cast<int>(rng.bounded(60)));
            const bool failed = rng.bounded(10) == 0;
            // Only a registration's last run can be open, about one in fifty; an open run has no
            // end date, end time, line range or error.
            const bool open = k == runsEach - 1 && rng.bounded(50) == 0;
            const QVariant none;
            // A failed run's error names the line after the last one it reached.
            log.execute({++idlog, r, day, QTime(9, 0), open ? none : QVariant(day),
                         open ? none : QVariant(QTime(9, 5)), open ? none : QVariant(1),
                         open ? none : QVariant(line),
                         open || !failed ? none
                                         : QVariant(QStringLiteral("Falha na linha %1:\r\n"
                                                                   "violation of PRIMARY KEY")
                                                        .arg(line + 1))});
        }
        // max(line, 1) keeps the skipped sequence at 1 or above when the registration has no line
        // done.
        if (r % 7 == 0)
            skip.execute({++idpulo, r, system, std::max(line, 1), QStringLiteral("Já aplicada"),
                          today, QTime(10, 0)});
    }
    tr.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    int registrations = 10'000, runs = 20, repeat = 5;
    const QStringList args = app.arguments();
    // Values are read in pairs; unknown names are skipped without error.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--registrations"))
            registrations = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--repeat"))
            repeat = args[i + 1].toInt();
    }
    support::TestServer ts;
    QElapsedTimer t;
    t.start();
    fill(ts, registrations, runs);
    out << "Storage: " << registrations << " registrations, " << registrations * runs
        << " runs, filled in " << t.elapsed() << " ms\n";
    out.flush();
    {
        // The overview's two halves apart: reading the storage, and writing the page.
        fb::Attachment db = ts.attachStorage();
        // Each repetition reads in its own read-only snapshot; reading covers the registrations
        // and 30 days of runs per day, writing covers the sort and the page.
        QList<qint64> reading, writing;
        for (int i = 0; i < repeat; ++i) {
            fb::Transaction tr = db.startReadOnlySnapshot();
            t.restart();
            QVector<updateserver::status::Registration> rows =
                updateserver::status::loadRegistrations(db, tr);
            const auto days =
                updateserver::status::loadRunsPerDay(db, tr, QDate::currentDate(), 30);
            reading << t.restart();
            updateserver::status::sortMostBehindFirst(rows);
            const QByteArray page =
                updateserver::status::overviewPage(rows, {}, days, QDateTime::currentDateTime());
            writing << t.elapsed();
            tr.commit();
        }
        std::sort(reading.begin(), reading.end());
        std::sort(writing.begin(), writing.end());
        // Median of the sorted times: with the default 5 repetitions, the third.
        out << "Overview: reading the storage median " << reading[reading.size() / 2]
            << " ms, sorting and writing the page median " << writing[writing.size() / 2]
            << " ms\n";
        out.flush();
    }
    // From here pages are fetched over HTTP from a status server started on this storage.
    auto http = statusfixture::startStatus(ts);

    // The last path asks for the middle registration, e.g. 5000 of 10,000, which exists since IDs
    // run from 1 to N.
    const QStringList paths = {
        QStringLiteral("/"),           QStringLiteral("/?filtro=falha"),
        QStringLiteral("/api/status"), QStringLiteral("/metrics"),
        QStringLiteral("/sistemas"),   QStringLiteral("/registro/%1").arg(registrations / 2)};
    for (const QString &path : paths) {
        QList<qint64> times;
        qsizetype size = 0;
        for (int i = 0; i < repeat; ++i) {
            t.restart();
            // Each fetch is timed alone; the size kept is the last reply's.
            const statusfixture::Reply r = statusfixture::get(http->port(), path);
            times << t.elapsed();
            size = r.body.size();
            // Any status other than 200 stops the bench with exit status 1.
            if (r.status != 200) {
                out << path << ": HTTP " << r.status << '\n';
                return 1;
            }
        }
        std::sort(times.begin(), times.end());
        // Path padded to 20 columns; size in whole KiB.
        out << qSetFieldWidth(20) << Qt::left << path << qSetFieldWidth(0) << "median "
            << times[times.size() / 2] << " ms, worst " << times.back() << " ms, " << size / 1024
            << " KiB\n";
        out.flush();
    }
    return 0;
}
