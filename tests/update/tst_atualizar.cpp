/*
 * Drives the client's update run, TDMCmdScript::Atualizar, through runUpdate and then checks what
 * it left behind: the target's tables via dump, the registration and run logs read straight from
 * the server's storage, the message boxes asked of the scripted seam and the progress window's bar
 * as seen by an application-wide event filter. initTestCase builds one server, one customer and
 * one logged-in client that most tests share. Each test calls scenario, which takes a fresh system
 * number, so script lines, registrations and logs of one test never mix with another's. Two tests
 * start a server of their own and build their own Client for it.
 */
#include "UpdateClient.h"

#include "platform/wire/Client.h"
#include "platform/wire/DataCodec.h"
#include "server/uProxy.h"
#include "support/ScriptedUi.h"
#include "support/TestDatabases.h"
#include "support/TestServer.h"
#include "update/ScriptLine.h"
#include "update/uFrmAguarde.h"
#include "updateserver/Providers.h"

#include <QApplication>
#include <QProgressBar>
#include <QTest>

// The update run end to end: a real Update Server over TCP, real target databases (embedded
// files and databases on the loopback Firebird server), the progress window as a real widget
// offscreen; only the message boxes are answered by the scripted seam.

namespace {

// The customer registered in initTestCase and the user the client logs in as; every run log is
// expected to carry kUser.
constexpr int kCustomer = 7;
constexpr int kUser = 42;
// A stamp far in the past that scenario writes over each new registration, so a run that stamps is
// told apart by inequality with these two values.
const QDate kOldDate(2001, 2, 3);
const QTime kOldTime(4, 5, 6);

// What the progress window went through during a run, seen from outside: whether it was
// shown, and its bar when it was shown and when it went away.
class ProgressWatcher : public QObject
{
public:
    // Filtering the whole application sees the progress window's events without holding a pointer
    // to it; the filter lasts exactly as long as the watcher, which is one runUpdate call.
    ProgressWatcher() { qApp->installEventFilter(this); }
    ~ProgressWatcher() override { qApp->removeEventFilter(this); }

    // The -1 values mean "not seen"; they stay so when the window never shows or never hides.
    bool shown = false;
    int maximumAtShow = -1;
    int valueAtShow = -1;
    int valueAtHide = -1;
    int maximumAtHide = -1;

    // Only a widget named "frmAguarde" is looked at, and its bar is found by the name
    // "ProgressBar1". Every event is passed on unchanged by returning false, so watching never
    // alters the run.
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (!o->isWidgetType() || o->objectName() != QLatin1String("frmAguarde"))
            return false;
        const auto *bar = o->findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
        if (e->type() == QEvent::Show) {
            shown = true;
            maximumAtShow = bar->maximum();
            valueAtShow = bar->value();
        } else if (e->type() == QEvent::Hide) {
            valueAtHide = bar->value();
            maximumAtHide = bar->maximum();
        }
        return false;
    }
};

// The scripted seam, also noting the progress window's state while each box is on screen.
class RunUi : public support::ScriptedUi
{
public:
    // A snapshot of the program-wide progress window taken while a message box is being asked;
    // exists stays false when frmAguarde is null at that moment.
    struct FormAtBox
    {
        bool exists = false;
        bool visible = false;
        int value = -1;
        int maximum = -1;
    };
    QList<FormAtBox> forms;

    // One snapshot is appended per box request, in request order, before the scripted answer is
    // given, so tests can pair forms[0] with the first box.
    ui::Button messageBox(const ui::MessageBoxRequest &request) override
    {
        FormAtBox f;
        if (frmAguarde) {
            f.exists = true;
            f.visible = frmAguarde->isVisible();
            f.value = frmAguarde->ProgressBar1()->value();
            f.maximum = frmAguarde->ProgressBar1()->maximum();
        }
        forms << f;
        return ScriptedUi::messageBox(request);
    }
};

// Everything a test checks about one run, copied out once the run is over: failed and error from a
// thrown exception, the rest from the seam and the watcher.
struct RunResult
{
    bool failed = false;
    QString error;
    QList<ui::MessageBoxRequest> boxes;
    QList<RunUi::FormAtBox> forms;
    bool formShown = false;
    int maximumAtShow = -1;
    int valueAtShow = -1;
    int valueAtHide = -1;
};

// The seam and the watcher are declared before the try, so they cover the whole run, including a
// run that throws. Only std::exception is caught, and its text comes through kv::messageOf.
RunResult runUpdate(TDMCmdScript &dm, int idupd, int idsis, int fromLine, const QString &target)
{
    RunResult r;
    RunUi ui;
    ProgressWatcher watcher;
    try {
        // Scoped to the try, the observer is destroyed before frmAguarde is checked below, so the
        // check sees the state after it is gone.
        WindowRunObserver janela;
        dm.Atualizar(idupd, idsis, fromLine, target, janela);
    } catch (const std::exception &e) {
        r.failed = true;
        r.error = kv::messageOf(e);
    }
    // Copying after the try means a failed run still reports its boxes and its window history.
    r.boxes = ui.boxes;
    r.forms = ui.forms;
    r.formShown = watcher.shown;
    r.maximumAtShow = watcher.maximumAtShow;
    r.valueAtShow = watcher.valueAtShow;
    r.valueAtHide = watcher.valueAtHide;
    // Every run clears the program-wide reference to its progress window; one left behind
    // shows up in the error text that every test compares.
    if (frmAguarde)
        r.error += QStringLiteral(" [frmAguarde ficou depois da execução]");
    return r;
}

bool isSuccessBox(const ui::MessageBoxRequest &b)
{
    // All four fields must match; a box with the same text but an Error icon or other buttons is
    // not a success box.
    return b.text == QStringLiteral("Atualização concluida com sucesso!") &&
           b.title == QStringLiteral("PARABÉNS") && b.icon == ui::Icon::Information &&
           b.buttons == ui::Ok;
}

