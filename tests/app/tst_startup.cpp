#include "app/Startup.h"
#include "server/uDMConexao.h"
#include "support/ScriptedUi.h"
#include "support/TestServer.h"
#include "ui/main/uPrincipal.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The start-up order driven in-process against a real Update Server, with the message boxes
// recorded by the scripted seam.
class TstStartup : public QObject
{
    Q_OBJECT

private slots:
    void acceptedClientGetsTheMainWindow()
    {
        support::TestServer srv;
        QTemporaryDir dir;
        srv.writeClientConf(dir.path(), 4);
        support::ScriptedUi scripted;
        app::Startup startup(dir.path());
        QVERIFY(startup.start());
        QVERIFY(scripted.boxes.isEmpty());
        QCOMPARE(scripted.quitRequests, 0);
        QCOMPARE(ui::applicationTitle(), QStringLiteral("Korvane Update"));
        QVERIFY(startup.conexao()->SQLCUpdate.connected());
        QCOMPARE(startup.conexao()->clientCode(), 4);
        QVERIFY(startup.principal());
        QCOMPARE(startup.principal()->windowTitle(),
                 QStringLiteral("Korvane Update Vr 1.3.4 - 19/09/2024"));
    }

    void refusedVersionShowsOneBoxThenEnds()
    {
        support::TestServer srv(4); // accepts clients from version 4 on
        QTemporaryDir dir;
        srv.writeClientConf(dir.path(), 1);
        support::ScriptedUi scripted;
        app::Startup startup(dir.path());
        QVERIFY(startup.start());
        QCOMPARE(scripted.boxes.size(), 1);
        QCOMPARE(scripted.boxes[0].text, QStringLiteral("Versão incompativel com o servidor!"));
        QCOMPARE(scripted.boxes[0].title, QStringLiteral("ERRO"));
        QCOMPARE(scripted.boxes[0].icon, ui::Icon::Error);
        QCOMPARE(scripted.quitRequests, 1);
        QVERIFY(ui::terminationRequested());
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
        const QByteArray port = QByteArray::number(support::freePort());
        reason.replace(QStringLiteral("<port>"), QString::fromLatin1(port));
        QTemporaryDir dir;
        if (!conf.isNull()) {
            QFile f(dir.filePath(QStringLiteral("Client.Conf")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(conf.replace("<port>", port));
        }
        support::ScriptedUi scripted;
        app::Startup startup(dir.path());
        QVERIFY(!startup.start());
        QCOMPARE(scripted.boxes.size(), 1);
        QVERIFY2(
            scripted.boxes[0].text.startsWith(QStringLiteral("ERRO AO CONECTAR AO SERVIDOR: \r")),
            qPrintable(scripted.boxes[0].text));
        QVERIFY2(scripted.boxes[0].text.endsWith(reason), qPrintable(scripted.boxes[0].text));
        QCOMPARE(scripted.boxes[0].title, QStringLiteral("ERRO"));
        QCOMPARE(scripted.boxes[0].icon, ui::Icon::Error);
        // Nothing after the connection: no main window, so no version check.
        QVERIFY(!startup.principal());
    }

    void failingVersionCallReachesDefaultErrorDisplay()
    {
        support::TestServer srv;
        QTemporaryDir dir;
        srv.writeClientConf(dir.path(), 1);
        // Without its storage the server answers every request with Firebird's error.
        QVERIFY(QFile::remove(srv.databasePath()));
        support::ScriptedUi scripted;
        app::Startup startup(dir.path());
        QVERIFY(startup.start());
        QCOMPARE(scripted.boxes.size(), 1);
        QCOMPARE(scripted.boxes[0].title, QStringLiteral("Korvane Update"));
        QCOMPARE(scripted.boxes[0].icon, ui::Icon::Error);
        QVERIFY2(scripted.boxes[0].text.contains(srv.databasePath()),
                 qPrintable(scripted.boxes[0].text));
        // The window is still made and the program goes on to its event loop.
        QVERIFY(startup.principal());
        QCOMPARE(scripted.quitRequests, 0);
    }
};

QTEST_MAIN(TstStartup)
#include "tst_startup.moc"
