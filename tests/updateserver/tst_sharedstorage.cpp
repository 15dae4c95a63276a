#include "platform/wire/Client.h"
#include "support/TestDatabases.h"
#include "support/TestServer.h"
#include "updateserver/Schema.h"

#include <QMutex>
#include <QSet>
#include <QTest>
#include <QThread>

#include <latch>
#include <memory>

// Two korvane-update-server processes serving one storage on the loopback Firebird server, as on
// two machines: clients of both record lines at the same time, and the one-run-per-registration
// rule holds across them, also when the process holding a run is killed and when several
// connections take over a dead run at once.

namespace {

constexpr int kSystem = 1;
constexpr int kCustomer = 1;
constexpr int kUser = 42;
constexpr int kLines = 25;

const QString kHeld = QStringLiteral("A atualização desta base já está em andamento em outra "
                                     "estação desde ");
const QString kJustTaken =
    QStringLiteral("A atualização desta base acabou de ser iniciada em outra estação");

std::unique_ptr<wire::Client> clientOn(quint16 port)
{
    auto client = std::make_unique<wire::Client>();
    client->connectToServer(QStringLiteral("127.0.0.1"), port);
    support::TestServer::logIn(*client);
    return client;
}

QCborValue call(wire::Client &client, const char *method, const QCborArray &params)
{
    return client.request(wire::CallRequest{QString::fromLatin1(method), params});
}

void iniciar(wire::Client &client, int idupd)
{
    call(client, "TClientLog.Iniciar", {kUser, idupd});
}

// Runs `body` on `count` threads at once and returns what each raised ("" for none).
QStringList onThreads(int count, const std::function<void(int, std::latch &)> &body)
{
    QStringList outcome(count);
    QMutex mutex;
    std::latch start(count);
    QVector<QThread *> threads;
    for (int t = 0; t < count; ++t) {
        threads << QThread::create([&, t] {
            try {
                body(t, start);
            } catch (const std::exception &e) {
                QMutexLocker lock(&mutex);
                outcome[t] = kv::messageOf(e);
            }
        });
        threads.back()->start();
    }
    for (QThread *t : threads) {
        t->wait();
        delete t;
    }
    return outcome;
}

} // namespace

class TstSharedStorage : public QObject
{
    Q_OBJECT

    QString m_database;
    std::unique_ptr<support::TestServer> m_seed;
    std::unique_ptr<support::ServerProcess> m_a;
    std::unique_ptr<support::ServerProcess> m_b;

    int newRegistration()
    {
        static int next = 1000;
        const int idupd = ++next;
        m_seed->executeOnStorage(
            QStringLiteral("INSERT INTO UPDCLIENT (IDUPD, IDSIS, UPDLINHA, UPDDATA, UPDHORA, "
                           "CLICOD, UPDSTR, UPDAPELIDO, UPDPATH) VALUES (?, ?, 0, CURRENT_DATE, "
                           "CURRENT_TIME, ?, ?, ?, '')"),
            {idupd, kSystem, kCustomer, QStringLiteral("/tmp/nenhuma-%1.fdb").arg(idupd),
             QStringLiteral("Base %1").arg(idupd)});
        return idupd;
    }

    qint64 scalar(const QString &sql, const QVariantList &params = {})
    {
        return m_seed->queryStorage(sql, params).value(0).value(0).toLongLong();
    }

    // The run of `idupd` is held by an attachment the Firebird server no longer has.
    bool holderGone(int idupd)
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM UPDRUN R WHERE R.IDUPD = ? AND NOT "
                                     "EXISTS (SELECT 1 FROM MON$ATTACHMENTS A WHERE "
                                     "A.MON$ATTACHMENT_ID = R.ATTACHMENT)"),
                      {idupd}) == 1;
    }

    // The process killed and started again on its port.
    void restartKilled(support::ServerProcess &p)
    {
        p.kill();
        p.start();
    }

