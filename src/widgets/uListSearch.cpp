/*
 * Builds the list popup of a search field: a table without headers or grid that never takes the
 * focus, above a status bar that counts rows. The base constructor gets window flags that keep the
 * popup on top without taking focus, and false, so it has no Esc handling. bind lays a model over
 * the owner's dataset and refreshes the count whenever the dataset resets, moves, or gains or
 * loses a row. A double click goes through DBGridListDblClick to the owner's setKeyValue, then
 * closes the popup.
 */
#include "widgets/uListSearch.h"

#include "platform/ui/Ui.h"
#include "widgets/DoubleClick.h"
#include "widgets/uSmartEdit.h"

#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

TfListSearch::TfListSearch(TSmartEdit *pWinControl)
    : TfPopup(pWinControl, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus,
              false)
{
    setObjectName(QStringLiteral("fListSearch"));
    setWindowTitle(QStringLiteral("Selecione na lista"));
    // It opens beside the field the user keeps typing in.
    setAttribute(Qt::WA_ShowWithoutActivating);

    DBGridList = new QTableView(this);
    DBGridList->setObjectName(QStringLiteral("DBGridList"));
    DBGridList->horizontalHeader()->hide();
    DBGridList->verticalHeader()->hide();
    // Row height follows the font: a font 16 pixels high gives rows of 16 + 6 = 22.
    DBGridList->verticalHeader()->setDefaultSectionSize(DBGridList->fontMetrics().height() + 6);
    DBGridList->setShowGrid(false);
    // With no focus, arrow keys keep reaching the field, whose searchKeyDown moves the dataset's
    // current row.
    DBGridList->setFocusPolicy(Qt::NoFocus);
    DBGridList->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);

    stBar1 = new QStatusBar(this);
    stBar1->setObjectName(QStringLiteral("stBar1"));
    stBar1->setSizeGripEnabled(false);
    m_status = new QLabel(stBar1);
    m_status->setObjectName(QStringLiteral("StatusPanel0"));
    m_status->setFixedWidth(100);
    stBar1->addWidget(m_status);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(DBGridList, 1);
    layout->addWidget(stBar1);
    resize(326, 200);

    new widgets::GridDoubleClick(DBGridList,
                                 [this] { ui::guard([this] { DBGridListDblClick(); }); });
}

void TfListSearch::bind(ds::DataSet *dataSet, const ds::Columns &columns)
{
    DSList = new ds::DataSetModel(dataSet, columns, DBGridList);
    ds::bindTableView(DBGridList, DSList);
    // Whole rows selected and shown as selected also while the field has the focus.
    DBGridList->setSelectionBehavior(QAbstractItemView::SelectRows);
    QPalette p = DBGridList->palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight,
               p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    DBGridList->setPalette(p);
    // A null dataset still gets a model, and the count reads 0 through dadosAlterados below.
    if (dataSet) {
        connect(dataSet, &ds::DataSet::reset, this, [this] { dadosAlterados(); });
        connect(dataSet, &ds::DataSet::currentChanged, this, [this] { dadosAlterados(); });
        connect(dataSet, &ds::DataSet::rowInserted, this, [this] { dadosAlterados(); });
        connect(dataSet, &ds::DataSet::rowRemoved, this, [this] { dadosAlterados(); });
    }
    dadosAlterados();
}

QString TfListSearch::statusText() const
{
    return m_status->text();
}

void TfListSearch::dadosAlterados()
{
    const ds::DataSet *d = DSList ? DSList->dataSet() : nullptr;
    // With no model or no dataset the text reads "0 Registros".
    m_status->setText(QString::number(d ? d->recordCount() : 0) + QStringLiteral(" Registros"));
}

void TfListSearch::DBGridListDblClick()
{
    // The popup stays alive until this handler has returned, even when the owner releases it
    // from inside SetKeyValue: the owner's hidePopup only schedules its deletion.
    ds::DataSet *d = DSList ? DSList->dataSet() : nullptr;
    // A closed or empty dataset has no current row to read, so only the close happens.
    if (FWinControl && d && d->isActive() && d->recordCount() >= 1)
        FWinControl->setKeyValue(d->fieldByName(FWinControl->KeyField).value());
    close();
}
