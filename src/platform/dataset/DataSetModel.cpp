/*
 * Presents a DataSet as a read-only Qt table and keeps a QTableView in step with it. DataSetModel
 * caches the row count and the dataset field index of each shown column, and turns the dataset's
 * paired about-to and done row signals into Qt's begin and end insert and remove calls.
 * TableViewBinding configures the view, saves column widths and the horizontal scroll before each
 * model reset and puts them back after it, and mirrors the current row in both directions.
 * m_syncing stops each direction from re-triggering the other. DataSetDelegate offers each cell to
 * a CellPainter before the default painting.
 */
#include "platform/dataset/DataSetModel.h"

#include "platform/dataset/FieldValue.h"
#include "platform/ui/Ui.h"

#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>

namespace ds {

// ---------------------------------------------------------------- DataSetModel

DataSetModel::DataSetModel(DataSet *dataSet, const Columns &columns, QObject *parent)
    : QAbstractTableModel(parent)
    , m_ds(dataSet)
    , m_columns(columns)
{
    // Runs before the row count is read. With no dataset this gives either no columns or, for a
    // column list, field indexes of -1, so data() returns nothing for those cells.
    resolveFields();
    m_rows = m_ds ? m_ds->recordCount() : 0;
    if (!m_ds)
        return;
    connect(m_ds, &DataSet::reset, this, &DataSetModel::reload);
    connect(m_ds, &QObject::destroyed, this, [this] {
        // The dataset is half destroyed already: forget it without asking it anything.
        beginResetModel();
        m_ds = nullptr;
        resolveFields();
        m_rows = 0;
        endResetModel();
    });
    connect(m_ds, &DataSet::rowAboutToBeInserted, this,
            [this](int position) { beginInsertRows({}, position, position); });
    connect(m_ds, &DataSet::rowInserted, this, [this] {
        // The count grows only when the insert completes, so rowCount still reports the old size
        // between begin and end, as Qt requires.
        ++m_rows;
        endInsertRows();
    });
    connect(m_ds, &DataSet::rowAboutToBeRemoved, this,
            [this](int position) { beginRemoveRows({}, position, position); });
    connect(m_ds, &DataSet::rowRemoved, this, [this] {
        --m_rows;
        endRemoveRows();
    });
    connect(m_ds, &DataSet::rowChanged, this, [this](int position) {
        // Skips rows past the cached count, and skips the case with no columns, where the last
        // column would be -1 and give an invalid index.
        if (position < m_rows && !m_names.isEmpty())
            emit dataChanged(index(position, 0), index(position, int(m_names.size()) - 1));
    });
}

void DataSetModel::reload()
{
    // A full reset re-resolves the fields because an open or close can change the dataset's field
    // list.
    beginResetModel();
    resolveFields();
    m_rows = m_ds ? m_ds->recordCount() : 0;
    endResetModel();
}

void DataSetModel::resolveFields()
{
    m_names.clear();
    // An explicit column list wins; with none, every dataset field is shown under its own name.
    if (m_columns.isEmpty()) {
        if (m_ds)
            m_names = m_ds->fieldNames();
    } else {
        for (const Column &c : m_columns)
            m_names << c.fieldName;
    }
    m_fieldIndex.clear();
    for (const QString &n : m_names)
        m_fieldIndex << (m_ds ? m_ds->fieldIndex(n) : -1);
    // resize keeps existing flags for the first columns and adds false for new ones, e.g.
    // [true,false] with three names becomes [true,false,false]. A plain reload therefore keeps the
    // bold titles.
    m_bold.resize(m_names.size());
}

void DataSetModel::setColumns(const Columns &columns)
{
    beginResetModel();
    m_columns = columns;
    // A new version tells TableViewBinding::restoreLayout to drop the widths remembered for the
    // old list. beginResetModel has already let it save the old layout under the old names.
    ++m_columnsVersion;
    // Cleared so bold flags of the old list do not carry over to columns at the same positions.
    m_bold.clear();
    resolveFields();
    endResetModel();
}

QString DataSetModel::fieldNameAt(int column) const
{
    return column >= 0 && column < m_names.size() ? m_names[column] : QString();
}

int DataSetModel::widthAt(int column) const
{
    // Without a column list every column answers 0, so applyWidths leaves the view's default
    // widths.
    return column >= 0 && column < m_columns.size() ? m_columns[column].width : 0;
}

int DataSetModel::fieldIndexAt(int column) const
{
    if (!m_ds || column < 0 || column >= m_fieldIndex.size())
        return -1;
    const int f = m_fieldIndex[column];
    // Indexes were captured at the last resolve, so each one is checked again against the current
    // field count.
    return f < m_ds->fieldCount() ? f : -1;
}

void DataSetModel::setTitleBold(int column, bool bold)
{
    // An unchanged flag emits nothing, so no needless header repaint.
    if (column < 0 || column >= m_bold.size() || m_bold[column] == bold)
        return;
    m_bold[column] = bold;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

bool DataSetModel::isTitleBold(int column) const
{
    return column >= 0 && column < m_bold.size() && m_bold[column];
}

int DataSetModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int DataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_names.size());
}

QVariant DataSetModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    const int f = fieldIndexAt(index.column());
    if (f < 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_ds->textAt(index.row(), f);
    case Qt::EditRole:
        return m_ds->valueAt(index.row(), f);
    case Qt::TextAlignmentRole:
        // Numeric fields are right-aligned and all others left-aligned, both vertically centred.
        if (value::isNumeric(m_ds->fieldDef(f).type))
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section < 0 || section >= m_names.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_columns.isEmpty() ? m_names[section] : m_columns[section].title;
    case Qt::FontRole: {
        // m_titleFont is a default QFont until setTitleFont; bindTableView sets it to the header's
        // font.
        QFont font = m_titleFont;
        font.setBold(isTitleBold(section));
        return font;
    }
    default:
        return {};
    }
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---------------------------------------------------------------- DataSetDelegate

