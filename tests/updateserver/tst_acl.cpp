/*
 * Runs the access-control admin commands "acl function add" and "acl grant" through
 * updateserver::runCli, pointing it at a support::TestServer with "--config" and capturing its
 * output and error streams. On a plain server both commands stop with code 1 and offer to create
 * the missing tables. On a server built from admReadyStorage, malformed or conflicting requests
 * end with code 1 or 2, explain themselves on the error stream and leave the function and
 * profile-permission tables as they were. A real add followed by a grant is then seen by a
 * client-side TUserControl that logged in before either command ran.
 */
#include "access/uUserControl.h"
#include "support/ClientSession.h"
#include "updateserver/Cli.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

// The admin commands that add a function to the access-control tables and grant it to a
// profile, run through the command line against a server whose tables the client's
// access-control component created.
class TstAcl : public QObject
{
    Q_OBJECT

private:
    // Outcome of one command-line run: the return code and everything written to the output and
    // error streams.
    struct Run
    {
        int rc;
        QString out;
        QString err;
    };
    // Puts "--config" and the server's configuration path ahead of the given arguments, so each
    // command works on that server's storage rather than on any other configuration.
    Run cli(const support::TestServer &srv, const QStringList &args)
    {
        Run r;
        QTextStream o(&r.out), e(&r.err);
        r.rc = updateserver::runCli(
            QStringList{QStringLiteral("--config"), srv.configPath()} + args, o, e);
        // QTextStream buffers its writes; without these flushes the returned strings could miss
        // the last message the command wrote.
        o.flush();
        e.flush();
        return r;
    }

    // One server for the error cases, which change nothing; its tables made once.
    std::unique_ptr<support::TestServer> m_srv;

    // Builds the shared server from admReadyStorage on the first call and returns that same server
    // afterwards. Sharing it across data rows only holds because each row leaves the tables
    // untouched, which badRequestsAreExplained checks after every row.
    support::TestServer &comTabelas()
    {
        if (!m_srv) {
            m_srv = std::make_unique<support::TestServer>(
                support::admReadyStorage());
        }
        return *m_srv;
    }

private slots:
    // Destroys the shared server once every test has run, so its storage does not outlive the test
    // case.
    void cleanupTestCase() { m_srv.reset(); }

