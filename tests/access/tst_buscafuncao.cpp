/*
 * Drives the function search window against the shared Update Server through QtTest. One
 * AccessFixture serves the whole program. Each case starts from the fixture's seed plus one extra
 * module and function, logs in as ADM and builds the form on the fixture's user control. The cases
 * type into the form's fields, press keys on its grid and read back the cdsEscolha rows, their
 * marks, lFunCod and wFunCod. The last case reaches the window only through TFuncao::buscar and
 * answers it with whenModal.
 */
#include "AccessFixture.h"

#include "access/uBuscaFuncao.h"
#include "access/uFuncao.h"

#include <QComboBox>
#include <QTableView>
#include <QTest>

// The function search against a real Update Server: what a search lists, the marks, and what the
// window hands back.
class TstBuscaFuncao : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that the server and connection are built once in initTestCase and
    // destroyed in cleanupTestCase, not once per case.
    std::unique_ptr<AccessFixture> f;

    // The codes the list shows, in its order, and their marks.
    static QList<int> codes(TfrmBuscaFuncao &form)
    {
        // One code per record, from row 0 to recordCount() - 1; an empty list before any search
        // has run.
        QList<int> out;
        ds::DataSet &e = form.cdsEscolha;
        for (int i = 0; i < e.recordCount(); ++i)
            out << e.valueAt(i, e.fieldIndex(QStringLiteral("FUNCOD"))).toInt();
        return out;
    }
    static QString marks(TfrmBuscaFuncao &form)
    {
        // The tests expect one character per row, so eight rows with every row marked read
        // "XXXXXXXX" and eight unmarked rows read as eight spaces.
        QString out;
        ds::DataSet &e = form.cdsEscolha;
        for (int i = 0; i < e.recordCount(); ++i)
            out += e.textAt(i, e.fieldIndex(QStringLiteral("Marca")));
        return out;
    }

