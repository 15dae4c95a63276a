/*
 * Checks the access-control module against a fresh Update Server in each test. A `Client` pairs
 * the connection module with the access-control module and records every statement the module
 * sends, while `createTables` seeds the tables and logs in as ADM. Each test then drives the
 * component or its real dialogs and checks three things: the message boxes captured by
 * `ScriptedUi`, the recorded statements, and the rows read back through the server's storage.
 * Answers for `ScriptedUi` must be queued before the call that asks, and `onModal` actions before
 * the call that opens a modal dialog, because that call blocks in the dialog's own event loop.
 */
#include "access/uDMUsuario.h"
#include "access/uFuncao.h"
#include "access/uLogin.h"
#include "access/uPerfil.h"
#include "access/uRedefinirSenha.h"
#include "access/uTrocarSenha.h"
#include "access/uUsuario.h"
#include "server/uDMConexao.h"
#include "support/RecordingProvider.h"
#include "support/ScriptedUi.h"
#include "support/TestServer.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Title expected on the messages of the change-password dialog in `changePasswordChecks`.
const QString kAtencao = QStringLiteral("ATENÇÃO");

using support::RecordingProvider;

// A client of a fresh Update Server: the connection module and the access-control module, with
// the statements it sends recorded.
struct Client
{
    // Members are built in declaration order, so `dir` exists before its path is used here. The
    // client configuration must be written before `TDMConexao` is built on that directory. A
    // failed `DataModuleCreate` throws, so the test stops instead of running without a connection.
    explicit Client(const support::TestServer &server)
        : server(server)
    {
        server.writeClientConf(dir.path(), 1);
        conexao = std::make_unique<TDMConexao>(dir.path());
        if (!conexao->DataModuleCreate())
            throw kv::Error(QStringLiteral("sem conexão"));
        // The access-control module is built on the connection module, so `conexao` must outlive
        // `dm`; reverse destruction of the members below keeps that.
        dm = std::make_unique<TDMUsuario>(*conexao);
        // The recorder wraps the connection's own `DSPUsuario`, so statements still reach the
        // server while each one is also kept in `statements`.
        recorder = std::make_unique<RecordingProvider>(conexao->DSPUsuario);
        // Installing the recorder as the provider of `cdsUserControl` routes every statement the
        // component sends through it; tests clear `statements` to count only their own.
        dm->cdsUserControl.setProvider(recorder.get());
    }
    // Shortcut to the component that all tests drive.
    TUserControl &uc() { return dm->UserControl1; }
    // Preparing and checking the storage goes around the server, which lets a client statement
    // reach the access-control tables only, and only after a login.
    void sql(const QString &statement) { server.executeOnStorage(statement); }
    // Logs this client's connection in as ADM, as the login dialog would.
    void logIn()
    {
        // `QVERIFY` in a void helper returns only from this helper; the failure is still recorded
        // for the running test.
        TUsuario adm(&uc());
        QVERIFY(adm.Logar(QStringLiteral("ADM"), QStringLiteral("840917"), true));
    }
    // Each row comes back as a list of column values, so `[0][0]` is the first column of the first
    // row, such as the result of a `COUNT(*)`.
    QVector<QVariantList> rows(const QString &query) { return server.queryStorage(query); }

    // Held by reference: the server must outlive the client, which every test ensures by declaring
    // the server first.
    const support::TestServer &server;
    QTemporaryDir dir;
    std::unique_ptr<TDMConexao> conexao;
    std::unique_ptr<TDMUsuario> dm;
    // Declared last so it is destroyed first, before the connection whose provider it wraps.
    std::unique_ptr<RecordingProvider> recorder;
};

// Creates the access-control tables through the component, answering its question with Yes,
// and logs the connection in as ADM, no longer obliged to change the password.
void createTables(Client &c, support::ScriptedUi &scripted)
{
    // The component asks whether to create the missing tables, so Yes must be queued before the
    // probe runs.
    scripted.answer(ui::Yes);
    c.uc().ExisteTabelas();
    // Drops the boxes shown during creation, so tests count only the messages of their own steps.
    scripted.clear();
    // Seeded ADM must change the password, and until then the server refuses everything else (see
    // `firstStartCreatesAndSeedsTables`), so the flag is cleared directly in storage before
    // logging in.
    c.sql(QStringLiteral("UPDATE UCUSUARIO SET USUDEVETROCARSENHA = 'N' WHERE USUCOD = 1"));
    c.logIn();
}

// Runs `action` on the next modal dialog once its event loop runs; a dialog left open by a
// failed check is closed, so the test reports instead of hanging.
void onModal(std::function<void(QWidget *)> action)
{
    // A zero timeout fires only once an event loop runs, which is the nested loop of the modal
    // dialog opened by the caller's next statement.
    QTimer::singleShot(0, [action] {
        auto *w = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // A failing check here returns from the lambda only; the failure is recorded and the
        // cleanup below still closes the dialog.
        QVERIFY(w);
        action(w);
        // Rejecting the dialog ends its event loop, so the blocked call returns and the test can
        // report the failure.
        if (QTest::currentTestFailed() && w->isVisible())
            w->reject();
    });
}

