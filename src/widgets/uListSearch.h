#pragma once

#include "platform/dataset/DataSetModel.h"
#include "widgets/uPopup.h"

class QLabel;
class QStatusBar;
class QTableView;

// "Selecione na lista": the list popup a search field opens under itself while the user types.
// It shows the rows of the field's dataset; a double click takes the row's key into the field.
// It stays open when the field takes the focus back, and handles no key of its own.
class TfListSearch : public TfPopup
{
    Q_OBJECT

public:
    explicit TfListSearch(TSmartEdit *pWinControl);

    // Binds the list to the owner's dataset with the owner's columns (copied).
    void bind(ds::DataSet *dataSet, const ds::Columns &columns);

    QTableView *DBGridList;
    ds::DataSetModel *DSList = nullptr;
    QStatusBar *stBar1;

    QString statusText() const;

    // With at least one row: the current row's value of the owner's KeyField goes to the
    // owner's SetKeyValue. Then the popup closes, whether or not a value was taken.
    void DBGridListDblClick();

private:
    void dadosAlterados();

    QLabel *m_status;
};