// Every table of a database with its rows: "NAME=v|v,v|v" ordered by the first column, or
// "NAME" for a table without rows.
QStringList dump(const QString &connection)
{
    // A fresh attachment per call sees only what the target has committed; one transaction covers
    // both the table list and every table's rows.
    fb::Attachment db = fb::Attachment::attach(fb::ConnectionSettings::fixed(connection));
    fb::Transaction tr = db.startTransaction(true);
    QStringList out;
    // User tables only: a system flag of 0 or NULL excludes system relations, and a missing view
    // BLR excludes views.
    const auto tables = fb::selectAll(
        db, tr,
        QStringLiteral(
            "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
            "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL ORDER BY 1"));
    for (const QVariantList &t : tables) {
        const QString name = t.value(0).toString();
        QStringList rows;
        for (const QVariantList &row :
             fb::selectAll(db, tr, QStringLiteral("SELECT * FROM ") + name + " ORDER BY 1")) {
            QStringList values;
            for (const QVariant &v : row)
                values << (v.isNull() ? QStringLiteral("NULL") : v.toString());
            rows << values.join(QLatin1Char('|'));
        }
        out << (rows.isEmpty() ? name : name + QLatin1Char('=') + rows.join(QLatin1Char(',')));
    }
    tr.commit();
    db.detach();
    return out;
}

void executeEach(const QString &connection, const QStringList &statements)
{
    // Each statement gets its own transaction, so a table created by one statement is committed
    // before a later one uses it.
    fb::Attachment db = fb::Attachment::attach(fb::ConnectionSettings::fixed(connection));
    for (const QString &s : statements)
        db.executeInOwnTransaction(s);
    db.detach();
}

// Firebird's own text for attaching `connection`, empty when it attaches.
QString attachFailure(const QString &connection)
{
    // Only fb::Error is caught; any other exception propagates. wrongConnectionString uses this
    // text to build the message it expects from the run.
    try {
        fb::Attachment::attach(fb::ConnectionSettings::fixed(connection));
    } catch (const fb::Error &e) {
        return e.message();
    }
    return QString();
}

// Stands for a script whose lines are gone by the time they are fetched: the provider answers
// with the usual fields and no rows.
class NoLinesProvider : public updateserver::Provider
{
public:
    // Read-only, and registered by lastLineGreaterButNoRows under "TDSCmdScript"/"dspUpdate" in
    // place of the usual provider.
    bool readOnly() const override { return true; }
    QCborValue open(updateserver::RequestContext &ctx,
                    const wire::OpenRequest &request) const override
    {
        // The usual columns and parameters, IDSIS and ULTIMALINHA, are kept, but "AND 1 = 0" makes
        // the answer an empty packet with the right fields.
        return wire::encodePacket(updateserver::selectPacket(
            ctx.db, ctx.tr,
            QStringLiteral(
                "SELECT IDSIS, CMDSEQ, CMDTEXT, CMDDATA, USUNOME, CMDHORA FROM CMDSCRIPT "
                "WHERE IDSIS = :IDSIS AND CMDSEQ > :ULTIMALINHA AND 1 = 0"),
            wire::decodeParams(request.params)));
    }
};

} // namespace

