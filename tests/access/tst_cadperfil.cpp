/*
 * Drives the profile registration form through real key presses and button clicks against a live
 * server fixture, then checks both the widgets and the stored tables. Before every test, init
 * rebuilds the data so that profile 1 has members and profile 2 has none. Most tests then log in
 * and open the form through openForm. Message boxes are answered in advance with scripted.answer
 * and read back with scripted.texts, so an answer must be queued before the click that raises its
 * question. Grid contents are checked through gridCodes, and stored rows through count or rows.
 */
#include "AccessFixture.h"

#include "access/uBuscaFuncao.h"
#include "access/uCadPerfil.h"
#include "access/uUserControl.h"

#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

namespace {

// Second text shown, after the numbered refusal, when a button inside the detail page is refused;
// refused grid keys show only the numbered one.
const QString kNegado = QStringLiteral("Função do sistema não permitida!\r\rAcesso negado!");

// Appends the function code to the refusal text, so recusa(9) ends with 9 after the final colon
// and space.
QString recusa(int funcao)
{
    return QStringLiteral("Acesso negado!\r\rFunçao não permitida para este usuário.\rCódigo da "
                          "função: ") +
           QString::number(funcao);
}

} // namespace

// The profile registration form against a real Update Server, driven through its buttons and
// keys, with the message boxes recorded.
class TstCadPerfil : public QObject
{
    Q_OBJECT

private:
    // Built once in initTestCase and destroyed in cleanupTestCase; each test's init resets it
    // rather than building a new one.
    std::unique_ptr<AccessFixture> f;

    std::unique_ptr<TfrmCadPerfil> openForm()
    {
        // The form is shown and made the active window before any key is sent. F5 in the name
        // filter then runs the first query, which every later select depends on.
        auto form = std::make_unique<TfrmCadPerfil>(&f->uc());
        form->show();
        QApplication::setActiveWindow(form.get());
        QTest::keyClick(form->edNomefiltro, Qt::Key_F5);
        return form;
    }
    static void select(TfrmCadPerfil &form, int percod)
    {
        // locate moves the grid's current row to the given code. QVERIFY returns only from this
        // helper, so a missing code marks the test failed while the caller keeps running.
        QVERIFY(form.cdsGrid.locate(QStringLiteral("PERCOD"), percod));
    }
    static QList<int> gridCodes(TfrmCadPerfil &form)
    {
        QList<int> out;
        // Reads the code column by its field index for every loaded record.
        for (int i = 0; i < form.cdsGrid.recordCount(); ++i)
            out << form.cdsGrid.valueAt(i, form.cdsGrid.fieldIndex(QStringLiteral("PERCOD"))).toInt();
        std::sort(out.begin(), out.end()); // the server's order is not fixed
        return out;
    }
    static bool detalhe(TfrmCadPerfil &form)
    {
        // True while the detail page is current; a completed save or an Escape is checked by this
        // turning false again.
        return form.PageControl1->currentWidget() == form.tsDetalhe;
    }
    // Takes the first column of the first row, so the query must yield at least one row;
    // failedSaveKeepsTheDetailPage also uses it to read the CONVALOR counter.
    int count(const QString &sql) { return f->rows(sql)[0][0].toInt(); }
    // Adds the functions whose name contains `nome` through the function search.
    static std::unique_ptr<support::ModalAction> markInSearch(const QString &nome)
    {
        // The handler runs when the modal named frmBuscaFuncao opens, so the returned action must
        // exist before the click that opens the search; dereferencing it afterwards tells whether
        // it ran.
        return support::whenModal(QStringLiteral("frmBuscaFuncao"), [nome](QWidget *d) {
            auto *s = static_cast<TfrmBuscaFuncao *>(d);
            s->edFunNome->setText(nome);
            s->btnFiltrar->click();
            // F5 in the search grid marks every listed function, which is why searching ALTERAR
            // adds both functions 3 and 7.
            QTest::keyClick(s->DBGrid1, Qt::Key_F5);
            s->btnOk->click();
        });
    }

private slots:
    void initTestCase() { f = std::make_unique<AccessFixture>(); }
    void cleanupTestCase() { f.reset(); }
    void init()
    {
        // ANA (user 2) joins profile 1, profile 2 is created with no members but holds function 3,
        // and the profile counter is set to 2, so the next new profile gets code 3.
        f->reset();
        f->addUser(2, QStringLiteral("ANA"), QStringLiteral("ANA MARIA"), QStringLiteral("segredo"),
                   {1});
        // The doubled quote in the SQL literal stores the name as PERFIL D'OESTE, which the
        // apostrophe filter row looks for.
        f->server.executeOnStorage(
            QStringLiteral("INSERT INTO UCPERFIL VALUES (2, 'PERFIL D''OESTE', 'SEM MEMBROS')"));
        f->server.executeOnStorage(QStringLiteral("INSERT INTO UCPERMISSOES_PERFIL VALUES (3, 2)"));
        // newProfileWithPermissions and failedSaveKeepsTheDetailPage rely on this value when they
        // expect code 3.
        f->server.executeOnStorage(
            QStringLiteral("UPDATE CONTROLE SET CONVALOR = 2 WHERE CONTABELA = 'UCPERFIL'"));
    }