DataSetDelegate::DataSetDelegate(CellPainter painter, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_painter(std::move(painter))
{
}

void DataSetDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    // A painter that answers false, or no painter at all, falls through to the default painting.
    if (m_painter && m_painter(painter, option, index))
        return;
    QStyledItemDelegate::paint(painter, option, index);
}

// ---------------------------------------------------------------- TableViewBinding

TableViewBinding::TableViewBinding(QTableView *view, DataSetModel *model)
    : QObject(view)
    , m_view(view)
    , m_model(model)
{
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->horizontalHeader()->setSectionsClickable(true);
    // Column-list widths are applied once here; later resets reapply them through restoreLayout.
    applyWidths();
    // Recording the current version keeps the first reset from clearing widths as if the column
    // list had changed.
    m_columnsVersion = model->columnsVersion();

    connect(view->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        if (m_model && m_model->onTitleClick)
            ui::guard([&] { m_model->onTitleClick(column); });
    });
    // beginResetModel emits modelAboutToBeReset while the old columns still apply, so widths are
    // saved under the old field names.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { rememberLayout(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        restoreLayout();
        showDataSetRow();
    });
    // Only a dataset present at construction is followed for cursor moves.
    if (DataSet *ds = model->dataSet())
        connect(ds, &DataSet::currentChanged, this, [this] { showDataSetRow(); });
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { followView(current); });
    showDataSetRow();
}

void TableViewBinding::applyWidths()
{
    if (!m_view || !m_model)
        return;
    for (int c = 0; c < m_model->columnCount(); ++c)
        if (m_model->widthAt(c) > 0)
            m_view->setColumnWidth(c, m_model->widthAt(c));
}

void TableViewBinding::rememberLayout()
{
    if (!m_view || !m_model)
        return;
    for (int c = 0; c < m_model->columnCount(); ++c)
        m_widths.insert(m_model->fieldNameAt(c).toUpper(), m_view->columnWidth(c));
    m_scroll = m_view->horizontalScrollBar()->value();
}

void TableViewBinding::restoreLayout()
{
    if (!m_view || !m_model)
        return;
    if (m_model->columnsVersion() != m_columnsVersion) {
        // Another column list: its own widths, from the left edge.
        m_columnsVersion = m_model->columnsVersion();
        m_widths.clear();
        m_scroll = 0;
    }
    // Column-list widths go first, then remembered widths override them. E.g. list width 80, user
    // dragged to 120: after a sort reset the column is 120; after setColumns it is 80 again.
    applyWidths();
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const auto w = m_widths.constFind(m_model->fieldNameAt(c).toUpper());
        if (w != m_widths.cend() && *w > 0)
            m_view->setColumnWidth(c, *w);
    }
    // The scroll range follows the restored widths only after a layout.
    m_view->doItemsLayout();
    m_view->horizontalScrollBar()->setValue(m_scroll);
}

void TableViewBinding::setCellPainter(CellPainter painter)
{
    // The view is the delegate's parent and so owns it.
    if (m_view)
        m_view->setItemDelegate(new DataSetDelegate(std::move(painter), m_view));
}

void TableViewBinding::showDataSetRow()
{
    // m_syncing makes this a no-op while followView is moving the dataset, and stops selection
    // changes made here from feeding back through followView.
    if (m_syncing || !m_view || !m_model || !m_model->dataSet())
        return;
    QItemSelectionModel *selection = m_view->selectionModel();
    const int row = m_model->dataSet()->currentPosition();
    m_syncing = true;
    // A cursor outside the model's rows, or a table with no columns, leaves no selection.
    if (row < 0 || row >= m_model->rowCount() || m_model->columnCount() == 0) {
        selection->clear();
    } else if (selection->currentIndex().row() != row || !selection->isRowSelected(row)) {
        // Keeps the user's current column; with no current index the column is -1 and becomes 0.
        const int column = std::max(0, selection->currentIndex().column());
        const QModelIndex index = m_model->index(row, column);
        // Making a cell current scrolls to it; only the rows may move.
        const int scroll = m_view->horizontalScrollBar()->value();
        selection->setCurrentIndex(index,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_view->scrollTo(index);
        m_view->horizontalScrollBar()->setValue(scroll);
    }
    m_syncing = false;
}

void TableViewBinding::followView(const QModelIndex &current)
{
    if (m_syncing || !current.isValid() || !m_model)
        return;
    DataSet *ds = m_model->dataSet();
    // Nothing to do if the dataset is inactive or already on that row.
    if (!ds || !ds->isActive() || current.row() == ds->currentPosition())
        return;
    m_syncing = true;
    // setRecNo counts from 1, so view row 0 becomes record 1.
    ui::guard([&] { ds->setRecNo(current.row() + 1); });
    m_syncing = false;
    // If the dataset refused the move or stopped elsewhere, the view is put back on the dataset's
    // row. This runs after m_syncing is cleared so it is not skipped.
    if (ds->currentPosition() != current.row())
        showDataSetRow();
}

TableViewBinding *bindTableView(QTableView *view, DataSetModel *model)
{
    // Set before the binding attaches the model, so titles are drawn in the header's own font from
    // the first paint.
    model->setTitleFont(view->horizontalHeader()->font());
    return new TableViewBinding(view, model);
}

} // namespace ds
