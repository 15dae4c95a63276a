/*
 * Exercises the users program end to end, from startup through its main window. Each case starts a
 * support::TestServer, writes a client configuration into a temporary directory, and records every
 * message box through support::ScriptedUi. Login answers and handlers for modal forms are set up
 * before start() or before the click that opens those dialogs. The test then checks the return of
 * start(), the window, the recorded texts and, in one case, the server storage.
 */
#include "access/Criptograph.h"
#include "app/StartupUsuarios.h"
#include "support/ClientSession.h"
#include "ui/usuarios/uUsuarios.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The generic denial that the tests expect right after each per-function refusal box.
const QString kNegado = QStringLiteral("Função do sistema não permitida!\r\rAcesso negado!");

// Builds the expected refusal text for a function code; recusa(6), for example, ends with "função:
// 6".
QString recusa(int funcao)
{
    return QStringLiteral("Acesso negado!\r\rFunçao não permitida para este usuário.\rCódigo da "
                          "função: ") +
           QString::number(funcao);
}

} // namespace

// KorvaneUsuarios started in-process against a real Update Server, as the client starts, with the
// login dialog driven as a person would and the message boxes recorded.
class TstUsuarios : public QObject
{
    Q_OBJECT

private slots:
    void administratorReachesBothForms()
    {
        support::TestServer srv(support::admReadyStorage());
        QTemporaryDir dir;
        srv.writeClientConf(dir.path(), 1);
        support::ScriptedUi scripted;
        const auto login = support::loginWhenAsked();
        app::StartupUsuarios startup(dir.path());
        QVERIFY(startup.start());
        QVERIFY(*login);
        QCOMPARE(ui::applicationTitle(), QStringLiteral("Korvane Usuários"));
        TFormUsuarios *janela = startup.janela();
        QVERIFY(janela);
        QCOMPARE(janela->lbUsuario->text(), QStringLiteral("Usuário: ADMINSTRADOR DO SISTEMA"));

        // Pairs each button with the object name of the form it should open. The Escape handler
        // closes that form, so click() returns and the next pair runs.
        for (const auto &[botao, form] :
             {std::pair{janela->btnUsuarios, QStringLiteral("frmCadUsuario")},
              std::pair{janela->btnPerfis, QStringLiteral("frmCadPerfil")}}) {
            const auto fecha = support::whenModal(form, [](QWidget *d) {
                QTest::keyClick(d, Qt::Key_Escape);
            });
            botao->click();
            QVERIFY2(*fecha, qPrintable(form));
            // The button must be usable again once its form has closed.
            QVERIFY(botao->isEnabled());
        }
        QVERIFY(scripted.boxes.isEmpty());
    }

    void userWithoutFunctionsIsRefused()
    {
        support::TestServer srv(support::admReadyStorage());
        QTemporaryDir dir;
        srv.writeClientConf(dir.path(), 1);
        support::ScriptedUi scripted;
        TCriptograph cifra;
        cifra.setKey(2958);
        cifra.setStrNormal(QStringLiteral("segredo"));
        // Adds user ANA with id 2 and a password encrypted by TCriptograph. No functions are
        // granted to her, so both buttons should be refused.
        srv.executeOnStorage(QStringLiteral("INSERT INTO UCUSUARIO VALUES (2, 'ANA', ?, 'ANA', "
                                            "'N', 'N')"),
                             {cifra.StrEncrypt()});
        const auto login = support::loginWhenAsked(QStringLiteral("ANA"), QStringLiteral("segredo"));
        app::StartupUsuarios startup(dir.path());
        QVERIFY(startup.start());
        // Waits up to 1000 ms for the users form; the test expects it never to appear.
        const auto nenhum = support::whenModal(
            QStringLiteral("frmCadUsuario"), [](QWidget *d) { QTest::keyClick(d, Qt::Key_Escape); },
            1000);
        startup.janela()->btnUsuarios->click();
        startup.janela()->btnPerfis->click();
        QVERIFY(!*nenhum);
        // Each click gives two boxes, the refusal with its function code and then the generic
        // denial: code 1 for the users button and code 6 for the profiles button.
        QCOMPARE(scripted.texts(), (QStringList{recusa(1), kNegado, recusa(6), kNegado}));
    }

    void refusedStartEndsTheProgram_data()
    {
        QTest::addColumn<int>("minClientVersion");
        QTest::addColumn<bool>("tables");
        QTest::addColumn<bool>("loginShown");
        QTest::addColumn<QStringList>("boxes");
        // With a minimum client version of 4 the client is refused before the tables or the login
        // are checked, so this server gets no prepared storage.
        QTest::newRow("version refused before anything is asked")
            << 4 << false << false << QStringList{QStringLiteral("Versão incompativel com o servidor!")};
        // With version 3 the client gets past the version check, reaches the login and cancels it,
        // and no box is shown.
        QTest::newRow("login cancelled") << 3 << true << true << QStringList{};
    }
    void refusedStartEndsTheProgram()
    {
        QFETCH(int, minClientVersion);
        QFETCH(bool, tables);
        QFETCH(bool, loginShown);
        QFETCH(QStringList, boxes);
        // The tables column chooses between a server with prepared storage and an empty one.
        const auto srv =
            tables ? std::make_unique<support::TestServer>(support::admReadyStorage(),
                                                           minClientVersion)
                   : std::make_unique<support::TestServer>(minClientVersion);
        QTemporaryDir dir;
        srv->writeClientConf(dir.path(), 1);
        support::ScriptedUi scripted;
        const auto cancel = support::cancelLoginWhenAsked();
        app::StartupUsuarios startup(dir.path());
        // Both rows make start() return false and leave no main window.
        QVERIFY(!startup.start());
        QCOMPARE(bool(*cancel), loginShown);
        QCOMPARE(scripted.texts(), boxes);
        QVERIFY(!startup.janela());
    }

    void firstStartCreatesTheTables()
    {
        support::TestServer srv;
        QTemporaryDir dir;
        srv.writeClientConf(dir.path(), 1);
        support::ScriptedUi scripted;
        // Answers Yes to the box asking whether to create the missing tables.
        scripted.answer(ui::Yes);
        const auto cancel = support::cancelLoginWhenAsked();
        app::StartupUsuarios startup(dir.path());
        QVERIFY(!startup.start());
        QVERIFY(*cancel);
        QVERIFY(scripted.texts().contains(
            QStringLiteral("Estrutura de tabelas não encontrada no banco de dados!\r\rDeseja Criar Agora?")));
        // Creating the tables fills UCFUNCOES with 17 rows, even though the login that follows is
        // cancelled.
        QCOMPARE(srv.queryStorage(QStringLiteral("SELECT COUNT(*) FROM UCFUNCOES"))[0][0].toInt(), 17);
    }
};

QTEST_MAIN(TstUsuarios)
#include "tst_usuarios.moc"