// Clears first so the text replaces what is there, then types through real key events so the box's
// own handling applies (for example, upper-casing of the user name).
void type(QWidget *dialog, const char *edit, const QString &text)
{
    auto *e = dialog->findChild<QLineEdit *>(QLatin1String(edit));
    QVERIFY(e);
    e->clear();
    QTest::keyClicks(e, text);
}

// `click()` emits `clicked` at once, so the button's handler has run when this returns.
void click(QWidget *dialog, const char *button)
{
    auto *b = dialog->findChild<QPushButton *>(QLatin1String(button));
    QVERIFY(b);
    b->click();
}

} // namespace

class TstUserControl : public QObject
{
    Q_OBJECT

private slots:
    // First start on an empty database: four boxes in order, namely the UCMODULO probe error, the
    // creation question, the CONTROLE probe error, and the success notice.
    void firstStartCreatesAndSeedsTables()
    {
        support::ScriptedUi scripted;
        support::TestServer server;
        Client c(server);
        scripted.answer(ui::Yes);
        c.uc().ExisteTabelas();
        // Yes is answered to the single question; the other three boxes need no answer.
        QCOMPARE(scripted.boxes.size(), 4);
        // The probe shows the database's own text first, in a plain message window; the probe of
        // CONTROLE shows its text too.
        QVERIFY2(scripted.boxes[0].text.contains(QLatin1String("UCMODULO")),
                 qPrintable(scripted.boxes[0].text));
        QCOMPARE(scripted.boxes[0].icon, ui::Icon::None);
        QCOMPARE(
            scripted.boxes[1].text,
            QStringLiteral(
                "Estrutura de tabelas não encontrada no banco de dados!\r\rDeseja Criar Agora?"));
        // No is the default button, so pressing Enter refuses creation.
        QCOMPARE(scripted.boxes[1].defaultButton, ui::No);
        QCOMPARE(scripted.boxes[1].icon, ui::Icon::Warning);
        QVERIFY(scripted.boxes[2].text.contains(QLatin1String("CONTROLE")));
        QCOMPARE(scripted.boxes[3].text,
                 QStringLiteral("As tabelas foram criadas com os dados default!"));

        // Seeding creates 17 functions and grants all 17 to profile 1.
        QCOMPARE(c.rows(QStringLiteral("SELECT COUNT(*) FROM UCFUNCOES"))[0][0].toLongLong(), 17);
        QCOMPARE(c.rows(QStringLiteral(
                     "SELECT COUNT(*) FROM UCPERMISSOES_PERFIL WHERE PERCOD = 1"))[0][0]
                     .toLongLong(),
                 17);
        QCOMPARE(c.rows(QStringLiteral("SELECT FUNNOME FROM UCFUNCOES WHERE FUNCOD = 14"))[0][0]
                     .toString(),
                 QStringLiteral("ADICIONAR UM PEFIL AO USUÁRIO"));
        const auto adm = c.rows(QStringLiteral(
            "SELECT USULOGIN, USUSENHA, USUNOME, USUINATIVO, USUDEVETROCARSENHA FROM UCUSUARIO"));
        QCOMPARE(adm.size(), 1);
        QCOMPARE(adm[0][0].toString(), QStringLiteral("ADM"));
        // The stored password is the enciphered form from `criptografa`, not the plain text.
        QCOMPARE(adm[0][1].toString(), c.uc().criptografa(QStringLiteral("840917")));
        QCOMPARE(adm[0][3].toString(), QStringLiteral("N"));
        // Seeded ADM is active (`USUINATIVO` N) but must change the password (`USUDEVETROCARSENHA`
        // S).
        QCOMPARE(adm[0][4].toString(), QStringLiteral("S"));
        // The seeded password is never part of the statement text.
        for (const QString &s : c.recorder->statements)
            QVERIFY(!s.contains(c.uc().criptografa(QStringLiteral("840917"))));

        TUsuario u(&c.uc());
        QVERIFY(u.Logar(QStringLiteral("ADM"), QStringLiteral("840917"), true));
        QVERIFY(u.USUDeveTrocarSenha);
        // A successful `Logar` makes that user object the active user of the component.
        QCOMPARE(c.uc().UsuarioAtivo(), &u);
        // Until the password is changed the server answers nothing but the change itself.
        QVERIFY_THROWS_EXCEPTION(kv::Error, c.uc().Permite(17, false));
        c.sql(QStringLiteral("UPDATE UCUSUARIO SET USUDEVETROCARSENHA = 'N' WHERE USUCOD = 1"));
        // After the flag is cleared in storage, a new login is needed before `Permite` is
        // answered.
        QVERIFY(u.Logar(QStringLiteral("ADM"), QStringLiteral("840917"), true));
        QVERIFY(c.uc().Permite(17, false));
        QVERIFY(!c.uc().Permite(18, false)); // function 18 is never seeded

        // With the tables present only UCMODULO is probed and nothing is asked.
        c.recorder->statements.clear();
        // Second probe with the tables present: exactly one statement and no new box.
        c.uc().ExisteTabelas();
        QCOMPARE(c.recorder->statements,
                 QStringList{QStringLiteral("SELECT 'EXISTE' AS EXISTE FROM UCMODULO WHERE 1=2")});
        QCOMPARE(scripted.boxes.size(), 4);
    }