private slots:
    void initTestCase()
    {
        KV_REQUIRE_FIREBIRD_SERVER();
        m_database = support::createServerDatabase(QStringLiteral("shared"));
        m_seed = std::make_unique<support::TestServer>(
            updateserver::ServerConfig::kDefaultMinClientVersion, true, m_database);
        m_seed->createAccessTables();
        m_seed->addSystem(kSystem, QStringLiteral("Quil"));
        m_seed->addCustomer(kCustomer, QStringLiteral("Cliente"));
        QStringList lines;
        for (int i = 1; i <= kLines; ++i)
            lines << QStringLiteral("INSERT INTO T VALUES (%1)").arg(i);
        m_seed->appendScript(kSystem, lines);
        // From here on only the two processes serve the storage.
        m_seed->stop();
        m_a = std::make_unique<support::ServerProcess>(m_seed->configPath());
        m_b = std::make_unique<support::ServerProcess>(m_seed->configPath());
        m_a->start();
        m_b->start();
    }

    void cleanupTestCase()
    {
        m_a.reset();
        m_b.reset();
        m_seed.reset();
        if (!m_database.isEmpty())
            fb::Attachment::attach(fb::ConnectionSettings::fixed(m_database)).dropDatabase();
    }

    // Server processes starting together on a new storage each make sure it is complete: the
    // ones that lose a race to create a table, index or grant find the work done, and every
    // start succeeds.
    void startsRacingOnANewStorage()
    {
        const QString database = support::createServerDatabase(QStringLiteral("race"));
        updateserver::ServerConfig config = m_seed->config();
        config.database = database;
        constexpr int kStarts = 3;
        const QStringList failures = onThreads(kStarts, [&](int, std::latch &start) {
            start.arrive_and_wait();
            updateserver::openStorage(config).detach();
        });
        fb::ConnectionSettings cs = fb::ConnectionSettings::fixed(database);
        fb::Attachment db = fb::Attachment::attach(cs);
        int tables = 0;
        {
            fb::Transaction tr = db.startTransaction(true);
            tables = fb::selectAll(db, tr,
                                   QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE "
                                                  "RDB$RELATION_NAME IN ('CMDSCRIPT', 'UPDRUN', "
                                                  "'SESSAOCLIENTE') "))
                         .value(0)
                         .value(0)
                         .toInt();
        }
        db.dropDatabase();
        for (const QString &f : failures)
            QVERIFY2(f.isEmpty(), qPrintable(f));
        QCOMPARE(tables, 3);
    }

    // A process starting on a storage that lacks an index adds it while the other processes
    // serve, their statements on the same tables prepared.
    void indexAddedWhileOthersServe()
    {
        const int idupd = newRegistration();
        const auto client = clientOn(m_a->port());
        iniciar(*client, idupd);
        call(*client, "TDSCMDScript.ExecutouLinha", {idupd, 1});
        m_seed->executeOnStorage(QStringLiteral("DROP INDEX IX_UPDCLIENT_CLICOD"));
        support::ServerProcess third(m_seed->configPath());
        third.start();
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = "
                                       "'IX_UPDCLIENT_CLICOD'")),
                 1);
        call(*client, "TDSCMDScript.ExecutouLinha", {idupd, 2});
        call(*client, "TClientLog.Finaliza", {1, 2, QString()});
        QCOMPARE(third.stop().exitCode, 0);
    }

    // Six runs at once, three through each process, each recording every line of its
    // registration; a client of the other process trying to start the same registration
    // meanwhile is refused. Every line is recorded once, every run logged once, no run is left
    // held.
    void runsThroughBothProcessesAtOnce()
    {
        constexpr int kRuns = 6;
        QVector<int> registrations;
        for (int i = 0; i < kRuns; ++i)
            registrations << newRegistration();
        const qint64 logsBefore = scalar(QStringLiteral("SELECT COUNT(*) FROM CLIENTLOG"));

        QStringList intruders(kRuns);
        const QStringList failures = onThreads(kRuns, [&](int t, std::latch &start) {
            const bool onA = t % 2 == 0;
            const auto owner = clientOn(onA ? m_a->port() : m_b->port());
            const auto intruder = clientOn(onA ? m_b->port() : m_a->port());
            start.arrive_and_wait();
            const int idupd = registrations[t];
            iniciar(*owner, idupd);
            for (int line = 1; line <= kLines; ++line) {
                call(*owner, "TDSCMDScript.ExecutouLinha", {idupd, line});
                if (line == kLines / 2) {
                    try {
                        iniciar(*intruder, idupd);
                        intruders[t] = QStringLiteral("(aceito)");
                    } catch (const wire::ServerError &e) {
                        intruders[t] = e.message();
                    }
                }
            }
            call(*owner, "TClientLog.Finaliza", {1, kLines, QString()});
        });
        for (int t = 0; t < kRuns; ++t) {
            QVERIFY2(failures[t].isEmpty(), qPrintable(failures[t]));
            QVERIFY2(intruders[t].startsWith(kHeld), qPrintable(intruders[t]));
            QCOMPARE(scalar(QStringLiteral("SELECT UPDLINHA FROM UPDCLIENT WHERE IDUPD = ?"),
                            {registrations[t]}),
                     kLines);
            const auto logs = m_seed->queryStorage(
                QStringLiteral("SELECT LOGULTIMALINHA, LOGERRO, LOGDATAFIM FROM CLIENTLOG "
                               "WHERE IDUPD = ?"),
                {registrations[t]});
            QCOMPARE(logs.size(), 1);
            QCOMPARE(logs[0][0].toInt(), kLines);
            QCOMPARE(logs[0][1].toString(), QString());
            QVERIFY(!logs[0][2].isNull());
        }
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM CLIENTLOG")), logsBefore + kRuns);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM UPDRUN")), 0);
    }

    // The process whose client holds a run is killed: until then the other process refuses the
    // registration; afterwards it takes the run over and closes the dead one's log as
    // interrupted.
    void runLockFollowsTheHoldingProcess()
    {
        const int idupd = newRegistration();
        const auto holder = clientOn(m_a->port());
        const auto other = clientOn(m_b->port());
        iniciar(*holder, idupd);
        call(*holder, "TDSCMDScript.ExecutouLinha", {idupd, 1});
        try {
            iniciar(*other, idupd);
            QFAIL("the other process started a run that is held");
        } catch (const wire::ServerError &e) {
            QVERIFY2(e.message().startsWith(kHeld), qPrintable(e.message()));
        }

        restartKilled(*m_a);
        QTRY_VERIFY_WITH_TIMEOUT(holderGone(idupd), 30'000);
        iniciar(*other, idupd);
        const auto logs = m_seed->queryStorage(
            QStringLiteral("SELECT LOGERRO, LOGULTIMALINHA FROM CLIENTLOG WHERE IDUPD = ? "
                           "ORDER BY IDLOG"),
            {idupd});
        QCOMPARE(logs.size(), 2);
        QVERIFY2(logs[0][0].toString().startsWith(QStringLiteral("Atualização interrompida")),
                 qPrintable(logs[0][0].toString()));
        QCOMPARE(logs[0][1].toInt(), 1);
        QVERIFY(logs[1][0].isNull());
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM UPDRUN WHERE IDUPD = ?"), {idupd}),
                 1);
        call(*other, "TClientLog.Finaliza", {1, 1, QString()});
    }

    // A run whose process died is taken over by eight connections of both processes at the
    // same moment: exactly one gets it, the others are told in Portuguese that it is taken, and
    // the dead run's log is closed once.
    void deadRunTakenOverByManyAtOnce()
    {
        const int idupd = newRegistration();
        {
            const auto holder = clientOn(m_b->port());
            iniciar(*holder, idupd);
            restartKilled(*m_b);
        }
        QTRY_VERIFY_WITH_TIMEOUT(holderGone(idupd), 30'000);

        constexpr int kContenders = 8;
        std::vector<std::unique_ptr<wire::Client>> winners(kContenders);
        const QStringList outcome = onThreads(kContenders, [&](int t, std::latch &start) {
            auto client = clientOn(t % 2 == 0 ? m_a->port() : m_b->port());
            start.arrive_and_wait();
            iniciar(*client, idupd);
            // Kept connected, so the run it won stays held while the outcome is checked.
            winners[t] = std::move(client);
        });
        int won = 0;
        for (const QString &message : outcome) {
            if (message.isEmpty())
                ++won;
            else
                QVERIFY2(message.startsWith(kHeld) || message == kJustTaken, qPrintable(message));
        }
        QCOMPARE(won, 1);
        const auto logs = m_seed->queryStorage(
            QStringLiteral("SELECT LOGERRO FROM CLIENTLOG WHERE IDUPD = ? ORDER BY IDLOG"),
            {idupd});
        QCOMPARE(logs.size(), 2);
        QVERIFY(logs[0][0].toString().startsWith(QStringLiteral("Atualização interrompida")));
        QVERIFY(logs[1][0].isNull());
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM UPDRUN WHERE IDUPD = ?"), {idupd}),
                 1);
    }
};

QTEST_GUILESS_MAIN(TstSharedStorage)
#include "tst_sharedstorage.moc"
