/*
 * Drives the user registration form through key presses, button clicks, the function search and
 * the quick search against a live server fixture, then checks both the widgets and the stored
 * tables. Before every test, init rebuilds three users beside the administrator, one of them with
 * apostrophes in its login and name. Message boxes are answered ahead of time through
 * scripted.answer and read back in order through scripted.texts, so each answer must be queued
 * before the action that asks. Modal dialogs are handled by whenModal handlers, registered before
 * the opening click and dereferenced afterwards to confirm they ran. Stored passwords are checked
 * by logging in through a separate TUsuario.
 */
#include "AccessFixture.h"

#include "access/uBuscaFuncao.h"
#include "access/uCadUsuario.h"
#include "access/uUserControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

namespace {

// Second message after the numbered refusal, shown when an in-form button or ShowCadPerfil is
// refused.
const QString kNegado = QStringLiteral("Função do sistema não permitida!\r\rAcesso negado!");

// Appends the function code to the refusal text; recusa(5) serves both F4 and the Senha Padrão
// button.
QString recusa(int funcao)
{
    return QStringLiteral("Acesso negado!\r\rFunçao não permitida para este usuário.\rCódigo da "
                          "função: ") +
           QString::number(funcao);
}

} // namespace

// The user registration form against a real Update Server, driven through its buttons and keys,
// with the message boxes recorded.
class TstCadUsuario : public QObject
{
    Q_OBJECT

private:
    // One fixture serves every test: it is built in initTestCase and reset in init.
    std::unique_ptr<AccessFixture> f;

    // A shown and active form with the grid filled by F5.
    std::unique_ptr<TfrmCadUsuario> openForm()
    {
        auto form = std::make_unique<TfrmCadUsuario>(&f->uc());
        form->show();
        QApplication::setActiveWindow(form.get());
        QTest::keyClick(form->edNomefiltro, Qt::Key_F5);
        return form;
    }
    static void select(TfrmCadUsuario &form, const QString &login)
    {
        // Moves the grid's current row to the user with this login. A miss fails the test, but
        // QVERIFY returns only from this helper.
        QVERIFY(form.cdsGrid.locate(QStringLiteral("USULOGIN"), login));
    }
    static QStringList gridLogins(TfrmCadUsuario &form)
    {
        QStringList out;
        const int c = form.cdsGrid.fieldIndex(QStringLiteral("USULOGIN"));
        // Logins are read in the grid's own order, unsorted, so expected lists follow name order:
        // ADM, ANA (ANA MARIA), O'NEIL (JOSÉ D'ÁVILA), MJ (MARIA JOANA).
        for (int i = 0; i < form.cdsGrid.recordCount(); ++i)
            out << form.cdsGrid.textAt(i, c);
        return out;
    }
    // True while the detail page is current; a completed save or an Escape makes it false again.
    bool detalhe(TfrmCadUsuario &form) { return form.PageControl1->currentWidget() == form.tsDetalhe; }

private slots:
    void initTestCase() { f = std::make_unique<AccessFixture>(); }
    void cleanupTestCase() { f.reset(); }
    void init()
    {
        // ANA (user 2) joins profile 1, O'NEIL (user 3) has apostrophes in both login and name,
        // and MJ (user 4) has password x and serves later as the restricted user.
        f->reset();
        f->addUser(2, QStringLiteral("ANA"), QStringLiteral("ANA MARIA"), QStringLiteral("segredo"),
                   {1});
        f->addUser(3, QStringLiteral("O'NEIL"), QStringLiteral("JOSÉ D'ÁVILA"),
                   QStringLiteral("segredo"));
        f->addUser(4, QStringLiteral("MJ"), QStringLiteral("MARIA JOANA"), QStringLiteral("x"));
    }