    // Refusing creation ends the application: the login call returns false, termination is
    // requested once, and the third box says why.
    void refusingCreationEndsWithoutLogin()
    {
        support::ScriptedUi scripted;
        support::TestServer server;
        Client c(server);
        scripted.answer(ui::No);
        QVERIFY(!c.uc().ShowFormlogin()); // the login dialog closes at once
        QVERIFY(ui::terminationRequested());
        QCOMPARE(scripted.quitRequests, 1);
        QCOMPARE(scripted.boxes.size(), 3);
        QCOMPARE(scripted.boxes[2].text,
                 QStringLiteral(
                     "Sem as tabelas não é possível continuar!\r\rA aplicação será terminada!"));
        // Reads the database's system catalogue of relations; zero rows named UCFUNCOES shows
        // creation never started.
        QVERIFY(
            c.rows(QStringLiteral(
                "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'UCFUNCOES'"))[0][0]
                .toLongLong() == 0);
    }

    // An existing UCFUNCOES makes creation fail partway. The last box is an error titled ERRO that
    // carries the fixed prefix and the database's message naming the table.
    void creationStopsAtExistingTable()
    {
        support::ScriptedUi scripted;
        support::TestServer server;
        Client c(server);
        c.sql(QStringLiteral("CREATE TABLE UCFUNCOES (X INTEGER)"));
        scripted.answer(ui::Yes);
        QVERIFY(!c.uc().ShowFormlogin());
        const QString last = scripted.boxes.last().text;
        QVERIFY2(last.startsWith(QStringLiteral("ERRO INESPERADO AO VERIFICAR AS TABELAS!\r\r")),
                 qPrintable(last));
        QVERIFY2(last.contains(QLatin1String("UCFUNCOES")), qPrintable(last));
        QCOMPARE(scripted.boxes.last().title, QStringLiteral("ERRO"));
        QCOMPARE(scripted.boxes.last().icon, ui::Icon::Error);
    }

    // CONTROLE already exists without rows. Creation must still add counters set to the highest
    // codes it seeded (user 1, profile 1), so each next code is 2.
    void existingControleGetsCountersAtHighestCode()
    {
        support::ScriptedUi scripted;
        support::TestServer server;
        Client c(server);
        c.sql(QStringLiteral(
            "CREATE TABLE CONTROLE (CONTABELA VARCHAR(30) NOT NULL, CONCAMPO VARCHAR(30) NOT NULL, "
            "CONVALOR BIGINT NOT NULL, CONMAXVALOR BIGINT NOT NULL, PRIMARY KEY (CONTABELA, "
            "CONCAMPO))"));
        createTables(c, scripted);
        // Seeded user 1 and profile 1 are in use: the next codes are 2.
        QCOMPARE(c.uc().ProximoCodigo(QStringLiteral("UCUSUARIO"), QStringLiteral("USUCOD")), 2);
        QCOMPARE(c.uc().ProximoCodigo(QStringLiteral("UCPERFIL"), QStringLiteral("PERCOD")), 2);
    }

    // `ProximoCodigo` adds one to `CONVALOR` and stores the result: with 7 it returns 8 and the
    // row then holds 8.
    void proximoCodigo()
    {
        support::ScriptedUi scripted;
        support::TestServer server;
        Client c(server);
        createTables(c, scripted);
        c.sql(QStringLiteral("UPDATE CONTROLE SET CONVALOR = 7 WHERE CONTABELA = 'UCUSUARIO'"));
        // Also records one statement on the UCUSUARIO counter, counted in the race check at the
        // end.
        QCOMPARE(c.uc().ProximoCodigo(QStringLiteral("UCUSUARIO"), QStringLiteral("USUCOD")), 8);
        QCOMPARE(c.rows(QStringLiteral(
                     "SELECT CONVALOR FROM CONTROLE WHERE CONTABELA = 'UCUSUARIO'"))[0][0]
                     .toLongLong(),
                 8);

        // A column without a counter starts at 1, with CONMAXVALOR 0, under the upper-case
        // names it is looked up by: a name given in lower case finds it the next time.
        QCOMPARE(c.uc().ProximoCodigo(QStringLiteral("Pedido"), QStringLiteral("pedcod")), 1);
        // The counter row is found under the upper-case column name, which shows the names were
        // stored upper-cased.
        const auto row = c.rows(QStringLiteral("SELECT CONTABELA, CONCAMPO, CONVALOR, CONMAXVALOR "
                                               "FROM CONTROLE WHERE CONCAMPO = 'PEDCOD'"));
        QCOMPARE(row.size(), 1);
        QCOMPARE(row[0][0].toString(), QStringLiteral("PEDIDO"));
        QCOMPARE(row[0][3].toLongLong(), 0);
        // The same mixed-case names now find the stored counter and return 2.
        QCOMPARE(c.uc().ProximoCodigo(QStringLiteral("Pedido"), QStringLiteral("pedcod")), 2);

        // Another client takes a code between the read and the apply: the loop reads again.
        Client other(server);
        // The second client must be logged in, because client statements reach the access-control
        // tables only after a login.
        other.logIn();
        // The hook runs just before this client applies its new value. The other client takes 9 in
        // between, so this client's apply of 9 fails. It reads again and gets 10.
        c.recorder->beforeNextApply = [&] {
            QCOMPARE(
                other.uc().ProximoCodigo(QStringLiteral("UCUSUARIO"), QStringLiteral("USUCOD")), 9);
        };
        QCOMPARE(c.uc().ProximoCodigo(QStringLiteral("UCUSUARIO"), QStringLiteral("USUCOD")), 10);
        QCOMPARE(c.recorder->statements
                     .filter(QStringLiteral("FROM CONTROLE WHERE CONTABELA = 'UCUSUARIO'"))
                     .size(),
                 1 + 2); // the first code; then the read that lost the race, and the read again
    }

