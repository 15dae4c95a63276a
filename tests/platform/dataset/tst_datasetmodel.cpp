/*
 * Tests that DataSetModel and the binding helpers keep Qt widgets in step with a DataSet. The Grid
 * fixture feeds a DataSet from a TableProvider holding four fixed registration rows, shows it
 * through a DataSetModel in a QTableView, and counts afterScroll calls. Each slot builds its own
 * Grid, opens the dataset, and then checks one direction of the sync: cell text, titles and
 * widths, rows after dataset changes, cursor and view following each other, title clicks and cell
 * painting. The last three slots check the line edit and lookup combo bindings against the same
 * dataset.
 */
#include "TableProvider.h"

#include "platform/core/Error.h"
#include "platform/dataset/Bindings.h"
#include "platform/dataset/DataSetModel.h"
#include "support/ScriptedUi.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

using ds::DataSet;
using ds::FieldType;
using ds::State;

namespace {

// Each entry is name, type, size and a flag; the flag is set on IDUPD and UPDAPELIDO, and the
// required-field message in refusedMoveKeepsViewOnRow shows it for UPDAPELIDO. The size 50 becomes
// the bound line edit's maxLength.
QVector<ds::FieldDef> registrationFields()
{
    return {{QStringLiteral("IDUPD"), FieldType::Integer, 0, true},
            {QStringLiteral("UPDAPELIDO"), FieldType::Text, 50, true},
            {QStringLiteral("SISNOME"), FieldType::Text, 50, false},
            {QStringLiteral("UPDDATA"), FieldType::Date, 0, false},
            {QStringLiteral("UPDHORA"), FieldType::Time, 0, false},
            {QStringLiteral("UPDLINHA"), FieldType::Integer, 0, false},
            {QStringLiteral("IDSIS"), FieldType::Integer, 0, false}};
}

// Values follow the field order. Two rows have SISNOME "Estoque", so the filter tests expect 2
// rows. Row 3 has null name, date and time for the empty-cell cases, and IDSIS 9, which the lookup
// list lacks. Row 4 holds midnight and a zero line count.
QVector<QVariantList> registrationRows()
{
    return {
        {1, QStringLiteral("Loja Centro"), QStringLiteral("Estoque"), QDate(2024, 9, 19),
         QTime(8, 5, 3), 12, 1},
        {2, QStringLiteral("Filial"), QStringLiteral("Beta"), QDate(2024, 1, 2), QTime(23, 0), 7,
         2},
        {3, QStringLiteral("Depósito"), QVariant(), QVariant(), QVariant(), 3, 9},
        {4, QStringLiteral("Matriz"), QStringLiteral("Estoque"), QDate(2023, 12, 31), QTime(0, 0),
         0, 1},
    };
}

// The main grid's columns.
ds::Columns gridColumns()
{
    // Each entry is field, title and width. HORA's width of 0 leaves the header's default section
    // size. IDUPD and IDSIS are not shown.
    return {{QStringLiteral("UPDAPELIDO"), QStringLiteral("APELIDO"), 212},
            {QStringLiteral("SISNOME"), QStringLiteral("SISTEMA"), 154},
            {QStringLiteral("UPDDATA"), QStringLiteral("DATA"), 92},
            {QStringLiteral("UPDHORA"), QStringLiteral("HORA"), 0},
            {QStringLiteral("UPDLINHA"), QStringLiteral("ULTIMA LINHA"), 113}};
}

// Fixture holding the whole chain from provider to view; members are built in declaration order,
// so the provider and dataset exist before the model takes the dataset's address.
struct Grid
{
    TableProvider provider{registrationFields(), registrationRows()};
    DataSet ds{QStringLiteral("cdsGridUpdate")};
    ds::DataSetModel model{&ds, gridColumns()};
    // Checks the model's structural rules on every change it signals, failing the running QtTest
    // on a breach.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    QTableView view;
    // Number of afterScroll calls, i.e. dataset cursor moves seen.
    int scrolls = 0;

