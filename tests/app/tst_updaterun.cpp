/*
 * Tests the korvane-update-run command through its exit status, its output and what it leaves
 * behind. initTestCase copies the program and builds one storage template holding both customers;
 * init then gives each test function and data row a fresh TestServer on that storage, with
 * Client.Conf for customer 5 beside the copy. registration() adds a system, its script lines and a
 * registration on a new target database holding table T. run() starts the copy as ADM with the
 * password in the environment. Afterwards rowsOf reads the target's rows, and recordedLine and
 * logs read UPDLINHA and CLIENTLOG on the server's storage.
 */
#include "platform/firebird/Firebird.h"
#include "support/ClientSession.h"
#include "support/TestDatabases.h"
#include "support/TestServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// korvane-update-run as a support person runs it: the program itself, a child process with no
// display, against a real Update Server over TCP and real target databases. It finds Client.Conf
// beside itself, as the installed client does: the test runs a copy of it in a folder of its own.

namespace {

// Client.Conf names kCustomer; registrations of kOtherCustomer must never be listed or run.
constexpr int kCustomer = 5;
constexpr int kOtherCustomer = 6;

struct Outcome
{
    // -1 until a finished run fills it in.
    int exitCode = -1;
    QString out;
    QString err;
};

// The rows of T on `target`, in order ("1,2"); the Firebird error when they cannot be read.
QString rowsOf(const QString &target)
{
    // A read failure is returned as text rather than thrown, so a failed comparison prints the
    // Firebird message; an empty T gives an empty string.
    try {
        fb::Attachment db = fb::Attachment::attach(fb::ConnectionSettings::fixed(target));
        fb::Transaction tr = db.startTransaction(true);
        QStringList out;
        for (const QVariantList &row :
             fb::selectAll(db, tr, QStringLiteral("SELECT N FROM T ORDER BY N")))
            out << row.value(0).toString();
        tr.commit();
        return out.join(QLatin1Char(','));
    } catch (const fb::Error &e) {
        return e.message();
    }
}

// Parses --json output: every non-empty line must be one JSON object, otherwise kv::Error is
// thrown with that line, so stray text on standard output fails the test.
QList<QJsonObject> eventsOf(const QString &out)
{
    QList<QJsonObject> events;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            throw kv::Error(QStringLiteral("Linha que não é um objeto JSON: ") + line);
        events << doc.object();
    }
    return events;
}

// A missing "evento" key yields an empty name.
QStringList namesOf(const QList<QJsonObject> &events)
{
    QStringList names;
    for (const QJsonObject &e : events)
        names << e.value(QStringLiteral("evento")).toString();
    return names;
}

// Passed to storageTemplate as its setup step, so every storage built from a template has both
// customers.
void addCustomers(support::TestServer &server)
{
    server.addCustomer(kCustomer, QStringLiteral("Cliente Cinco"));
    server.addCustomer(kOtherCustomer, QStringLiteral("Cliente Seis"));
}

} // namespace

class TstUpdateRun : public QObject
{
    Q_OBJECT

    QTemporaryDir m_programDir; // the program's copy and its Client.Conf
    QTemporaryDir m_home;       // XDG_CONFIG_HOME of the child: no Client.Conf there
    // The copy's full path; start() runs it when no other program is given.
    QString m_program;
    // Template storage shared by all tests; newServer starts each server on it.
    QString m_storage;
    // Replaced by newServer for every test, so data added by one test does not reach the next.
    std::unique_ptr<support::TestServer> m_srv;
    // Reset before the server in newServer and cleanupTestCase, so the old storage attachment goes
    // first.
    fb::Attachment m_storageOpen;
    // Databases made on the Firebird server, dropped in cleanupTestCase; embedded ones are not
    // listed.
    QStringList m_serverDatabases;
    // Never reset, so system ids keep increasing across tests even though each test has a new
    // server.
    int m_nextSystem = 1;

