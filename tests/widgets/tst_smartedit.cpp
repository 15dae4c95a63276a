/*
 * Exercises TSmartEdit in each of its layouts inside a small Host window: the date and decimal
 * masks, the watermark and clear button, the text conversions, the incremental list search against
 * the customers of a CustomerServer, the quick search taken over from a TBuscaRapida, and the
 * calendar and list popups with their place on screen. The server is created on first use by
 * srv(), only for tests that search, and configuraBusca empties its statement log so each test
 * compares only its own SQL. Message boxes go to a ScriptedUi made fresh for each test, and
 * cleanup first deletes the popups released with deleteLater so none outlives the test that opened
 * it.
 */
#include "CustomerServer.h"

#include "support/ModalDriver.h"
#include "support/ScriptedUi.h"
#include "widgets/Pictures.h"
#include "widgets/uBuscaRapida.h"
#include "widgets/uBuscaRapidaForm.h"
#include "widgets/uCalendar.h"
#include "widgets/uListSearch.h"
#include "widgets/uSmartEdit.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

// Lets TLayoutEdit go into QTest data columns and QVariant.
Q_DECLARE_METATYPE(TLayoutEdit)

using widgetstest::CustomerServer;

namespace {

// A window with the smart edit under test and a plain edit to move the focus to.
struct Host
{
    // The field, the other edit and the label are its children, so destroying Host deletes them
    // all.
    QWidget window;
    TSmartEdit *edit;
    // Focus target for leave(), so that the field sees itself lose focus.
    QLineEdit *other;
    // incrementalSearch hands it to the field as LabelDescricao.
    QLabel *descricao;

    // With loaded false the key value is never set, which changeHandlingStartsWithTheFirstKeyValue
    // relies on.
    explicit Host(TLayoutEdit layout, bool loaded = true)
    {
        auto *l = new QVBoxLayout(&window);
        edit = new TSmartEdit(&window);
        edit->setObjectName(QStringLiteral("edCampo"));
        edit->setMarcaDAgua(QStringLiteral("digite aqui"));
        edit->setLayoutEdit(layout);
        other = new QLineEdit(&window);
        other->setObjectName(QStringLiteral("outro"));
        descricao = new QLabel(&window);
        l->addWidget(edit);
        l->addWidget(other);
        l->addWidget(descricao);
        // A form loading the control writes its key value.
        if (loaded)
            edit->setKeyValue(-1);
    }

    // Returns false when the window never becomes active or the inner line edit does not end up
    // with focus; the typing tests need both.
    bool show()
    {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        // SetFocus on the field is expected to pass focus to its inner edit(), which the return
        // value checks.
        edit->SetFocus();
        return edit->edit()->hasFocus();
    }

