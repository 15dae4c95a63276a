#pragma once

#include "platform/dataset/DataSet.h"

#include <QObject>
#include <QPointer>

class QComboBox;
class QLineEdit;

namespace ds {

// A QLineEdit showing one field of the dataset's current row. Typing puts the row into edit
// mode and writes the text into the field; a text the field cannot take (letters in a number
// field) is reported by the default error display when the edit is left, and the field's value
// comes back. Text fields limit the length to the field's size. Owned by the edit.
class LineEditBinding : public QObject
{
    Q_OBJECT

public:
    LineEditBinding(QLineEdit *edit, DataSet *dataSet, const QString &fieldName,
                    bool readOnly = false);

    // Shows the field's value again.
    void refresh();

private:
    void typed(const QString &text);
    void finished();

    QPointer<QLineEdit> m_edit;
    QPointer<DataSet> m_ds;
    QString m_field;
    bool m_writing = false;
    bool m_unwritten = false; // the edit holds text the field refused
};

LineEditBinding *bindLineEdit(QLineEdit *edit, DataSet *dataSet, const QString &fieldName,
                              bool readOnly = false);

// A lookup list: a QComboBox offering the rows of `list` (the text of `displayField`, in the
// list's order), bound to a field of `dataSet` that stores the chosen row's `keyField`. The
// combo shows the row whose key equals the field's value, or nothing. Owned by the combo.
class LookupComboBinding : public QObject
{
    Q_OBJECT

public:
    LookupComboBinding(QComboBox *combo, DataSet *dataSet, const QString &fieldName, DataSet *list,
                       const QString &keyField, const QString &displayField);

    void reloadList();
    void refresh();

private:
    void chosen(int index);

    QPointer<QComboBox> m_combo;
    QPointer<DataSet> m_ds;
    QString m_field;
    QPointer<DataSet> m_list;
    QString m_keyField;
    QString m_displayField;
};

LookupComboBinding *bindLookupComboBox(QComboBox *combo, DataSet *dataSet, const QString &fieldName,
                                       DataSet *list, const QString &keyField,
                                       const QString &displayField);

} // namespace ds