    void filter_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QList<int>>("expected");
        // The lowercase d'oe row shows that the filter matches the stored uppercase name and keeps
        // the apostrophe intact.
        QTest::newRow("empty filter: every profile") << "" << QList<int>{1, 2};
        QTest::newRow("contained") << "USU" << QList<int>{1};
        QTest::newRow("apostrophe") << "d'oe" << QList<int>{2};
    }
    void filter()
    {
        QFETCH(QString, nome);
        QFETCH(QList<int>, expected);
        QVERIFY(f->logIn());
        TfrmCadPerfil form(&f->uc());
        // The form is built but not shown, and its grid holds no rows until the first query, so
        // clicking Consultar is what loads it.
        QVERIFY(!form.cdsGrid.isActive() || form.cdsGrid.isEmpty());
        form.edNomefiltro->setText(nome);
        form.btnConsultar->click();
        QCOMPARE(gridCodes(form), expected);
        QVERIFY(f->scripted.boxes.isEmpty());
    }

    void deleteProfile()
    {
        QVERIFY(f->logIn());
        auto form = openForm();
        // With members: refused by the profile itself, after the question.
        select(*form, 1);
        // Profile 1 has members (user 1 and ANA). The queued Yes only gets the deletion past the
        // question; the member check then refuses it with a second message, and both profiles stay
        // stored.
        f->scripted.answer(ui::Yes);
        QTest::keyClick(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(f->scripted.texts(),
                 (QStringList{QStringLiteral("Tem certeza que deseja excluir o perfil "
                                             "CONTROLADOR DE USUÁRIOS?"),
                              QStringLiteral("Existem usuários com este perfil!")}));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM UCPERFIL")), 2);

        // Without members: No keeps it, Yes deletes it with its permissions.
        select(*form, 2);
        f->scripted.answer(ui::No);
        // The button asks as well; with No queued nothing is deleted and the count stays 2.
        form->btnExcluir->click();
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM UCPERFIL")), 2);
        f->scripted.answer(ui::Yes);
        form->btnExcluir->click();
        QCOMPARE(gridCodes(*form), QList<int>{1});
        // Deleting profile 2 also drops the function 3 grant added in init, and Perfil() is
        // cleared afterwards.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM UCPERMISSOES_PERFIL WHERE PERCOD = 2")), 0);
        QVERIFY(!form->Perfil());

        // A row with code 0 is left alone.
        f->server.executeOnStorage(QStringLiteral("INSERT INTO UCPERFIL VALUES (0, 'ZERO', NULL)"));
        form->btnConsultar->click();
        select(*form, 0);
        // Clearing the earlier boxes lets the next check prove that code 0 raises no question at
        // all.
        f->scripted.clear();
        form->btnExcluir->click();
        QVERIFY(f->scripted.boxes.isEmpty());
    }

    void saveName_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<bool>("saved");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("one blank is a name") << " " << true;
    }
    void saveName()
    {
        QFETCH(QString, nome);
        QFETCH(bool, saved);
        QVERIFY(f->logIn());
        auto form = openForm();
        // F2 opens a new profile whose code label reads 0 until it is saved, with the members tab
        // shown first.
        QTest::keyClick(form->DBGrid1, Qt::Key_F2);
        QCOMPARE(form->lbCodigo->text(), QStringLiteral("0"));
        QCOMPARE(form->PageControl2->currentWidget(), form->tsMembros);
        form->edNomePerfil->setText(nome);
        form->btnSalvar->click();
        // An empty name keeps the detail page and writes nothing, then returns focus to the name
        // field. A single blank counts as a name, so the profile is stored as a third row and the
        // form goes back to the grid.
        QCOMPARE(detalhe(*form), !saved);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM UCPERFIL")), saved ? 3 : 2);
        if (!saved) {
            QCOMPARE(f->scripted.texts(), QStringList{QStringLiteral("Informe o nome do perfil!")});
            QCOMPARE(form->focusWidget(), form->edNomePerfil);
        }
    }

    void newProfileWithPermissions()
    {
        QVERIFY(f->logIn());
        auto form = openForm();
        form->btnIncluir->click();
        QCOMPARE(form->focusWidget(), form->edNomePerfil);
        QTest::keyClicks(form->edNomePerfil, QStringLiteral("operador"));
        // Return in the name field moves focus to the description instead of saving.
        QTest::keyClick(form->edNomePerfil, Qt::Key_Return);
        QCOMPARE(form->focusWidget(), form->edDescricaoPerfil);
        form->edDescricaoPerfil->setText(QStringLiteral("Só consulta"));
        auto search = markInSearch(QStringLiteral("ALTERAR"));
        form->btnAdicionarPermissao->click();
        QVERIFY(*search);
        form->btnSalvar->click();
        // If the save stayed on the detail page, the recorded message texts are printed, joined by
        // |, to show why.
        QVERIFY2(!detalhe(*form), qPrintable(f->scripted.texts().join('|')));
        QCOMPARE(gridCodes(*form), (QList<int>{1, 2, 3}));
        const auto row = f->rows(QStringLiteral("SELECT PERNOME, PERDESCRICAO FROM UCPERFIL WHERE "
                                                "PERCOD = 3"));
        // Names and descriptions are stored uppercased: operador becomes OPERADOR and Só consulta
        // becomes SÓ CONSULTA.
        QCOMPARE(row[0][0].toString(), QStringLiteral("OPERADOR"));
        QCOMPARE(row[0][1].toString(), QStringLiteral("SÓ CONSULTA"));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM UCPERMISSOES_PERFIL WHERE PERCOD = 3 "
                                      "AND FUNCOD IN (3, 7)")),
                 2);

        // Loaded back as saved; the search leaves out what the profile holds.
        select(*form, 3);
        // F3 reopens the saved profile for editing and loads its code, name and both granted
        // functions.
        QTest::keyClick(form->DBGrid1, Qt::Key_F3);
        QCOMPARE(form->lbCodigo->text(), QStringLiteral("3"));
        QCOMPARE(form->edNomePerfil->text(), QStringLiteral("OPERADOR"));
        QCOMPARE(form->cdsPermissoes.recordCount(), 2);
        auto second = support::whenModal(QStringLiteral("frmBuscaFuncao"), [](QWidget *d) {
            auto *s = static_cast<TfrmBuscaFuncao *>(d);
            // lFunJaTem carries the two codes the profile already holds, so filtering on ALTERAR
            // again leaves nothing to choose.
            QCOMPARE(s->lFunJaTem.size(), 2);
            s->edFunNome->setText(QStringLiteral("ALTERAR"));
            s->btnFiltrar->click();
            QVERIFY(s->cdsEscolha.isEmpty());
            s->btnCancelar->click();
        });
        form->btnAdicionarPermissao->click();
        QVERIFY(*second);
        // Esc discards the edit.
        form->cdsPermissoes.first();
        f->scripted.answer(ui::Yes);
        // Removal asks first; the queued Yes lets it drop the first permission, but only from the
        // form's dataset.
        form->btnRemoverPermissao->click();
        QCOMPARE(form->cdsPermissoes.recordCount(), 1);
        // Escape leaves the edit without saving, so the stored profile still has both permissions.
        QTest::keyClick(form->edNomePerfil, Qt::Key_Escape);
        QVERIFY(!detalhe(*form));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM UCPERMISSOES_PERFIL WHERE PERCOD = 3")), 2);
    }

    void membersSavedAndReloaded()
    {
        QVERIFY(f->logIn());
        auto form = openForm();
        select(*form, 1);
        form->btnAlterar->click();
        QCOMPARE(form->lbMembros->count(), 2); // by name
        QCOMPARE(form->lbMembros->item(0)->text(), QStringLiteral("ADMINSTRADOR DO SISTEMA"));
        QCOMPARE(form->lbMembros->item(1)->text(), QStringLiteral("ANA MARIA"));
        // Profile 1 loads with 17 permissions, and the save below must write them back unchanged.
        QCOMPARE(form->cdsPermissoes.recordCount(), 17);
        // Row 1 is ANA MARIA because the list is ordered by name, so removing it leaves only user
        // 1.
        form->lbMembros->setCurrentRow(1);
        f->scripted.answer(ui::Yes);
        form->btnRemover->click();
        QCOMPARE(f->scripted.texts(),
                 QStringList{QStringLiteral("Tem certeza que deseja remover o usuario ANA MARIA")});
        form->btnSalvar->click();
        QVERIFY(!detalhe(*form));
        const auto membros =
            f->rows(QStringLiteral("SELECT USUCOD FROM UCPERFIL_USUARIO WHERE PERCOD = 1"));
        QCOMPARE(membros.size(), 1);
        QCOMPARE(membros[0][0].toInt(), 1);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM UCPERMISSOES_PERFIL WHERE PERCOD = 1")), 17);
    }

    void addMemberThroughTheQuickSearch()
    {
        QVERIFY(f->logIn());
        auto form = openForm();
        select(*form, 2);
        form->btnAlterar->click();
        QCOMPARE(form->lbMembros->count(), 0);
        // chooseInQuickSearch answers the quick search with the given text; ANA resolves to ANA
        // MARIA and adds her to the empty member list.
        auto escolha = chooseInQuickSearch(QStringLiteral("ANA"));
        form->btnAdicionar->click();
        QVERIFY(*escolha);
        QCOMPARE(form->lbMembros->count(), 1);
        QCOMPARE(form->lbMembros->item(0)->text(), QStringLiteral("ANA MARIA"));

        // Choosing the same user again is refused with a message, and the list keeps its single
        // entry.
        auto denovo = chooseInQuickSearch(QStringLiteral("ANA"));
        form->btnAdicionar->click();
        QVERIFY(*denovo);
        QCOMPARE(f->scripted.texts(),
                 QStringList{QStringLiteral(
                     "O usuário ANA MARIA já se encontra na lista de membros deste grupo!")});
        // An empty text cancels the search, which adds nothing.
        auto cancela = chooseInQuickSearch(QString());
        form->btnAdicionar->click();
        QVERIFY(*cancela);
        QCOMPARE(form->lbMembros->count(), 1);

        form->btnSalvar->click();
        QVERIFY(!detalhe(*form));
        // The saved member is stored as the pair profile 2, user 2.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM UCPERFIL_USUARIO WHERE PERCOD = 2 AND USUCOD = 2")), 1);
    }

    void failedSaveKeepsTheDetailPage()
    {
        // A function granted in the form is removed from the tables before the save: the save
        // fails, says why, and the new profile keeps the code it was given for the next try.
        QVERIFY(f->logIn());
        // Function 18 exists only long enough to be picked in the search; deleting it before the
        // save makes storing the new grant fail.
        f->server.executeOnStorage(QStringLiteral("INSERT INTO UCFUNCOES VALUES (18, 'EXCLUIR REGISTRO', 1)"));
        auto form = openForm();
        form->btnIncluir->click();
        form->edNomePerfil->setText(QStringLiteral("NOVO"));
        auto search = markInSearch(QStringLiteral("REGISTRO"));
        form->btnAdicionarPermissao->click();
        QVERIFY(*search);
        f->server.executeOnStorage(QStringLiteral("DELETE FROM UCFUNCOES WHERE FUNCOD = 18"));
        form->btnSalvar->click();
        QCOMPARE(f->scripted.boxes.size(), 1);
        // The failure is shown with the title ERRO, and its text starts with ERRO: followed by two
        // carriage returns.
        QVERIFY(f->scripted.texts()[0].startsWith(QStringLiteral("ERRO: \r\r")));
        QCOMPARE(f->scripted.boxes[0].title, QStringLiteral("ERRO"));
        QVERIFY(detalhe(*form));
        QCOMPARE(form->edNomePerfil->text(), QStringLiteral("NOVO"));
        // The code 3 taken for the new profile survives the failure, so the retry can use it.
        QCOMPARE(form->lbCodigo->text(), QStringLiteral("3"));

        f->scripted.answer(ui::Yes);
        form->btnRemoverPermissao->click();
        // With the added grant removed, the same save now succeeds under code 3.
        form->btnSalvar->click();
        QVERIFY(!detalhe(*form));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM UCPERFIL WHERE PERCOD = 3 AND PERNOME = 'NOVO'")), 1);
        // The counter reads 3, not 4: init left it at 2, the first attempt took 3, and the retry
        // took no further code.
        QCOMPARE(count(QStringLiteral("SELECT CONVALOR FROM CONTROLE WHERE CONTABELA = 'UCPERFIL'")), 3);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("expected");
        // Grid keys show only the numbered refusal: F2 is refused with code 9 and Ctrl+Delete with
        // code 8, while F4 raises nothing for this user.
        QTest::newRow("F2") << "F2" << QStringList{recusa(9)};
        QTest::newRow("Ctrl+Delete") << "CtrlDel" << QStringList{recusa(8)};
        QTest::newRow("F4 does nothing") << "F4" << QStringList{};
        // Buttons on the detail page show the numbered refusal followed by kNegado, with codes 10
        // to 13 for adding and removing members and permissions.
        QTest::newRow("add a member") << "btnAdicionar" << QStringList{recusa(10), kNegado};
        QTest::newRow("remove a member") << "btnRemover" << QStringList{recusa(11), kNegado};
        QTest::newRow("add a permission")
            << "btnAdicionarPermissao" << QStringList{recusa(12), kNegado};
        QTest::newRow("remove a permission")
            << "btnRemoverPermissao" << QStringList{recusa(13), kNegado};
    }
    void refusals()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, expected);
        // BIA may only edit profiles.
        f->addUser(3, QStringLiteral("BIA"), QStringLiteral("BEATRIZ"), QStringLiteral("x"), {},
                   {7});
        QVERIFY(f->logIn(QStringLiteral("BIA"), QStringLiteral("x")));
        auto form = openForm();
        select(*form, 1);
        // Actions named with a btn prefix are buttons on the detail page; the others are keys sent
        // to the grid.
        const bool naGrade = !action.startsWith(QLatin1String("btn"));
        if (action == QLatin1String("F2"))
            QTest::keyClick(form->DBGrid1, Qt::Key_F2);
        else if (action == QLatin1String("F4"))
            QTest::keyClick(form->DBGrid1, Qt::Key_F4);
        else if (action == QLatin1String("CtrlDel"))
            QTest::keyClick(form->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
        // For buttons, the edit page is opened first with no message. A member and a permission
        // are then made current, so both remove buttons have a target before the button is clicked
        // by its object name.
        if (!naGrade) {
            form->btnAlterar->click();
            QVERIFY(f->scripted.boxes.isEmpty());
            form->lbMembros->setCurrentRow(0);
            form->cdsPermissoes.first();
            support::click(form.get(), action);
        }
        QCOMPARE(f->scripted.texts(), expected);
        QCOMPARE(detalhe(*form), !naGrade);
        // A refusal must leave every push button enabled; a failing button is reported by its
        // object name.
        for (QPushButton *b : form->findChildren<QPushButton *>())
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
        // Profile 1 still has both members, so no refused action changed its membership.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM UCPERFIL_USUARIO WHERE PERCOD = 1")), 2);
    }
};

QTEST_MAIN(TstCadPerfil)
#include "tst_cadperfil.moc"