    // Keys go to the inner QLineEdit, where the field's masks and search react to them.
    void type(const QString &keys) { QTest::keyClicks(edit->edit(), keys); }
    void key(Qt::Key k) { QTest::keyClick(edit->edit(), k); }
    void leave()
    {
        // processEvents lets the field's focus-out handling run before the caller checks its
        // result.
        other->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
    }
};

// Deletes popups released with deleteLater.
void releaseDeferred()
{
    // Delivers only DeferredDelete events, for every receiver, so objects released with
    // deleteLater are deleted now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Each slot builds its own Host; the server is shared by every slot that searches and destroyed in
// cleanupTestCase.
class TstSmartEdit : public QObject
{
    Q_OBJECT

    std::unique_ptr<support::ScriptedUi> m_ui;
    // Created on first use, so tests that never search need no server.
    std::unique_ptr<CustomerServer> m_srv;

    support::ScriptedUi &scripted() { return *m_ui; }
    CustomerServer &srv()
    {
        if (!m_srv)
            m_srv = std::make_unique<CustomerServer>();
        return *m_srv;
    }

    // A search field on the customers, as the client code selection would configure it.
    void configuraBusca(TSmartEdit *e, int qtdCharFind = 3)
    {
        // The field reads from the server's customer dataset; TableName, KeyField and ListField
        // make up the statements compared in the search tests.
        e->ClientDataSet = &srv().cdsComboCli;
        e->TableName = QStringLiteral("CADCLI");
        e->KeyField = QStringLiteral("CLICOD");
        e->ListField = QStringLiteral("CLINOME");
        // The widths 50 and 250 show up again in the list popup width checked in
        // incrementalSearch.
        e->setColumns({{QStringLiteral("CLICOD"), QStringLiteral("Código"), 50},
                       {QStringLiteral("CLINOME"), QStringLiteral("Razão Social"), 250}});
        // The text length at which typing starts a search: with the default 3, "Si" asks nothing
        // and "Sil" does.
        e->QTDCharFind = qtdCharFind;
        // Configuration comes before any typing, so clearing here leaves only the test's own
        // statements in the log.
        srv().statements().clear();
    }

    // Null when no popup is open or the open one is not a TfListSearch, since qobject_cast returns
    // null in both cases.
    TfListSearch *lista(TSmartEdit *e) { return qobject_cast<TfListSearch *>(e->popup()); }

private slots:
    void init() { m_ui = std::make_unique<support::ScriptedUi>(); }
    void cleanup()
    {
        // Popups released with deleteLater during the test are deleted before the next test
        // starts.
        releaseDeferred();
        m_ui.reset();
    }
    void cleanupTestCase() { m_srv.reset(); }

    void pictures_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *n : {"BTNCLEAR", "BTNCALENDAR", "BTNESPIAR", "BTNBUSCAR"})
            QTest::newRow(n) << QString::fromLatin1(n);
    }
    void pictures()
    {
        QFETCH(QString, name);
        // widgets::picture returns an icon by name; an unknown name gives a null icon, as the last
        // check shows.
        const QIcon icon = widgets::picture(name);
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.pixmap(QSize(16, 16), 1.0).size(), QSize(16, 16));
        // High-density screens get the drawing made for them, not a blown-up one.
        const QImage sharp = icon.pixmap(QSize(16, 16), 2.0).toImage();
        QCOMPARE(sharp.size(), QSize(32, 32));
        QVERIFY(sharp.hasAlphaChannel());
        QCOMPARE(qAlpha(sharp.pixel(0, 0)), 0); // transparent background
        QVERIFY(widgets::picture(QStringLiteral("NOPE")).isNull());
    }

    void layouts_data()
    {
        QTest::addColumn<TLayoutEdit>("layout");
        QTest::addColumn<bool>("botao");
        QTest::addColumn<bool>("senha");
        QTest::addColumn<bool>("direita");
        QTest::addColumn<QString>("texto"); // after typing "1a"
        // Integer and date drop the letter; password, date and search show the action button; only
        // decimal aligns right.
        QTest::newRow("text") << TLayoutEdit::leText << false << false << false << "1a";
        QTest::newRow("integer") << TLayoutEdit::leInteger << false << false << false << "1";
        QTest::newRow("password") << TLayoutEdit::lePassword << true << true << false << "1a";
        QTest::newRow("date") << TLayoutEdit::leDate << true << false << false << "1";
        QTest::newRow("decimal") << TLayoutEdit::leDouble << false << false << true << "1";
        QTest::newRow("search") << TLayoutEdit::leSearch << true << false << false << "1a";
    }
    void layouts()
    {
        QFETCH(TLayoutEdit, layout);
        // The field starts as a password and then takes the row's layout, so neither the password
        // echo nor its button may remain.
        Host h(TLayoutEdit::lePassword);
        h.edit->setLayoutEdit(layout); // from another layout: nothing of it stays
        if (layout == TLayoutEdit::leSearch)
            configuraBusca(h.edit);
        QVERIFY(h.show());
        QTEST(!h.edit->actionButton()->isHidden(), "botao");
        QTEST(h.edit->edit()->echoMode() == QLineEdit::Password, "senha");
        QTEST(bool(h.edit->edit()->alignment() & Qt::AlignRight), "direita");
        // Before typing, the clear button is hidden and the watermark shows the text set in Host.
        QVERIFY(h.edit->clearButton()->isHidden());
        QVERIFY(h.edit->watermark()->isVisible());
        QCOMPARE(h.edit->watermark()->text(), QStringLiteral("digite aqui"));
        h.type(QStringLiteral("1a"));
        QTEST(h.edit->Text(), "texto");
        // No layout reports an error for "1a".
        QVERIFY(scripted().boxes.isEmpty());
        QVERIFY(!h.edit->watermark()->isVisible());
        // Text in the focused field shows the clear button; leaving the field hides it again.
        QVERIFY(h.edit->clearButton()->isVisible());
        h.leave();
        QVERIFY(h.edit->clearButton()->isHidden());
        if (layout == TLayoutEdit::lePassword) {
            // While the password button is held down the text shows in clear; releasing it hides
            // the text again.
            QTest::mousePress(h.edit->actionButton(), Qt::LeftButton);
            QCOMPARE(h.edit->edit()->echoMode(), QLineEdit::Normal);
            QTest::mouseRelease(h.edit->actionButton(), Qt::LeftButton);
            QCOMPARE(h.edit->edit()->echoMode(), QLineEdit::Password);
        }
    }

    void watermarkAndClearButton()
    {
        Host h(TLayoutEdit::leText);
        QVERIFY(h.show());
        h.leave();
        // A click on the watermark passes focus to the edit under it.
        QTest::mouseClick(h.edit->watermark(), Qt::LeftButton);
        QVERIFY(h.edit->edit()->hasFocus());
        h.type(QStringLiteral("abc"));
        QVERIFY(h.edit->watermark()->isHidden());
        // The clear button empties the text, resets KeyValue to -1 and shows the watermark again.
        QTest::mouseClick(h.edit->clearButton(), Qt::LeftButton);
        QCOMPARE(h.edit->Text(), QString());
        QCOMPARE(h.edit->KeyValue().toInt(), -1);
        QVERIFY(h.edit->watermark()->isVisible());
    }

    // -- date ------------------------------------------------------------------------------------

    void dateMask_data()
    {
        QTest::addColumn<QString>("entrada");
        QTest::addColumn<bool>("colado"); // pasted (written whole) instead of typed
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("erro");
        // Typed digits get a slash after the day and after the month.
        QTest::newRow("typed day, month, year") << "31122024" << false << "31/12/2024"
                                                << "";
        QTest::newRow("typed, in turn") << "311" << false << "31/1"
                                        << "";
        // "\b" is typed as Backspace: removing the 1 of "31/1" also removes the slash, leaving
        // "31".
        QTest::newRow("back to two digits drops the slash") << "311\b" << false << "31"
                                                            << "";
        QTest::newRow("letters are dropped") << "3a1" << false << "31"
                                             << "";
        // A complete but impossible date is cleared and reported in one message box.
        QTest::newRow("invalid day") << "32122024" << false << ""
                                     << "Data inválida!";
        // Pasted text is rewritten with slashes whatever its separator, and is read day first, so
        // 12/31/2024 is rejected.
        QTest::newRow("pasted with dashes") << "31-12-2024" << true << "31/12/2024"
                                            << "";
        QTest::newRow("pasted month first") << "12/31/2024" << true << ""
                                            << "Data inválida!";
        // 29 February is accepted only in a leap year: 2024 passes, 2023 does not.
        QTest::newRow("pasted 29 February of a common year") << "29.02.2023" << true << ""
                                                             << "Data inválida!";
        QTest::newRow("pasted 29 February of a leap year") << "29.02.2024" << true << "29/02/2024"
                                                           << "";
    }
    void dateMask()
    {
        QFETCH(QString, entrada);
        QFETCH(bool, colado);
        Host h(TLayoutEdit::leDate);
        QVERIFY(h.show());
        int mudancas = 0;
        // OnChange is expected to fire at least once whichever way the text arrived.
        h.edit->OnChange = [&](TSmartEdit *) { ++mudancas; };
        if (colado)
            h.edit->setText(entrada);
        else
            h.type(entrada);
        QTEST(h.edit->Text(), "texto");
        QFETCH(QString, erro);
        // texts() lists the texts of the message boxes shown; the error must appear exactly once,
        // or not at all.
        QCOMPARE(scripted().texts(), erro.isEmpty() ? QStringList() : QStringList{erro});
        QVERIFY(mudancas > 0);
        // The mask leaves the cursor at the end of the text.
        QCOMPARE(h.edit->edit()->cursorPosition(), h.edit->Text().size());
        // A rejected date leaves the field empty, with KeyValue -1 and the watermark shown.
        if (h.edit->Text().isEmpty()) {
            QCOMPARE(h.edit->KeyValue().toInt(), -1);
            QVERIFY(h.edit->watermark()->isVisible());
        }
    }

    void changeHandlingStartsWithTheFirstKeyValue()
    {
        // Built in code and not yet given a key value: no mask, no watermark, no OnChange.
        Host h(TLayoutEdit::leDate, false);
        int mudancas = 0;
        h.edit->OnChange = [&](TSmartEdit *) { ++mudancas; };
        // Before any setKeyValue, setText keeps the digits as given and fires no OnChange.
        h.edit->setText(QStringLiteral("31122024"));
        QCOMPARE(h.edit->Text(), QStringLiteral("31122024"));
        QCOMPARE(mudancas, 0);
        // The first setKeyValue switches the handling on; afterwards the mask formats the text and
        // OnChange fires.
        h.edit->setKeyValue(-1);
        QCOMPARE(h.edit->Text(), QStringLiteral("31122024")); // -1 leaves a date's text alone
        h.edit->setText(QStringLiteral("01012025"));
        QCOMPARE(h.edit->Text(), QStringLiteral("01/01/2025"));
        QCOMPARE(mudancas, 1);
    }

    void dateKeyValue_data()
    {
        QTest::addColumn<QVariant>("valor");
        QTest::addColumn<QString>("texto");
        QTest::newRow("a date") << QVariant(QDate(2024, 12, 31)) << "31/12/2024";
        // A plain number is taken as a day number: 45657 gives 31/12/2024.
        QTest::newRow("a day number") << QVariant(45657) << "31/12/2024";
        // 0 and -1 both keep the text written before.
        QTest::newRow("0 leaves the text") << QVariant(0) << "01/02/2020";
        QTest::newRow("-1 leaves the text") << QVariant(-1) << "01/02/2020";
    }
    void dateKeyValue()
    {
        Host h(TLayoutEdit::leDate);
        h.edit->setText(QStringLiteral("01022020"));
        QFETCH(QVariant, valor);
        QVariant antes, depois;
        // OnAfterSetKeyValue runs while KeyValue still holds the old -1, and OnSetKeyValue runs
        // after the new value is stored, as the two checks below show.
        h.edit->OnAfterSetKeyValue = [&](const QVariant &) { antes = h.edit->KeyValue(); };
        h.edit->OnSetKeyValue = [&](TSmartEdit *e) { depois = e->KeyValue(); };
        h.edit->setKeyValue(valor);
        QTEST(h.edit->Text(), "texto");
        QCOMPARE(antes.toInt(), -1);
        // KeyValue keeps the value exactly as given, type included.
        QCOMPARE(depois, valor);
    }

    // -- decimal ---------------------------------------------------------------------------------

    void decimalMask_data()
    {
        // casas sets DecimalPlaces, formato sets DisplayFormat, texto is the text after typing and
        // aoSair the text after leaving the field.
        QTest::addColumn<int>("casas");
        QTest::addColumn<QString>("formato");
        QTest::addColumn<QString>("digitado");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("aoSair");
        QTest::addColumn<QString>("erro");
        // Digits after the comma beyond DecimalPlaces are dropped while typing.
        QTest::newRow("decimals cut") << 2 << ""
                                      << "1,234"
                                      << "1,23"
                                      << "1,23"
                                      << "";
        QTest::newRow("second comma dropped") << 2 << ""
                                              << "1,2,3"
                                              << "1,23"
                                              << "1,23"
                                              << "";
        // A leading comma gets a 0 in front of it.
        QTest::newRow("leading comma") << 2 << ""
                                       << ",5"
                                       << "0,5"
                                       << "0,5"
                                       << "";
        QTest::newRow("sign") << 2 << ""
                              << "-1,5"
                              << "-1,5"
                              << "-1,5"
                              << "";
        QTest::newRow("letters dropped") << 2 << ""
                                         << "12a3"
                                         << "123"
                                         << "123"
                                         << "";
        // A "-" after the comma takes up a decimal place, so only one 5 fits; leaving reports that
        // the text is not a decimal and keeps it.
        QTest::newRow("sign after the comma counts as a decimal")
            << 2 << ""
            << "1,-55"
            << "1,-5"
            << "1,-5"
            << "1,-5 Não é um valor decimal válido";
        // With no decimals the comma stays while typing and is dropped on leaving.
        QTest::newRow("no decimals") << 0 << ""
                                     << "1,5"
                                     << "1,"
                                     << "1"
                                     << "";
        // DisplayFormat applies only when the field is left: "#,##0.00" groups thousands with "."
        // and writes the decimals after ",".
        QTest::newRow("display format") << 2 << "#,##0.00"
                                        << "1234,5"
                                        << "1234,5"
                                        << "1.234,50"
                                        << "";
        // "0.0##" keeps one decimal and shows up to two more only when they are not zero, so 2,100
        // becomes 2,1.
        QTest::newRow("optional decimals") << 3 << "0.0##"
                                           << "2,100"
                                           << "2,100"
                                           << "2,1"
                                           << "";
        // A lone sign is kept as it is but reported on leaving.
        QTest::newRow("lone sign") << 2 << "0.00"
                                   << "-"
                                   << "-"
                                   << "-"
                                   << "- Não é um valor decimal válido";
    }
    void decimalMask()
    {
        QFETCH(int, casas);
        QFETCH(QString, formato);
        QFETCH(QString, digitado);
        Host h(TLayoutEdit::leDouble);
        h.edit->DecimalPlaces = casas;
        h.edit->DisplayFormat = formato;
        QVERIFY(h.show());
        h.type(digitado);
        QTEST(h.edit->Text(), "texto");
        h.leave();
        QTEST(h.edit->Text(), "aoSair");
        QFETCH(QString, erro);
        QCOMPARE(scripted().texts(),
                 erro.isEmpty() ? QStringList() : QStringList{ui::withFinalStop(erro)});
    }

    void conversions_data()
    {
        QTest::addColumn<QString>("funcao");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QVariant>("valor");
        QTest::addColumn<QString>("erro");
        // AsInteger keeps only the digits; with none it throws a kv::Error whose message starts
        // with the text.
        QTest::newRow("AsInteger") << "AsInteger"
                                   << "12a3" << QVariant(123) << "";
        QTest::newRow("AsInteger empty") << "AsInteger"
                                         << "" << QVariant() << " Não é um inteiro válido";
        QTest::newRow("AsInteger without digits")
            << "AsInteger"
            << "abc" << QVariant() << "abc Não é um inteiro válido";
        // AsDouble skips the currency sign and reads "." as the thousands separator and "," as the
        // decimal one; empty text gives 0.
        QTest::newRow("AsDouble") << "AsDouble"
                                  << "R$ 1.234,5" << QVariant(1234.5) << "";
        QTest::newRow("AsDouble empty") << "AsDouble"
                                        << "" << QVariant(0.0) << "";
        QTest::newRow("AsDouble not a number")
            << "AsDouble"
            << "1,2,3" << QVariant() << "1,2,3 Não é um valor decimal válido";
        // AsDate reads day/month/year; empty gives a null QDate, and an impossible date throws.
        QTest::newRow("AsDate") << "AsDate"
                                << "05/03/2025" << QVariant(QDate(2025, 3, 5)) << "";
        QTest::newRow("AsDate empty") << "AsDate"
                                      << "" << QVariant(QDate()) << "";
        QTest::newRow("AsDate not a date")
            << "AsDate"
            << "31/02/2024" << QVariant() << "31/02/2024 Não é uma data válida!";
    }
    void conversions()
    {
        QFETCH(QString, funcao);
        QFETCH(QString, texto);
        QFETCH(QVariant, valor);
        QFETCH(QString, erro);
        TSmartEdit e; // plain text: the text stays as written
        e.setText(texto);
        try {
            QVariant v;
            if (funcao == QLatin1String("AsInteger"))
                v = e.AsInteger();
            else if (funcao == QLatin1String("AsDouble"))
                v = e.AsDouble();
            else
                v = e.AsDate();
            // Reached only when no exception was thrown, so a row that expects an error fails
            // here.
            QVERIFY2(erro.isEmpty(), "no error");
            QCOMPARE(v, valor);
        } catch (const kv::Error &ex) {
            QCOMPARE(ex.message(), erro);
        }
        // No conversion changes the text itself, whether or not it threw.
        QCOMPARE(e.AsString(), texto);
    }

    void operadorString()
    {
        TSmartEdit e;
        QStringList textos;
        // Walks the enumeration values from 0 up to olLikeTextHight's value.
        for (int o = 0; o <= int(TOperadorLogico::olLikeTextHight); ++o) {
            e.OperadorLogico = TOperadorLogico(o);
            textos << e.OperadorString();
        }
        // Value 0 gives an empty string; the others give the comparison and LIKE forms in order.
        QCOMPARE(textos,
                 (QStringList{"", "=", "<>", ">", "<", ">=", "<=", "Like%", "%Like%", "%Like"}));
    }

    // -- search ----------------------------------------------------------------------------------

    void incrementalSearch()
    {
        Host h(TLayoutEdit::leSearch);
        configuraBusca(h.edit);
        // The label receives the LabelFieldName column of the chosen row.
        h.edit->LabelDescricao = h.descricao;
        h.edit->LabelFieldName = QStringLiteral("CLIMARCA");
        QList<QVariant> avisos; // OnAfterSetKeyValue
        h.edit->OnAfterSetKeyValue = [&](const QVariant &v) { avisos << v; };
        QVERIFY(h.show());
        // The list statement selects the key and list columns with LIKE on the typed text plus %,
        // ordered by the list column.
        const QString busca =
            QStringLiteral("Select CLICOD, CLINOME From CADCLI Where CLINOME Like ('Sil%')  "
                           " Order By CLINOME");

        // Two characters are below QTDCharFind, so nothing is asked and no popup exists yet.
        h.type(QStringLiteral("Si"));
        QVERIFY(srv().statements().isEmpty());
        QVERIFY(!h.edit->popup());
        // The third character sends the statement and opens the list, while focus stays in the
        // field.
        h.type(QStringLiteral("l"));
        QCOMPARE(srv().statements(), QStringList{busca});
        QVERIFY(lista(h.edit));
        QVERIFY(lista(h.edit)->isVisible());
        // The popup is expected to be as wide as the column widths, 50 and 250, plus 50.
        QCOMPARE(lista(h.edit)->width(), 50 + 50 + 250);
        QCOMPARE(lista(h.edit)->statusText(), QStringLiteral("2 Registros"));
        QVERIFY(h.edit->edit()->hasFocus());
        const auto atual = [&] {
            return srv().cdsComboCli.fieldByName(QStringLiteral("CLINOME")).toString();
        };
        // The rest of the text only positions, with the same question asked again.
        h.type(QStringLiteral("ve"));
        // Each of "v" and "e" sends the same 'Sil%' statement again and then moves the current row
        // to the first name starting with the whole text.
        QCOMPARE(srv().statements(), (QStringList{busca, busca, busca}));
        QCOMPARE(atual(), QStringLiteral("Silveira Materiais"));
        h.key(Qt::Key_Up);
        QCOMPARE(atual(), QStringLiteral("Silva & Filhos"));
        h.key(Qt::Key_Down);
        // Moving in the list does not change KeyValue, so OnAfterSetKeyValue has not fired.
        QVERIFY(avisos.isEmpty());

        // Enter takes the row: its name in the field, its brand in the label, the list closed.
        h.key(Qt::Key_Return);
        QCOMPARE(h.edit->KeyValue().toInt(), 4);
        QCOMPARE(h.edit->Text(), QStringLiteral("Silveira Materiais"));
        QCOMPARE(h.descricao->text(), QStringLiteral("Materiais Silveira"));
        // The chosen row is read again by its key, together with the label's column.
        QCOMPARE(srv().statements().last(),
                 QStringLiteral("Select CLINOME, CLICOD, CLIMARCA From CADCLI where CLICOD = '4'"));
        QVERIFY(!h.edit->popup());
        QVERIFY(!srv().cdsComboCli.isActive());

        // Typing again discards the key; the text stays as typed.
        h.key(Qt::Key_Backspace);
        QCOMPARE(h.edit->KeyValue().toInt(), -1);
        QCOMPARE(h.edit->Text(), QStringLiteral("Silveira Materiai"));
        QCOMPARE(h.descricao->text(), QString());
        // Two notices so far: the choice of key 4, then -1.
        QCOMPARE(avisos.size(), 2);
        QCOMPARE(avisos.last().toInt(), -1);
        // The shortened text is still long enough, so the list opens again.
        QVERIFY(h.edit->popup());

        // Back below three characters: nothing asked, the list closes.
        const int antes = int(srv().statements().size());
        h.edit->edit()->setText(QStringLiteral("Si"));
        QCOMPARE(srv().statements().size(), antes);
        QVERIFY(!h.edit->popup());

        // Delete empties the field; leaving it without a chosen row empties it too.
        h.type(QStringLiteral("lv"));
        h.key(Qt::Key_Delete);
        QCOMPARE(h.edit->Text(), QString());
        h.type(QStringLiteral("Mer"));
        // "Mer" opened a list but nothing was chosen, so leaving clears the text and closes the
        // list.
        h.leave();
        QCOMPARE(h.edit->Text(), QString());
        QVERIFY(!h.edit->popup());
        QVERIFY(scripted().boxes.isEmpty());
    }

    void searchStatement_data()
    {
        QTest::addColumn<int>("qtd");
        QTest::addColumn<QString>("filtro");
        QTest::addColumn<QString>("digitado");
        QTest::addColumn<QString>("condicao");
        QTest::addColumn<int>("linhas");
        // qtd sets QTDCharFind, so one character is enough to search; linhas is the number of rows
        // returned.
        QTest::newRow("one character") << 1 << ""
                                       << "p"
                                       << "Like ('p%')  " << 0;
        // Ten characters are needed and "Padaria D'" has exactly ten; its apostrophe is doubled in
        // the literal.
        QTest::newRow("apostrophe doubled") << 10 << ""
                                            << "Padaria D'"
                                            << "Like ('Padaria D''%')  " << 1;
        // FiltroDefault follows the LIKE and brings its own AND; of the names starting with S only
        // Silveira Materiais, key 4, passes CLICOD > 3.
        QTest::newRow("default filter") << 1 << " AND CLICOD > 3"
                                        << "S"
                                        << "Like ('S%')   AND CLICOD > 3" << 1;
    }
    void searchStatement()
    {
        QFETCH(int, qtd);
        QFETCH(QString, filtro);
        QFETCH(QString, digitado);
        Host h(TLayoutEdit::leSearch);
        configuraBusca(h.edit, qtd);
        h.edit->FiltroDefault = filtro;
        QVERIFY(h.show());
        // setText goes through the same change handling as typing, so it sends the statement.
        h.edit->setText(digitado);
        QFETCH(QString, condicao);
        QCOMPARE(srv().statements(),
                 QStringList{"Select CLICOD, CLINOME From CADCLI Where CLINOME " + condicao +
                             " Order By CLINOME"});
        QTEST(int(srv().cdsComboCli.recordCount()), "linhas");
    }

    void searchKeyValue_data()
    {
        QTest::addColumn<QVariant>("valor");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<bool>("pergunta");
        QTest::addColumn<bool>("aberto"); // the dataset afterwards
        // -1 empties the field without a statement; a known key, as number or text, writes its
        // name and closes the dataset; an unknown key asks, keeps the old text and leaves the
        // dataset open.
        QTest::newRow("-1 empties without asking") << QVariant(-1) << "" << false << false;
        QTest::newRow("a key") << QVariant(15) << "Mercado Quinze" << true << false;
        QTest::newRow("a key as text") << QVariant("2") << "Padaria D'Ouro" << true << false;
        QTest::newRow("an unknown key leaves the text")
            << QVariant(99) << "Alfa Comércio Ltda" << true << true;
    }
    void searchKeyValue()
    {
        Host h(TLayoutEdit::leSearch);
        configuraBusca(h.edit);
        // Key 1 gives a known text to start from.
        h.edit->setKeyValue(1);
        QCOMPARE(h.edit->Text(), QStringLiteral("Alfa Comércio Ltda"));
        // Log and dataset are reset so only the row's setKeyValue is observed.
        srv().statements().clear();
        srv().cdsComboCli.close();
        QFETCH(QVariant, valor);
        h.edit->setKeyValue(valor);
        QTEST(h.edit->Text(), "texto");
        QTEST(!srv().statements().isEmpty(), "pergunta");
        QTEST(srv().cdsComboCli.isActive(), "aberto");
        // KeyValue holds the value given even when no row was found.
        QCOMPARE(h.edit->KeyValue(), valor);
        // The shared dataset is closed again, since the unknown key left it open.
        srv().cdsComboCli.close();
    }

    void searchConfigurationErrors_data()
    {
        QTest::addColumn<QString>("falta");
        QTest::addColumn<QString>("erro");
        // Each row leaves out one setting; the message names the property and the field's object
        // name, edCampo.
        QTest::newRow("dataset") << "ClientDataSet"
                                 << "Configure a propriedade ClientDataSet de edCampo";
        QTest::newRow("key") << "KeyField"
                             << "Configure a propriedade KeyField de edCampo";
        QTest::newRow("list") << "ListField"
                              << "Configure a propriedade ListField de edCampo";
        QTest::newRow("table") << "TableName"
                               << "Configure a propriedade TableName de edCampo";
        QTest::newRow("columns") << "Columns"
                                 << "Configure a propriedade Columns de edCampo";
        // A column without a FieldName gets a longer, coded message.
        QTest::newRow("a column's field")
            << "FieldName"
            << "Clique na propriedade Columns do campo \r\n< edCampo > e configure a propriedade "
               "FieldName \r\r\n..: SE-001 :..";
    }
    void searchConfigurationErrors()
    {
        QFETCH(QString, falta);
        Host h(TLayoutEdit::leSearch);
        // QTDCharFind 1, so the single character "a" starts the search and its checks.
        configuraBusca(h.edit, 1);
        if (falta == QLatin1String("ClientDataSet"))
            h.edit->ClientDataSet = nullptr;
        else if (falta == QLatin1String("KeyField"))
            h.edit->KeyField.clear();
        else if (falta == QLatin1String("ListField"))
            h.edit->ListField.clear();
        else if (falta == QLatin1String("TableName"))
            h.edit->TableName.clear();
        else if (falta == QLatin1String("Columns"))
            h.edit->setColumns({});
        else
            h.edit->setColumns({{QStringLiteral("CLICOD"), QString(), 50}, {}});
        h.edit->setText(QStringLiteral("a"));
        QFETCH(QString, erro);
        // The typing event hands its error to the default error display.
        QCOMPARE(scripted().boxes.size(), 1);
        QCOMPARE(scripted().boxes.first().text, ui::withFinalStop(erro));
        // The check fails before any statement is sent.
        QVERIFY(srv().statements().isEmpty());
    }

    void listPopupDoubleClick_data()
    {
        QTest::addColumn<QString>("digitado");
        QTest::addColumn<int>("chave");
        QTest::addColumn<QString>("texto");
        QTest::newRow("on an empty list: closes, nothing taken") << "zzz" << -1 << "zzz";
        QTest::newRow("on a row: takes its key") << "Mer" << 15 << "Mercado Quinze";
    }
    void listPopupDoubleClick()
    {
        QFETCH(QString, digitado);
        Host h(TLayoutEdit::leSearch);
        configuraBusca(h.edit);
        QVERIFY(h.show());
        h.type(digitado);
        // QPointer turns null once the popup is deleted, which shows when it is released.
        QPointer<TfListSearch> popup = lista(h.edit);
        QVERIFY(popup);
        QTableView *grid = popup->DBGridList;
        // The list hides its header and its grid lines.
        QVERIFY(!grid->horizontalHeader()->isVisible());
        QVERIFY(!grid->showGrid());
        // Double-clicks the first row's second column, or empty space when nothing was found.
        const QPoint ponto = grid->model()->rowCount() > 0
                                 ? grid->visualRect(grid->model()->index(0, 1)).center()
                                 : QPoint(10, 10);
        // The handler itself makes the field release the popup: it must outlive the handler.
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, ponto);
        // Still alive right after the handler has returned.
        QVERIFY(popup);
        QVERIFY(!popup->isVisible());
        QTEST(h.edit->KeyValue().toInt(), "chave");
        QTEST(h.edit->Text(), "texto");
        QVERIFY(scripted().boxes.isEmpty());
        releaseDeferred();
        // Only when a row was taken is the popup expected to be gone after the deferred deletes.
        if (h.edit->KeyValue().toInt() != -1)
            QVERIFY(!popup); // released once back in the event loop
    }

    void searchButtonRunsTheQuickSearch()
    {
        Host h(TLayoutEdit::leSearch);
        TBuscaRapida busca;
        busca.NomeTabela = QStringLiteral("CADCLI");
        busca.CampoChave = QStringLiteral("CLICOD");
        busca.CampoLista = QStringLiteral("CLINOME");
        busca.ClientDataSet = &srv().cdsComboCli;
        busca.ColunasGrid = {{QStringLiteral("CLICOD"), QStringLiteral("Código"), 50},
                             {QStringLiteral("CLINOME"), QStringLiteral("Razão Social"), 300}};
        h.edit->FiltroDefault = QStringLiteral(" AND CLICOD <> 3");
        // The field takes the table, key and list names from the search and shares its column
        // list.
        h.edit->setBuscaRapida(&busca);
        QCOMPARE(h.edit->TableName, QStringLiteral("CADCLI"));
        QCOMPARE(h.edit->KeyField, QStringLiteral("CLICOD"));
        QCOMPARE(h.edit->ListField, QStringLiteral("CLINOME"));
        QCOMPARE(h.edit->Columns().size(), 2);
        // Shared, not copied.
        busca.ColunasGrid.append({QStringLiteral("CLIMARCA"), QStringLiteral("Marca"), 100});
        QCOMPARE(h.edit->Columns().size(), 3);
        QVERIFY(h.show());

        // Answers the quick search window that the action button opens.
        const auto escolhe = support::whenModal(QStringLiteral("fBuscaRapidaForm"), [](QWidget *w) {
            auto *f = static_cast<TfBuscaRapidaForm *>(w);
            QTest::keyClicks(f->edCampoLista, QStringLiteral("sil"));
            QTest::keyClick(f->edCampoLista, Qt::Key_Return);
            // The field's FiltroDefault applies in the window, excluding key 3.
            QCOMPARE(f->gridModel->rowCount(), 1); // Silva & Filhos is filtered out
            QTest::keyClick(f->edCampoLista, Qt::Key_Return);
        });
        QTest::mouseClick(h.edit->actionButton(), Qt::LeftButton);
        QVERIFY(*escolhe);
        // After the window closes, the search itself holds the field's FiltroDefault.
        QCOMPARE(busca.FiltroDefault, QStringLiteral(" AND CLICOD <> 3"));
        QCOMPARE(h.edit->KeyValue().toInt(), 4);
        QCOMPARE(h.edit->Text(), QStringLiteral("Silveira Materiais"));
        // The chosen key 4 writes its name, which hides the watermark.
        QVERIFY(h.edit->watermark()->isHidden());

        // OnSearchClick takes the button's place.
        QToolButton *clicado = nullptr;
        h.edit->OnSearchClick = [&](QToolButton *b) { clicado = b; };
        QTest::mouseClick(h.edit->actionButton(), Qt::LeftButton);
        QCOMPARE(clicado, h.edit->actionButton());
    }

    void readOnlyButtonsDoNothing_data()
    {
        QTest::addColumn<TLayoutEdit>("layout");
        QTest::newRow("date") << TLayoutEdit::leDate;
        QTest::newRow("search") << TLayoutEdit::leSearch;
    }
    void readOnlyButtonsDoNothing()
    {
        QFETCH(TLayoutEdit, layout);
        Host h(layout);
        bool procurou = false;
        h.edit->OnSearchClick = [&](QToolButton *) { procurou = true; };
        h.edit->setText(layout == TLayoutEdit::leDate ? QStringLiteral("05/03/2025")
                                                      : QStringLiteral("x"));
        // Text was set before read-only, so the checks below can see it is kept.
        h.edit->setSomenteLeitura(true);
        QVERIFY(h.show());
        // Read-only gives the edit a base colour other than white.
        QCOMPARE(h.edit->edit()->palette().color(QPalette::Base), QColor(252, 252, 252));
        // While read-only, the action button, Clear and the clear button leave the text alone and
        // open nothing.
        QTest::mouseClick(h.edit->actionButton(), Qt::LeftButton);
        h.edit->Clear();
        QVERIFY(!h.edit->popup());
        QVERIFY(!procurou);
        QVERIFY(!h.edit->clearButton()->isEnabled());
        QVERIFY(!h.edit->Text().isEmpty());
        // Leaving read-only restores white; disabling the edit gives the read-only colour again.
        h.edit->setSomenteLeitura(false);
        QCOMPARE(h.edit->edit()->palette().color(QPalette::Base), QColor(Qt::white));
        h.edit->setEnabledEdit(false);
        QCOMPARE(h.edit->edit()->palette().color(QPalette::Base), QColor(252, 252, 252));
    }

    // -- popups ----------------------------------------------------------------------------------

    void calendarStartsOnTheFieldsDate_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QDate>("data");
        // Only a complete date starts the calendar on it; empty or partial text starts on today.
        QTest::newRow("a complete date") << "31/12/2024" << QDate(2024, 12, 31);
        QTest::newRow("empty") << "" << QDate::currentDate();
        QTest::newRow("incomplete") << "31/12" << QDate::currentDate();
    }
    void calendarStartsOnTheFieldsDate()
    {
        QFETCH(QString, texto);
        Host h(TLayoutEdit::leDate);
        // WeekNumbers switches the calendar's vertical header to ISO week numbers.
        h.edit->WeekNumbers = true;
        h.edit->setText(texto);
        QVERIFY(h.show());
        QTest::mouseClick(h.edit->actionButton(), Qt::LeftButton);
        auto *cal = qobject_cast<TfCalendar *>(h.edit->popup());
        QVERIFY(cal);
        QVERIFY(cal->isVisible());
        QTEST(cal->calendario->selectedDate(), "data");
        QCOMPARE(cal->calendario->verticalHeaderFormat(), QCalendarWidget::ISOWeekNumbers);
        // The action button stays disabled while the calendar is open.
        QVERIFY(!h.edit->actionButton()->isEnabled());
        // Esc closes it and leaves the field alone.
        QTRY_VERIFY(cal->isActiveWindow());
        QTest::keyClick(cal->calendario, Qt::Key_Escape);
        QVERIFY(!cal->isVisible());
        QCOMPARE(h.edit->Text(), texto);
        QVERIFY(h.edit->actionButton()->isEnabled());
    }

    void calendarWritesTheDoubleClickedDay()
    {
        Host h(TLayoutEdit::leDate);
        h.edit->setText(QStringLiteral("20/03/2025"));
        QVERIFY(h.show());
        QTest::mouseClick(h.edit->actionButton(), Qt::LeftButton);
        auto *cal = qobject_cast<TfCalendar *>(h.edit->popup());
        QVERIFY(cal);
        QCOMPARE(cal->calendario->verticalHeaderFormat(), QCalendarWidget::NoVerticalHeader);
        // Day 5 of the month shown: in the first two weeks of the grid.
        auto *dias = cal->calendario->findChild<QTableView *>();
        QVERIFY(dias);
        QModelIndex cinco;
        // Stops at the first cell showing 5 within the first three rows, so a 5 of the next month,
        // lower in the grid, is never taken.
        for (int r = 0; r < 3 && !cinco.isValid(); ++r)
            for (int c = 0; c < dias->model()->columnCount(); ++c)
                if (dias->model()->index(r, c).data().toInt() == 5) {
                    cinco = dias->model()->index(r, c);
                    break;
                }
        QVERIFY(cinco.isValid());
        const QPoint ponto = dias->visualRect(cinco).center();
        // The click selects the day; the double click writes it as dd/MM/yyyy and closes the
        // calendar.
        QTest::mouseClick(dias->viewport(), Qt::LeftButton, {}, ponto);
        QTest::mouseDClick(dias->viewport(), Qt::LeftButton, {}, ponto);
        QCOMPARE(h.edit->Text(), QStringLiteral("05/03/2025"));
        QVERIFY(!cal->isVisible());
        QVERIFY(h.edit->actionButton()->isEnabled());
        QVERIFY(scripted().boxes.isEmpty());
    }

    void calendarClosesWhenAnotherWindowIsActivated()
    {
        Host h(TLayoutEdit::leDate);
        QVERIFY(h.show());
        QTest::mouseClick(h.edit->actionButton(), Qt::LeftButton);
        QPointer<TfPopup> cal = h.edit->popup();
        QVERIFY(cal);
        QTRY_VERIFY(cal->isActiveWindow());
        // Activating the field's window hides the calendar and enables the button again.
        h.window.activateWindow();
        QTRY_VERIFY(!cal->isVisible());
        QVERIFY(h.edit->actionButton()->isEnabled());
        // The next click opens a new calendar in place of the old one.
        QTest::mouseClick(h.edit->actionButton(), Qt::LeftButton);
        // A new popup is made; the old one was released and is gone after the deferred deletes.
        QVERIFY(h.edit->popup() != cal);
        releaseDeferred();
        QVERIFY(!cal);
    }

    void popupPlacement_data()
    {
        QTest::addColumn<TLayoutEdit>("layout");
        QTest::addColumn<QString>("onde"); // where the field is on the screen
        QTest::addColumn<QString>("horizontal");
        QTest::addColumn<QString>("vertical");
        // The rows expect the calendar to line up right edges and the list left edges, switching
        // sides near the screen edge and opening above near the bottom.
        QTest::newRow("calendar, middle") << TLayoutEdit::leDate << "middle"
                                          << "right edges"
                                          << "below";
        QTest::newRow("calendar, bottom") << TLayoutEdit::leDate << "bottom"
                                          << "right edges"
                                          << "above";
        QTest::newRow("calendar, left edge") << TLayoutEdit::leDate << "left"
                                             << "left edges"
                                             << "below";
        QTest::newRow("list, middle") << TLayoutEdit::leSearch << "middle"
                                      << "left edges"
                                      << "below";
        QTest::newRow("list, right edge") << TLayoutEdit::leSearch << "right"
                                          << "right edges"
                                          << "below";
        QTest::newRow("list, bottom") << TLayoutEdit::leSearch << "bottom"
                                      << "left edges"
                                      << "above";
    }
    void popupPlacement()
    {
        QFETCH(TLayoutEdit, layout);
        QFETCH(QString, onde);
        Host h(layout);
        if (layout == TLayoutEdit::leSearch)
            configuraBusca(h.edit, 1);
        const QRect tela = QGuiApplication::primaryScreen()->geometry();
        // A narrower window at the left edge of the screen leaves no room for the calendar on the
        // field's left.
        h.window.setFixedSize(onde == QLatin1String("left") ? 120 : 240, 100);
        // The window starts centred on the screen; the rows move it to the bottom, left or right
        // edge.
        QPoint canto = tela.center() - QPoint(120, 50);
        if (onde == QLatin1String("bottom"))
            canto.setY(tela.bottom() - 100);
        else if (onde == QLatin1String("left"))
            canto.setX(tela.left());
        else if (onde == QLatin1String("right"))
            canto.setX(tela.right() - 240);
        h.window.move(canto);
        QVERIFY(h.show());
        if (layout == TLayoutEdit::leSearch)
            h.type(QStringLiteral("s"));
        else
            QTest::mouseClick(h.edit->actionButton(), Qt::LeftButton);
        TfPopup *p = h.edit->popup();
        QVERIFY(p);
        // Field rectangle in global coordinates; QRect's right() and bottom() are one less than
        // the edge, hence the +1 below.
        const QRect campo(h.edit->mapToGlobal(QPoint(0, 0)), h.edit->size());
        QFETCH(QString, horizontal);
        if (horizontal == QLatin1String("left edges"))
            QCOMPARE(p->x(), campo.left());
        else
            QCOMPARE(p->x() + p->width(), campo.right() + 1);
        QFETCH(QString, vertical);
        if (vertical == QLatin1String("below"))
            QCOMPARE(p->y(), campo.bottom() + 1);
        else
            QCOMPARE(p->y() + p->height(), campo.top());
    }

    void listPopupStaysWhileTyping()
    {
        Host h(TLayoutEdit::leSearch);
        configuraBusca(h.edit, 1);
        QVERIFY(h.show());
        h.type(QStringLiteral("s"));
        QPointer<TfPopup> p = h.edit->popup();
        QVERIFY(p);
        // Lets the popup's show and activation events run before more is typed.
        QCoreApplication::processEvents();
        h.type(QStringLiteral("il"));
        QTRY_VERIFY(h.edit->edit()->hasFocus());
        // Typing more while the list is open reuses the same popup.
        QCOMPARE(h.edit->popup(), p.data());
        QVERIFY(p->isVisible());
        // Esc in the field closes it.
        h.key(Qt::Key_Escape);
        QVERIFY(!h.edit->popup());
    }
};

// Builds the application object and runs every private slot of TstSmartEdit, with init and cleanup
// around each test function.
QTEST_MAIN(TstSmartEdit)
#include "tst_smartedit.moc"
