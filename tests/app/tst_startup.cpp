/*
 * Tests the client's start-up sequence in this process against a real Update Server: each case
 * sets up a support::TestServer (or none), writes Client.Conf into a temporary folder, installs
 * ScriptedUi to record message boxes and answer questions, and hooks the login dialog before
 * calling app::Startup::start. start() returns false only when the connection step fails; after it
 * the test checks the recorded boxes, the quit requests and the objects Startup exposes. exec() is
 * checked on its own, because whether its loop runs depends on a termination requested during
 * start(). The version case instead runs both built programs as child processes.
 */
#include "access/uUsuario.h"
#include "app/Startup.h"
#include "server/uDMConexao.h"
#include "support/ClientSession.h"
#include "ui/main/uPrincipal.h"

#include <QFile>
#include <QProcess>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The start-up order driven in-process against a real Update Server, with the message boxes
// recorded by the scripted seam and the login dialog driven as a person would.
class TstStartup : public QObject
{
    Q_OBJECT

private:
    // Runs exec() and tells whether its event loop ran: a zero timer fires only inside a loop
    // (and then ends it, so a wrongly started loop cannot hang the test).
    static bool execRanALoop(app::Startup &startup)
    {
        // Captured by reference, so it stays false if exec() returns without processing any event.
        bool ran = false;
        QTimer probe;
        probe.setSingleShot(true);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            ran = true;
            QCoreApplication::quit();
        });
        // A zero timeout is only delivered by an event loop; if exec() returns first, the probe is
        // destroyed with its timeout still pending.
        probe.start(0);
        startup.exec();
        return ran;
    }