    Grid()
    {
        ds.setProvider(&provider);
        ds.setProviderName(QStringLiteral("dspGridUpdate"));
        ds.afterScroll = [this](DataSet &) { ++scrolls; };
        // Ties the view to the model and leaves a TableViewBinding child on the view, which
        // cellPainter looks up.
        ds::bindTableView(&view, &model);
        view.resize(800, 300);
    }

    bool show()
    {
        view.show();
        // Returns false if the window is not exposed in time; callers wrap it in QVERIFY.
        return QTest::qWaitForWindowExposed(&view);
    }

    void clickRow(int row)
    {
        // Clicks the centre of the row's first cell, as a user selecting that row would.
        const QRect r = view.visualRect(model.index(row, 0));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, r.center());
    }

    // The view's current row is 0-based: after setRecNo(3) the test expects 2, matching
    // currentPosition() rather than recNo().
    int viewRow() const { return view.selectionModel()->currentIndex().row(); }
};

// Identifies the current record by its IDUPD, which stays fixed when sorting moves it.
int key(DataSet &ds)
{
    return ds.fieldByName(QStringLiteral("IDUPD")).toInt();
}

} // namespace

class TstDataSetModel : public QObject
{
    Q_OBJECT

private slots:
    // Columns are grid columns, so 2 is DATA, 3 is HORA and 4 is ULTIMA LINHA. Dates show as
    // DD/MM/YYYY, times as HH:MM:SS, nulls as empty text, and an integer 0 still shows as "0".
    void cells_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << 0 << 0 << "Loja Centro";
        QTest::newRow("date DD/MM/YYYY") << 0 << 2 << "19/09/2024";
        QTest::newRow("time HH:MM:SS") << 0 << 3 << "08:05:03";
        QTest::newRow("midnight") << 3 << 3 << "00:00:00";
        QTest::newRow("null shows nothing") << 2 << 1 << "";
        QTest::newRow("null date") << 2 << 2 << "";
        QTest::newRow("integer") << 3 << 4 << "0";
    }
    void cells()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        Grid g;
        g.ds.open();
        QTEST(g.model.data(g.model.index(row, column)).toString(), "text");
    }

    void titlesAlignmentAndWidths()
    {
        Grid g;
        g.ds.open();
        QStringList titles;
        for (int c = 0; c < g.model.columnCount(); ++c)
            titles << g.model.headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles, (QStringList{"APELIDO", "SISTEMA", "DATA", "HORA", "ULTIMA LINHA"}));
        // The alignment may carry vertical flags too, so only the horizontal bit is compared.
        QCOMPARE(g.model.data(g.model.index(0, 4), Qt::TextAlignmentRole).value<Qt::Alignment>() &
                     Qt::AlignRight,
                 Qt::AlignRight);
        QCOMPARE(g.view.columnWidth(0), 212);
        QCOMPARE(g.view.columnWidth(4), 113);
        // A configured width of 0 leaves the column at the header's default size.
        QCOMPARE(g.view.columnWidth(3), g.view.horizontalHeader()->defaultSectionSize());

        // No column list: every field under its own name.
        ds::DataSetModel all(&g.ds);
        // Without a column list the model shows all seven fields in definition order, so column 6
        // is IDSIS.
        QCOMPARE(all.columnCount(), 7);
        QCOMPARE(all.headerData(6, Qt::Horizontal).toString(), QStringLiteral("IDSIS"));
        // A column whose field does not exist shows nothing rather than failing.
        g.model.setColumns({{QStringLiteral("NOPE"), QStringLiteral("?"), 10}});
        QCOMPARE(g.model.data(g.model.index(0, 0)), QVariant());
    }

    // The user's column widths and horizontal scroll survive whatever reloads the model; a new
    // column list starts from its own widths.
    void userLayoutSurvivesReloads_data()
    {
        // Each row names one way of making the model reload its rows.
        QTest::addColumn<QString>("reload");
        QTest::newRow("sort") << "sort";
        QTest::newRow("descending index") << "index";
        QTest::newRow("close and open") << "reopen";
        QTest::newRow("filter") << "filter";
    }
    void userLayoutSurvivesReloads()
    {
        QFETCH(QString, reload);
        Grid g;
        // At 400 pixels the configured widths overflow the view, so a horizontal scroll range
        // exists.
        g.view.resize(400, 200);
        QVERIFY(g.show());
        g.ds.open();
        QScrollBar *scroll = g.view.horizontalScrollBar();
        g.view.setColumnWidth(0, 300);
        g.view.setColumnWidth(4, 60);
        scroll->setValue(scroll->maximum());
        const int rolado = scroll->value();
        QVERIFY(rolado > 0);

        if (reload == QLatin1String("sort")) {
            g.ds.setIndexFieldNames(QStringLiteral("SISNOME"));
        } else if (reload == QLatin1String("index")) {
            g.ds.addIndex(QStringLiteral("idxD"), QStringLiteral("UPDAPELIDO"), true);
            g.ds.setIndexName(QStringLiteral("idxD"));
        } else if (reload == QLatin1String("reopen")) {
            g.ds.close();
            g.ds.open();
        } else {
            g.ds.setFilter(QStringLiteral("SISNOME = 'Estoque'"));
            g.ds.setFiltered(true);
        }
        // Column 1 was never resized, so it keeps its configured 154.
        QCOMPARE(g.view.columnWidth(0), 300);
        QCOMPARE(g.view.columnWidth(1), 154);
        QCOMPARE(g.view.columnWidth(4), 60);
        QCOMPARE(scroll->value(), rolado);
        // Following the dataset to another row does not scroll sideways either.
        g.ds.last();
        QCOMPARE(g.viewRow(), g.ds.recordCount() - 1);
        QCOMPARE(scroll->value(), rolado);

        // Replacing the column list applies the new widths and returns the scroll to 0.
        g.model.setColumns({{QStringLiteral("UPDAPELIDO"), QStringLiteral("APELIDO"), 120},
                            {QStringLiteral("SISNOME"), QStringLiteral("SISTEMA"), 90}});
        QCOMPARE(g.view.columnWidth(0), 120);
        QCOMPARE(g.view.columnWidth(1), 90);
        QCOMPARE(scroll->value(), 0);
    }

    // Each change is a space-separated list of steps run in order. "remove" drops the first
    // record, so "Filial" leads; "suspended" drops both the first and the last, leaving 2.
    void modelFollowsDataSet_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("firstCell");
        QTest::newRow("open") << "" << 4 << "Loja Centro";
        QTest::newRow("close") << "close" << 0 << "";
        QTest::newRow("sort") << "sort" << 4 << "Depósito";
        QTest::newRow("filter") << "filter" << 2 << "Loja Centro";
        QTest::newRow("insert") << "insert" << 5 << "";
        QTest::newRow("cancelled insert") << "insert cancel" << 4 << "Loja Centro";
        QTest::newRow("edit shows typed value") << "edit" << 4 << "Sede";
        QTest::newRow("cancelled edit") << "edit cancel" << 4 << "Loja Centro";
        QTest::newRow("remove") << "remove" << 3 << "Filial";
        QTest::newRow("reload after suspended updates") << "suspended" << 2 << "Filial";
        QTest::newRow("empty the table") << "empty" << 0 << "";
    }
    void modelFollowsDataSet()
    {
        QFETCH(QString, change);
        Grid g;
        QVERIFY(g.show());
        g.ds.open();
        // "insert cancel" runs insert and then cancel, so the model must drop the blank inserted
        // row again.
        for (const QString &step : change.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (step == QLatin1String("close")) {
                g.ds.close();
            } else if (step == QLatin1String("sort")) {
                g.ds.setIndexFieldNames(QStringLiteral("UPDAPELIDO"));
            } else if (step == QLatin1String("filter")) {
                g.ds.setFilter(QStringLiteral("SISNOME = 'Estoque'"));
                g.ds.setFiltered(true);
            } else if (step == QLatin1String("insert")) {
                g.ds.insert();
            } else if (step == QLatin1String("cancel")) {
                g.ds.cancel();
            } else if (step == QLatin1String("edit")) {
                g.ds.edit();
                g.ds.fieldByName(QStringLiteral("UPDAPELIDO")).setValue(QStringLiteral("Sede"));
            } else if (step == QLatin1String("remove")) {
                g.ds.remove();
            } else if (step == QLatin1String("suspended")) {
                g.ds.disableControls();
                g.ds.remove();
                g.ds.last();
                g.ds.remove();
                // While controls are disabled the model keeps the old rows; enableControls brings
                // it up to date in one go.
                QCOMPARE(g.model.rowCount(), 4); // the grid waits
                g.ds.enableControls();
            } else if (step == QLatin1String("empty")) {
                g.ds.emptyDataSet();
            }
        }
        QTEST(g.model.rowCount(), "rows");
        QCOMPARE(g.model.rowCount(), g.ds.recordCount());
        QTEST(g.model.data(g.model.index(0, 0)).toString(), "firstCell");
        // After every change the view's current row must match the dataset's position.
        QCOMPARE(g.viewRow(), g.ds.currentPosition());
    }

    void viewFollowsCursor()
    {
        Grid g;
        QVERIFY(g.show());
        g.ds.open();
        QCOMPARE(g.viewRow(), 0);
        g.ds.setRecNo(3);
        QCOMPARE(g.viewRow(), 2);
        QVERIFY(g.view.selectionModel()->isRowSelected(2));
        // Locating IDUPD 4 moves to the fourth record, view row 3.
        g.ds.locate(QStringLiteral("IDUPD"), 4);
        QCOMPARE(g.viewRow(), 3);
        // After a sort the view shows the same row at its new place.
        g.ds.setIndexFieldNames(QStringLiteral("UPDLINHA"));
        QCOMPARE(g.viewRow(), 0);
        QCOMPARE(key(g.ds), 4);
    }

    void cursorFollowsView()
    {
        Grid g;
        QVERIFY(g.show());
        g.ds.open();
        g.scrolls = 0;
        g.clickRow(2);
        // Clicking view row 2 moves the dataset to record 3, one cursor move.
        QCOMPARE(g.ds.recNo(), 3);
        QCOMPARE(g.scrolls, 1);
        QTest::keyClick(g.view.viewport(), Qt::Key_Down);
        QCOMPARE(g.ds.recNo(), 4);
        QCOMPARE(g.scrolls, 2);
        g.clickRow(3); // the current row: no move
        QCOMPARE(g.scrolls, 2);
    }

    // Blanking the required UPDAPELIDO and clicking another row makes the dataset's implicit post
    // fail. The message goes to the scripted UI, the dataset stays editing record 2, and the view
    // must return to row 1 instead of staying on the clicked row.
    void refusedMoveKeepsViewOnRow()
    {
        support::ScriptedUi scripted;
        Grid g;
        QVERIFY(g.show());
        g.ds.open();
        g.ds.setRecNo(2);
        g.ds.edit();
        g.ds.fieldByName(QStringLiteral("UPDAPELIDO")).setValue(QString());
        g.clickRow(0);
        QCOMPARE(scripted.texts(), QStringList{"O campo UPDAPELIDO é obrigatório."});
        QCOMPARE(g.ds.state(), State::Edit);
        QCOMPARE(g.ds.recNo(), 2);
        QCOMPARE(g.viewRow(), 1);
    }

    void titleClicks()
    {
        support::ScriptedUi scripted;
        Grid g;
        QVERIFY(g.show());
        g.ds.open();
        QList<int> clicked;
        // The hook gets the clicked grid column, bolds only that title, and throws for column 4 to
        // test error handling.
        g.model.onTitleClick = [&](int column) {
            clicked << column;
            for (int c = 0; c < g.model.columnCount(); ++c)
                g.model.setTitleBold(c, c == column);
            if (column == 4)
                throw kv::Error(QStringLiteral("campo calculado"));
        };
        QHeaderView *header = g.view.horizontalHeader();
        auto clickTitle = [&](int column) {
            // Aims at the middle of the section in header viewport coordinates; y of 5 lies inside
            // the header strip.
            const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
        };
        clickTitle(1);
        clickTitle(2);
        QCOMPARE(clicked, (QList<int>{1, 2}));
        auto bold = [&](int c) {
            return g.model.headerData(c, Qt::Horizontal, Qt::FontRole).value<QFont>().bold();
        };
        QVERIFY(bold(2));
        QVERIFY(!bold(1));
        QVERIFY(!bold(0));
        // An error in the hook goes to the default error display, not through the event loop.
        clickTitle(4);
        // The thrown error's message is shown with a trailing period.
        QCOMPARE(scripted.texts(), QStringList{"campo calculado."});
    }

    void cellPainter()
    {
        Grid g;
        g.ds.open();
        // Record 2 is view row 1, the row the painter marks.
        g.ds.setRecNo(2);
        const QColor mark(166, 202, 240);
        int painted = 0;
        ds::TableViewBinding *binding = g.view.findChild<ds::TableViewBinding *>();
        QVERIFY(binding);
        // The painter fills only the current row's cells with the mark colour and returns true for
        // them; it returns false for every other row, whose pixels the test expects not to carry
        // the mark.
        binding->setCellPainter(
            [&](QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) {
                ++painted;
                if (index.row() != g.ds.currentPosition())
                    return false;
                p->fillRect(option.rect, mark);
                return true;
            });
        // The painter is set before showing, so the first paint already goes through it.
        QVERIFY(g.show());
        const QImage shot = g.view.grab().toImage();
        QVERIFY(painted > 0);
        const QRect current = g.view.visualRect(g.model.index(1, 0));
        const QRect other = g.view.visualRect(g.model.index(2, 0));
        // visualRect is in viewport coordinates while grab covers the whole view with its header,
        // so points are shifted by the viewport's offset.
        const QPoint offset = g.view.viewport()->mapTo(&g.view, QPoint(0, 0));
        QCOMPARE(shot.pixelColor(current.center() + offset), mark);
        QVERIFY(shot.pixelColor(other.center() + offset) != mark);
    }

    // ------------------------------------------------------------ bindings
    void lineEditShowsAndWrites()
    {
        Grid g;
        g.ds.open();
        QLineEdit alias;
        QLineEdit line;
        ds::bindLineEdit(&alias, &g.ds, QStringLiteral("UPDAPELIDO"));
        // The extra argument makes this edit read-only.
        ds::bindLineEdit(&line, &g.ds, QStringLiteral("UPDLINHA"), true);
        QCOMPARE(alias.text(), QStringLiteral("Loja Centro"));
        // The maximum length comes from the field's size of 50.
        QCOMPARE(alias.maxLength(), 50);
        QVERIFY(line.isReadOnly());
        QCOMPARE(line.text(), QStringLiteral("12"));

        g.ds.next();
        QCOMPARE(alias.text(), QStringLiteral("Filial"));
        alias.setCursorPosition(0); // typing in the middle: the caret must stay put
        QTest::keyClicks(&alias, QStringLiteral("Nova "));
        // Typing into the bound edit puts the dataset into Edit and writes each change to the
        // field.
        QCOMPARE(g.ds.state(), State::Edit);
        QCOMPARE(g.ds.fieldByName(QStringLiteral("UPDAPELIDO")).toString(),
                 QStringLiteral("Nova Filial"));
        QCOMPARE(alias.text(), QStringLiteral("Nova Filial"));

        // The "-" button's way: the field changes, the read-only edit shows it.
        auto linha = g.ds.fieldByName(QStringLiteral("UPDLINHA"));
        // Lowering the line count from 7 to 6 within the same edit must show in the read-only
        // edit.
        linha.setValue(linha.toInt() - 1);
        QCOMPARE(line.text(), QStringLiteral("6"));

        // Cancel restores both fields, and the edits show the restored values; closing the dataset
        // clears them.
        g.ds.cancel();
        QCOMPARE(alias.text(), QStringLiteral("Filial"));
        QCOMPARE(line.text(), QStringLiteral("7"));
        g.ds.close();
        QCOMPARE(alias.text(), QString());
    }

    // Each keystroke writes only text that parses as an integer, so "1" is written and "1x" is
    // not. Errors are reported only on Return, after which the edit shows the last written value
    // again.
    void lineEditRefusesBadNumber()
    {
        support::ScriptedUi scripted;
        Grid g;
        g.ds.open();
        QLineEdit line;
        ds::bindLineEdit(&line, &g.ds, QStringLiteral("UPDLINHA"));
        line.selectAll();
        QTest::keyClicks(&line, QStringLiteral("1x")); // "1" is written, "1x" is not
        QCOMPARE(g.ds.fieldByName(QStringLiteral("UPDLINHA")).toInt(), 1);
        QVERIFY(scripted.boxes.isEmpty()); // nothing said while typing
        QTest::keyClick(&line, Qt::Key_Return);
        QCOMPARE(scripted.texts(),
                 QStringList{"'1x' não é um valor inteiro válido para o campo UPDLINHA."});
        QCOMPARE(line.text(), QStringLiteral("1"));
    }

    // The combo lists SISNOME from systems and keeps IDSIS in the main dataset, choosing the item
    // whose IDSIS matches the current record.
    void lookupCombo()
    {
        Grid g;
        DataSet systems(QStringLiteral("cdsComboCadSis"));
        systems.setData({{{QStringLiteral("IDSIS"), FieldType::Integer, 0, true},
                          {QStringLiteral("SISNOME"), FieldType::Text, 50, true}},
                         {{1, QStringLiteral("Estoque")}, {2, QStringLiteral("Beta")}}});
        g.ds.open();
        QComboBox combo;
        ds::bindLookupComboBox(&combo, &g.ds, QStringLiteral("IDSIS"), &systems,
                               QStringLiteral("IDSIS"), QStringLiteral("SISNOME"));
        QCOMPARE(combo.count(), 2);
        QCOMPARE(combo.currentText(), QStringLiteral("Estoque"));

        // Down selects "Beta", which puts the main record into Edit with IDSIS 2.
        QTest::keyClick(&combo, Qt::Key_Down);
        QCOMPARE(g.ds.state(), State::Edit);
        QCOMPARE(g.ds.fieldByName(QStringLiteral("IDSIS")).toInt(), 2);
        g.ds.post();

        g.ds.setRecNo(3); // a system the list does not have
        // No list entry matches IDSIS 9, so nothing is selected.
        QCOMPARE(combo.currentIndex(), -1);
        systems.append();
        systems.fieldByName(QStringLiteral("IDSIS")).setValue(9);
        systems.fieldByName(QStringLiteral("SISNOME")).setValue(QStringLiteral("Novo"));
        systems.post();
        // Posting a systems row with IDSIS 9 refreshes the list to three items and selects the new
        // match; closing systems empties the list.
        QCOMPARE(combo.count(), 3);
        QCOMPARE(combo.currentText(), QStringLiteral("Novo"));
        systems.close();
        QCOMPARE(combo.count(), 0);
    }
};

// Creates the application object the widget tests need and runs every private slot as a test.
QTEST_MAIN(TstDataSetModel)
#include "tst_datasetmodel.moc"