// Shares m_srv and m_client across test functions; every test that uses them makes its own system
// through scenario, so nothing recorded by one test is read by another.
class TstAtualizar : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<support::TestServer> m_srv;
    std::unique_ptr<updatetest::Client> m_client;
    // Starts at 1 and grows by one per scenario, giving each scenario a system number no earlier
    // test used.
    int m_nextSystem = 1;
    // Only targets on the Firebird server are listed, so cleanupTestCase can drop them; embedded
    // targets are not listed.
    QStringList m_serverDatabases;

    // Valid only between initTestCase and cleanupTestCase, while m_client exists.
    TDMCmdScript &dm() { return *m_client->dm; }

    // These go straight to the server's storage database, not through the client, so checks see
    // what the server committed.
    QVector<QVariantList> storage(const QString &sql, const QVariantList &params = {})
    {
        return m_srv->queryStorage(sql, params);
    }
    void storageExecute(const QString &sql, const QVariantList &params = {})
    {
        m_srv->executeOnStorage(sql, params);
    }

    // A target database with `setup` executed on it: an embedded file, or a database on the
    // loopback Firebird server ("localhost:/…").
    QString newTarget(bool onServer, const QStringList &setup)
    {
        // Server targets are remembered for dropping at cleanup before setup runs, so a failing
        // setup still leaves them listed.
        QString connection;
        if (onServer) {
            connection = support::createServerDatabase(QStringLiteral("alvo"));
            m_serverDatabases << connection;
        } else {
            connection = support::createEmbeddedDatabase(QStringLiteral("alvo"));
        }
        executeEach(connection, setup);
        return connection;
    }

    // numbers holds the CMDSEQ that appendScript gave each line, in line order; it is empty for a
    // system without lines.
    struct Scenario
    {
        int idsis = 0;
        int idupd = 0;
        QVector<int> numbers;
        QString target;
    };

    // A new system with `lines` as its script and a registration of it for `target`, dated
    // kOldDate kOldTime so that a stamp shows.
    Scenario scenario(const QStringList &lines, const QString &target,
                      const QString &author = QStringLiteral("Ana"))
    {
        Scenario s;
        s.idsis = m_nextSystem++;
        s.target = target;
        m_srv->addSystem(s.idsis, QStringLiteral("Sistema %1").arg(s.idsis));
        // An empty list skips appendScript, which gives a system without any script lines.
        if (!lines.isEmpty())
            s.numbers = m_srv->appendScript(s.idsis, lines, author);
        s.idupd = m_srv->addRegistration(kCustomer, s.idsis, QStringLiteral("Loja"), target,
                                         QStringLiteral("/opt/loja"));
        // Overwrites whatever date and time addRegistration stored, so later checks can compare
        // against kOldDate and kOldTime alone.
        storageExecute(
            QStringLiteral("UPDATE UPDCLIENT SET UPDDATA = ?, UPDHORA = ? WHERE IDUPD = ?"),
            {kOldDate, kOldTime, s.idupd});
        return s;
    }

    struct Registration
    {
        // -1 and null date and time mean that no registration row was found.
        int line = -1;
        QDate date;
        QTime time;
    };
    Registration registration(int idupd)
    {
        const auto rows = storage(
            QStringLiteral("SELECT UPDLINHA, UPDDATA, UPDHORA FROM UPDCLIENT WHERE IDUPD = ?"),
            {idupd});
        if (rows.isEmpty())
            return {};
        return {rows[0][0].toInt(), rows[0][1].toDate(), rows[0][2].toTime()};
    }

    struct Log
    {
        // count includes every log of the registration; the other fields come from the latest one
        // only, and -1 stands for NULL line columns.
        int count = 0; // run logs of the registration
        int user = -1;
        int first = -1;
        int last = -1;
        QString error;
        bool ended = false;
    };
    // The registration's latest run log.
    Log lastLog(int idupd)
    {
        // Ordering by IDLOG descending puts the latest log first.
        const auto rows = storage(
            QStringLiteral("SELECT USUCOD, LOGPRIMEIRALINHA, LOGULTIMALINHA, LOGERRO, LOGDATAFIM, "
                           "LOGHORAFIM FROM CLIENTLOG WHERE IDUPD = ? ORDER BY IDLOG DESC"),
            {idupd});
        Log log;
        log.count = int(rows.size());
        if (rows.isEmpty())
            return log;
        const QVariantList &r = rows[0];
        log.user = r[0].toInt();
        log.first = r[1].isNull() ? -1 : r[1].toInt();
        log.last = r[2].isNull() ? -1 : r[2].toInt();
        log.error = r[3].toString();
        // ended requires both the end date and the end time to be set.
        log.ended = !r[4].isNull() && !r[5].isNull();
        return log;
    }

    // The line failure message as the user reads it, for line `seq` of system `idsis`.
    QString failureMessage(int idsis, int seq, const QString &text, const QString &inner)
    {
        // rows.value(0).value(n) yields empty values when no line matches, so a missing line gives
        // a message with empty author and stamp instead of failing here.
        const auto rows = storage(
            QStringLiteral(
                "SELECT USUNOME, CMDDATA, CMDHORA FROM CMDSCRIPT WHERE IDSIS = ? AND CMDSEQ = ?"),
            {idsis, seq});
        const QDate d = rows.value(0).value(1).toDate();
        const QTime t = rows.value(0).value(2).toTime();
        // Separators are the workstation's own. With '/' and ':' the tail reads "DATA: dd/MM/yyyy
        // - HH:mm"; parts are joined by "\r".
        const QChar ds = script::workstationDateSeparator();
        const QChar ts = script::workstationTimeSeparator();
        return QStringLiteral("Erro ao executar linha %1:\r").arg(seq) + text +
               QStringLiteral("\r\rMENSSAGEM:\r") + inner + QStringLiteral("\r\rAUTOR: ") +
               rows.value(0).value(0).toString() + QStringLiteral("\rDATA: ") +
               d.toString(QStringLiteral("dd%1MM%1yyyy").arg(ds)) + QStringLiteral(" - ") +
               t.toString(QStringLiteral("HH%1mm").arg(ts));
    }