private slots:
    // Both programs answer --version with the build's version and date, and start nothing (the
    // client needs no display for it).
    void programsTellTheirVersion_data()
    {
        // One row per program: its path and the name it must print before the version.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("name");
        QTest::newRow("client") << QStringLiteral(KV_CLIENT_PROGRAM) << "KorvaneUpdate";
        QTest::newRow("server") << support::ServerProcess::program() << "korvane-update-server";
    }
    void programsTellTheirVersion()
    {
        QFETCH(QString, program);
        QFETCH(QString, name);
        QProcess p;
        // The child gets no display variables, so a program that needed a display to answer
        // --version would fail this case.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        p.setProcessEnvironment(env);
        p.start(program, {QStringLiteral("--version")});
        QVERIFY(p.waitForFinished(30'000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        // The whole standard output is compared, trailing newline included, so any extra line
        // fails.
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), name + QStringLiteral(" 1.3.4 (19/09/2024)\n"));
    }

    void acceptedClientLogsInAndGetsTheMainWindow()
    {
        // The storage comes from admReadyStorage, so the ADM login below meets no table-creation
        // or password-change question; the empty box list checks that.
        support::TestServer srv(support::admReadyStorage());
        QTemporaryDir dir;
        // Customer code 4, which clientCode() must report below.
        srv.writeClientConf(dir.path(), 4);
        support::ScriptedUi scripted;
        // The returned handle, dereferenced, tells whether the login dialog was reached and
        // driven.
        const auto login = support::loginWhenAsked();
        app::Startup startup(dir.path());
        QVERIFY(startup.start());
        QVERIFY(*login);
        // On failure the recorded texts are printed joined with " / ".
        QVERIFY2(scripted.boxes.isEmpty(), qPrintable(scripted.texts().join(" / ")));
        QCOMPARE(scripted.quitRequests, 0);
        QCOMPARE(ui::applicationTitle(), QStringLiteral("Korvane Update"));
        QVERIFY(startup.conexao()->SQLCUpdate.connected());
        QCOMPARE(startup.conexao()->clientCode(), 4);
        QVERIFY(startup.usuario() && startup.cmdScript());
        QVERIFY(startup.principal());
        QCOMPARE(startup.principal()->windowTitle(),
                 QStringLiteral("Korvane Update Vr 1.3.4 - 19/09/2024"));
        // The logged-in user is the one the rest of the program sees.
        QCOMPARE(startup.usuario()->UserControl1.UsuarioAtivo()->USULOGIN, QStringLiteral("ADM"));
        QVERIFY(!startup.principal()->isVisible()); // shown only by the event loop's start
    }

    void execShowsTheWindowAndEndsWithSair()
    {
        support::TestServer srv(support::admReadyStorage());
        QTemporaryDir dir;
        srv.writeClientConf(dir.path(), 4);
        // One system, one customer and one registration, so the grid holds exactly the one row the
        // status line "(1 / 1) Registros" counts.
        srv.addSystem(1, QStringLiteral("Sistema"));
        srv.addCustomer(4, QStringLiteral("Cliente"));
        srv.addRegistration(4, 1, QStringLiteral("Matriz"), QStringLiteral("/x.fdb"));
        support::ScriptedUi scripted;
        const auto login = support::loginWhenAsked();
        app::Startup startup(dir.path());
        QVERIFY(startup.start());
        TFormPrincipal *form = startup.principal();
        QString visto;
        bool visivel = false;
        QTimer sair;
        sair.setSingleShot(true);
        // Runs 50 ms into the loop: reads the window's state while it is up, then presses Escape
        // on the grid, which must close the window and end exec().
        QObject::connect(&sair, &QTimer::timeout, [&] {
            visivel = form->isVisible();
            visto = form->statusText();
            QTest::keyClick(form->dbGridQuilCorp, Qt::Key_Escape);
        });
        sair.start(50);
        QTimer limite; // a loop that does not end with the window fails here, not by hanging
        limite.setSingleShot(true);
        QObject::connect(&limite, &QTimer::timeout, [] { QCoreApplication::quit(); });
        limite.start(20'000);
        startup.exec();
        // Still active means the loop ended through Escape before the 20-second limit quit it.
        QVERIFY(limite.isActive());
        QVERIFY(visivel);
        QCOMPARE(visto, QStringLiteral("(1 / 1) Registros"));
        QVERIFY(!form->isVisible());
        QVERIFY(scripted.boxes.isEmpty());
    }

    void cancelledLoginStillChecksTheVersionThenEnds_data()
    {
        QTest::addColumn<int>("minClientVersion");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<int>("quitRequests");
        // With minimum version 3 the client is accepted and only the cancelled login requests a
        // quit; with 4 the refusal box adds a second request.
        QTest::newRow("version accepted") << 3 << QStringList{} << 1;
        QTest::newRow("version refused")
            << 4 << QStringList{"Versão incompativel com o servidor!"} << 2;
    }
    void cancelledLoginStillChecksTheVersionThenEnds()
    {
        QFETCH(int, minClientVersion);
        QFETCH(QStringList, boxes);
        QFETCH(int, quitRequests);
        support::TestServer srv(support::admReadyStorage(), minClientVersion);
        QTemporaryDir dir;
        srv.writeClientConf(dir.path(), 1);
        support::ScriptedUi scripted;
        const auto cancel = support::cancelLoginWhenAsked();
        app::Startup startup(dir.path());
        QVERIFY(startup.start());
        QVERIFY(*cancel);
        QCOMPARE(scripted.texts(), boxes);
        QCOMPARE(scripted.quitRequests, quitRequests);
        // The program must end even when the version was accepted, because the login was
        // cancelled.
        QVERIFY(ui::terminationRequested());
        QVERIFY(startup.principal());
        // The program ends: no event loop, the window never shown.
        QVERIFY(!execRanALoop(startup));
        QVERIFY(!startup.principal()->isVisible());
    }

    void refusedAccessTablesEndAfterTheVersionCheck()
    {
        support::TestServer srv(4);
        QTemporaryDir dir;
        srv.writeClientConf(dir.path(), 1);
        support::ScriptedUi scripted;
        // Answers No to the question about creating the missing tables.
        scripted.answer(ui::No);
        const auto login = support::loginWhenAsked();
        app::Startup startup(dir.path());
        QVERIFY(startup.start());
        const QStringList texts = scripted.texts();
        // Four boxes in order: the read error naming UCMODULO, the creation question, the notice
        // that the program ends, and the version refusal, which shows the version check still runs
        // after the refused tables.
        QCOMPARE(texts.size(), 4);
        QVERIFY2(texts[0].contains(QStringLiteral("UCMODULO")), qPrintable(texts[0]));
        QCOMPARE(texts[1], QStringLiteral("Estrutura de tabelas não encontrada no banco de "
                                          "dados!\r\rDeseja Criar Agora?"));
        QCOMPARE(texts[2], QStringLiteral("Sem as tabelas não é possível continuar!\r\rA "
                                          "aplicação será terminada!"));
        QCOMPARE(texts[3], QStringLiteral("Versão incompativel com o servidor!"));
        QVERIFY(!*login); // the login dialog closed before anybody could see it
        QVERIFY(!execRanALoop(startup));
        QVERIFY(!startup.principal()->isVisible());
    }

    void connectionFailureShowsOneBoxAndStops_data()
    {
        QTest::addColumn<QByteArray>(
            "conf"); // "<port>" is a port nothing listens on; null: no file
        QTest::addColumn<QString>("reason");
        QTest::newRow("server unreachable")
            << QByteArray("Clicod=1\nHostName=127.0.0.1\nport=<port>\n")
            << "Não foi possível conectar ao servidor \"127.0.0.1\" na porta <port>: "
               "conexão recusada";
        // An empty Clicod fails the integer conversion; port stays a placeholder so only the
        // Clicod error can show.
        QTest::newRow("Clicod empty")
            << QByteArray("Clicod=\nport=<port>\n") << "'' não é um valor inteiro válido";
        QTest::newRow("no Client.Conf") << QByteArray() << "Client.Conf: No such file or directory";
        QTest::newRow("port not a number")
            << QByteArray("Clicod=1\nport=21l\n") << "Porta do servidor inválida: \"21l\"";
    }
    void connectionFailureShowsOneBoxAndStops()
    {
        QFETCH(QByteArray, conf);
        QFETCH(QString, reason);
        // A port from freePort, where nothing listens; the <port> placeholder is filled in both
        // the file and the expected reason.
        const QByteArray port = QByteArray::number(support::freePort());
        reason.replace(QStringLiteral("<port>"), QString::fromLatin1(port));
        QTemporaryDir dir;
        // A null conf is the "no Client.Conf" row: no file is written at all.
        if (!conf.isNull()) {
            QFile f(dir.filePath(QStringLiteral("Client.Conf")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(conf.replace("<port>", port));
        }
        support::ScriptedUi scripted;
        const auto login = support::loginWhenAsked();
        app::Startup startup(dir.path());
        // A failed connection makes start() return false, unlike every other failure in this test.
        QVERIFY(!startup.start());
        QCOMPARE(scripted.boxes.size(), 1);
        QVERIFY2(
            scripted.boxes[0].text.startsWith(QStringLiteral("ERRO AO CONECTAR AO SERVIDOR: \r")),
            qPrintable(scripted.boxes[0].text));
        // The specific reason is checked at the end of the box, after the fixed "ERRO AO CONECTAR
        // AO SERVIDOR:" prefix.
        QVERIFY2(scripted.boxes[0].text.endsWith(reason), qPrintable(scripted.boxes[0].text));
        QCOMPARE(scripted.boxes[0].title, QStringLiteral("ERRO"));
        QCOMPARE(scripted.boxes[0].icon, ui::Icon::Error);
        // Nothing after the connection: no login, no main window, so no version check.
        QVERIFY(!*login);
        QVERIFY(!startup.usuario());
        QVERIFY(!startup.principal());
    }

    void failingVersionCallReachesDefaultErrorDisplay()
    {
        support::TestServer srv(support::admReadyStorage());
        QTemporaryDir dir;
        srv.writeClientConf(dir.path(), 1);
        support::ScriptedUi scripted;
        // The server goes away right after the login: the version check's call fails.
        const auto login = support::whenModal(QStringLiteral("frmLogin"), [&](QWidget *d) {
            support::type(d, QStringLiteral("edUsuario"), QStringLiteral("ADM"));
            support::type(d, QStringLiteral("edSenha"), QStringLiteral("840917"));
            support::click(d, QStringLiteral("btnEntrar"));
            // Stopping the server only after Entrar lets the login succeed, so the first call to
            // fail is the version check.
            srv.stop();
        });
        app::Startup startup(dir.path());
        QVERIFY(startup.start());
        QVERIFY(*login);
        QCOMPARE(scripted.boxes.size(), 1);
        // Title and icon are those of the default error display, not the "ERRO" box connection
        // failures use.
        QCOMPARE(scripted.boxes[0].title, QStringLiteral("Korvane Update"));
        QCOMPARE(scripted.boxes[0].icon, ui::Icon::Error);
        QVERIFY(!scripted.boxes[0].text.contains(QStringLiteral("Versão incompativel")));
        // The window is still made and the program goes on to its event loop.
        QVERIFY(startup.principal());
        // A failed version call, unlike a refused version, neither requests a quit nor marks the
        // program for termination.
        QCOMPARE(scripted.quitRequests, 0);
        QVERIFY(!ui::terminationRequested());
    }
};

QTEST_MAIN(TstStartup)
#include "tst_startup.moc"
