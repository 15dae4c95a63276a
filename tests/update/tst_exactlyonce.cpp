#include "UpdateClient.h"

#include "platform/wire/Client.h"
#include "support/ScriptedUi.h"
#include "support/TestDatabases.h"
#include "support/TestServer.h"
#include "update/ScriptLine.h"
#include "update/uFrmAguarde.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <csignal>

// Every script line runs exactly once, whatever fails and whenever: the Update Server process or
// the client process killed at each step of a line, a second workstation starting the same
// registration. The storage lives on the loopback Firebird server so that an Update Server
// process, this test and the server in this process share it; the targets are embedded files
// and databases on the Firebird server. Each line inserts one row into a table without a key, so
// a line executed twice shows as a duplicate and a lost one as a gap.

namespace {

constexpr int kCustomer = 7;
constexpr int kUser = 42;
using RunPoint = TDMCmdScript::RunPoint;

// The environment variable that makes this program the child client of clientKilled.
const char kChildVariable[] = "KV_EXACTLYONCE_CHILD";

QString runUpdate(TDMCmdScript &dm, int idupd, int idsis, int fromLine, const QString &target)
{
    support::ScriptedUi ui;
    try {
        WindowRunObserver janela;
        dm.Atualizar(idupd, idsis, fromLine, target, janela);
    } catch (const std::exception &e) {
        return kv::messageOf(e);
    }
    return QString();
}

// The rows of T on `target`, in order: "1,2,3"; the Firebird error when they cannot be read.
QString rowsOf(const QString &target, const QString &query = QStringLiteral("SELECT N FROM T ORDER BY N"))
{
    try {
        fb::Attachment db = fb::Attachment::attach(fb::ConnectionSettings::fixed(target));
        fb::Transaction tr = db.startTransaction(true);
        QStringList out;
        for (const QVariantList &row : fb::selectAll(db, tr, query))
            out << row.value(0).toString();
        tr.commit();
        return out.join(QLatin1Char(','));
    } catch (const fb::Error &e) {
        return e.message();
    }
}

// Shuts the database `connection` on the Firebird server down at once (every attachment cut),
// or brings it back online, with the server's own tool.
void setShutdown(const QString &connection, bool down)
{
    QProcess gfix;
    QStringList args{QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-password"),
                     QStringLiteral("plumtrees")};
    if (down)
        args << QStringLiteral("-shut") << QStringLiteral("full") << QStringLiteral("-force")
             << QStringLiteral("0");
    else
        args << QStringLiteral("-online") << QStringLiteral("normal");
    gfix.start(QStringLiteral("gfix"), args << connection);
    if (!gfix.waitForFinished(60'000) || gfix.exitCode() != 0)
        throw kv::Error(QStringLiteral("gfix falhou: ") + QString::fromLocal8Bit(gfix.readAll()) +
                        gfix.errorString());
}

int limboCount(const QString &target)
{
    fb::Attachment db = fb::Attachment::attach(fb::ConnectionSettings::fixed(target));
    return int(db.limboTransactions().size());
}

// The child client: one run of a registration that dies, killed for real, at the point its
// arguments name ("port idupd idsis target point cmdseq").
int childRun()
{
    const QStringList a = qEnvironmentVariable(kChildVariable).split(QLatin1Char(' '));
    updatetest::Client client(quint16(a[0].toUInt()), kCustomer, kUser);
    const auto point = RunPoint(a[4].toInt());
    const int seq = a[5].toInt();
    client.dm->onRunPoint = [point, seq](RunPoint p, int s) {
        if (p == point && s == seq)
            ::raise(SIGKILL);
    };
    runUpdate(*client.dm, a[1].toInt(), a[2].toInt(), 0, a[3]);
    return 3; // the run got past the point where it should have died
}

} // namespace

// The progress window, noting its label as each line ends: what it says once a wait is over.
class LabelAfterEachLine : public WindowRunObserver
{
public:
    QStringList afterLine;
    void lineFinished(int position, int total) override
    {
        WindowRunObserver::lineFinished(position, total);
        afterLine << frmAguarde->Label1()->text();
    }
};

class TstExactlyOnce : public QObject
{
    Q_OBJECT

    std::unique_ptr<support::TestServer> m_srv;
    QString m_storage;
    QStringList m_serverDatabases;
    int m_nextSystem = 1;

    QString newTarget(bool onServer, const QStringList &setup = {})
    {
        QString connection;
        if (onServer) {
            connection = support::serverDatabaseString(QStringLiteral("alvo"));
            fb::Attachment::create(fb::ConnectionSettings::fixed(connection)).detach();
            m_serverDatabases << connection;
        } else {
            connection = support::createEmbeddedDatabase(QStringLiteral("alvo"));
        }
        fb::Attachment db = fb::Attachment::attach(fb::ConnectionSettings::fixed(connection));
        db.executeInOwnTransaction(QStringLiteral("CREATE TABLE T (N INTEGER)"));
        for (const QString &statement : setup)
            db.executeInOwnTransaction(statement);
        return connection;
    }

    struct Scenario
    {
        int idsis = 0;
        int idupd = 0;
        QVector<int> numbers;
        QString target;
    };

    // A system whose three lines insert 1, 2 and 3 (unless told other lines), registered for a
    // new target made with `setup`.
    Scenario scenario(bool onServer, QStringList lines = {}, const QStringList &setup = {})
    {
        if (lines.isEmpty())
            lines = {QStringLiteral("INSERT INTO T VALUES (1)"),
                     QStringLiteral("INSERT INTO T VALUES (2)"),
                     QStringLiteral("INSERT INTO T VALUES (3)")};
        Scenario s;
        s.idsis = m_nextSystem++;
        s.target = newTarget(onServer, setup);
        m_srv->addSystem(s.idsis, QStringLiteral("Sistema %1").arg(s.idsis));
        s.numbers = m_srv->appendScript(s.idsis, lines);
        s.idupd = m_srv->addRegistration(kCustomer, s.idsis, QStringLiteral("Loja"), s.target,
                                         QStringLiteral("/opt/loja"));
        return s;
    }

    int recordedLine(int idupd)
    {
        return m_srv
            ->queryStorage(QStringLiteral("SELECT UPDLINHA FROM UPDCLIENT WHERE IDUPD = ?"),
                           {idupd})
            .value(0)
            .value(0)
            .toInt();
    }

    struct Log
    {
        int first = -1;
        int last = -1;
        QString error;
        bool ended = false;
    };
    // The registration's run logs, oldest first.
    QList<Log> logs(int idupd)
    {
        QList<Log> out;
        for (const QVariantList &r : m_srv->queryStorage(
                 QStringLiteral("SELECT LOGPRIMEIRALINHA, LOGULTIMALINHA, LOGERRO, LOGDATAFIM "
                                "FROM CLIENTLOG WHERE IDUPD = ? ORDER BY IDLOG"),
                 {idupd}))
            out << Log{r[0].isNull() ? -1 : r[0].toInt(), r[1].isNull() ? -1 : r[1].toInt(),
                       r[2].toString(), !r[3].isNull()};
        return out;
    }

    // The next run, from the line the server has recorded, completes: every line once.
    void nextRunCompletes(updatetest::Client &client, const Scenario &s)
    {
        const QString error =
            runUpdate(*client.dm, s.idupd, s.idsis, recordedLine(s.idupd), s.target);
        QCOMPARE(error, QString());
        QCOMPARE(rowsOf(s.target), QStringLiteral("1,2,3"));
        QCOMPARE(recordedLine(s.idupd), s.numbers[2]);
        QCOMPARE(limboCount(s.target), 0);
        const QList<Log> all = logs(s.idupd);
        QVERIFY(!all.isEmpty());
        QCOMPARE(all.last().error, QString());
        QVERIFY(all.last().ended);
    }

    // A whole run under the progress window, noticing waits after 300 ms: the window reads
    // "Aguarde" again as each line ends, and the run ends with the success box.
    void runUnderWindow(updatetest::Client &client, const Scenario &s)
    {
        support::ScriptedUi ui;
        LabelAfterEachLine janela;
        janela.setWaitNoticeAfter(300);
        client.dm->Atualizar(s.idupd, s.idsis, 0, s.target, janela);
        QCOMPARE(janela.afterLine, QStringList(3, QStringLiteral("Aguarde")));
        QCOMPARE(ui.texts(), QStringList{QStringLiteral("Atualização concluida com sucesso!")});
    }

    const QString kInterrupted = QStringLiteral(
        "Atualização interrompida: a conexão com a estação terminou antes do fim da atualização");

private slots:
    void initTestCase()
    {
        KV_REQUIRE_FIREBIRD_SERVER();
        m_storage = support::serverDatabaseString(QStringLiteral("storage"));
        m_serverDatabases << m_storage;
        m_srv = std::make_unique<support::TestServer>(
            updateserver::ServerConfig::kDefaultMinClientVersion, true, m_storage);
        m_srv->createAccessTables();
        m_srv->addCustomer(kCustomer, QStringLiteral("Cliente Sete"));
    }

    void cleanupTestCase()
    {
        m_srv.reset();
        support::dropDatabases(m_serverDatabases);
    }

    // The Update Server process killed while line 2 is in flight. The line either ends up
    // recorded and committed, or neither; the user is told which line was executed but not
    // recorded; the next run settles what was left prepared and goes on.
    void serverKilled_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<int>("point");
        QTest::addColumn<int>("unrecorded"); // the line the failed run reports
        QTest::addColumn<int>("recorded");   // index of the last recorded line after the kill
        // The server records the line and dies before its answer leaves.
        QTest::addColumn<bool>("answerLost");
        for (const bool onServer : {false, true}) {
            const char *where = onServer ? ", target on the Firebird server" : "";
            QTest::addRow("before prepare%s", where)
                << onServer << int(RunPoint::BeforePrepare) << 1 << 0 << false;
            QTest::addRow("between prepare and record%s", where)
                << onServer << int(RunPoint::AfterPrepare) << 1 << 0 << false;
            QTest::addRow("recorded, answer lost%s", where)
                << onServer << int(RunPoint::AfterPrepare) << 1 << 1 << true;
            QTest::addRow("between record and commit%s", where)
                << onServer << int(RunPoint::AfterRecord) << 2 << 1 << false;
        }
    }
    void serverKilled()
    {
        QFETCH(bool, onServer);
        QFETCH(int, point);
        QFETCH(int, unrecorded);
        QFETCH(int, recorded);
        QFETCH(bool, answerLost);
        const Scenario s = scenario(onServer);
        support::ServerProcess proc(m_srv->configPath());
        proc.start();
        updatetest::Client client(proc.port(), kCustomer, kUser);
        client.dm->onRunPoint = [&](RunPoint p, int seq) {
            if (int(p) != point || seq != s.numbers[1])
                return;
            if (answerLost)
                m_srv->executeOnStorage(
                    QStringLiteral("UPDATE UPDCLIENT SET UPDLINHA = ? WHERE IDUPD = ?"),
                    {seq, s.idupd});
            proc.kill();
        };

        const QString error = runUpdate(*client.dm, s.idupd, s.idsis, 0, s.target);
        client.dm->onRunPoint = nullptr;
        QVERIFY2(error.startsWith(QStringLiteral("A linha %1 foi executada no banco de dados, mas "
                                                 "não pôde ser registrada no servidor: ")
                                      .arg(s.numbers[unrecorded])),
                 qPrintable(error));
        QCOMPARE(recordedLine(s.idupd), s.numbers[recorded]);
        // The killed server left the run log open.
        QCOMPARE(logs(s.idupd).size(), 1);
        QVERIFY(!logs(s.idupd)[0].ended);

        // The same client, with nothing done by hand, once the server is back.
        proc.start();
        nextRunCompletes(client, s);
        // The new run closed the one the dead server had left open as interrupted.
        const QList<Log> all = logs(s.idupd);
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].error, kInterrupted);
        QVERIFY(all[0].ended);
        QCOMPARE(all[0].last, s.numbers[recorded]);
    }

    // The client process killed while line 2 is in flight: the server closes its log as
    // interrupted and releases the registration; the next run settles the prepared transaction
    // from the server's record.
    void clientKilled_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<int>("point");
        QTest::addColumn<int>("recorded"); // index of the last recorded line after the kill
        QTest::addColumn<int>("limbo");    // prepared transactions left on the target
        for (const bool onServer : {false, true}) {
            const char *where = onServer ? ", target on the Firebird server" : "";
            QTest::addRow("before prepare%s", where)
                << onServer << int(RunPoint::BeforePrepare) << 0 << 0;
            QTest::addRow("between prepare and record%s", where)
                << onServer << int(RunPoint::AfterPrepare) << 0 << 1;
            QTest::addRow("between record and commit%s", where)
                << onServer << int(RunPoint::AfterRecord) << 1 << 1;
            QTest::addRow("after commit%s", where)
                << onServer << int(RunPoint::AfterCommit) << 1 << 0;
        }
    }
    void clientKilled()
    {
        QFETCH(bool, onServer);
        QFETCH(int, point);
        QFETCH(int, recorded);
        QFETCH(int, limbo);
        const Scenario s = scenario(onServer);

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildVariable),
                   QStringLiteral("%1 %2 %3 %4 %5 %6")
                       .arg(m_srv->port())
                       .arg(s.idupd)
                       .arg(s.idsis)
                       .arg(s.target)
                       .arg(point)
                       .arg(s.numbers[1]));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(120'000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QCOMPARE(recordedLine(s.idupd), s.numbers[recorded]);
        QCOMPARE(limboCount(s.target), limbo);
        // The server noticed the connection end: the log is closed as interrupted.
        QTRY_VERIFY_WITH_TIMEOUT(!logs(s.idupd).isEmpty() && logs(s.idupd)[0].ended, 30'000);
        QCOMPARE(logs(s.idupd)[0].error, kInterrupted);
        QCOMPARE(logs(s.idupd)[0].last, s.numbers[recorded]);

        updatetest::Client client(m_srv->port(), kCustomer, kUser);
        nextRunCompletes(client, s);
    }

    // A line that waits on a record another attachment holds locked: the window is kept alive
    // (a timer of this thread fires during the wait and is what releases the lock), says what
    // the run waits for, and goes back to "Aguarde" once the lock is gone; every line ran once.
    void lockWaitKeepsWindowAlive_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::newRow("embedded target") << false;
        QTest::newRow("target on the Firebird server") << true;
    }
    void lockWaitKeepsWindowAlive()
    {
        QFETCH(bool, onServer);
        const Scenario s = scenario(
            onServer,
            {QStringLiteral("INSERT INTO T VALUES (1)"),
             QStringLiteral("UPDATE R SET V = V + 1;\r\nINSERT INTO T VALUES (2);"),
             QStringLiteral("INSERT INTO T VALUES (3)")},
            {QStringLiteral("CREATE TABLE R (V INTEGER)"), QStringLiteral("INSERT INTO R VALUES (0)")});
        fb::Attachment other = fb::Attachment::attach(fb::ConnectionSettings::fixed(s.target));
        fb::Transaction holder = other.startTransaction();
        other.execute(holder, QStringLiteral("UPDATE R SET V = 100"));

        // The label after each line, as the window shows it.
        const QString waitText = WindowRunObserver::waitText(IRunObserver::Wait::Database);
        QStringList seen;
        QTimer timer;
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [&] {
            if (!frmAguarde)
                return;
            const QString text = frmAguarde->Label1()->text();
            if (seen.isEmpty() || seen.last() != text)
                seen << text;
            if (text == waitText && holder.isActive())
                holder.rollback();
        });
        timer.start();
        updatetest::Client client(m_srv->port(), kCustomer, kUser);
        runUnderWindow(client, s);
        if (QTest::currentTestFailed())
            return;
        timer.stop();
        QVERIFY2(seen.contains(waitText), qPrintable(seen.join(QLatin1Char('|'))));
        QVERIFY(!holder.isActive());
        other.detach();
        QCOMPARE(rowsOf(s.target), QStringLiteral("1,2,3"));
        QCOMPARE(rowsOf(s.target, QStringLiteral("SELECT V FROM R")), QStringLiteral("1"));
        QCOMPARE(recordedLine(s.idupd), s.numbers[2]);
    }

    // The server's request waiting on a lock in its storage (the registration's row, held by
    // another transaction): the server still answers the liveness check, so the request is not
    // cut short; the window says it waits for the server, and its events keep being processed
    // (a timer of this thread releases the lock); the run completes.
    void serverLockWaitNotCutShort()
    {
        const Scenario s = scenario(false);
        fb::Attachment storage = fb::Attachment::attach(fb::ConnectionSettings::fixed(m_storage));
        fb::Transaction holder = storage.startTransaction();
        storage.execute(holder,
                        QStringLiteral("UPDATE UPDCLIENT SET UPDLINHA = UPDLINHA WHERE IDUPD = %1")
                            .arg(s.idupd));
        updatetest::Client client(m_srv->port(), kCustomer, kUser);
        wire::Client &wireClient = client.conexao->SQLCUpdate.client();
        wireClient.setLivenessCheck(200, 2000);

        const QString waitText = WindowRunObserver::waitText(IRunObserver::Wait::Server);
        QStringList seen;
        QTimer timer;
        timer.setInterval(20);
        // Several liveness checks go by before the lock is released.
        QElapsedTimer shown;
        connect(&timer, &QTimer::timeout, this, [&] {
            if (!frmAguarde)
                return;
            const QString text = frmAguarde->Label1()->text();
            if (seen.isEmpty() || seen.last() != text)
                seen << text;
            if (text != waitText || !holder.isActive())
                return;
            if (!shown.isValid())
                shown.start();
            else if (shown.hasExpired(1000))
                holder.rollback();
        });
        timer.start();
        runUnderWindow(client, s);
        if (QTest::currentTestFailed())
            return;
        timer.stop();
        QVERIFY2(seen.contains(waitText), qPrintable(seen.join(QLatin1Char('|'))));
        QVERIFY(!holder.isActive());
        storage.detach();
        QCOMPARE(wireClient.reconnections(), 0);
        QCOMPARE(rowsOf(s.target), QStringLiteral("1,2,3"));
        QCOMPARE(recordedLine(s.idupd), s.numbers[2]);
    }

    // The Update Server process suspended (SIGSTOP) while a line is in flight: its machine
    // keeps the connection up, so only asking it on another connection tells that it stopped.
    // The run ends with that said, long before the answer timeout; once the server goes on,
    // the next run completes with every line once.
    void serverSuspended_data()
    {
        QTest::addColumn<int>("point");
        QTest::addColumn<int>("unrecorded"); // index of the line the failed run reports
        QTest::newRow("between prepare and record") << int(RunPoint::AfterPrepare) << 1;
        QTest::newRow("between record and commit") << int(RunPoint::AfterRecord) << 2;
    }
    void serverSuspended()
    {
        QFETCH(int, point);
        QFETCH(int, unrecorded);
        const Scenario s = scenario(false);
        support::ServerProcess proc(m_srv->configPath());
        proc.start();
        updatetest::Client client(proc.port(), kCustomer, kUser);
        // The answer timeout stays as it is: only the liveness check can end the wait.
        client.conexao->SQLCUpdate.client().setLivenessCheck(500, 1500);
        client.dm->onRunPoint = [&](RunPoint p, int seq) {
            if (int(p) == point && seq == s.numbers[1])
                proc.suspend();
        };
        const QString error = runUpdate(*client.dm, s.idupd, s.idsis, 0, s.target);
        client.dm->onRunPoint = nullptr;
        proc.resume();
        QVERIFY2(error.startsWith(QStringLiteral("A linha %1 foi executada no banco de dados, mas "
                                                 "não pôde ser registrada no servidor: ")
                                      .arg(s.numbers[unrecorded])),
                 qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("parou de responder")), qPrintable(error));

        // Going on, the server sees the connections the client left and lets the run go.
        QTRY_VERIFY_WITH_TIMEOUT(!logs(s.idupd).isEmpty() && logs(s.idupd)[0].ended, 30'000);
        QCOMPARE(logs(s.idupd)[0].error, kInterrupted);
        nextRunCompletes(client, s);
    }

    // The Update Server's storage shut down for real while line 2 is in flight, then brought
    // back online: the line is either recorded and committed or neither, the user is told
    // which, and the next run completes with every line once.
    void storageShutDown_data()
    {
        QTest::addColumn<int>("point");
        QTest::addColumn<int>("unrecorded"); // index of the line the failed run reports
        QTest::newRow("before prepare") << int(RunPoint::BeforePrepare) << 1;
        QTest::newRow("between prepare and record") << int(RunPoint::AfterPrepare) << 1;
        QTest::newRow("between record and commit") << int(RunPoint::AfterRecord) << 2;
    }
    void storageShutDown()
    {
        QFETCH(int, point);
        QFETCH(int, unrecorded);
        const Scenario s = scenario(false);
        updatetest::Client client(m_srv->port(), kCustomer, kUser);
        client.dm->onRunPoint = [&](RunPoint p, int seq) {
            if (int(p) == point && seq == s.numbers[1])
                setShutdown(m_storage, true);
        };
        QString error;
        try {
            error = runUpdate(*client.dm, s.idupd, s.idsis, 0, s.target);
        } catch (...) {
            setShutdown(m_storage, false);
            throw;
        }
        client.dm->onRunPoint = nullptr;
        setShutdown(m_storage, false);

        // The server answered with the storage's error, so whether it recorded the line was
        // unknown and could not be read back: the line stays prepared for the next run.
        QVERIFY2(error.startsWith(QStringLiteral("A linha %1 foi executada no banco de dados, mas "
                                                 "não pôde ser registrada no servidor: ")
                                      .arg(s.numbers[unrecorded])),
                 qPrintable(error));
        QCOMPARE(recordedLine(s.idupd), s.numbers[unrecorded - 1]);
        QCOMPARE(rowsOf(s.target), unrecorded == 1 ? QStringLiteral("1") : QStringLiteral("1,2"));
        QCOMPARE(limboCount(s.target), 1);
        // Its end could not be recorded either.
        QCOMPARE(logs(s.idupd).size(), 1);
        QVERIFY(!logs(s.idupd)[0].ended);

        nextRunCompletes(client, s);
        const QList<Log> all = logs(s.idupd);
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].error, QStringLiteral("Atualização interrompida: o fim da atualização não "
                                              "pôde ser registrado no servidor"));
        QCOMPARE(all[0].last, s.numbers[unrecorded - 1]);
    }

    // A second workstation starting the same registration while a run is open is refused, and
    // may start once that run has ended.
    void secondWorkstationRefused()
    {
        const Scenario s = scenario(false);
        updatetest::Client first(m_srv->port(), kCustomer, kUser);
        updatetest::Client second(m_srv->port(), kCustomer, kUser);
        QString secondError;
        first.dm->onRunPoint = [&](RunPoint p, int seq) {
            if (p != RunPoint::AfterCommit || seq != s.numbers[0])
                return;
            // Under the first run's scripted boxes, which stay installed.
            try {
                WindowRunObserver janela;
                second.dm->Atualizar(s.idupd, s.idsis, 0, s.target, janela);
            } catch (const std::exception &e) {
                secondError = kv::messageOf(e);
            }
        };
        QCOMPARE(runUpdate(*first.dm, s.idupd, s.idsis, 0, s.target), QString());
        QVERIFY2(secondError.startsWith(QStringLiteral(
                     "A atualização desta base já está em andamento em outra estação desde ")),
                 qPrintable(secondError));
        QCOMPARE(rowsOf(s.target), QStringLiteral("1,2,3"));
        // Only the first run has a log; the refused one left nothing.
        QCOMPARE(logs(s.idupd).size(), 1);

        QCOMPARE(runUpdate(*second.dm, s.idupd, s.idsis, recordedLine(s.idupd), s.target),
                 QString());
        QCOMPARE(rowsOf(s.target), QStringLiteral("1,2,3"));
        QCOMPARE(logs(s.idupd).size(), 2);
    }

    // A prepared transaction on the target that this program did not write is reported and
    // left alone; the run goes on.
    void foreignPreparedTransactionLeftAlone()
    {
        const Scenario s = scenario(false);
        {
            fb::Attachment db = fb::Attachment::attach(fb::ConnectionSettings::fixed(s.target));
            db.executeInOwnTransaction(QStringLiteral("CREATE TABLE OUTRA (N INTEGER)"));
            fb::Transaction tr = db.startTransaction();
            db.execute(tr, QStringLiteral("INSERT INTO OUTRA VALUES (9)"));
            tr.prepare("outro programa");
            tr.abandon();
            db.detach();
        }
        updatetest::Client client(m_srv->port(), kCustomer, kUser);
        support::ScriptedUi ui;
        WindowRunObserver janela;
        client.dm->Atualizar(s.idupd, s.idsis, 0, s.target, janela);
        QCOMPARE(ui.boxes.size(), 2);
        QVERIFY2(ui.boxes[0].text.startsWith(
                     QStringLiteral("O banco de dados tem transações pendentes (em limbo)")),
                 qPrintable(ui.boxes[0].text));
        QCOMPARE(rowsOf(s.target), QStringLiteral("1,2,3"));
        fb::Attachment db = fb::Attachment::attach(fb::ConnectionSettings::fixed(s.target));
        const auto limbo = db.limboTransactions();
        QCOMPARE(limbo.size(), 1);
        QCOMPARE(limbo[0].description, QByteArray("outro programa"));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kChildVariable))
        return childRun();
    TstExactlyOnce test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exactlyonce.moc"