    void commandsNeedTheAccessTables_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("function add") << QStringList{"acl", "function", "add", "18", "EXCLUIR"};
        QTest::newRow("grant") << QStringList{"acl", "grant", "1", "18"};
    }
    void commandsNeedTheAccessTables()
    {
        QFETCH(QStringList, args);
        // A default TestServer, without the prepared storage, has no access-control tables, so
        // both commands must refuse and ask to create them.
        support::TestServer srv;
        const Run r = cli(srv, args);
        QCOMPARE(r.rc, 1);
        QVERIFY2(r.err.contains(QStringLiteral("As tabelas de controle de acesso ainda não "
                                               "existem")),
                 qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("Deseja Criar Agora?")), qPrintable(r.err));
    }

    // Each row gives the arguments, the expected return code and a piece of the error text. Code 1
    // rows are well-formed requests that the storage contradicts: unknown module, profile or
    // function, or an existing function or grant. Code 2 rows are malformed command lines: a
    // missing or non-numeric argument, "--module" on grant, or an unknown subcommand.
    void badRequestsAreExplained_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("rc");
        QTest::addColumn<QString>("expected");
        using L = QStringList;
        QTest::newRow("unknown module")
            << L{"acl", "function", "add", "18", "EXCLUIR", "--module", "9"} << 1
            << "Módulo 9 não cadastrado em UCMODULO";
        QTest::newRow("function exists")
            << L{"acl", "function", "add", "5", "OUTRA"} << 1
            << "A função 5 já existe: REDEFINIR SENHAS DE OUTROS USUÁRIOS";
        QTest::newRow("code zero") << L{"acl", "function", "add", "0", "X"} << 1
                                   << "O código da função deve ser maior que zero";
        // A name of 51 characters is one over the limit, and the message states both the length
        // and the maximum.
        QTest::newRow("name too long") << L{"acl", "function", "add", "19", QString(51, 'N')} << 1
                                       << "tem 51 caracteres; o máximo é 50";
        QTest::newRow("unknown profile code")
            << L{"acl", "grant", "2", "5"} << 1 << "Perfil 2 não cadastrado";
        QTest::newRow("unknown profile name")
            << L{"acl", "grant", "NINGUEM", "5"} << 1 << "Perfil \"NINGUEM\" não cadastrado";
        QTest::newRow("unknown function")
            << L{"acl", "grant", "1", "99"} << 1
            << "Função 99 não cadastrada (cadastre-a antes com \"acl function add 99 NOME\")";
        QTest::newRow("grant exists")
            << L{"acl", "grant", "1", "5"} << 1
            << "O perfil 1 (CONTROLADOR DE USUÁRIOS) já tem a função 5 (REDEFINIR SENHAS DE "
               "OUTROS USUÁRIOS)";
        QTest::newRow("missing name") << L{"acl", "function", "add", "18"} << 2
                                      << "uso: korvane-update-server acl function add CODIGO NOME";
        QTest::newRow("code not a number")
            << L{"acl", "function", "add", "x", "N"} << 2 << "CODIGO deve ser um número inteiro";
        QTest::newRow("module not a number")
            << L{"acl", "function", "add", "18", "N", "--module", "um"} << 2
            << "--module deve ser um número inteiro";
        QTest::newRow("module elsewhere") << L{"acl", "grant", "1", "5", "--module", "1"} << 2
                                          << "--module não se aplica a acl.grant";
        QTest::newRow("grant without function")
            << L{"acl", "grant", "1"} << 2 << "uso: korvane-update-server acl grant";
        QTest::newRow("unknown acl command")
            << L{"acl", "function", "drop", "5"} << 2 << "comando desconhecido";
    }
    void badRequestsAreExplained()
    {
        QFETCH(QStringList, args);
        QFETCH(int, rc);
        QFETCH(QString, expected);
        // Every row uses the one shared server, so an unwanted write in an earlier row would show
        // up here as changed counts.
        support::TestServer &srv = comTabelas();
        const Run r = cli(srv, args);
        QCOMPARE(r.rc, rc);
        QVERIFY2(r.err.contains(expected), qPrintable(r.err));
        // Nothing was written.
        QCOMPARE(srv.queryStorage(QStringLiteral("SELECT COUNT(*), MAX(FUNCOD) FROM "
                                                 "UCFUNCOES")),
                 (QVector<QVariantList>{{17, 17}}));
        QCOMPARE(srv.queryStorage(QStringLiteral("SELECT COUNT(*) FROM "
                                                 "UCPERMISSOES_PERFIL")),
                 (QVector<QVariantList>{{17}}));
    }

    void grantedFunctionIsPermittedToTheProfilesUsers()
    {
        // Full path: a client logs in through its own access-control component, then the command
        // line adds function 18 in module 1 and grants it to profile 1 by name.
        support::TestServer srv(support::admReadyStorage());
        QTemporaryDir dir;
        // Writes the client configuration into the temporary directory so that TDMConexao, created
        // from that directory, connects to this server.
        srv.writeClientConf(dir.path(), 1);
        // Records any message box the client would show; the test ends by requiring that none was
        // recorded.
        support::ScriptedUi scripted;
        TDMConexao conexao(dir.path());
        QVERIFY(conexao.DataModuleCreate());
        TDMUsuario usuario(conexao);
        TUserControl &uc = usuario.UserControl1;
        // Function 18 does not exist yet, so the logged-in ADM is denied it.
        QVERIFY(uc.Logar(QStringLiteral("ADM"), QStringLiteral("840917"), true));
        QVERIFY(!uc.Permite(18, false));

        Run r = cli(srv, {"acl", "function", "add", "18", "EXCLUIR REGISTRO", "--module", "1"});
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        QCOMPARE(r.out, QStringLiteral("Função 18 cadastrada no módulo 1: EXCLUIR REGISTRO\n"));
        // The user stays logged in from here on, so the grant below must reach the running session
        // without a new login.
        QVERIFY(!uc.Permite(18, false)); // known, not yet granted
        // The profile by its name, in any case.
        r = cli(srv, {"acl", "grant", "controlador de usuários", "18"});
        // The profile is given in lower case and still resolves to profile 1, whose stored name is
        // upper case.
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        QCOMPARE(r.out, QStringLiteral("Função 18 (EXCLUIR REGISTRO) concedida ao perfil 1 "
                                       "(CONTROLADOR DE USUÁRIOS)\n"));
        QVERIFY(uc.Permite(18, false));
        // The stored row keeps the name exactly as given and the module from "--module".
        QCOMPARE(srv.queryStorage(QStringLiteral("SELECT FUNNOME, MODCOD FROM UCFUNCOES "
                                                 "WHERE FUNCOD = 18")),
                 (QVector<QVariantList>{{"EXCLUIR REGISTRO", 1}}));
        QVERIFY(scripted.boxes.isEmpty());
    }
};

QTEST_MAIN(TstAcl)
#include "tst_acl.moc"