    // `queries` counts the statements `Permite` sends. An individual grant is answered by its
    // first query, so the profile query is skipped (1). Otherwise both are sent (2).
    void permite_data()
    {
        QTest::addColumn<QString>("grants");
        QTest::addColumn<int>("funcao");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<int>("queries");
        QTest::newRow("individual: profile query not sent")
            << "individual+profile" << 5 << true << 1;
        QTest::newRow("through a profile") << "profile" << 5 << true << 2;
        QTest::newRow("neither") << "none" << 5 << false << 2;
        QTest::newRow("function 18 never seeded") << "profile" << 18 << false << 2;
    }
    void permite()
    {
        QFETCH(QString, grants);
        QFETCH(int, funcao);
        QFETCH(bool, expected);
        QFETCH(int, queries);
        support::ScriptedUi scripted;
        support::TestServer server;
        Client c(server);
        createTables(c, scripted);
        // User 2 is inserted directly, with its values in the table's column order.
        c.sql(QStringLiteral("INSERT INTO UCUSUARIO VALUES (2, 'ANA', 'x', 'ANA', 'N', 'N')"));
        if (grants.contains(QLatin1String("individual")))
            c.sql(QStringLiteral("INSERT INTO UCPERMISSOES_USUARIO VALUES (2, 5)"));
        if (grants.contains(QLatin1String("profile")))
            c.sql(QStringLiteral("INSERT INTO UCPERFIL_USUARIO VALUES (1, 2)"));
        TUsuario ana(&c.uc());
        // No load is needed: `Permite` uses only the active user's code.
        ana.USUCOD = 2;
        c.uc().setUsuarioAtivo(&ana);
        int hooks = 0;
        // Each `Permite` call opens and commits one transaction, so the two hooks together fire
        // twice whatever the answer.
        c.uc().OnIniciaTransacao = [&](TUserControl *) { ++hooks; };
        c.uc().OnCommitTransacao = [&](TUserControl *) { ++hooks; };
        c.recorder->statements.clear();
        // With the second argument true, a denial shows a warning box naming the function code; a
        // grant shows nothing.
        QCOMPARE(c.uc().Permite(funcao, true), expected);
        QCOMPARE(c.recorder->statements.size(), queries);
        QCOMPARE(hooks, 2);
        if (expected) {
            QVERIFY(scripted.boxes.isEmpty());
        } else {
            QCOMPARE(scripted.texts(),
                     QStringList{QStringLiteral(
                                     "Acesso negado!\r\rFunçao não permitida para este usuário.\r"
                                     "Código da função: ") +
                                 QString::number(funcao)});
            QCOMPARE(scripted.boxes[0].icon, ui::Icon::Warning);
        }
    }

    // Without an active user, or with a user whose code is 0, `Permite` denies without any
    // statement. Only the first call, with true, shows a box, so the total is 1.
    void permiteWithoutUserAsksNothing()
    {
        support::ScriptedUi scripted;
        support::TestServer server;
        Client c(server);
        QVERIFY(!c.uc().Permite(1, true)); // no user object at all
        TUsuario nobody(&c.uc());
        c.uc().setUsuarioAtivo(&nobody);
        QVERIFY(!c.uc().Permite(1, false)); // code 0
        QVERIFY(c.recorder->statements.isEmpty());
        QCOMPARE(scripted.boxes.size(), 1);
    }

