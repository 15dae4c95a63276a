#pragma once

#include "platform/dataset/DataSet.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QVector>

#include <functional>

class QTableView;

namespace ds {

// One grid column: the field it shows, its title and its width in pixels (0: the view's
// default width).
struct Column
{
    QString fieldName;
    QString title;
    int width = 0;
};
using Columns = QVector<Column>;

// A read-only table model over a dataset, one row per visible row in the dataset's order. With
// no column list it shows every field under its own name. Dates read DD/MM/YYYY, times HH:MM:SS.
// The model follows the dataset's changes (open, close, order, filter, edits) by itself.
class DataSetModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit DataSetModel(DataSet *dataSet, const Columns &columns = {}, QObject *parent = nullptr);

    DataSet *dataSet() const { return m_ds; }

    void setColumns(const Columns &columns);
    const Columns &columns() const { return m_columns; }
    // Changes with every setColumns: a view takes the new list's widths instead of keeping
    // the ones the user gave the old columns.
    int columnsVersion() const { return m_columnsVersion; }
    QString fieldNameAt(int column) const;
    int widthAt(int column) const;

    // Title font of a column: bold or normal.
    void setTitleBold(int column, bool bold);
    bool isTitleBold(int column) const;
    // The font titles are drawn in (bold where asked); the view's own header font by default
    // once bound to a view.
    void setTitleFont(const QFont &font) { m_titleFont = font; }

    // Called with the column index when a column title is clicked (see TableViewBinding).
    std::function<void(int column)> onTitleClick;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    void reload();
    void resolveFields();
    int fieldIndexAt(int column) const;

    QPointer<DataSet> m_ds;
    Columns m_columns;
    QStringList m_names; // field name of each shown column
    QVector<int> m_fieldIndex;
    QVector<bool> m_bold;
    QFont m_titleFont;
    int m_rows = 0;
    int m_columnsVersion = 0;
};

// Paints one cell itself and answers true, or answers false to leave it to the default painting.
using CellPainter =
    std::function<bool(QPainter *, const QStyleOptionViewItem &, const QModelIndex &)>;

class DataSetDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit DataSetDelegate(CellPainter painter, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

private:
    CellPainter m_painter;
};

// Binds a QTableView to a DataSetModel as a data-bound grid: whole-row selection of one row,
// no editing, clickable titles (they call the model's onTitleClick), the column widths of the
// column list, and the view's current row and the dataset's cursor following each other. A
// move the dataset refuses (a pending edit that cannot be posted) is reported by the default
// error display and the view goes back to the dataset's row. Owned by the view.
//
// The dataset reloads the whole model on every open, close, sort and filter; the column widths
// the user set (by field name) and the horizontal scroll position survive those reloads. A new
// column list brings its own widths. Following the dataset's row never scrolls sideways.
class TableViewBinding : public QObject
{
    Q_OBJECT

public:
    TableViewBinding(QTableView *view, DataSetModel *model);

    void applyWidths();
    void setCellPainter(CellPainter painter);

private:
    void showDataSetRow();
    void followView(const QModelIndex &current);
    void rememberLayout();
    void restoreLayout();

    QPointer<QTableView> m_view;
    QPointer<DataSetModel> m_model;
    bool m_syncing = false;
    QHash<QString, int> m_widths; // upper-case field name -> width in pixels
    int m_columnsVersion = 0;
    int m_scroll = 0;
};

TableViewBinding *bindTableView(QTableView *view, DataSetModel *model);

} // namespace ds