private slots:
    // The server, its access tables and the customer must exist before the client is built,
    // because the Client constructor connects and logs in.
    void initTestCase()
    {
        m_srv = std::make_unique<support::TestServer>();
        m_srv->createAccessTables();
        m_srv->addCustomer(kCustomer, QStringLiteral("Cliente Sete"));
        m_client = std::make_unique<updatetest::Client>(m_srv->port(), kCustomer, kUser);
    }

    void cleanupTestCase()
    {
        // The client goes before the server, so its connection closes while the server is still
        // up; drop failures of server targets are ignored.
        m_client.reset();
        m_srv.reset();
        for (const QString &c : std::as_const(m_serverDatabases)) {
            try {
                fb::Attachment::attach(fb::ConnectionSettings::fixed(c)).dropDatabase();
            } catch (const std::exception &) {
            }
        }
    }

    // -- lines: a table of scripts, each with the target's state, the lines recorded and the
    //    failure message that follow -------------------------------------------------------------

    void lines_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("author");
        QTest::addColumn<int>("recorded");     // lines recorded before the run stopped
        QTest::addColumn<QString>("quoted");   // failure: the text the message quotes, else empty
        QTest::addColumn<QString>("prepared"); // the inner message's quoted text, empty: built once
        QTest::addColumn<QString>("dbMessage");
        QTest::addColumn<QStringList>("state");

        // Every row's target starts with T (primary key on N), A and B.
        const QStringList tables{
            QStringLiteral("CREATE TABLE T (N INTEGER NOT NULL PRIMARY KEY, S VARCHAR(40))"),
            QStringLiteral("CREATE TABLE A (N INTEGER)"),
            QStringLiteral("CREATE TABLE B (N INTEGER)")};
        // Firebird's text for a second row with N = 1 in T, shared by two rows.
        const QString pkT1 = QStringLiteral(
            "violation of PRIMARY or UNIQUE KEY constraint \"INTEG_2\" on table \"T\"\n"
            "-Problematic key value is (\"N\" = 1)");

        // Five line shapes: plain DDL, a CRLF batch with a semicolon inside a string and COMMIT
        // WORK, a pair of drops, a one-line batch ending in commit, and a plain insert.
        const QStringList allKinds{QStringLiteral("CREATE TABLE C (N INTEGER)"),
                                   QStringLiteral("INSERT INTO T VALUES (1, 'a;b');\r\nINSERT INTO "
                                                  "T\r\nVALUES (2, 'c');\r\nCOMMIT WORK;\r\n"),
                                   QStringLiteral("drop table A;\r\nDROP TABLE B;"),
                                   QStringLiteral("UPDATE T SET S = 'z' WHERE N = 2; commit work;"),
                                   QStringLiteral("Insert into C values (7)")};
        // The expected state lacks A and B because the drop line removed them, and T shows the
        // update of row 2.
        QTest::newRow("every kind succeeds")
            << false << tables << allKinds << "Ana" << 5 << QString() << QString() << QString()
            << QStringList{"C=7", "T=1|a;b,2|z"};
        QTest::newRow("every kind succeeds, target on the Firebird server")
            << true << tables << allKinds << "Ana" << 5 << QString() << QString() << QString()
            << QStringList{"C=7", "T=1|a;b,2|z"};

        // The procedure body, with its semicolons and its COMMIT WORK inside a string, must reach
        // Firebird as one statement; T then holds that literal text.
        QTest::newRow("procedure body sent whole")
            << false << tables
            << QStringList{"CREATE PROCEDURE P RETURNS (R VARCHAR(40)) AS\r\nBEGIN\r\n  R = "
                           "'a;\r\nCOMMIT WORK;';\r\n  SUSPEND;\r\nEND",
                           "INSERT INTO T SELECT 5, R FROM P"}
            << "Ana" << 2 << QString() << QString() << QString()
            << QStringList{"A", "B", "T=5|a;\r\nCOMMIT WORK;"};

        // An empty author, no line recorded, and an empty prepared column, so the expected message
        // is built once around Firebird's text.
        QTest::newRow("first line fails")
            << false << tables
            << QStringList{"CREATE TABLE A (N INTEGER)", "INSERT INTO A VALUES (1)"} << QString()
            << 0 << "CREATE TABLE A (N INTEGER)" << QString()
            << "unsuccessful metadata update\n-CREATE TABLE A failed\n-Table A already exists"
            << QStringList{"A", "B", "T"};

        QTest::newRow("third of five fails")
            << false << tables
            << QStringList{"INSERT INTO T VALUES (1, 'um')", "INSERT INTO A VALUES (2)",
                           "INSERT INTO T VALUES (1, 'de novo');", "INSERT INTO A VALUES (4)",
                           "INSERT INTO A VALUES (5)"}
            << "Ana" << 2 << "INSERT INTO T VALUES (1, 'de novo')"
            << "INSERT INTO T VALUES (1, 'de novo');" << pkT1 << QStringList{"A=2", "B", "T=1|um"};

        const QString dropLine =
            QStringLiteral("DROP TABLE A;\r\nDROP TABLE NOPE;\r\nDROP TABLE B;");
        // The prepared form replaces each CRLF with a single space.
        const QString dropPrepared = QStringLiteral("DROP TABLE A; DROP TABLE NOPE; DROP TABLE B;");
        const QString noTable = QStringLiteral(
            "unsuccessful metadata update\n-DROP TABLE NOPE failed\n-SQL error code = -607\n"
            "-Invalid command\n-Table NOPE does not exist");
        // A is missing from the expected state: the drop before the failing statement stays on the
        // target, and only B and T remain.
        QTest::newRow("drop line fails on its second statement")
            << false << tables << QStringList{dropLine} << "Ana" << 0 << dropPrepared
            << dropPrepared << noTable << QStringList{"B", "T"};
        QTest::newRow("drop line fails on its second statement, target on the Firebird server")
            << true << tables << QStringList{dropLine} << "Ana" << 0 << dropPrepared << dropPrepared
            << noTable << QStringList{"B", "T"};

        // The first line stays, so C exists, but T is empty: the batch's first two inserts are
        // undone when its third statement fails.
        QTest::newRow("batch line fails on its third statement")
            << false << tables
            << QStringList{"CREATE TABLE C (N INTEGER)",
                           "INSERT INTO T VALUES (1, 'a');\r\nINSERT INTO T VALUES (2, 'b');\r\n"
                           "INSERT INTO NOPE VALUES (3);\r\nINSERT INTO T VALUES (4, 'd');"}
            << "Ana" << 1 << "INSERT INTO NOPE VALUES (3)"
            << "INSERT INTO T VALUES (1, 'a'); INSERT INTO T VALUES (2, 'b'); "
               "INSERT INTO NOPE VALUES (3); INSERT INTO T VALUES (4, 'd');"
            << "Dynamic SQL Error\n-SQL error code = -204\n-Table unknown\n-NOPE\n"
               "-At line 1, column 13"
            << QStringList{"A", "B", "C", "T"};

        // T ends empty, so the first insert was not committed by the COMMIT WORK between the
        // statements. The prepared text shows COMMIT WORK removed: "…(1, 'a');  INSERT…", with two
        // spaces left.
        QTest::newRow("COMMIT WORK inside a batch line does not split its transaction")
            << false << tables
            << QStringList{"INSERT INTO T VALUES (1, 'a');\r\nCOMMIT WORK;\r\nINSERT INTO T VALUES "
                           "(1, 'b');"}
            << "Ana" << 0 << "INSERT INTO T VALUES (1, 'b')"
            << "INSERT INTO T VALUES (1, 'a');  INSERT INTO T VALUES (1, 'b');" << pkT1
            << QStringList{"A", "B", "T"};

        // A statement that ends the transaction commits what came before it; the rest of the
        // line goes on in a new transaction instead of failing on an ended one.
        QTest::newRow("COMMIT; and commit work; between batch statements")
            << false << tables
            << QStringList{"INSERT INTO T VALUES (1, 'a'); COMMIT;\r\ninsert into T values (2, 'b'); "
                           "commit work;\r\nUPDATE T SET S = 'c' WHERE N = 2;"}
            << "Ana" << 1 << QString() << QString() << QString()
            << QStringList{"A", "B", "T=1|a,2|c"};

        // 'ç' fits Windows-1252 but 'Ω' does not, so the whole line fails and the first insert is
        // undone as well; the inner text names the character and its code point.
        QTest::newRow("character outside Windows-1252 fails the line")
            << false << tables
            << QStringList{"INSERT INTO T VALUES (3, 'ça');\r\nINSERT INTO T VALUES (4, 'Ωmega');"}
            << "Ana" << 0 << QString::fromUtf8("INSERT INTO T VALUES (4, 'Ωmega')")
            << QString::fromUtf8("INSERT INTO T VALUES (3, 'ça'); INSERT INTO T VALUES (4, 'Ωmega');")
            << QString::fromUtf8("O caractere \"Ω\" (U+03A9) não existe na página de código "
                                 "Windows-1252 do banco de dados")
            << QStringList{"A", "B", "T"};

        // With a leading blank the line is sent whole as one statement, and Firebird stops at the
        // second DROP: the blank is column 1 and that DROP starts at column 16.
        QTest::newRow("blank before DROP: plain line executed whole")
            << false << tables << QStringList{" DROP TABLE A; DROP TABLE B"} << "Ana" << 0
            << " DROP TABLE A; DROP TABLE B" << QString()
            << "Dynamic SQL Error\n-SQL error code = -104\n-Token unknown - line 1, column "
               "16\n-DROP"
            << QStringList{"A", "B", "T"};
    }

    void lines()
    {
        QFETCH(bool, onServer);
        QFETCH(QStringList, setup);
        QFETCH(QStringList, lines);
        QFETCH(QString, author);
        QFETCH(int, recorded);
        QFETCH(QString, quoted);
        QFETCH(QString, prepared);
        QFETCH(QString, dbMessage);
        QFETCH(QStringList, state);
        // Rows whose target is on the Firebird server are skipped when that server is not
        // available.
        if (onServer)
            KV_REQUIRE_FIREBIRD_SERVER();

        const Scenario s = scenario(lines, newTarget(onServer, setup), author);
        const RunResult r = runUpdate(dm(), s.idupd, s.idsis, 0, s.target);

        // A row fails exactly when it names a quoted text.
        const bool fails = !quoted.isEmpty();
        // The number of the last line recorded, or 0 when none was. Example: recorded 2 gives
        // s.numbers[1].
        const int lastLine = recorded > 0 ? s.numbers[recorded - 1] : 0;
        QString expectedError;
        if (fails) {
            // The failing line is the one right after the recorded ones, s.numbers[recorded].
            const int failing = s.numbers[recorded];
            // With a prepared text the message is nested: the outer message quotes the statement,
            // the inner one quotes the whole prepared line around Firebird's text. For "third of
            // five" that is outer (1, 'de novo') without ';' and inner with it.
            expectedError = failureMessage(
                s.idsis, failing, quoted,
                prepared.isEmpty() ? dbMessage
                                   : failureMessage(s.idsis, failing, prepared, dbMessage));
        }
        QCOMPARE(r.error, expectedError);
        QCOMPARE(r.failed, fails);
        QCOMPARE(dump(s.target), state);

        // Lines are recorded one by one; the stamp only follows a run that went to its end.
        const Registration reg = registration(s.idupd);
        QCOMPARE(reg.line, lastLine);
        // The stamp differs from kOldDate/kOldTime exactly when the run succeeded.
        QCOMPARE(reg.date != kOldDate || reg.time != kOldTime, !fails);

        const Log log = lastLog(s.idupd);
        // Exactly one log, because each row runs on a registration of its own.
        QCOMPARE(log.count, 1);
        QCOMPARE(log.user, kUser);
        QCOMPARE(log.first, 0);
        QCOMPARE(log.last, lastLine);
        QCOMPARE(log.error, expectedError);
        // The log is closed with an end date and time even when the run fails.
        QVERIFY(log.ended);

        // The progress window showed every fetched line and advanced once per line handled.
        QVERIFY(r.formShown);
        QCOMPARE(r.maximumAtShow, lines.size());
        QCOMPARE(r.valueAtShow, 0);
        // A failing run still advances the bar for the failing line: "third of five" hides at 3,
        // not 2.
        QCOMPARE(r.valueAtHide, fails ? recorded + 1 : lines.size());
        if (fails) {
            // A failed run reports its error to the caller and asks no box.
            QVERIFY(r.boxes.isEmpty());
        } else {
            QCOMPARE(r.boxes.size(), 1);
            QVERIFY(isSuccessBox(r.boxes[0]));
            // The success box comes while the window is still visible with a full bar.
            QVERIFY(r.forms[0].visible);
            QCOMPARE(r.forms[0].value, lines.size());
        }
        // The target connection is closed after the run, whether it failed or not.
        QVERIFY(!dm().SQLConExecuta.connected());
    }

    // A drop line that failed on its second statement starts again from its first one, which
    // now fails because its table is gone.
    void dropLineRunAgainFailsOnFirstStatement()
    {
        const QString target = newTarget(false, {QStringLiteral("CREATE TABLE A (N INTEGER)"),
                                                 QStringLiteral("CREATE TABLE B (N INTEGER)")});
        const Scenario s = scenario(
            {QStringLiteral("DROP TABLE A;\r\nDROP TABLE NOPE;\r\nDROP TABLE B;")}, target);
        // The first run fails on DROP TABLE NOPE, after A is already gone, and no line is
        // recorded.
        const RunResult first = runUpdate(dm(), s.idupd, s.idsis, 0, target);
        QVERIFY(first.failed);
        QCOMPARE(registration(s.idupd).line, 0);

        const RunResult again = runUpdate(dm(), s.idupd, s.idsis, 0, target);
        const QString prepared = QStringLiteral("DROP TABLE A; DROP TABLE NOPE; DROP TABLE B;");
        const QString gone = QStringLiteral(
            "unsuccessful metadata update\n-DROP TABLE A failed\n-SQL error code = -607\n"
            "-Invalid command\n-Table A does not exist");
        QCOMPARE(again.error,
                 failureMessage(s.idsis, s.numbers[0], prepared,
                                failureMessage(s.idsis, s.numbers[0], prepared, gone)));
        // Only B remains; this target has no T.
        QCOMPARE(dump(target), QStringList{"B"});
    }

    // -- runs that execute nothing ------------------------------------------------------------

    void nothingToExecute_data()
    {
        QTest::addColumn<int>("scriptLines");
        QTest::addColumn<int>("fromLine");
        // Three ways for a run to have no line to execute: no script at all, or the registration
        // at or past its last line.
        QTest::newRow("system without lines") << 0 << 0;
        QTest::newRow("registration at the last line") << 3 << 3;
        QTest::newRow("registration beyond the last line") << 3 << 5;
    }
    void nothingToExecute()
    {
        QFETCH(int, scriptLines);
        QFETCH(int, fromLine);
        QStringList lines;
        for (int i = 0; i < scriptLines; ++i)
            lines << QStringLiteral("CREATE TABLE X%1 (N INTEGER)").arg(i);
        // A target that cannot be attached: the run must not try.
        const QString target = QStringLiteral("/nao/existe/alvo.fdb");
        const Scenario s = scenario(lines, target);
        // Moving UPDLINHA to fromLine makes the stored registration agree with the fromLine passed
        // to the run.
        storageExecute(QStringLiteral("UPDATE UPDCLIENT SET UPDLINHA = ? WHERE IDUPD = ?"),
                       {fromLine, s.idupd});
        // Closed beforehand, so the open registration checked at the end is shown to have been
        // opened by the run itself.
        dm().cdsUPDClient.close();

        const RunResult r = runUpdate(dm(), s.idupd, s.idsis, fromLine, target);

        QCOMPARE(r.error, QString());
        QCOMPARE(r.boxes.size(), 1);
        QVERIFY(isSuccessBox(r.boxes[0]));
        // The window was created, since it exists when the box is asked, but never shown.
        QVERIFY(!r.formShown);
        QVERIFY(r.forms[0].exists);
        QVERIFY(!r.forms[0].visible);
        const Registration reg = registration(s.idupd);
        // Line and stamp stay as they were: with nothing to execute the registration is not
        // stamped, unlike lastLineGreaterButNoRows below.
        QCOMPARE(reg.line, fromLine);
        QCOMPARE(reg.date, kOldDate);
        QCOMPARE(reg.time, kOldTime);
        const Log log = lastLog(s.idupd);
        QCOMPARE(log.count, 1);
        QCOMPARE(log.first, fromLine);
        QCOMPARE(log.last, 0);
        QCOMPARE(log.error, QString());
        QVERIFY(log.ended);
        // The registration is left open for the caller.
        QVERIFY(dm().cdsUPDClient.isActive());
        QCOMPARE(dm().cdsUPDClient.fieldByName(QStringLiteral("IDUPD")).toInt(), s.idupd);
    }

    void lastLineGreaterButNoRows()
    {
        // The provider is added before start(), so the run's fetch of script lines is answered by
        // NoLinesProvider.
        support::TestServer srv(updateserver::ServerConfig::kDefaultMinClientVersion, false);
        srv.server().providers().add(QStringLiteral("TDSCmdScript"), QStringLiteral("dspUpdate"),
                                     std::make_shared<NoLinesProvider>());
        srv.start();
        srv.createAccessTables();
        srv.addCustomer(kCustomer, QStringLiteral("Cliente"));
        srv.addSystem(1, QStringLiteral("Sistema"));
        srv.appendScript(1, {QStringLiteral("CREATE TABLE X (N INTEGER)")});
        const QString target = support::createEmbeddedDatabase(QStringLiteral("semlinhas"));
        const int idupd = srv.addRegistration(kCustomer, 1, QStringLiteral("Loja"), target,
                                              QStringLiteral("/opt/loja"));
        {
            // Only UPDDATA is set to kOldDate, so the stamp check below compares the date alone.
            fb::Attachment db = srv.attachStorage();
            fb::Transaction tr = db.startTransaction();
            fb::Statement(db, tr,
                          QStringLiteral("UPDATE UPDCLIENT SET UPDDATA = ? WHERE IDUPD = ?"))
                .execute({kOldDate, idupd});
            tr.commit();
        }
        // A client of this server only; the shared m_client stays connected to m_srv.
        updatetest::Client client(srv.port(), kCustomer, kUser);

        const RunResult r = runUpdate(*client.dm, idupd, 1, 0, target);

        QCOMPARE(r.error, QString());
        QVERIFY(r.formShown);
        // The window shows with maximum 0, and the success box comes with the bar at 0.
        QCOMPARE(r.maximumAtShow, 0);
        QCOMPARE(r.valueAtShow, 0);
        QCOMPARE(r.boxes.size(), 1);
        QVERIFY(isSuccessBox(r.boxes[0]));
        QVERIFY(r.forms[0].visible);
        QCOMPARE(r.forms[0].value, 0);
        // The target gets no tables, since no line ran.
        QCOMPARE(dump(target), QStringList());

        fb::Attachment db = srv.attachStorage();
        fb::Transaction tr = db.startTransaction(true);
        const auto reg = fb::selectAll(
            db, tr, QStringLiteral("SELECT UPDLINHA, UPDDATA FROM UPDCLIENT WHERE IDUPD = ?"),
            {idupd});
        QCOMPARE(reg[0][0].toInt(), 0);
        // Unlike a registration at or beyond its last line, this run stamps the registration.
        QCOMPARE(reg[0][1].toDate(), QDate::currentDate()); // stamped
        const auto log = fb::selectAll(
            db, tr,
            QStringLiteral(
                "SELECT LOGPRIMEIRALINHA, LOGULTIMALINHA, LOGERRO FROM CLIENTLOG WHERE IDUPD = ?"),
            {idupd});
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0][0].toInt(), 0);
        QCOMPARE(log[0][1].toInt(), 0);
        QCOMPARE(log[0][2].toString(), QString());
    }

    // The progress window stays on screen until the run takes it away: Esc and the window
    // system's close request leave it there.
    void progressFormIgnoresEscapeAndClose()
    {
        // A real widget shown offscreen; waiting for exposure makes sure the key click and close
        // reach a shown window.
        TfrmAguarde form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(form.isVisible());
        // close() sends a close event that the form is expected to refuse, so it stays visible.
        form.close();
        QVERIFY(form.isVisible());
    }

    // -- the target database cannot be connected ----------------------------------------------

    void wrongConnectionString_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<QString>("connection");
        QTest::newRow("missing file") << false << "/nao/existe/alvo.fdb";
        // The trailing blank is kept as stored and shows up in the expected text.
        QTest::newRow("blank kept as stored") << false << "/nao/existe/alvo.fdb ";
        QTest::newRow("missing file on the Firebird server")
            << true << "localhost:/nao/existe/alvo.fdb";
    }
    void wrongConnectionString()
    {
        QFETCH(bool, onServer);
        QFETCH(QString, connection);
        if (onServer)
            KV_REQUIRE_FIREBIRD_SERVER();
        // Firebird's own text, which must be non-empty, meaning the attach really fails.
        const QString firebirdText = attachFailure(connection);
        QVERIFY(!firebirdText.isEmpty());

        const Scenario s = scenario({QStringLiteral("CREATE TABLE X (N INTEGER)")}, connection);
        const RunResult r = runUpdate(dm(), s.idupd, s.idsis, 0, connection);

        // A fixed prefix, the connection as given, "\r", then Firebird's text.
        const QString expected =
            QStringLiteral("DBExpress Error ao conectar com a String de conecao ") + connection +
            QLatin1Char('\r') + firebirdText;
        QVERIFY(r.failed);
        QCOMPARE(r.error, expected);
        QVERIFY(r.boxes.isEmpty());
        // The failure comes before the progress window is shown and before any box.
        QVERIFY(!r.formShown);
        const Log log = lastLog(s.idupd);
        QCOMPARE(log.first, 0);
        QCOMPARE(log.last, 0);
        QCOMPARE(log.error, expected);
        const Registration reg = registration(s.idupd);
        QCOMPARE(reg.line, 0);
        QCOMPARE(reg.date, kOldDate);
    }

    // -- the run log cannot be started: nothing happens and the server's text comes unchanged ---

    void runLogRefused()
    {
        const QString target = newTarget(false, {QStringLiteral("CREATE TABLE T5 (N INTEGER)")});
        const Scenario s = scenario({QStringLiteral("INSERT INTO T5 VALUES (1)")}, target);
        // The server refuses to open a log whose key would not fit its column.
        const qint64 next =
            storage(QStringLiteral("SELECT GEN_ID(GEN_CLIENTLOG, 0) FROM RDB$DATABASE"))
                .value(0)
                .value(0)
                .toLongLong();
        // 2147483647 is the largest 32-bit integer, so every key drawn after the restart is
        // larger.
        storageExecute(QStringLiteral("ALTER SEQUENCE GEN_CLIENTLOG RESTART WITH 2147483647"));
        const RunResult r = runUpdate(dm(), s.idupd, s.idsis, 0, target);
        QString serverText;
        try {
            // Asking the server directly, after the run, draws one more key: the run drew
            // 2147483648 and this call 2147483649.
            TClientLogClient proxy(&m_client->conexao->SQLCUpdate);
            proxy.Iniciar(kUser, s.idupd);
        } catch (const std::exception &e) {
            serverText = kv::messageOf(e);
        }
        // Restored before any check, so a failing check cannot leave later tests unable to open
        // logs.
        storageExecute(QStringLiteral("ALTER SEQUENCE GEN_CLIENTLOG RESTART WITH %1").arg(next));

        QVERIFY2(serverText.contains(QStringLiteral("fora do intervalo")), qPrintable(serverText));
        QVERIFY(r.failed);
        // The run met the same refusal one key earlier.
        QCOMPARE(r.error, QString(serverText).replace(QStringLiteral("2147483649"),
                                                      QStringLiteral("2147483648")));
        QVERIFY(r.boxes.isEmpty());
        QVERIFY(!r.formShown);
        QCOMPARE(dump(target), QStringList{"T5"});
        QCOMPARE(lastLog(s.idupd).count, 0);
        QCOMPARE(registration(s.idupd).line, 0);
    }

    // -- the Update Server refuses to record a line that committed -----------------------------

    void recordingRefusedLineRunsAgain()
    {
        const QString target = newTarget(false, {QStringLiteral("CREATE TABLE T2 (N INTEGER)")});
        const QString second =
            QStringLiteral("INSERT INTO T2 VALUES (2);\r\nINSERT INTO T2 VALUES (3);");
        const Scenario s = scenario({QStringLiteral("INSERT INTO T2 VALUES (1)"), second}, target);
        const int refused = s.numbers[1];
        // The trigger refuses only the update that records line `refused` for this registration,
        // so recording the first line still succeeds.
        storageExecute(
            QStringLiteral("CREATE EXCEPTION E_KV_RECUSA 'Linha recusada pelo servidor'"));
        storageExecute(QStringLiteral("CREATE TRIGGER TR_KV_RECUSA FOR UPDCLIENT BEFORE UPDATE AS "
                                      "BEGIN IF (NEW.IDUPD = %1 AND NEW.UPDLINHA = %2) THEN "
                                      "EXCEPTION E_KV_RECUSA; END")
                           .arg(s.idupd)
                           .arg(refused));

        const RunResult first = runUpdate(dm(), s.idupd, s.idsis, 0, target);

        // The server's own answer to recording that line, asked directly.
        QString serverText;
        try {
            // The same recording call asked directly, to obtain the server's exact refusal text.
            TDSCMDScriptClient proxy(&m_client->conexao->SQLCUpdate);
            proxy.ExecutouLinha(s.idupd, refused);
        } catch (const std::exception &e) {
            serverText = kv::messageOf(e);
        }
        // Dropped before any check, so the second run below, and later tests, can record lines
        // again.
        storageExecute(QStringLiteral("DROP TRIGGER TR_KV_RECUSA"));
        storageExecute(QStringLiteral("DROP EXCEPTION E_KV_RECUSA"));
        QVERIFY(serverText.contains(QStringLiteral("Linha recusada pelo servidor")));

        // Built once, quoting the line as prepared when the recording failed.
        const QString expected = failureMessage(
            s.idsis, refused,
            QStringLiteral("INSERT INTO T2 VALUES (2); INSERT INTO T2 VALUES (3);"), serverText);
        QCOMPARE(first.error, expected);
        // The line the server refused to record is undone on the target.
        QCOMPARE(dump(target), QStringList{"T2=1"});
        QCOMPARE(registration(s.idupd).line, s.numbers[0]);
        QCOMPARE(lastLog(s.idupd).last, s.numbers[0]);
        QCOMPARE(lastLog(s.idupd).error, expected);
        // Both lines were handled, so the bar hides at 2.
        QCOMPARE(first.valueAtHide, 2);

        // The next run starts from the recorded line and executes the unrecorded one, once.
        const RunResult again =
            runUpdate(dm(), s.idupd, s.idsis, registration(s.idupd).line, target);
        QCOMPARE(again.error, QString());
        QCOMPARE(dump(target), QStringList{"T2=1,2,3"});
        QCOMPARE(registration(s.idupd).line, refused);
        const Log log = lastLog(s.idupd);
        QCOMPARE(log.count, 2);
        QCOMPARE(log.first, s.numbers[0]);
        QCOMPARE(log.last, refused);
        QCOMPARE(again.maximumAtShow, 1);
    }

    // -- the stamp -----------------------------------------------------------------------------

    void refusedStampIsShownAndRunSucceeds()
    {
        const QString target = newTarget(false, {QStringLiteral("CREATE TABLE T3 (N INTEGER)")});
        const Scenario s = scenario({QStringLiteral("INSERT INTO T3 VALUES (1)")}, target);
        // The trigger fires on any change of UPDDATA for this registration, so only the stamp is
        // refused, not the recording of lines.
        storageExecute(QStringLiteral("CREATE EXCEPTION E_KV_CARIMBO 'Carimbo recusado'"));
        storageExecute(QStringLiteral("CREATE TRIGGER TR_KV_CARIMBO FOR UPDCLIENT BEFORE UPDATE AS "
                                      "BEGIN IF (NEW.IDUPD = %1 AND NEW.UPDDATA <> OLD.UPDDATA) "
                                      "THEN EXCEPTION E_KV_CARIMBO; END")
                           .arg(s.idupd));
        const RunResult r = runUpdate(dm(), s.idupd, s.idsis, 0, target);
        // Dropped right after the run, before any check can return early.
        storageExecute(QStringLiteral("DROP TRIGGER TR_KV_CARIMBO"));
        storageExecute(QStringLiteral("DROP EXCEPTION E_KV_CARIMBO"));

        QCOMPARE(r.error, QString());
        // The refused stamp shows as an error box carrying the server's text, and the run then
        // still ends with the success box.
        QCOMPARE(r.boxes.size(), 2);
        QCOMPARE(r.boxes[0].title, QStringLiteral("Korvane Update"));
        QCOMPARE(r.boxes[0].icon, ui::Icon::Error);
        QVERIFY2(r.boxes[0].text.contains(QStringLiteral("Carimbo recusado")),
                 qPrintable(r.boxes[0].text));
        QVERIFY(isSuccessBox(r.boxes[1]));
        const Registration reg = registration(s.idupd);
        // The line was recorded while the date and time kept their old values, and the log carries
        // no error.
        QCOMPARE(reg.line, s.numbers[0]);
        QCOMPARE(reg.date, kOldDate);
        QCOMPARE(reg.time, kOldTime);
        QCOMPARE(lastLog(s.idupd).error, QString());
    }

    // The Update Server runs as its own process with a clock seven hours away from this one's:
    // the registration is stamped with the server's date and time, not the workstation's.
    void stampCarriesServerDateAndTime()
    {
        // The server's clock is seven hours off this process's wall clock. Example: local UTC+2
        // gives a server offset of -5; local UTC-3 gives +4.
        updatetest::ShiftedClockServer srv;
        const QString target = newTarget(false, {QStringLiteral("CREATE TABLE T4 (N INTEGER)")});
        // The server runs in another process, so it is seeded through its admin commands instead
        // of direct storage access.
        srv.admin(QStringLiteral("system.add"), {1, QStringLiteral("Sistema")});
        srv.admin(QStringLiteral("customer.add"),
                  {kCustomer, QStringLiteral("Cliente"), QCborValue(), QCborValue()});
        srv.admin(
            QStringLiteral("script.append"),
            {1, QCborArray{QStringLiteral("INSERT INTO T4 VALUES (1)")}, QStringLiteral("Ana")});
        const int idupd = srv.addRegistration(kCustomer, 1, target);

        // A client of this server only, built after seeding so it logs in with the customer in
        // place.
        updatetest::Client client(srv.port(), kCustomer, kUser);
        const RunResult r = runUpdate(*client.dm, idupd, 1, 0, target);
        QCOMPARE(r.error, QString());

        // The registration is read back through the client's own dataset, reopened with IDUPD, so
        // the stored date and time arrive as the client sees them.
        ds::DataSet &reg = client.dm->cdsUPDClient;
        reg.close();
        reg.setParamValue(QStringLiteral("IDUPD"), idupd);
        reg.open();
        // The single script line on this fresh server is expected to carry number 1.
        QCOMPARE(reg.fieldByName(QStringLiteral("UPDLINHA")).toInt(), 1);
        const QDateTime stamp =
            updatetest::wallClock(reg.fieldByName(QStringLiteral("UPDDATA")).toDate(),
                                  reg.fieldByName(QStringLiteral("UPDHORA")).toTime());
        // Within five minutes of the server's wall clock, which leaves time for the run, and more
        // than three hours from the workstation's, well inside the seven-hour shift.
        QVERIFY2(qAbs(stamp.secsTo(srv.now())) < 300,
                 qPrintable(stamp.toString(Qt::ISODate) + " / " + srv.now().toString(Qt::ISODate)));
        QVERIFY(qAbs(stamp.secsTo(updatetest::workstationNow())) > 3 * 3600);
        reg.close();
    }
};

// QTEST_MAIN supplies main with the application object that widgets such as the progress window
// need.
QTEST_MAIN(TstAtualizar)
#include "tst_atualizar.moc"
