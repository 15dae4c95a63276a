/*
 * Tests how Client.Conf is read, used to connect, rewritten with a new client code and located,
 * each case in a throwaway QTemporaryDir. Reading goes through TDMConexao's before-connect step,
 * which fills the client code and the HostName and port parameters of its SQLCUpdate connection.
 * Rewriting goes through server::ClientConf::writeClientCode. The local write and read helpers
 * touch the file directly so the tests can check exact bytes. One test points XDG_CONFIG_HOME at a
 * temporary folder and puts it back with scope guards.
 */
#include "server/ClientConf.h"
#include "server/uDMConexao.h"
#include "support/ScriptedUi.h"
#include "support/TestServer.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Writes the raw bytes with no conversion. A QVERIFY failure here returns only from this helper,
// and the calling test keeps running with the failure already recorded.
void write(const QString &folder, const QByteArray &content)
{
    QFile f(folder + QStringLiteral("/Client.Conf"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Gives the file's exact bytes so comparisons see line breaks and trailing blanks. A file that
// cannot be opened reads as an empty array.
QByteArray read(const QString &folder)
{
    QFile f(folder + QStringLiteral("/Client.Conf"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Marker for value_or when a parameter was never set. It differs from "", so a parameter set to an
// empty value can be told apart from one that is absent.
const QString kAbsent = QStringLiteral("<ausente>");

} // namespace

class TstClientConf : public QObject
{
    Q_OBJECT

private slots:
    // What the before-connect step takes from Client.Conf: the client code and the connection's
    // HostName and port parameters (absent: the transport's localhost / 211).
    void beforeConnectReadsTheFile_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file at all
        QTest::addColumn<int>("clicod");
        QTest::addColumn<QString>("error"); // expected part of the error; empty: none
        QTest::addColumn<QString>("hostParam");
        QTest::addColumn<QString>("portParam");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");

        // Names are matched without regard to case. Port 3000 reaches both the parameter and the
        // transport unchanged.
        QTest::newRow("three keys")
            << QByteArray("Clicod=12\nHostName=servidor\nport=3000\n") << 12 << ""
            << "servidor"
            << "3000"
            << "servidor" << 3000;
        QTest::newRow("key in lower case")
            << QByteArray("clicod=7\n") << 7 << "" << kAbsent << kAbsent << "localhost" << 211;
        // Only the first line of each name is used, whatever its case. Clicod=3 beats CLICOD=4,
        // and port=1000 beats PORT=2000.
        QTest::newRow("first line of a name counts")
            << QByteArray("Clicod=3\nCLICOD=4\nport=1000\nPORT=2000\n") << 3 << "" << kAbsent
            << "1000"
            << "localhost" << 1000;
        // The value is not trimmed, so "localhost " with its blank becomes both the parameter and
        // the host.
        QTest::newRow("host ending in a blank")
            << QByteArray("Clicod=1\nHostName=localhost \n") << 1 << ""
            << "localhost " << kAbsent << "localhost " << 211;
        // The line splits at its first '=' only. "hostname= a=b" gives the name hostname and the
        // value " a=b", leading blank included.
        QTest::newRow("value after the first equals sign, untrimmed")
            << QByteArray("Clicod=1\nhostname= a=b\n") << 1 << ""
            << " a=b" << kAbsent << " a=b" << 211;
        // Empty values set no parameter at all, which is why both columns expect kAbsent and the
        // transport keeps its defaults.
        QTest::newRow("empty host and port fall back")
            << QByteArray("Clicod=1\nHostName=\nport=\n") << 1 << "" << kAbsent << kAbsent
            << "localhost" << 211;
        QTest::newRow("lines without equals sign ignored")
            << QByteArray("[Korvane]\nClicod=5\ncomentário qualquer\n") << 5 << "" << kAbsent
            << kAbsent << "localhost" << 211;
        // The CR of each CRLF is dropped, so the port parses as 4000.
        QTest::newRow("CR LF file")
            << QByteArray("Clicod=8\r\nport=4000\r\n") << 8 << "" << kAbsent << "4000"
            << "localhost" << 4000;
        // In the error rows only the error column matters, because the test returns right after
        // checking the message.
        QTest::newRow("Clicod empty")
            << QByteArray("Clicod=\nHostName=x\n") << 0 << "'' não é um valor inteiro válido"
            << ""
            << ""
            << "" << 0;
        QTest::newRow("Clicod not a number")
            << QByteArray("Clicod=doze\n") << 0 << "'doze' não é um valor inteiro válido"
            << ""
            << ""
            << "" << 0;
        // A missing Clicod gives the same message as an empty one, with '' as the value.
        QTest::newRow("Clicod missing")
            << QByteArray("HostName=x\nport=211\n") << 0 << "'' não é um valor inteiro válido"
            << ""
            << ""
            << "" << 0;
        // Unlike the host, the code must be a clean integer: the trailing blank in "7 " is
        // refused.
        QTest::newRow("Clicod with a blank")
            << QByteArray("Clicod=7 \n") << 0 << "'7 ' não é um valor inteiro válido"
            << ""
            << ""
            << "" << 0;
        // The expected text carries the system's error message after the file name.
        QTest::newRow("no file") << QByteArray() << 0 << "Client.Conf: No such file or directory"
                                 << ""
                                 << ""
                                 << "" << 0;
    }
    void beforeConnectReadsTheFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, clicod);
        QFETCH(QString, error);
        QFETCH(QString, hostParam);
        QFETCH(QString, portParam);
        QFETCH(QString, host);
        QFETCH(int, port);
        QTemporaryDir dir;
        // A null content, unlike an empty one, leaves the folder without any Client.Conf.
        if (!content.isNull())
            write(dir.path(), content);
        TDMConexao dm(dir.path());
        try {
            // The step is handed the data module's own connection, and it fills that connection's
            // parameters.
            dm.SQLCUpdateBeforeConnect(dm.SQLCUpdate);
            QVERIFY2(error.isEmpty(), "read without error");
        } catch (const kv::Error &e) {
            QVERIFY2(!error.isEmpty(), qPrintable(e.message()));
            QVERIFY2(e.message().contains(error), qPrintable(e.message()));
            // Once the expected message is found, the row ends here, so the remaining columns are
            // never compared.
            return;
        }
        QCOMPARE(dm.clientCode(), clicod);
        QCOMPARE(dm.SQLCUpdate.param(QStringLiteral("HostName")).value_or(kAbsent), hostParam);
        QCOMPARE(dm.SQLCUpdate.param(QStringLiteral("port")).value_or(kAbsent), portParam);
        QCOMPARE(dm.SQLCUpdate.hostName(), host);
        QCOMPARE(int(dm.SQLCUpdate.port()), port);
    }

    void connectUsesTheFileAndReportsWhyNot()
    {
        support::TestServer srv;
        QTemporaryDir dir;
        srv.writeClientConf(dir.path(), 15);
        // Collects the message boxes shown during the test in boxes instead of showing them.
        support::ScriptedUi scripted;
        {
            TDMConexao dm(dir.path());
            QVERIFY(dm.DataModuleCreate());
            QVERIFY(dm.SQLCUpdate.connected());
            QCOMPARE(dm.clientCode(), 15);
            QVERIFY(scripted.boxes.isEmpty());
        }
        // The host with its trailing blank is what the transport was asked for.
        write(dir.path(), QByteArray("Clicod=1\nHostName=localhost \nport=") +
                              QByteArray::number(support::freePort()));
        TDMConexao dm(dir.path());
        QVERIFY(!dm.DataModuleCreate());
        // A failed connect shows exactly one box, and its text quotes the host with its trailing
        // blank.
        QCOMPARE(scripted.boxes.size(), 1);
        QVERIFY2(scripted.boxes[0].text.startsWith(
                     QStringLiteral("ERRO AO CONECTAR AO SERVIDOR: \r"
                                    "Não foi possível conectar ao servidor \"localhost \"")),
                 qPrintable(scripted.boxes[0].text));
    }

    // The first line named clicod, in any case, gets its whole line replaced by "Clicod=15" with
    // its own CRLF kept. The later CLICOD=9 line and every other line stay as they were.
    void rewritingKeepsEveryOtherLine()
    {
        QTemporaryDir dir;
        write(dir.path(),
              "[Korvane]\r\nclicod=0\r\nHostName=servidor \r\nCLICOD=9\r\nport=211\r\n");
        server::ClientConf conf(dir.path());
        conf.writeClientCode(15);
        QCOMPARE(
            read(dir.path()),
            QByteArray("[Korvane]\r\nClicod=15\r\nHostName=servidor \r\nCLICOD=9\r\nport=211\r\n"));
        // Read back, the code is 15 because the first matching line wins over CLICOD=9.
        QCOMPARE(server::ClientConf::clientCode(conf.readLines()), 15);

        // With no Clicod line, one is appended. It ends in "\n" here, the break the file already
        // uses.
        write(dir.path(), "HostName=h\n");
        conf.writeClientCode(3);
        QCOMPARE(read(dir.path()), QByteArray("HostName=h\nClicod=3\n"));
    }

    void rewritingKeepsEveryOtherByte_data()
    {
        QTest::addColumn<QByteArray>("antes");
        QTest::addColumn<QByteArray>("depois");
        // Each line keeps its own break. Here the clicod line ends in a lone CR, and the last line
        // keeps having no break.
        QTest::newRow("mixed line breaks, no final one")
            << QByteArray("# cliente\r\nHostName=h\nclicod=0\rport=2110")
            << QByteArray("# cliente\r\nHostName=h\nClicod=15\rport=2110");
        // The Latin-1 bytes come back untouched, so the text is not re-encoded. "CLICOD=0 " loses
        // its blank because the whole line is replaced.
        QTest::newRow("Latin-1 text and blanks kept")
            << QByteArray("; configura\xE7\xE3o \r\nCLICOD=0 \r\n\r\n")
            << QByteArray("; configura\xE7\xE3o \r\nClicod=15\r\n\r\n");
        // When the file lacks a final break, one is added before the appended line. CRLF is used
        // here, matching the file's breaks.
        QTest::newRow("no Clicod line, no final break")
            << QByteArray("HostName=h\r\nport=1")
            << QByteArray("HostName=h\r\nport=1\r\nClicod=15\r\n");
        QTest::newRow("empty file") << QByteArray() << QByteArray("Clicod=15\n");
    }
    void rewritingKeepsEveryOtherByte()
    {
        QFETCH(QByteArray, antes);
        QTemporaryDir dir;
        write(dir.path(), antes);
        server::ClientConf(dir.path()).writeClientCode(15);
        QTEST(read(dir.path()), "depois");
        // The listing includes hidden files, so any leftover helper file would show up.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"Client.Conf"}); // no temporary file left behind
    }

    void aFailedWriteLeavesTheFileWhole()
    {
        // A file system that takes only a few bytes (the file size limit of this process):
        // the new content cannot be written whole.
        QTemporaryDir dir;
        // Both this content and the rewritten one are far longer than the 16-byte limit set below.
        const QByteArray antes("Clicod=0\nHostName=um-servidor-de-nome-comprido\nport=2110\n");
        write(dir.path(), antes);
        server::ClientConf conf(dir.path());
        struct rlimit old
        {
        };
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        // SIGXFSZ is ignored so that going past RLIMIT_FSIZE makes the write fail instead of
        // killing the test process.
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit pequeno = old;
        pequeno.rlim_cur = 16;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &pequeno) == 0);
        bool falhou = false;
        QString mensagem;
        try {
            conf.writeClientCode(15);
        } catch (const kv::Error &e) {
            falhou = true;
            mensagem = e.message();
        }
        // The limit and signal are restored before any QVERIFY that follows, since a failing
        // QVERIFY returns at once.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);
        QVERIFY(falhou);
        QVERIFY2(mensagem.startsWith(QStringLiteral("Não foi possível gravar o arquivo ")),
                 qPrintable(mensagem));
        // After the failed write, the old bytes must still be there whole.
        QCOMPARE(read(dir.path()), antes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"Client.Conf"});
    }

    void aReadOnlyFileOrFolderIsRefused_data()
    {
        QTest::addColumn<bool>("pasta");
        QTest::newRow("read-only file") << false;
        QTest::newRow("read-only folder") << true;
    }
    void aReadOnlyFileOrFolderIsRefused()
    {
        QFETCH(bool, pasta);
        // Root ignores the folder's missing write permission, so the folder case cannot fail for
        // it.
        if (pasta && geteuid() == 0)
            QSKIP("a folder's permissions do not bind the superuser");
        QTemporaryDir dir;
        write(dir.path(), "Clicod=0\n");
        server::ClientConf conf(dir.path());
        // For the folder case, the folder keeps read and execute but loses write. For the file
        // case, the file keeps read only.
        const QString alvo = pasta ? dir.path() : conf.filePath();
        const QFileDevice::Permissions antes = QFile::permissions(alvo);
        QFile::setPermissions(alvo, QFileDevice::ReadOwner | QFileDevice::ReadUser |
                                        (pasta ? QFileDevice::ExeOwner | QFileDevice::ExeUser
                                               : QFileDevice::Permissions()));
        QVERIFY_THROWS_EXCEPTION(kv::Error, conf.writeClientCode(15));
        // Permissions are restored before reading, and so that QTemporaryDir can remove the
        // folder.
        QFile::setPermissions(alvo, antes);
        QCOMPARE(read(dir.path()), QByteArray("Clicod=0\n"));
    }

    // An installed client has no Client.Conf beside it and keeps one in the user's configuration
    // folder; a Client.Conf beside the program, when there is one, wins.
    void fileBesideTheProgramWinsOverTheUsersOne()
    {
        QTemporaryDir home;
        const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        // Points the user configuration folder at a temporary home. The guard unsets the variable
        // or restores its old value on every exit.
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        const auto restore = qScopeGuard([&] {
            if (oldConfigHome.isNull())
                qunsetenv("XDG_CONFIG_HOME");
            else
                qputenv("XDG_CONFIG_HOME", oldConfigHome);
        });
        const QString beside = QCoreApplication::applicationDirPath();
        // A Client.Conf already beside the test program would make the first half of this test
        // meaningless.
        QVERIFY2(!QFile::exists(beside + QStringLiteral("/Client.Conf")),
                 "a Client.Conf left beside the test program");

        // The user's folder is expected to be korvane-update under XDG_CONFIG_HOME.
        const QString user = home.filePath(QStringLiteral("korvane-update"));
        QCOMPARE(server::ClientConf::defaultFolder(), user);
        QVERIFY(QDir().mkpath(user));
        write(user, "Clicod=42\nport=1\n");
        {
            // Built without a folder, the data module reads from defaultFolder, here the user's
            // one.
            TDMConexao conexao;
            conexao.SQLCUpdateBeforeConnect(conexao.SQLCUpdate);
            QCOMPARE(conexao.clientCode(), 42);
        }

        write(beside, "Clicod=7\n");
        // Removes the file beside the program even when a check below fails, so the check above
        // passes on later runs.
        const auto removeBeside =
            qScopeGuard([&] { QFile::remove(beside + QStringLiteral("/Client.Conf")); });
        QCOMPARE(server::ClientConf::defaultFolder(), beside);
        TDMConexao conexao;
        conexao.SQLCUpdateBeforeConnect(conexao.SQLCUpdate);
        QCOMPARE(conexao.clientCode(), 7);
    }

    void rewritingAMissingFileCreatesNothing()
    {
        QTemporaryDir dir;
        server::ClientConf conf(dir.path());
        QVERIFY_THROWS_EXCEPTION(kv::Error, conf.writeClientCode(4));
        // Refusing to rewrite a missing file also means not creating one.
        QVERIFY(!QFile::exists(conf.filePath()));
    }
};

QTEST_MAIN(TstClientConf)
#include "tst_clientconf.moc"