private slots:
    void initTestCase() { f = std::make_unique<AccessFixture>(); }
    void cleanupTestCase() { f.reset(); }
    void init()
    {
        // reset() deletes every function above 17, so the plain INSERT of function 18 below cannot
        // clash when the next case runs; the module uses UPDATE OR INSERT because reset() leaves
        // UCMODULO as it is.
        f->reset();
        // A second module, so that module order and the module filter show.
        f->server.executeOnStorage(
            QStringLiteral("UPDATE OR INSERT INTO UCMODULO VALUES (2, 'ATUALIZAÇÃO')"));
        f->server.executeOnStorage(
            QStringLiteral("INSERT INTO UCFUNCOES VALUES (18, 'EXCLUIR REGISTRO', 2)"));
    }

    // jaTem goes into lFunJaTem, the codes the caller already holds; expected is the code list in
    // its shown order. The seed's 17 functions plus function 18 give the 18 codes of the first
    // row.
    void search_data()
    {
        QTest::addColumn<QString>("modulo");
        QTest::addColumn<QString>("codigo");
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QList<int>>("jaTem");
        QTest::addColumn<QList<int>>("expected");
        // Ordered by module name, then function name.
        QTest::newRow("no criteria, ATUALIZAÇÃO first")
            << "" << "" << "" << QList<int>{}
            << QList<int>{18, 6, 1, 14, 12, 16, 10, 7, 3, 8, 4, 9, 2, 5, 15, 13, 17, 11};
        QTest::newRow("module") << "ATUALIZAÇÃO" << "" << "" << QList<int>{} << QList<int>{18};
        QTest::newRow("code") << "" << "7" << "" << QList<int>{} << QList<int>{7};
        QTest::newRow("name contained") << "" << "" << "PERFIL" << QList<int>{}
                                        << QList<int>{6, 12, 10, 7, 8, 9, 13, 11};
        QTest::newRow("already held are left out")
            << "" << "" << "PERFIL" << QList<int>{7, 12} << QList<int>{6, 10, 8, 9, 13, 11};
        // A quote inside the name must neither raise a message box nor match anything.
        QTest::newRow("apostrophe is a character") << "" << "" << "D'AGUA" << QList<int>{}
                                                   << QList<int>{};
    }
    void search()
    {
        QFETCH(QString, modulo);
        QFETCH(QString, codigo);
        QFETCH(QString, nome);
        QFETCH(QList<int>, jaTem);
        QFETCH(QList<int>, expected);
        f->logIn();
        TfrmBuscaFuncao form(&f->uc());
        QVERIFY(form.cdsEscolha.isEmpty()); // nothing until the first search
        form.lFunJaTem = QVector<int>(jaTem.begin(), jaTem.end());
        if (!modulo.isEmpty())
            form.cbModulo->setCurrentText(modulo);
        QTest::keyClicks(form.edFunCod, codigo);
        QTest::keyClicks(form.edFunNome, nome.toLower()); // typed in upper case
        QCOMPARE(form.edFunNome->text(), nome);
        form.btnFiltrar->click();
        // On failure, the message shows the texts of the recorded boxes joined by '|'.
        QVERIFY2(f->scripted.boxes.isEmpty(), qPrintable(f->scripted.texts().join('|')));
        QCOMPARE(codes(form), expected);
        // The filter button must be usable again after a search.
        QVERIFY(form.btnFiltrar->isEnabled());
    }

    void marksAndOk()
    {
        f->logIn();
        TfrmBuscaFuncao form(&f->uc());
        form.show();
        QTest::keyClicks(form.edFunNome, QStringLiteral("PERFIL"));
        form.btnFiltrar->click(); // 6, 12, 10, 7, 8, 9, 13, 11
        // A finished search hands focus to the grid.
        QCOMPARE(form.focusWidget(), form.DBGrid1);

        // Up and Down typed in the name field walk the list; in the grid the grid moves once.
        QTest::keyClick(form.edFunNome, Qt::Key_Down);
        QTest::keyClick(form.edFunNome, Qt::Key_Down);
        // recNo counts from 1: two Downs from row 1 reach row 3, and Up in the grid goes back to
        // row 2, which holds code 12.
        QCOMPARE(form.cdsEscolha.recNo(), 3);
        QTest::keyClick(form.DBGrid1, Qt::Key_Up);
        QCOMPARE(form.cdsEscolha.recNo(), 2);

        QTest::keyClick(form.DBGrid1, Qt::Key_F5); // all marked, the cursor stays
        QCOMPARE(marks(form), QStringLiteral("XXXXXXXX"));
        QCOMPARE(form.cdsEscolha.recNo(), 2);
        QTest::keyClick(form.DBGrid1, Qt::Key_F6);
        QCOMPARE(marks(form), QStringLiteral("        "));
        QTest::keyClick(form.DBGrid1, Qt::Key_F4); // row 2 (12)
        form.cdsEscolha.setRecNo(5);
        // A double click toggles the mark just as F4 does.
        form.DBGrid1->doubleClicked(form.DBGrid1->currentIndex()); // row 5 (8)
        form.cdsEscolha.setRecNo(4);
        QTest::keyClick(form.DBGrid1, Qt::Key_F4);
        QTest::keyClick(form.DBGrid1, Qt::Key_F4); // marked and unmarked again
        // Rows 2 and 5 are marked; row 4 was toggled twice and is back to unmarked.
        QCOMPARE(marks(form), QStringLiteral(" X  X   "));

        // A new search discards the marks.
        form.btnFiltrar->click();
        QCOMPARE(marks(form), QStringLiteral("        "));

        // OK without a mark keeps the window open and every row in view.
        form.cdsEscolha.setRecNo(3);
        form.btnOk->click();
        QVERIFY(form.isVisible());
        QCOMPARE(form.cdsEscolha.recordCount(), 8);
        // Row 3 of 6, 12, 10, … holds code 10.
        QCOMPARE(form.wFunCod(), 10);
        QVERIFY(form.lFunCod.isEmpty());

        form.cdsEscolha.setRecNo(5);
        QTest::keyClick(form.DBGrid1, Qt::Key_F4); // 8
        form.cdsEscolha.setRecNo(2);
        QTest::keyClick(form.DBGrid1, Qt::Key_F4); // 12
        form.cdsEscolha.setRecNo(4);               // 7, not marked
        QTest::keyClick(form.DBGrid1, Qt::Key_Return);
        QVERIFY(!form.isVisible());
        QCOMPARE(form.result(), int(QDialog::Accepted));
        // Code 8 was marked first, but the result follows the row order, so 12 from row 2 comes
        // before 8 from row 5.
        QCOMPARE(form.lFunCod, (QVector<int>{12, 8})); // in the list's order
        QCOMPARE(form.wFunCod(), 7);                  // the row under the cursor
        QVERIFY(f->scripted.boxes.isEmpty());
    }

    void keysAndCancel()
    {
        f->logIn();
        TfrmBuscaFuncao form(&f->uc());
        form.show();
        form.edFunCod->setFocus();
        // Return in the code field moves focus to the name field instead of searching.
        QTest::keyClick(form.edFunCod, Qt::Key_Return);
        QCOMPARE(form.focusWidget(), form.edFunNome);
        QTest::keyClicks(form.edFunCod, QStringLiteral("12a345")); // four digits at most
        // The letter is dropped and the digits stop at four, so "12a345" leaves "1234".
        QCOMPARE(form.edFunCod->text(), QStringLiteral("1234"));
        form.btnFiltrar->click();
        // The code is set to 5 by hand first, so the check below shows that cancelling clears it
        // back to 0.
        form.setWFunCod(5);
        QTest::keyClick(form.edFunNome, Qt::Key_Escape);
        QVERIFY(!form.isVisible());
        QCOMPARE(form.wFunCod(), 0);
        QVERIFY(form.lFunCod.isEmpty());
    }

    void funcaoBuscarLoadsTheChosenFunction()
    {
        f->logIn();
        TFuncao funcao(&f->uc());
        // Loads function 3 so that the cancelled search can be shown to leave it in place.
        funcao.carregar(3);
        // Cancelled: the object is left as it was.
        auto cancel = support::whenModal(QStringLiteral("frmBuscaFuncao"), [](QWidget *d) {
            support::click(d, QStringLiteral("btnCancelar"));
        });
        funcao.buscar();
        QVERIFY(*cancel);
        QCOMPARE(funcao.FunCod, 3);

        auto choose = support::whenModal(QStringLiteral("frmBuscaFuncao"), [](QWidget *d) {
            auto *form = static_cast<TfrmBuscaFuncao *>(d);
            form->edFunCod->setText(QStringLiteral("18"));
            form->btnFiltrar->click();
            QTest::keyClick(form->DBGrid1, Qt::Key_F4);
            form->btnOk->click();
            // Closes the window if OK left it open, so that buscar() still returns and the checks
            // below can run.
            if (form->isVisible())
                form->reject();
        });
        funcao.buscar();
        QVERIFY(*choose);
        // Function 18 and its module exist only through init(), so these values come from the
        // server's rows.
        QCOMPARE(funcao.FunCod, 18);
        QCOMPARE(funcao.FunNome, QStringLiteral("EXCLUIR REGISTRO"));
        QCOMPARE(funcao.ModNome, QStringLiteral("ATUALIZAÇÃO"));
    }
};

QTEST_MAIN(TstBuscaFuncao)
#include "tst_buscafuncao.moc"