    // Removes the display variables and any inherited KORVANE_SENHA, and points XDG_CONFIG_HOME at
    // an empty folder so only the Client.Conf beside the copy can be found. A null password leaves
    // KORVANE_SENHA unset, which is how cases test "no password" and --senha-arquivo.
    QProcessEnvironment environment(const QString &password = QStringLiteral("840917")) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KORVANE_SENHA"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path());
        if (!password.isNull())
            env.insert(QStringLiteral("KORVANE_SENHA"), password);
        return env;
    }

    // An empty program means the copy; a program that fails to start within 30 seconds throws
    // kv::Error instead of failing a QVERIFY.
    void start(QProcess &p, const QStringList &arguments, const QProcessEnvironment &env,
               const QString &program = QString()) const
    {
        p.setProcessEnvironment(env);
        p.start(program.isEmpty() ? m_program : program, arguments);
        if (!p.waitForStarted(30'000))
            throw kv::Error(QStringLiteral("korvane-update-run não iniciou: ") + p.errorString());
    }

    // Waits up to 180 seconds; a crash throws with the child's standard error, otherwise both
    // streams come back decoded as UTF-8 with the exit code.
    Outcome run(const QStringList &arguments, const QProcessEnvironment &env,
                const QString &program = QString()) const
    {
        QProcess p;
        start(p, arguments, env, program);
        if (!p.waitForFinished(180'000))
            throw kv::Error(QStringLiteral("korvane-update-run não terminou"));
        if (p.exitStatus() != QProcess::NormalExit)
            throw kv::Error(QStringLiteral("korvane-update-run caiu: ") +
                            QString::fromUtf8(p.readAllStandardError()));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    // The usual case: --usuario ADM before the given arguments, and the environment holding the
    // default password.
    Outcome run(const QStringList &arguments) const
    {
        return run(QStringList{QStringLiteral("--usuario"), QStringLiteral("ADM")} + arguments,
                   environment());
    }

    // onServer picks a database on the Firebird server, recorded for dropping, or else an embedded
    // one; either way table T is created empty.
    QString newTarget(bool onServer)
    {
        QString connection;
        if (onServer) {
            connection = support::createServerDatabase(QStringLiteral("alvo"));
            m_serverDatabases << connection;
        } else {
            connection = support::createEmbeddedDatabase(QStringLiteral("alvo"));
        }
        fb::Attachment db = fb::Attachment::attach(fb::ConnectionSettings::fixed(connection));
        db.executeInOwnTransaction(QStringLiteral("CREATE TABLE T (N INTEGER)"));
        return connection;
    }

    // numbers holds the line numbers appendScript returned, in the order of the script's lines.
    struct Registration
    {
        int idsis = 0;
        int idupd = 0;
        QVector<int> numbers;
        QString target;
    };

    // A system with the script `lines`, registered for customer `clicod` on a new target.
    Registration registration(const QString &alias, const QStringList &lines,
                              int clicod = kCustomer, bool onServer = false)
    {
        Registration r;
        r.idsis = m_nextSystem++;
        r.target = newTarget(onServer);
        m_srv->addSystem(r.idsis, QStringLiteral("Sistema %1").arg(r.idsis));
        // Lines are appended as author MARIA, the name --pendentes prints for each line.
        r.numbers = m_srv->appendScript(r.idsis, lines, QStringLiteral("MARIA"));
        r.idupd = m_srv->addRegistration(clicod, r.idsis, alias, r.target);
        return r;
    }

    // A missing registration gives 0, as QList::value returns an empty row and then an invalid
    // value; a new registration also reads 0.
    int recordedLine(int idupd) const
    {
        return m_srv
            ->queryStorage(QStringLiteral("SELECT UPDLINHA FROM UPDCLIENT WHERE IDUPD = ?"),
                           {idupd})
            .value(0)
            .value(0)
            .toInt();
    }

    // last is -1 while LOGULTIMALINHA is null; ended is true once LOGDATAFIM is set.
    struct Log
    {
        int last = -1;
        QString error;
        bool ended = false;
    };
    // Every run log of a registration, oldest first by IDLOG.
    QList<Log> logs(int idupd) const
    {
        QList<Log> out;
        for (const QVariantList &r : m_srv->queryStorage(
                 QStringLiteral("SELECT LOGULTIMALINHA, LOGERRO, LOGDATAFIM FROM CLIENTLOG "
                                "WHERE IDUPD = ? ORDER BY IDLOG"),
                 {idupd}))
            out << Log{r[0].isNull() ? -1 : r[0].toInt(), r[1].toString(), !r[2].isNull()};
        return out;
    }

    // The old attachment and server are released before the new server starts, and Client.Conf is
    // rewritten beside the copy so it points at the new server's port.
    void newServer(const QString &storage, int minClientVersion =
                                               updateserver::ServerConfig::kDefaultMinClientVersion)
    {
        m_storageOpen = {};
        m_srv.reset();
        m_srv = std::make_unique<support::TestServer>(storage, minClientVersion);
        m_srv->writeClientConf(m_programDir.path(), kCustomer);
        // The embedded engine closes a database whose last attachment went while a new one may
        // be arriving, and refuses that one; this attachment keeps the storage open meanwhile.
        m_storageOpen = m_srv->attachStorage();
    }

private slots:
    // The copy lives in its own folder so the Client.Conf written there is the one the program
    // finds.
    void initTestCase()
    {
        QVERIFY(m_programDir.isValid());
        m_program = QDir(m_programDir.path()).filePath(QStringLiteral("korvane-update-run"));
        QVERIFY(QFile::copy(QStringLiteral(KV_UPDATE_RUN_PROGRAM), m_program));
        m_storage = support::storageTemplate(QStringLiteral("update-run"), addCustomers,
                                             support::admReadyStorage());
    }

    // QtTest calls init before each test function and each data row, so every row runs on a fresh
    // server.
    void init() { newServer(m_storage); }

    // The storage attachment and server go before dropping the server databases, which may still
    // be attached otherwise.
    void cleanupTestCase()
    {
        m_storageOpen = {};
        m_srv.reset();
        support::dropDatabases(m_serverDatabases);
    }

    // The customer's registrations with their pending lines; another customer's are not shown.
    void listsTheRegistrations_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("json") << true;
    }
    void listsTheRegistrations()
    {
        QFETCH(bool, json);
        const Registration loja = registration(
            QStringLiteral("Loja Centro"),
            {QStringLiteral("INSERT INTO T VALUES (1)"), QStringLiteral("INSERT INTO T VALUES (2)"),
             QStringLiteral("INSERT INTO T VALUES (3)")});
        const Registration deposito =
            registration(QStringLiteral("Depósito"), {QStringLiteral("INSERT INTO T VALUES (1)")});
        // UPDLINHA set to each script's first line: Loja Centro then has 3 − 1 = 2 pending lines,
        // Depósito 1 − 1 = 0.
        m_srv->executeOnStorage(QStringLiteral("UPDATE UPDCLIENT SET UPDLINHA = ? WHERE IDUPD = ?"),
                                {loja.numbers[0], loja.idupd});
        m_srv->executeOnStorage(QStringLiteral("UPDATE UPDCLIENT SET UPDLINHA = ? WHERE IDUPD = ?"),
                                {deposito.numbers[0], deposito.idupd});
        // Registered for kOtherCustomer; it must be absent from the listing and its UPDLINHA stays
        // 0.
        const Registration outro = registration(QStringLiteral("Outro cliente"),
                                                {QStringLiteral("INSERT INTO T VALUES (1)")},
                                                kOtherCustomer);

        QStringList args{QStringLiteral("--listar")};
        if (json)
            args << QStringLiteral("--json");
        const Outcome o = run(args);
        QVERIFY2(o.exitCode == 0, qPrintable(o.err + o.out));
        QCOMPARE(o.err, QString());
        if (json) {
            const QList<QJsonObject> events = eventsOf(o.out);
            QCOMPARE(events.size(), 2);
            // The whole first event is compared, so an extra or missing key fails.
            QCOMPARE(events[0].toVariantMap(),
                     (QVariantMap{{QStringLiteral("evento"), QStringLiteral("registro")},
                                  {QStringLiteral("idupd"), loja.idupd},
                                  {QStringLiteral("apelido"), QStringLiteral("Loja Centro")},
                                  {QStringLiteral("idsis"), loja.idsis},
                                  {QStringLiteral("sistema"),
                                   QStringLiteral("Sistema %1").arg(loja.idsis)},
                                  {QStringLiteral("ultima_linha"), loja.numbers[0]},
                                  {QStringLiteral("pendentes"), 2}}));
            QCOMPARE(events[1].value(QStringLiteral("idupd")).toInt(), deposito.idupd);
            QCOMPARE(events[1].value(QStringLiteral("apelido")).toString(),
                     QStringLiteral("Depósito"));
            QCOMPARE(events[1].value(QStringLiteral("pendentes")).toInt(), 0);
        } else {
            // A header line and one line per registration of customer 5: 1 + 2 = 3.
            const QStringList lines = o.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 3);
            QVERIFY2(lines[0].contains(QRegularExpression(
                         QStringLiteral("IDUPD +Apelido +Sistema +Última linha +Pendentes"))),
                     qPrintable(lines[0]));
            // Columns are separated by runs of spaces; the alias is escaped so characters in it
            // match literally.
            const auto row = [](const Registration &r, const QString &alias, int pending) {
                return QRegularExpression(QStringLiteral("^ *%1 +%2 +Sistema %3 +%4 +%5$")
                                              .arg(r.idupd)
                                              .arg(QRegularExpression::escape(alias))
                                              .arg(r.idsis)
                                              .arg(r.numbers[0])
                                              .arg(pending));
            };
            QVERIFY2(lines[1].contains(row(loja, QStringLiteral("Loja Centro"), 2)),
                     qPrintable(lines[1]));
            QVERIFY2(lines[2].contains(row(deposito, QStringLiteral("Depósito"), 0)),
                     qPrintable(lines[2]));
        }
        QVERIFY(!o.out.contains(QStringLiteral("Outro cliente")));
        QCOMPARE(recordedLine(outro.idupd), 0);
    }

    // The pending lines of a registration, with the first line of each text; nothing runs.
    // The password comes from --senha-arquivo.
    void showsThePendingLinesWithoutRunningThem()
    {
        // The second line starts with a blank line and indentation; the listing must show "--
        // acerta os saldos", its first non-blank line, trimmed.
        const Registration r = registration(
            QStringLiteral("Loja"),
            {QStringLiteral("INSERT INTO T VALUES (1)"),
             QStringLiteral("\r\n  -- acerta os saldos\r\nINSERT INTO T VALUES (2);\r\nCOMMIT WORK;"),
             QStringLiteral("INSERT INTO T VALUES (3)")});
        m_srv->executeOnStorage(QStringLiteral("UPDATE UPDCLIENT SET UPDLINHA = ? WHERE IDUPD = ?"),
                                {r.numbers[0], r.idupd});

        // The password from a file this time, with its line break.
        QTemporaryDir dir;
        QFile senha(QDir(dir.path()).filePath(QStringLiteral("senha")));
        QVERIFY(senha.open(QIODevice::WriteOnly));
        senha.write("840917\n");
        senha.close();
        // A null environment password, so the program can only get it from the file, whose
        // trailing newline it must drop.
        const Outcome o = run({QStringLiteral("--usuario"), QStringLiteral("ADM"),
                               QStringLiteral("--senha-arquivo"), senha.fileName(),
                               QStringLiteral("--pendentes"), QString::number(r.idupd)},
                              environment(QString()));
        QVERIFY2(o.exitCode == 0, qPrintable(o.err));
        const QStringList lines = o.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        // UPDLINHA is at the first line, so lines two and three are pending.
        QVERIFY2(lines[0].contains(QStringLiteral("2 linha(s) pendente(s)")), qPrintable(lines[0]));
        // The lines were appended during this test, so their date is today's; the time is only
        // checked for shape.
        const QString today = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
        const auto line = [&](int seq, const QString &text) {
            return QRegularExpression(QStringLiteral("^ *%1  %2 \\d\\d:\\d\\d  MARIA  %3$")
                                          .arg(seq)
                                          .arg(QRegularExpression::escape(today))
                                          .arg(QRegularExpression::escape(text)));
        };
        QVERIFY2(lines[1].contains(line(r.numbers[1], QStringLiteral("-- acerta os saldos"))),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].contains(line(r.numbers[2], QStringLiteral("INSERT INTO T VALUES (3)"))),
                 qPrintable(lines[2]));

        // --pendentes runs nothing: T stays empty, UPDLINHA unchanged and no run log is opened.
        QCOMPARE(rowsOf(r.target), QString());
        QCOMPARE(recordedLine(r.idupd), r.numbers[0]);
        QVERIFY(logs(r.idupd).isEmpty());
    }

    // Two registrations, the second with a failing line: the first is brought up to date, the
    // second stops at its failing line with the line failure message, logged, and the program
    // says so with status 1.
    void secondRegistrationStopsAtItsFailingLine_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("--executar both") << false;
        QTest::newRow("--todos") << true;
    }
    void secondRegistrationStopsAtItsFailingLine()
    {
        QFETCH(bool, all);
        const Registration first = registration(
            QStringLiteral("Loja Centro"),
            {QStringLiteral("INSERT INTO T VALUES (1)"), QStringLiteral("INSERT INTO T VALUES (2)")});
        const Registration second = registration(
            QStringLiteral("Loja Norte"),
            {QStringLiteral("INSERT INTO T VALUES (10)"), QStringLiteral("INSERT INTO NADA VALUES (1)"),
             QStringLiteral("INSERT INTO T VALUES (30)")});

        // Both forms must select the same two registrations of customer 5, in creation order.
        const Outcome o =
            run(all ? QStringList{QStringLiteral("--todos")}
                    : QStringList{QStringLiteral("--executar"), QString::number(first.idupd),
                                  QString::number(second.idupd)});
        QCOMPARE(o.exitCode, 1);

        QCOMPARE(rowsOf(first.target), QStringLiteral("1,2"));
        // The first registration ends at its last line, with one log and no error.
        QCOMPARE(recordedLine(first.idupd), first.numbers[1]);
        QCOMPARE(logs(first.idupd).size(), 1);
        QCOMPARE(logs(first.idupd)[0].error, QString());
        QVERIFY(o.out.contains(QStringLiteral("Loja Centro: atualização concluída (2 linha(s)")));

        QCOMPARE(rowsOf(second.target), QStringLiteral("10"));
        QCOMPARE(recordedLine(second.idupd), second.numbers[0]);
        const QList<Log> log = logs(second.idupd);
        QCOMPARE(log.size(), 1);
        QVERIFY(log[0].ended);
        QCOMPARE(log[0].last, second.numbers[0]);
        // The failure names the line number of the failing line, not its position.
        const QString failure =
            QStringLiteral("Erro ao executar linha %1:").arg(second.numbers[1]);
        QVERIFY2(log[0].error.startsWith(failure), qPrintable(log[0].error));
        QVERIFY2(o.err.contains(QStringLiteral("Loja Norte: ERRO NO PROCESSO DE ATUALIZAÇÃO!\n\n") +
                                failure),
                 qPrintable(o.err));
        QVERIFY2(o.err.contains(QStringLiteral("INSERT INTO NADA VALUES (1)")), qPrintable(o.err));
        // The summary counts one registration done and one failed; exit status 1 marks a failure
        // during the run.
        QVERIFY(o.out.contains(QStringLiteral("1 registro(s) atualizado(s), 1 com falha.")));
    }

    // Whatever keeps the program from starting ends it with status 2 and says why, before any
    // line runs.
    void refusedBeforeAnythingRuns_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("password"); // null: none given
        QTest::addColumn<QString>("setting");  // what the case changes
        QTest::addColumn<QString>("message");

        const QStringList adm{QStringLiteral("--usuario"), QStringLiteral("ADM")};
        // REG and OTHER are placeholders, replaced by real ids once the registrations exist.
        const QStringList exec{QStringLiteral("--executar"), QStringLiteral("REG")};
        QTest::newRow("wrong password") << adm + exec << QStringLiteral("errada") << QString()
                                        << QStringLiteral("Usuário ou senha inválidos!");
        QTest::newRow("unknown user")
            << QStringList{QStringLiteral("--usuario"), QStringLiteral("NINGUEM")} + exec
            << QStringLiteral("840917") << QString()
            << QStringLiteral("Usuário ou senha inválidos!");
        // The message only has to name the variable the password is expected in.
        QTest::newRow("no password") << adm + exec << QString() << QString()
                                     << QStringLiteral("KORVANE_SENHA");
        // --senha is refused even though the environment also holds the right password.
        QTest::newRow("password on the command line")
            << adm + exec + QStringList{QStringLiteral("--senha"), QStringLiteral("840917")}
            << QStringLiteral("840917") << QString()
            << QStringLiteral("A senha não é aceita na linha de comando");
        QTest::newRow("password file missing")
            << adm + exec + QStringList{QStringLiteral("--senha-arquivo"),
                                        QStringLiteral("/nao/existe/senha")}
            << QStringLiteral("840917") << QString()
            << QStringLiteral("Não foi possível ler o arquivo de senha /nao/existe/senha");
        QTest::newRow("must change the password")
            << adm + exec << QStringLiteral("840917") << QStringLiteral("must change")
            << QStringLiteral("troque-a no Korvane Update");
        // Asks for a registration of kOtherCustomer alongside one of kCustomer; the whole run is
        // refused.
        QTest::newRow("registration of another customer")
            << adm + QStringList{QStringLiteral("--executar"), QStringLiteral("REG"),
                                 QStringLiteral("OTHER")}
            << QStringLiteral("840917") << QString()
            << QStringLiteral("não é do cliente 5");
        // A Client.Conf with customer 0 in another folder, given through --pasta-conf.
        QTest::newRow("no customer chosen")
            << adm + exec << QStringLiteral("840917") << QStringLiteral("clicod 0")
            << QStringLiteral("Nenhum cliente configurado");
        QTest::newRow("no server") << adm + exec << QStringLiteral("840917")
                                   << QStringLiteral("no server")
                                   << QStringLiteral("ERRO AO CONECTAR AO SERVIDOR:");
        QTest::newRow("version refused") << adm + exec << QStringLiteral("840917")
                                         << QStringLiteral("version 4")
                                         << QStringLiteral("Versão incompativel com o servidor!");
        QTest::newRow("no access-control tables")
            << adm + exec << QStringLiteral("840917") << QStringLiteral("no tables")
            << QStringLiteral("Sem as tabelas não é possível continuar!");
        QTest::newRow("two commands") << adm + exec + QStringList{QStringLiteral("--listar")}
                                      << QStringLiteral("840917") << QString()
                                      << QStringLiteral("Informe um só comando");
    }
    void refusedBeforeAnythingRuns()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, password);
        QFETCH(QString, setting);
        QFETCH(QString, message);

        // These settings replace the server init made: a storage from accessTablesStorage, a
        // minimum client version of 4, or a storage with the customers but no access-control
        // tables.
        if (setting == QLatin1String("must change"))
            newServer(support::storageTemplate(QStringLiteral("must change"), addCustomers,
                                               support::accessTablesStorage()));
        else if (setting == QLatin1String("version 4"))
            newServer(m_storage, 4);
        else if (setting == QLatin1String("no tables"))
            newServer(support::storageTemplate(QStringLiteral("no tables"), addCustomers));
        // Created after the server is chosen, so they exist on the server the program will reach.
        const Registration r =
            registration(QStringLiteral("Loja"), {QStringLiteral("INSERT INTO T VALUES (1)")});
        const Registration other = registration(
            QStringLiteral("Outra"), {QStringLiteral("INSERT INTO T VALUES (1)")}, kOtherCustomer);
        arguments.replaceInStrings(QStringLiteral("REG"), QString::number(r.idupd));
        arguments.replaceInStrings(QStringLiteral("OTHER"), QString::number(other.idupd));
        QTemporaryDir conf;
        if (setting == QLatin1String("clicod 0")) {
            m_srv->writeClientConf(conf.path(), 0);
            arguments << QStringLiteral("--pasta-conf") << conf.path();
        }
        // Stopped only after the registrations were added through it.
        if (setting == QLatin1String("no server"))
            m_srv->stop();

        const Outcome o = run(arguments, environment(password));
        QCOMPARE(o.exitCode, 2);
        QVERIFY2(o.err.contains(message), qPrintable(o.err));
        // With the server stopped its storage cannot be queried; the target is still checked
        // below.
        if (setting != QLatin1String("no server")) {
            QCOMPARE(recordedLine(r.idupd), 0);
            QVERIFY(logs(r.idupd).isEmpty());
        }
        QCOMPARE(rowsOf(r.target), QString());
    }

    // --json: every line of standard output is one event, in the run's order; nothing on
    // standard error.
    void jsonEventsTellTheRun()
    {
        const Registration r = registration(
            QStringLiteral("Loja"),
            {QStringLiteral("INSERT INTO T VALUES (1)"), QStringLiteral("INSERT INTO T VALUES (2)")});
        const Outcome o = run({QStringLiteral("--json"), QStringLiteral("--executar"),
                               QString::number(r.idupd)});
        QVERIFY2(o.exitCode == 0, qPrintable(o.err + o.out));
        QCOMPARE(o.err, QString());
        const QList<QJsonObject> events = eventsOf(o.out);
        // One registration of two lines: a start, the line count, a start and end event per line,
        // its completion, then the run's end.
        QCOMPARE(namesOf(events),
                 (QStringList{"registro_inicio", "linhas", "linha_inicio", "linha_fim",
                              "linha_inicio", "linha_fim", "concluida", "fim"}));
        // The first seven events carry the registration's idupd; "fim" belongs to the whole run.
        for (const QJsonObject &e : events.mid(0, 7))
            QCOMPARE(e.value(QStringLiteral("idupd")).toInt(), r.idupd);
        QCOMPARE(events[1].value(QStringLiteral("total")).toInt(), 2);
        // posicao is 1-based while linha is the script's line number, so events 2 and 3 describe
        // the first line, 4 and 5 the second.
        for (int i : {0, 1}) {
            const QJsonObject &starting = events[2 + 2 * i];
            QCOMPARE(starting.value(QStringLiteral("posicao")).toInt(), i + 1);
            QCOMPARE(starting.value(QStringLiteral("total")).toInt(), 2);
            QCOMPARE(starting.value(QStringLiteral("linha")).toInt(), r.numbers[i]);
            QCOMPARE(events[3 + 2 * i].value(QStringLiteral("linha")).toInt(), r.numbers[i]);
        }
        QCOMPARE(events[6].value(QStringLiteral("linhas")).toInt(), 2);
        QCOMPARE(events[7].value(QStringLiteral("status")).toInt(), 0);
        QCOMPARE(events[7].value(QStringLiteral("concluidos")).toInt(), 1);
        QCOMPARE(rowsOf(r.target), QStringLiteral("1,2"));
    }

    // On a terminal (a pseudo-terminal made by script(1)) the progress is one line rewritten in
    // place: each line's state starts with a carriage return, and the end starts a new line.
    void terminalRewritesTheProgressLine()
    {
        const Registration r = registration(
            QStringLiteral("Loja"),
            {QStringLiteral("INSERT INTO T VALUES (1)"), QStringLiteral("INSERT INTO T VALUES (2)")});
        // The program path is quoted because script(1) passes the command to a shell.
        const QString command = QStringLiteral("'%1' --usuario ADM --executar %2")
                                    .arg(m_program)
                                    .arg(r.idupd);
        // script -q -e -c runs the command on a pseudo-terminal, returns its exit status and
        // writes the typescript to /dev/null, so standard output carries what the terminal showed.
        const Outcome o = run({QStringLiteral("-qec"), command, QStringLiteral("/dev/null")},
                              environment(), QStringLiteral("script"));
        QVERIFY2(o.exitCode == 0, qPrintable(o.out + o.err));
        for (int i : {0, 1}) {
            // Each line's state starts with a carriage return and ends with the elapsed time.
            const QRegularExpression progress(
                QStringLiteral("\\rLoja: linha %1 de 2 \\(nº %2\\) \\d+:\\d\\d")
                    .arg(i + 1)
                    .arg(r.numbers[i]));
            QVERIFY2(o.out.contains(progress), qPrintable(o.out));
        }
        // The final line follows a carriage return, optionally a line feed, since the
        // pseudo-terminal may turn a newline into both.
        QVERIFY2(o.out.contains(QRegularExpression(
                     QStringLiteral("\\r\\n?Loja: atualização concluída \\(2 linha\\(s\\), "))),
                 qPrintable(o.out));
        QCOMPARE(rowsOf(r.target), QStringLiteral("1,2"));
    }

    // SIGTERM while a line is running (held up by a lock this test holds on the target): the
    // line finishes, is recorded and committed, the run log is closed, the next line and the
    // next registration do not start. Target and server agree on where the registration is.
    void sigtermStopsAfterTheLineInProgress()
    {
        // The target is created on the Firebird server, so this test's attachment and the child's
        // both reach it.
        KV_REQUIRE_FIREBIRD_SERVER();
        const Registration r = registration(QStringLiteral("Loja"),
                                            {QStringLiteral("INSERT INTO T VALUES (1)"),
                                             QStringLiteral("UPDATE L SET V = 2 WHERE ID = 1"),
                                             QStringLiteral("INSERT INTO T VALUES (3)")},
                                            kCustomer, true);
        const Registration next =
            registration(QStringLiteral("Depósito"), {QStringLiteral("INSERT INTO T VALUES (1)")});
        // A second attachment, owned by the test, holds table L and the lock.
        fb::Attachment holder = fb::Attachment::attach(fb::ConnectionSettings::fixed(r.target));
        holder.executeInOwnTransaction(
            QStringLiteral("CREATE TABLE L (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)"));
        holder.executeInOwnTransaction(QStringLiteral("INSERT INTO L VALUES (1, 0)"));
        // Line 2 waits for this row.
        fb::Transaction lock = holder.startTransaction();
        holder.execute(lock, QStringLiteral("UPDATE L SET V = 1 WHERE ID = 1"));

        QProcess p;
        start(p,
              {QStringLiteral("--usuario"), QStringLiteral("ADM"), QStringLiteral("--json"),
               QStringLiteral("--executar"), QString::number(r.idupd), QString::number(next.idupd)},
              environment());
        QString out;
        // Polls standard output, failing with everything read so far if the child ends before the
        // condition holds.
        const auto waitFor = [&](const std::function<bool()> &seen, const char *what) {
            while (!seen()) {
                if (p.state() == QProcess::NotRunning)
                    QFAIL(qPrintable(QStringLiteral("ended before %1: %2 %3")
                                         .arg(QLatin1String(what), out,
                                              QString::fromUtf8(p.readAllStandardError()))));
                p.waitForReadyRead(1000);
                out += QString::fromUtf8(p.readAllStandardOutput());
            }
        };
        // The program is at line 2, which waits for the lock.
        waitFor([&] {
            return out.contains(QStringLiteral("\"evento\":\"linha_inicio\"")) &&
                   out.contains(QStringLiteral("\"linha\":%1").arg(r.numbers[1]));
        }, "line 2");
        QString err;
        ::kill(pid_t(p.processId()), SIGTERM);
        waitFor([&] {
            err += QString::fromUtf8(p.readAllStandardError());
            return err.contains(QStringLiteral("Interrupção pedida"));
        }, "the stop request");
        // The lock goes: line 2 can finish.
        lock.rollback();
        QVERIFY(p.waitForFinished(120'000));
        out += QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // A SIGTERM stop ends normally with 128 + the signal number, 143 where SIGTERM is 15.
        QCOMPARE(p.exitCode(), 128 + SIGTERM);

        err += QString::fromUtf8(p.readAllStandardError());
        // Line 2 done and recorded, line 3 not started; nothing left prepared.
        QVERIFY2(recordedLine(r.idupd) == r.numbers[1], qPrintable(out + err));
        QCOMPARE(recordedLine(r.idupd), r.numbers[1]);
        QCOMPARE(rowsOf(r.target), QStringLiteral("1"));
        {
            fb::Transaction tr = holder.startTransaction(true);
            QCOMPARE(fb::selectAll(holder, tr, QStringLiteral("SELECT V FROM L")).value(0).value(0)
                         .toInt(),
                     2);
            tr.commit();
            // No transaction left in limbo on the target.
            QCOMPARE(holder.limboTransactions().size(), 0);
        }
        const QList<Log> log = logs(r.idupd);
        QCOMPARE(log.size(), 1);
        QVERIFY(log[0].ended);
        QCOMPARE(log[0].last, r.numbers[1]);
        QVERIFY2(log[0].error.contains(QStringLiteral("interrompida a pedido")),
                 qPrintable(log[0].error));

        // The next registration was not started.
        QVERIFY(logs(next.idupd).isEmpty());
        const QList<QJsonObject> events = eventsOf(out);
        QVERIFY(namesOf(events).contains(QStringLiteral("interrompida")));
        // The Depósito registration is counted as not started.
        QCOMPARE(events.last().value(QStringLiteral("nao_iniciados")).toInt(), 1);
        QCOMPARE(events.last().value(QStringLiteral("status")).toInt(), 128 + SIGTERM);

        // A later run goes on from there.
        holder.detach();
        const Outcome o = run({QStringLiteral("--executar"), QString::number(r.idupd)});
        QCOMPARE(o.exitCode, 0);
        QCOMPARE(rowsOf(r.target), QStringLiteral("1,3"));
    }
};

QTEST_MAIN(TstUpdateRun)
#include "tst_updaterun.moc"