    void filter_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QStringList>("expected");
        // With no filter every user is listed, in name order.
        QTest::newRow("everyone, by name") << "" << "" << QStringList{"ADM", "ANA", "O'NEIL", "MJ"};
        // jo matches both JOSÉ and JOANA once the name field uppercases it.
        QTest::newRow("name contains JO") << "jo" << "" << QStringList{"O'NEIL", "MJ"};
        QTest::newRow("apostrophe in the name") << "d'á" << "" << QStringList{"O'NEIL"};
        QTest::newRow("apostrophe in the login") << "" << "o'n" << QStringList{"O'NEIL"};
        // Both filters apply together: MARIA matches ANA MARIA and MARIA JOANA, but only the login
        // ANA contains AN.
        QTest::newRow("both") << "MARIA" << "AN" << QStringList{"ANA"};
    }
    void filter()
    {
        QFETCH(QString, nome);
        QFETCH(QString, login);
        QFETCH(QStringList, expected);
        QVERIFY(f->logIn());
        TfrmCadUsuario form(&f->uc());
        QVERIFY(!form.cdsGrid.isActive() || form.cdsGrid.isEmpty()); // empty until the first query
        form.edNomefiltro->setText(nome);
        form.edFiltroLogin->setText(login);
        // The name field uppercases whatever is set into it, so the filter text is already
        // uppercase before the query runs.
        QCOMPARE(form.edNomefiltro->text(), nome.toUpper());
        form.btnConsultar->click();
        QCOMPARE(gridLogins(form), expected);
        QVERIFY(f->scripted.boxes.isEmpty());
    }

    void addChangeDelete()
    {
        QVERIFY(f->logIn());
        // MJ is marked must-change so that the next steps can show the new-user form starting with
        // that box cleared.
        f->server.executeOnStorage(
            QStringLiteral("UPDATE UCUSUARIO SET USUDEVETROCARSENHA = 'S' WHERE USUCOD = 4"));
        auto form = openForm();

        // A new user starts with the must-change box cleared, also right after editing a user
        // whose box is checked.
        select(*form, QStringLiteral("MJ"));
        QTest::keyClick(form->DBGrid1, Qt::Key_F3);
        QVERIFY(form->cbDeveTrocarSenha->isChecked());
        // Escape in a detail field cancels back to the grid.
        QTest::keyClick(form->edNome, Qt::Key_Escape);
        QVERIFY(!detalhe(*form));
        QTest::keyClick(form->DBGrid1, Qt::Key_F2);
        QVERIFY(detalhe(*form));
        // F2 opens the data tab with focus on the name, the inactive box set to Não, and empty
        // name and password fields.
        QCOMPARE(form->PageControl2->currentWidget(), form->tsDados);
        QCOMPARE(form->focusWidget(), form->edNome);
        QVERIFY(!form->cbDeveTrocarSenha->isChecked());
        QCOMPARE(form->cbInativo->currentText(), QStringLiteral("Não"));
        QVERIFY(form->edNome->text().isEmpty() && form->edSenha1->text().isEmpty());

        // Typed text is stored uppercased: novo usuario becomes NOVO USUARIO. The new user takes
        // code 5, after the four existing users.
        QTest::keyClicks(form->edNome, QStringLiteral("novo usuario"));
        QTest::keyClick(form->edNome, Qt::Key_Return); // Enter moves to the login
        QCOMPARE(form->focusWidget(), form->edLogin);
        QTest::keyClicks(form->edLogin, QStringLiteral("novo"));
        form->edSenha1->setText(QStringLiteral("segredo"));
        form->edSenha2->setText(QStringLiteral("segredo"));
        form->btnSalvar->click();
        // A save without errors raises no box; otherwise the recorded texts are printed.
        QVERIFY2(f->scripted.boxes.isEmpty(), qPrintable(f->scripted.texts().join('|')));
        QVERIFY(!detalhe(*form));
        // Usuario() is cleared once the save returns to the grid.
        QVERIFY(!form->Usuario());
        // NOVO USUARIO sorts after MARIA JOANA, so NOVO comes last.
        QCOMPARE(gridLogins(*form), (QStringList{"ADM", "ANA", "O'NEIL", "MJ", "NOVO"}));
        auto row = f->rows(QStringLiteral("SELECT USUCOD, USUNOME, USUSENHA, USUINATIVO, "
                                          "USUDEVETROCARSENHA FROM UCUSUARIO WHERE USULOGIN = 'NOVO'"));
        QCOMPARE(row.size(), 1);
        QCOMPARE(row[0][0].toInt(), 5);
        QCOMPARE(row[0][1].toString(), QStringLiteral("NOVO USUARIO"));
        // The password is stored as the value criptografa gives for the typed text.
        QCOMPARE(row[0][2].toString(), f->uc().criptografa(QStringLiteral("segredo")));
        QCOMPARE(row[0][3].toString(), QStringLiteral("N"));
        QCOMPARE(row[0][4].toString(), QStringLiteral("N"));

        // Editing shows the stored password in both boxes; saving without touching keeps it.
        select(*form, QStringLiteral("NOVO"));
        form->btnAlterar->click();
        // Editing puts the stored password back, in plain form, into both fields behind Password
        // echo mode, so a save that leaves them untouched writes the same value.
        QCOMPARE(form->edSenha1->text(), QStringLiteral("segredo"));
        QCOMPARE(form->edSenha2->text(), QStringLiteral("segredo"));
        QCOMPARE(form->edSenha1->echoMode(), QLineEdit::Password);
        form->edNome->setText(QStringLiteral("NOVO NOME"));
        // Sim in the inactive box is stored as S.
        form->cbInativo->setCurrentText(QStringLiteral("Sim"));
        form->btnSalvar->click();
        row = f->rows(QStringLiteral("SELECT USUNOME, USUSENHA, USUINATIVO FROM UCUSUARIO WHERE "
                                     "USUCOD = 5"));
        QCOMPARE(row[0][0].toString(), QStringLiteral("NOVO NOME"));
        QCOMPARE(row[0][1].toString(), f->uc().criptografa(QStringLiteral("segredo")));
        QCOMPARE(row[0][2].toString(), QStringLiteral("S"));

        // Ctrl+Delete asks; No keeps the user, Yes deletes it with its memberships.
        select(*form, QStringLiteral("ANA"));
        f->scripted.answer(ui::No);
        QTest::keyClick(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(f->scripted.texts(),
                 QStringList{QStringLiteral("Tem Certeza que desja excluir o usuário ANA MARIA.")});
        // The question's default button is No, so only an explicit Yes deletes.
        QCOMPARE(f->scripted.boxes[0].defaultButton, ui::No);
        QCOMPARE(f->rows(QStringLiteral("SELECT COUNT(*) FROM UCUSUARIO WHERE USUCOD = 2"))[0][0]
                     .toInt(),
                 1);
        f->scripted.answer(ui::Yes);
        // The queued Yes confirms this time: ANA leaves the grid and her profile memberships are
        // removed as well.
        QTest::keyClick(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(gridLogins(*form), (QStringList{"ADM", "O'NEIL", "MJ", "NOVO"}));
        QCOMPARE(f->rows(QStringLiteral("SELECT COUNT(*) FROM UCPERFIL_USUARIO WHERE USUCOD = 2"))[0][0]
                     .toInt(),
                 0);
        // The delete button stays enabled after a completed deletion.
        QVERIFY(form->btnExcluir->isEnabled());
    }

    void refusedSaveKeepsTheDetailPage()
    {
        QVERIFY(f->logIn());
        auto form = openForm();
        form->btnIncluir->click();
        form->edNome->setText(QStringLiteral("OUTRO"));
        // ADM is already taken, so the save is refused with the duplicate-login message.
        form->edLogin->setText(QStringLiteral("ADM"));
        form->edSenha1->setText(QStringLiteral("senha"));
        form->edSenha2->setText(QStringLiteral("senha"));
        form->btnSalvar->click();
        // The default error display, with the application's title.
        QCOMPARE(f->scripted.texts(), QStringList{QStringLiteral("Já existe um usuário com este login!")});
        QCOMPARE(f->scripted.boxes[0].title, ui::applicationTitle());
        QCOMPARE(f->scripted.boxes[0].icon, ui::Icon::Error);
        // After the refusal the form stays on the detail page: the new user is still in Usuario(),
        // the typed name is kept, and Salvar remains enabled for another try.
        QVERIFY(detalhe(*form));
        QVERIFY(form->Usuario());
        QCOMPARE(form->edNome->text(), QStringLiteral("OUTRO"));
        QVERIFY(form->btnSalvar->isEnabled());
        // Corrected, the same operation saves.
        form->edLogin->setText(QStringLiteral("OUTRO"));
        form->btnSalvar->click();
        QVERIFY2(!detalhe(*form), qPrintable(f->scripted.texts().join('|')));
        // Exactly one row with login OUTRO exists after the second attempt.
        QCOMPARE(f->rows(QStringLiteral("SELECT COUNT(*) FROM UCUSUARIO WHERE USULOGIN = 'OUTRO'"))[0][0]
                     .toInt(),
                 1);
    }

    void passwordOnSave_data()
    {
        QTest::addColumn<QString>("senha1");
        QTest::addColumn<QString>("senha2");
        QTest::addColumn<QString>("message");
        QTest::addColumn<ui::Icon>("icon");
        QTest::addColumn<bool>("emptied");
        // A mismatched confirmation is an error that empties both password fields; a blank at
        // either end is only information and keeps what was typed.
        QTest::newRow("differ") << "abc" << "abd"
                                << "A senha não foi confirmada corretamente. Certifique-se de que a "
                                   "senha coincide exatamente com a senha de confirmação."
                                << ui::Icon::Error << true;
        QTest::newRow("blank at the start")
            << " abc" << " abc" << "A senha não pode começar nem terminar com espaço em branco!"
            << ui::Icon::Information << false;
        QTest::newRow("blank at the end")
            << "abc " << "abc " << "A senha não pode começar nem terminar com espaço em branco!"
            << ui::Icon::Information << false;
    }
    void passwordOnSave()
    {
        QFETCH(QString, senha1);
        QFETCH(QString, senha2);
        QFETCH(QString, message);
        QFETCH(ui::Icon, icon);
        QFETCH(bool, emptied);
        QVERIFY(f->logIn());
        auto form = openForm();
        // ANA's password is replaced only in the fields; the save is refused before anything is
        // written.
        select(*form, QStringLiteral("ANA"));
        form->btnAlterar->click();
        form->edSenha1->setText(senha1);
        form->edSenha2->setText(senha2);
        form->btnSalvar->click();
        QCOMPARE(f->scripted.texts(), QStringList{message});
        // Both kinds of refusal use the title ATENÇÃO and return focus to the first password
        // field.
        QCOMPARE(f->scripted.boxes[0].title, QStringLiteral("ATENÇÃO"));
        QCOMPARE(f->scripted.boxes[0].icon, icon);
        QCOMPARE(form->edSenha1->text().isEmpty(), emptied);
        QCOMPARE(form->edSenha2->text().isEmpty(), emptied);
        QCOMPARE(form->focusWidget(), form->edSenha1);
        QVERIFY(detalhe(*form));
        TUsuario ana(&f->uc()); // nothing written
        QVERIFY(ana.Logar(QStringLiteral("ANA"), QStringLiteral("segredo"), true));
    }

    void membershipsAndPermissions()
    {
        QVERIFY(f->logIn());
        auto form = openForm();
        select(*form, QStringLiteral("ANA"));
        form->btnAlterar->click();
        // ANA starts in the one profile given to her in init.
        QCOMPARE(form->lbPerfis->count(), 1);
        QCOMPARE(form->lbPerfis->item(0)->text(), QStringLiteral("CONTROLADOR DE USUÁRIOS"));

        // Two functions from the search, in the search's order, then one removed again.
        auto search = support::whenModal(QStringLiteral("frmBuscaFuncao"), [](QWidget *d) {
            auto *s = static_cast<TfrmBuscaFuncao *>(d);
            s->edFunNome->setText(QStringLiteral("EXCLUIR"));
            s->btnFiltrar->click();
            // F5 in the search grid marks every row the filter listed, so both EXCLUIR functions
            // come back.
            QTest::keyClick(s->DBGrid1, Qt::Key_F5);
            s->btnOk->click();
        });
        // The permissions tab is made current before its add button is clicked.
        form->PageControl2->setCurrentWidget(form->tsPermissoes);
        form->btnAdicionarPermissao->click();
        QVERIFY(*search);
        QCOMPARE(form->cdsPermissoes.recordCount(), 2);
        // The search order is kept: the first row is EXCLUIR PERFIL, and the fourth column of the
        // second row reads CONTROLE DE USUÁRIOS.
        QCOMPARE(form->cdsPermissoes.textAt(0, 1), QStringLiteral("EXCLUIR PERFIL"));
        QCOMPARE(form->cdsPermissoes.textAt(1, 3), QStringLiteral("CONTROLE DE USUÁRIOS"));

        // The search leaves out what the grid holds already.
        auto second = support::whenModal(QStringLiteral("frmBuscaFuncao"), [](QWidget *d) {
            auto *s = static_cast<TfrmBuscaFuncao *>(d);
            // lFunJaTem lists the codes already in the grid, in grid order, so EXCLUIR PERFIL is 8
            // and the other added function is 4.
            QCOMPARE(s->lFunJaTem, (QVector<int>{8, 4}));
            s->btnCancelar->click();
        });
        form->btnAdicionarPermissao->click();
        QVERIFY(*second);
        QCOMPARE(form->cdsPermissoes.recordCount(), 2);

        // The first permission, code 8, is removed after its question, then the only profile after
        // its own; each question consumes one queued Yes.
        form->cdsPermissoes.first();
        f->scripted.answer(ui::Yes);
        form->btnRemoverPermissao->click();
        form->lbPerfis->setCurrentRow(0);
        f->scripted.answer(ui::Yes);
        form->btnRemoverPerfil->click();
        QCOMPARE(f->scripted.texts(),
                 (QStringList{QStringLiteral("Tem certeza que deseja excluir a função EXCLUIR PERFIL"),
                              QStringLiteral("Tem certeza que deseja remover o perfil CONTROLADOR "
                                             "DE USUÁRIOS")}));
        QCOMPARE(form->lbPerfis->count(), 0);
        // The save writes the lists as edited: no membership and the single permission 4.
        form->btnSalvar->click();

        QCOMPARE(f->rows(QStringLiteral("SELECT COUNT(*) FROM UCPERFIL_USUARIO WHERE USUCOD = 2"))[0][0]
                     .toInt(),
                 0);
        const auto permissoes =
            f->rows(QStringLiteral("SELECT FUNCOD FROM UCPERMISSOES_USUARIO WHERE USUCOD = 2"));
        QCOMPARE(permissoes.size(), 1);
        QCOMPARE(permissoes[0][0].toInt(), 4);

        // Reloaded as saved.
        select(*form, QStringLiteral("ANA"));
        // Reopening the user loads the same state back from the tables.
        form->btnAlterar->click();
        QCOMPARE(form->lbPerfis->count(), 0);
        QCOMPARE(form->cdsPermissoes.recordCount(), 1);
        QCOMPARE(form->cdsPermissoes.textAt(0, 1), QStringLiteral("EXCLUIR USUÁRIOS"));
    }

    void addProfileThroughTheQuickSearch()
    {
        QVERIFY(f->logIn());
        // Profile 2, OPERADOR, is added so the quick search has a profile to give MJ, who starts
        // with none.
        f->server.executeOnStorage(QStringLiteral("INSERT INTO UCPERFIL VALUES (2, 'OPERADOR', NULL)"));
        auto form = openForm();
        select(*form, QStringLiteral("MJ"));
        form->btnAlterar->click();
        QCOMPARE(form->lbPerfis->count(), 0);

        // OPER resolves to OPERADOR and adds it to the list.
        auto escolha = chooseInQuickSearch(QStringLiteral("OPER"));
        form->btnAdicionarPerfil->click();
        QVERIFY(*escolha);
        QCOMPARE(form->lbPerfis->count(), 1);
        QCOMPARE(form->lbPerfis->item(0)->text(), QStringLiteral("OPERADOR"));

        // The same profile again: said and not added; a cancelled search adds nothing.
        auto denovo = chooseInQuickSearch(QStringLiteral("OPER"));
        form->btnAdicionarPerfil->click();
        QVERIFY(*denovo);
        QCOMPARE(f->scripted.texts(),
                 QStringList{QStringLiteral("O perfil OPERADOR já se encontra na lista!")});
        auto cancela = chooseInQuickSearch(QString());
        form->btnAdicionarPerfil->click();
        QVERIFY(*cancela);
        QCOMPARE(form->lbPerfis->count(), 1);

        // The save stores MJ's single membership as profile 2.
        form->btnSalvar->click();
        QVERIFY(!detalhe(*form));
        const auto membros = f->rows(QStringLiteral("SELECT PERCOD FROM UCPERFIL_USUARIO WHERE USUCOD = 4"));
        QCOMPARE(membros.size(), 1);
        QCOMPARE(membros[0][0].toInt(), 2);
    }

    void passwordReset()
    {
        QVERIFY(f->logIn());
        auto form = openForm();
        select(*form, QStringLiteral("ANA"));

        // "F4 Senha": confirmation, then the set-password dialog: a mismatch, a blank at an end,
        // then a good one.
        f->scripted.answer(ui::Yes);
        // The handler makes three attempts in one dialog. The mismatched pair and the pair with a
        // trailing blank each show a message and keep the dialog open; the matching pair closes
        // it.
        auto dialog = support::whenModal(QStringLiteral("frmRedefinirSenha"), [](QWidget *d) {
            support::type(d, QStringLiteral("edSenha1"), QStringLiteral("nova"));
            support::type(d, QStringLiteral("edSenha2"), QStringLiteral("outra"));
            support::click(d, QStringLiteral("btnOK"));
            support::type(d, QStringLiteral("edSenha1"), QStringLiteral("nova "));
            support::type(d, QStringLiteral("edSenha2"), QStringLiteral("nova "));
            support::click(d, QStringLiteral("btnOK"));
            QVERIFY(d->isVisible());
            support::type(d, QStringLiteral("edSenha1"), QStringLiteral("nova"));
            support::type(d, QStringLiteral("edSenha2"), QStringLiteral("nova"));
            support::click(d, QStringLiteral("btnOK"));
        });
        // F4 asks first; the Yes queued above confirms it, and then the dialog opens.
        QTest::keyClick(form->DBGrid1, Qt::Key_F4);
        QVERIFY(*dialog);
        QCOMPARE(f->scripted.texts(),
                 (QStringList{
                     QStringLiteral("Tem certeza de que desja definir uma nova senha para o usuário "
                                    "ANA MARIA"),
                     QStringLiteral("A senha não foi confirmada corretamente. Certifique-se de que "
                                    "a senha coincide exatamente com a senha de confirmação."),
                     QStringLiteral("A senha não pode começar nem terminar com espaço em branco!")}));
        // Usuario() is cleared once the reset completes.
        QVERIFY(!form->Usuario());
        TUsuario ana(&f->uc());
        // A fresh TUsuario logs in with the new password, and a password chosen in the dialog
        // leaves the must-change flag unset.
        QVERIFY(ana.Logar(QStringLiteral("ANA"), QStringLiteral("nova"), true));
        QVERIFY(!ana.USUDeveTrocarSenha);

        // "Senha Padrão": No loads and writes nothing; Yes sets 840917 and the must-change flag.
        f->scripted.clear();
        f->scripted.answer(ui::No);
        form->BitBtn1->click();
        QCOMPARE(f->scripted.texts(),
                 QStringList{QStringLiteral("Tem certeza que desja definir a senha padrão para o "
                                            "usuáro ANA MARIA ?")});
        // After No, the password set in the dialog still works.
        QVERIFY(ana.Logar(QStringLiteral("ANA"), QStringLiteral("nova"), true));
        f->scripted.answer(ui::Yes);
        form->BitBtn1->click();
        QCOMPARE(f->scripted.texts().last(),
                 QStringLiteral("A senha agora é 840917!\r\rO usuário será obrigado a trocar a "
                                "senha no próximo Logon!"));
        // After Yes, the password named in the message works and the must-change flag is set.
        QVERIFY(ana.Logar(QStringLiteral("ANA"), QStringLiteral("840917"), true));
        QVERIFY(ana.USUDeveTrocarSenha);
        QVERIFY(form->BitBtn1->isEnabled());
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("expected");
        // Grid actions show only the numbered refusal: F2 gives code 2, Ctrl+Delete gives code 4,
        // and both F4 and Senha Padrão give code 5.
        QTest::newRow("F2") << "F2" << QStringList{recusa(2)};
        QTest::newRow("F4") << "F4" << QStringList{recusa(5)};
        QTest::newRow("Ctrl+Delete") << "CtrlDel" << QStringList{recusa(4)};
        QTest::newRow("Senha Padrão") << "BitBtn1" << QStringList{recusa(5)};
        // Buttons inside the detail page add kNegado after the numbered refusal, with codes 14 to
        // 17 for adding and removing profiles and permissions.
        QTest::newRow("add a profile") << "btnAdicionarPerfil" << QStringList{recusa(14), kNegado};
        QTest::newRow("add a permission")
            << "btnAdicionarPermissao" << QStringList{recusa(16), kNegado};
        QTest::newRow("remove a profile") << "btnRemoverPerfil" << QStringList{recusa(15), kNegado};
        QTest::newRow("remove a permission")
            << "btnRemoverPermissao" << QStringList{recusa(17), kNegado};
    }
    void refusals()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, expected);
        // MJ may only edit users; ANA is in a profile and holds one permission of her own.
        f->server.executeOnStorage(QStringLiteral("INSERT INTO UCPERMISSOES_USUARIO VALUES (4, 3)"));
        f->server.executeOnStorage(QStringLiteral("INSERT INTO UCPERMISSOES_USUARIO VALUES (2, 7)"));
        QVERIFY(f->logIn(QStringLiteral("MJ"), QStringLiteral("x")));
        auto form = openForm();
        select(*form, QStringLiteral("ANA"));
        // Actions named with a btn prefix are buttons on the detail page; the rest are grid keys
        // or the Senha Padrão button, and those stay on the grid.
        const bool naGrade = !action.startsWith(QLatin1String("btn"));
        if (action == QLatin1String("F2"))
            QTest::keyClick(form->DBGrid1, Qt::Key_F2);
        else if (action == QLatin1String("F3"))
            QTest::keyClick(form->DBGrid1, Qt::Key_F3);
        else if (action == QLatin1String("F4"))
            QTest::keyClick(form->DBGrid1, Qt::Key_F4);
        else if (action == QLatin1String("CtrlDel"))
            QTest::keyClick(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
        else if (action == QLatin1String("BitBtn1"))
            form->BitBtn1->click();
        if (!naGrade) {
            form->btnAlterar->click(); // function 3 is held
            QVERIFY(f->scripted.boxes.isEmpty());
            // A profile and a permission are made current so both remove buttons have a target
            // before the named button is clicked.
            form->lbPerfis->setCurrentRow(0);
            form->cdsPermissoes.first();
            support::click(form.get(), action);
        }
        QCOMPARE(f->scripted.texts(), expected);
        QCOMPARE(detalhe(*form), !naGrade);
        // A refusal must leave every push button enabled; a failure names the button.
        for (QPushButton *b : form->findChildren<QPushButton *>())
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
        // There are still four users, so no refused action added or deleted one.
        QCOMPARE(f->rows(QStringLiteral("SELECT COUNT(*) FROM UCUSUARIO"))[0][0].toInt(), 4);
    }

    void emptyGridAsksNothing()
    {
        QVERIFY(f->logIn());
        TfrmCadUsuario form(&f->uc());
        // The form is shown without F5, so the grid stays empty.
        form.show();
        QTest::keyClick(form.DBGrid1, Qt::Key_F3);
        QTest::keyClick(form.DBGrid1, Qt::Key_F4);
        QTest::keyClick(form.DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
        form.BitBtn1->click();
        // On an empty grid, F3, F4, Ctrl+Delete and Senha Padrão all return without any question
        // or message and without opening the detail page.
        QVERIFY(f->scripted.boxes.isEmpty());
        QVERIFY(!detalhe(form));
        // Esc on the browse page closes the form.
        QTest::keyClick(form.DBGrid1, Qt::Key_Escape);
        QVERIFY(!form.isVisible());
        // Closing with Escape sets the dialog result to Rejected.
        QCOMPARE(form.result(), int(QDialog::Rejected));
    }

    void showCadForms()
    {
        // Without function 6 the profile form does not open: two messages.
        QVERIFY(f->logIn(QStringLiteral("MJ"), QStringLiteral("x")));
        // The handler would only reject the dialog; *perfil staying false shows that the profile
        // form never opened as a modal.
        auto perfil = support::whenModal(QStringLiteral("frmCadPerfil"),
                                         [](QWidget *d) { static_cast<QDialog *>(d)->reject(); }, 2000);
        f->uc().ShowCadPerfil();
        QVERIFY(!*perfil);
        // ShowCadPerfil shows the numbered refusal for function 6 and then kNegado.
        QCOMPARE(f->scripted.texts(), (QStringList{recusa(6), kNegado}));

        // The user form checks nothing itself.
        auto usuario = support::whenModal(QStringLiteral("frmCadUsuario"), [](QWidget *d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Cadastro de Usuários"));
            // Escape closes the shown form, which ends ShowCadUsuario so the test can check that
            // the handler ran.
            QTest::keyClick(d, Qt::Key_Escape);
        });
        f->uc().ShowCadUsuario();
        QVERIFY(*usuario);
    }
};

QTEST_MAIN(TstCadUsuario)
#include "tst_cadusuario.moc"