    // `usucod` is the code left in the object after the call: 0 when no user matched, but the
    // matched code for an inactive user, whose data stays loaded although the login fails.
    void logar_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("usucod");
        // Blanks and tabs around login and password are trimmed before lookup, so this matches ANA
        // with `segredo`.
        QTest::newRow("blanks around are trimmed") << "  ANA\t"
                                                   << " segredo " << true << "" << 2;
        QTest::newRow("login of blanks") << "   "
                                         << "segredo" << false << "Informe o usuario!" << 0;
        QTest::newRow("password of blanks") << "ANA"
                                            << "  " << false << "Informe a senha!" << 0;
        QTest::newRow("wrong password") << "ANA"
                                        << "errada" << false << "Usuário ou senha inválidos!" << 0;
        // The login is compared with its case intact: "ana" does not find ANA.
        QTest::newRow("case counts") << "ana"
                                     << "segredo" << false << "Usuário ou senha inválidos!" << 0;
        QTest::newRow("inactive user stays loaded")
            << "BIA"
            << "segredo" << false
            << "O usuário Beatriz encontra-se inativo!\r\rEntre em contato com o administrador do "
               "sistema!"
            << 3;
        // An apostrophe in the login must neither break the lookup statement nor change what it
        // matches.
        QTest::newRow("apostrophe in login") << "D'AVILA"
                                             << "segredo" << true << "" << 4;
    }
    void logar()
    {
        QFETCH(QString, login);
        QFETCH(QString, senha);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(int, usucod);
        support::ScriptedUi scripted;
        support::TestServer server;
        Client c(server);
        createTables(c, scripted);
        // Three users, all with the password `segredo`: one active, one inactive and one with an
        // apostrophe in the login.
        const struct
        {
            int cod;
            QString login, nome;
            bool inativo;
        } users[] = {{2, QStringLiteral("ANA"), QStringLiteral("Ana"), false},
                     {3, QStringLiteral("BIA"), QStringLiteral("Beatriz"), true},
                     {4, QStringLiteral("D'AVILA"), QStringLiteral("Davila"), false}};
        for (const auto &u : users) {
            TUsuario novo(&c.uc());
            // Saving with a positive code and no matching row stores the row under that code
            // instead of allocating a new one.
            novo.USUCOD = u.cod; // a positive code without a row: saved under that code
            novo.USULOGIN = u.login;
            novo.USUNOME = u.nome;
            // Passwords are stored enciphered, so `Salvar` receives the output of `criptografa`.
            novo.USUSENHA = c.uc().criptografa(QStringLiteral("segredo"));
            novo.USUINATIVO = u.inativo;
            novo.Salvar();
            QCOMPARE(novo.USUCOD, u.cod);
        }
        TUsuario u(&c.uc());
        // With the third argument false, a failure shows its message; the second call below, with
        // true, must show none.
        QCOMPARE(u.Logar(login, senha, false), ok);
        QCOMPARE(scripted.texts(), message.isEmpty() ? QStringList{} : QStringList{message});
        QCOMPARE(u.USUCOD, usucod);
        // Only a successful login makes this object the active user.
        QCOMPARE(c.uc().UsuarioAtivo() == &u, ok);
        scripted.clear();
        QCOMPARE(u.Logar(login, senha, true), ok); // silent: no message
        QVERIFY(scripted.boxes.isEmpty());
    }

    // Covers refusal of a duplicate login, replacement of the profile and individual-permission
    // lists on save, and loading of a missing code.
    void salvarUser()
    {
        support::ScriptedUi scripted;
        support::TestServer server;
        Client c(server);
        createTables(c, scripted);
        int rollbacks = 0;
        c.uc().OnRollbackTransacao = [&](TUserControl *) { ++rollbacks; };

        TUsuario dup(&c.uc());
        dup.USULOGIN = QStringLiteral("ADM");
        dup.USUNOME = QStringLiteral("Outro");
        dup.USUSENHA = QStringLiteral("x");
        // Saving twice checks both the exception type and its message; each attempt rolls back its
        // transaction, so `rollbacks` ends at 2.
        QVERIFY_THROWS_EXCEPTION(kv::Error, dup.Salvar());
        try {
            dup.Salvar();
        } catch (const kv::Error &e) {
            QCOMPARE(e.message(), QStringLiteral("Já existe um usuário com este login!"));
        }
        // The duplicate is found before a code is taken, so the object keeps code 0 and the
        // counter is not advanced.
        QCOMPARE(dup.USUCOD, 0); // refused before any code was allocated
        QCOMPARE(rollbacks, 2);

        // Memberships and individual permissions are replaced by the lists.
        TUsuario adm(&c.uc());
        // Seeded ADM belongs to exactly one profile.
        adm.Carregar(1);
        QCOMPARE(adm.Perfis.size(), size_t(1));
        QCOMPARE(adm.Perfis[0]->PerNome, QStringLiteral("CONTROLADOR DE USUÁRIOS"));
        auto f = std::make_unique<TFuncao>(&c.uc());
        // Loading a function also fills the name of its module.
        f->carregar(3);
        QCOMPARE(f->ModNome, QStringLiteral("CONTROLE DE USUÁRIOS"));
        adm.PermissoesAvulsas.push_back(std::move(f));
        adm.Perfis.clear();
        // ADM saved with its own unchanged login is not a duplicate, and the save writes the
        // now-empty profile list and one individual permission.
        adm.Salvar(); // unchanged login of its own row passes
        adm.Carregar(1);
        // `Carregar` replaces the lists instead of appending, so a second load leaves the same
        // counts.
        adm.Carregar(1); // loading twice does not duplicate entries
        QCOMPARE(adm.Perfis.size(), size_t(0));
        QCOMPARE(adm.PermissoesAvulsas.size(), size_t(1));
        QCOMPARE(adm.PermissoesAvulsas[0]->FunCod, 3);
        adm.PermissoesAvulsas.clear();
        adm.Salvar();
        adm.Carregar(1);
        QVERIFY(adm.PermissoesAvulsas.empty());

        // Carregar of a missing code clears the object.
        adm.Carregar(99);
        // Loading a code with no row resets the object, here to code 0 and an empty login.
        QCOMPARE(adm.USUCOD, 0);
        QVERIFY(adm.USULOGIN.isEmpty());
    }

    // Profile 1 has ADM as its member, so `Excluir` refuses with a message and the row stays; a
    // profile without members is deleted with no message.
    void perfilExcluir()
    {
        support::ScriptedUi scripted;
        support::TestServer server;
        Client c(server);
        createTables(c, scripted);
        TPerfil p(&c.uc());
        p.Carregar(1);
        QCOMPARE(p.Membros.size(), size_t(1));
        QCOMPARE(p.Permissoes.size(), size_t(17));
        p.Excluir();
        QCOMPARE(scripted.texts(),
                 QStringList{QStringLiteral("Existem usuários com este perfil!")});
        QCOMPARE(c.rows(QStringLiteral("SELECT COUNT(*) FROM UCPERFIL"))[0][0].toLongLong(), 1);

        TPerfil novo(&c.uc());
        novo.PerNome = QStringLiteral("VAZIO");
        novo.Salvar();
        // The new profile takes code 2 from the counter, after the seeded profile 1.
        QCOMPARE(novo.PERCOD, 2);
        scripted.clear();
        novo.Excluir();
        QVERIFY(scripted.boxes.isEmpty());
        QCOMPARE(c.rows(QStringLiteral("SELECT COUNT(*) FROM UCPERFIL"))[0][0].toLongLong(), 1);
    }

    void loginDialogFlow()
    {
        // Wrong password, then the must-change notice, then the change of password through the
        // real dialogs, then the login with the new password.
        support::ScriptedUi scripted;
        support::TestServer server;
        Client c(server);
        createTables(c, scripted);
        // ADM as seeded: obliged to change the password.
        c.sql(QStringLiteral("UPDATE UCUSUARIO SET USUDEVETROCARSENHA = 'S' WHERE USUCOD = 1"));
        // Queued for the confirmation question the change-password dialog asks before it changes
        // the password.
        scripted.answer(ui::Yes); // "Tem certeza que deseja trocar senha…"
        // Queued before `ShowFormlogin` below, which blocks until the login dialog closes.
        onModal([&](QWidget *login) {
            type(login, "edUsuario", QStringLiteral("adm")); // typed in upper case
            QCOMPARE(login->findChild<QLineEdit *>(QStringLiteral("edUsuario"))->text(),
                     QStringLiteral("ADM"));
            type(login, "edSenha", QStringLiteral("errada"));
            click(login, "btnEntrar");
            // A failed login clears the user box.
            QVERIFY(login->findChild<QLineEdit *>(QStringLiteral("edUsuario"))->text().isEmpty());
            type(login, "edUsuario", QStringLiteral("ADM"));
            type(login, "edSenha", QStringLiteral("840917"));
            click(login, "btnEntrar");
            // A correct password that must still be changed leaves the dialog open with a notice.
            QVERIFY(login->isVisible()); // must change the password first
            // The inner action is queued before the click that opens the change-password dialog,
            // whose own event loop then runs it.
            onModal([](QWidget *troca) {
                type(troca, "edUsuario", QStringLiteral("ADM"));
                type(troca, "edSenhaAtual", QStringLiteral("840917"));
                type(troca, "edSenha1", QStringLiteral("nova"));
                type(troca, "edSenha2", QStringLiteral("nova"));
                click(troca, "btnOk");
            });
            // Returns after the change-password dialog closes; its result is seen in the messages
            // checked at the end.
            click(login, "btnTrocarSenha");
            type(login, "edUsuario", QStringLiteral("ADM"));
            type(login, "edSenha", QStringLiteral("nova"));
            // Enter in the password box with both boxes filled presses "Entrar".
            QTest::keyClick(login->findChild<QLineEdit *>(QStringLiteral("edSenha")),
                            Qt::Key_Return);
            // Joins every message shown so far into the failure text, so the cause of a failed
            // login is visible.
            QVERIFY2(!login->isVisible(), qPrintable(scripted.texts().join(QLatin1Char('|'))));
        });
        // `ShowFormlogin` returns true once the dialog ends with a successful login; the active
        // user is ADM and is no longer obliged to change the password.
        QVERIFY(c.uc().ShowFormlogin());
        QCOMPARE(c.uc().UsuarioAtivo()->USUCOD, 1);
        QVERIFY(!c.uc().UsuarioAtivo()->USUDeveTrocarSenha);
        const QStringList expected{
            QStringLiteral("Usuário ou senha inválidos!"),
            QStringLiteral("Você deve trocar a senha!"),
            QStringLiteral(
                "Tem certeza que deseja trocar senha do usuario ADMINSTRADOR DO SISTEMA?"),
            QStringLiteral("Senha alterada com sucesso!")};
        // The four messages, in order: wrong password, the must-change notice, the confirmation,
        // and the success notice.
        QCOMPARE(scripted.texts(), expected);
        QCOMPARE(scripted.boxes[1].title, QStringLiteral("Atenção"));
        QCOMPARE(scripted.boxes[1].icon, ui::Icon::Information);
    }

    // Entrar disables itself while it works, which hands the focus to "Cancelar"; afterwards
    // it is back on Entrar, so a second Space retries instead of ending the login, unless the
    // command put it in the user box on purpose.
    void loginFocusAfterEntrar_data()
    {
        // `focus` is the object name expected to hold the focus after Entrar finishes.
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        QTest::newRow("must change the password")
            << "840917"
            << "Você deve trocar a senha!"
            << "btnEntrar";
        QTest::newRow("wrong password") << "errada"
                                        << "Usuário ou senha inválidos!"
                                        << "edUsuario";
    }
    void loginFocusAfterEntrar()
    {
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        support::ScriptedUi scripted;
        support::TestServer server;
        Client c(server);
        createTables(c, scripted);
        // ADM as seeded: obliged to change the password.
        c.sql(QStringLiteral("UPDATE UCUSUARIO SET USUDEVETROCARSENHA = 'S' WHERE USUCOD = 1"));
        onModal([&](QWidget *login) {
            type(login, "edUsuario", QStringLiteral("ADM"));
            type(login, "edSenha", password);
            auto *entrar = login->findChild<QPushButton *>(QStringLiteral("btnEntrar"));
            // Entrar gets the focus first, so that Space presses it through the keyboard as a user
            // would.
            entrar->setFocus();
            QTest::keyClick(entrar, Qt::Key_Space);
            QCOMPARE(scripted.texts(), QStringList{message});
            // Entrar is enabled again once the command ends, even though it disabled itself while
            // working.
            QVERIFY(entrar->isEnabled());
            QCOMPARE(login->focusWidget()->objectName(), focus);
            // With the focus back on Entrar, a second Space retries the login: the same message
            // appears again and the dialog stays open.
            if (focus == QLatin1String("btnEntrar")) {
                QTest::keyClick(login->focusWidget(), Qt::Key_Space);
                QCOMPARE(scripted.texts(), (QStringList{message, message}));
                QVERIFY(login->isVisible());
            }
            // Cancel closes the dialog, so `ShowFormlogin` returns false.
            click(login, "btnCancelar");
        });
        QVERIFY(!c.uc().ShowFormlogin());
    }

    // Escape in the user box closes the login dialog with no message and no login.
    void loginDialogCancel()
    {
        support::ScriptedUi scripted;
        support::TestServer server;
        Client c(server);
        createTables(c, scripted);
        onModal([](QWidget *login) {
            QTest::keyClick(login->findChild<QLineEdit *>(QStringLiteral("edUsuario")),
                            Qt::Key_Escape);
        });
        QVERIFY(!c.uc().ShowFormlogin());
        QVERIFY(scripted.boxes.isEmpty());
    }

    void changePasswordChecks_data()
    {
        // The four inputs fill, in order, the user, current-password, new-password and
        // confirmation boxes.
        QTest::addColumn<QStringList>("inputs"); // user, current, new, confirmation
        QTest::addColumn<QString>("message");
        QTest::addColumn<ui::Icon>("icon");
        QTest::newRow("user empty")
            << QStringList{"", "x", "y", "y"} << "Informe o usuário!" << ui::Icon::Information;
        QTest::newRow("current empty") << QStringList{"ADM", "", "y", "y"}
                                       << "Informe a senha atual!" << ui::Icon::Information;
        QTest::newRow("new empty")
            << QStringList{"ADM", "x", "", "y"} << "Informe a nova senha" << ui::Icon::Information;
        QTest::newRow("confirmation empty")
            << QStringList{"ADM", "x", "y", ""} << "Confirme a nova senha" << ui::Icon::Information;
        QTest::newRow("differ")
            << QStringList{"ADM", "x", "y", "z"}
            << "A senha não foi confirmada corretamente. Certifique-se de que a senha coincide "
               "exatamente com a senha de confirmação."
            << ui::Icon::Error;
        // Leading or trailing blanks in the new password are refused, even with a correct current
        // password and a matching confirmation.
        QTest::newRow("new password with a blank at the end")
            << QStringList{"ADM", "840917", "nova ", "nova "}
            << "A senha não pode começar nem terminar com espaço em branco!" << ui::Icon::Information;
        // The current password is checked only after all the input checks pass.
        QTest::newRow("wrong current password")
            << QStringList{"ADM", "x", "y", "y"} << "Usuário ou senha inválidos!"
            << ui::Icon::Information;
    }
    void changePasswordChecks()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QString, message);
        QFETCH(ui::Icon, icon);
        support::ScriptedUi scripted;
        support::TestServer server;
        Client c(server);
        createTables(c, scripted);
        // The flag is set to S here and read back at the end, which shows a refused change writes
        // nothing.
        c.sql(QStringLiteral("UPDATE UCUSUARIO SET USUDEVETROCARSENHA = 'S' WHERE USUCOD = 1"));
        TUsuario u(&c.uc());
        // The dialog is built on a user object that was never loaded; the user named in the box
        // decides which account is checked.
        TfrmTrocarSenha form(&u);
        const char *edits[] = {"edUsuario", "edSenhaAtual", "edSenha1", "edSenha2"};
        for (int i = 0; i < 4; ++i)
            type(&form, edits[i], inputs[i]);
        click(&form, "btnOk");
        QCOMPARE(scripted.texts(), QStringList{message});
        QCOMPARE(scripted.boxes[0].icon, icon);
        // Every refusal uses the same title, while the icon differs: error for a mismatched
        // confirmation and information for the other cases.
        QCOMPARE(scripted.boxes[0].title, kAtencao);
        QCOMPARE(
            c.rows(QStringLiteral("SELECT USUDEVETROCARSENHA FROM UCUSUARIO"))[0][0].toString(),
            QStringLiteral("S"));
    }

    void setNewPassword()
    {
        support::ScriptedUi scripted;
        support::TestServer server;
        Client c(server);
        createTables(c, scripted);
        c.sql(QStringLiteral("UPDATE UCUSUARIO SET USUDEVETROCARSENHA = 'S' WHERE USUCOD = 1"));
        TUsuario adm(&c.uc());
        adm.Carregar(1);
        TfrmRedefinirSenha form(&adm);
        QCOMPARE(form.lbUsuario->text(),
                 QStringLiteral("Informe a nova senha para o usuáro ADMINSTRADOR DO SISTEMA."));
        // A mismatched confirmation gives one message and clears the new-password box.
        type(&form, "edSenha1", QStringLiteral("a"));
        type(&form, "edSenha2", QStringLiteral("b"));
        click(&form, "btnOK");
        QCOMPARE(scripted.boxes.size(), 1);
        QVERIFY(form.edSenha1->text().isEmpty());
        // Both kinds of quotes reach storage intact, shown by the login with the same text below.
        type(&form, "edSenha1", QStringLiteral("nova'\"senha"));
        type(&form, "edSenha2", QStringLiteral("nova'\"senha"));
        click(&form, "btnOK");
        QCOMPARE(form.result(), int(QDialog::Accepted));
        TUsuario check(&c.uc());
        QVERIFY(check.Logar(QStringLiteral("ADM"), QStringLiteral("nova'\"senha"), true));
        // Setting a new password does not clear the must-change flag.
        QVERIFY(check.USUDeveTrocarSenha); // the must-change flag is left as it was

        // A name as long as the column allows wraps, and the boxes move down to make room.
        adm.USUNOME = QStringLiteral("MARIA APARECIDA DOS SANTOS DE OLIVEIRA FERREIRA");
        // The label is built from the name at construction, so the long name is set before the
        // dialog is created.
        TfrmRedefinirSenha longo(&adm);
        QVERIFY(longo.lbUsuario->text().endsWith(adm.USUNOME + QLatin1Char('.')));
        QVERIFY(longo.lbUsuario->wordWrap());
        // A `heightForWidth` no greater than the actual height means the label is tall enough for
        // every wrapped line.
        QVERIFY(longo.lbUsuario->heightForWidth(longo.lbUsuario->width()) <=
                longo.lbUsuario->height());
        // The label, the password panel and the OK button stay stacked in that order inside the
        // dialog, with no overlap.
        QVERIFY(longo.lbUsuario->geometry().bottom() < longo.pnSenha->geometry().top());
        QVERIFY(longo.btnOK->geometry().bottom() < longo.height());
        QVERIFY(longo.pnSenha->geometry().bottom() < longo.btnOK->geometry().top());
    }

    // Expected results as the test states them: each single-character match is replaced or
    // removed; an empty C1 gives C2 alone (`zz`); a C1 of two characters leaves the text
    // unchanged.
    void substituirCaracteres_data()
    {
        QTest::addColumn<QString>("s");
        QTest::addColumn<QString>("c1");
        QTest::addColumn<QString>("c2");
        QTest::addColumn<QString>("expected");
        QTest::newRow("replace") << "a'b'c"
                                 << "'"
                                 << "x"
                                 << "axbxc";
        QTest::newRow("remove") << "a'b'c"
                                << "'"
                                << ""
                                << "abc";
        QTest::newRow("empty C1") << "a'b'c"
                                  << ""
                                  << "zz"
                                  << "zz";
        QTest::newRow("long C1") << "a'b'c"
                                 << "''"
                                 << "x"
                                 << "a'b'c";
    }
    void substituirCaracteres()
    {
        QFETCH(QString, s);
        QFETCH(QString, c1);
        QFETCH(QString, c2);
        QFETCH(QString, expected);
        QCOMPARE(TUserControl::SubstituirCaracteres(s, c1, c2), expected);
        // `EvitaSQLInject` doubles each apostrophe, so the text can sit inside a quoted SQL
        // literal.
        QCOMPARE(TUserControl::EvitaSQLInject(QStringLiteral("D'Ávila")),
                 QStringLiteral("D''Ávila"));
    }
};

// Widget tests need a full `QApplication`, so this test uses `QTEST_MAIN` instead of the GUI-less
// main.
QTEST_MAIN(TstUserControl)
#include "tst_usercontrol.moc"
