/*
 * Keeps Qt input widgets in step with dataset fields. A line-edit binding shows the current row's
 * field whenever the dataset resets, moves, changes state or changes that row, and writes typed
 * text back after putting the row into edit mode; m_writing keeps its own writes from echoing back
 * into the edit. A lookup-combo binding fills the combo from a second dataset's key and display
 * fields, selects the item whose key equals the bound field, and writes the chosen key when the
 * user picks one. Both are children of their widget and hold QPointers, so a destroyed widget or
 * dataset is simply skipped.
 */
#include "platform/dataset/Bindings.h"

#include "platform/dataset/FieldValue.h"
#include "platform/ui/Ui.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

namespace ds {

namespace {

// The field's index when the dataset is open and has it, otherwise -1.
int openField(const DataSet *ds, const QString &name)
{
    // A null or closed dataset gives -1 just like an unknown name, so callers need only one check.
    return ds && ds->isActive() ? ds->fieldIndex(name) : -1;
}

} // namespace

// ---------------------------------------------------------------- LineEditBinding

LineEditBinding::LineEditBinding(QLineEdit *edit, DataSet *dataSet, const QString &fieldName,
                                 bool readOnly)
    : QObject(edit)
    , m_edit(edit)
    , m_ds(dataSet)
    , m_field(fieldName)
{
    // The QObject base is parented to the edit, so the binding lives as long as the widget;
    // read-only blocks typing but the field is still shown and refreshed.
    edit->setReadOnly(readOnly);
    if (readOnly) {
        // Shown with the background of a disabled box, so that nobody tries to type into it;
        // its text stays as readable and selectable as in any other box.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Disabled, QPalette::Base));
        edit->setPalette(palette);
    }
    // textEdited fires only for user typing, not for setText in refresh, so showing a value never
    // writes it back.
    connect(edit, &QLineEdit::textEdited, this, &LineEditBinding::typed);
    // editingFinished comes on Return or loss of focus; it is where a refused text is written once
    // more.
    connect(edit, &QLineEdit::editingFinished, this, &LineEditBinding::finished);
    if (dataSet) {
        connect(dataSet, &DataSet::reset, this, &LineEditBinding::refresh);
        connect(dataSet, &DataSet::currentChanged, this, &LineEditBinding::refresh);
        connect(dataSet, &DataSet::stateChanged, this, &LineEditBinding::refresh);
        // Changes to other rows are ignored; only a change at the current position refreshes the
        // shown text.
        connect(dataSet, &DataSet::rowChanged, this, [this](int position) {
            if (m_ds && position == m_ds->currentPosition())
                refresh();
        });
    }
    // Shows the starting value, or an empty text when the dataset is closed or lacks the field.
    refresh();
}

void LineEditBinding::refresh()
{
    // Skipped while typed or finished are writing, so the dataset's notifications do not replace
    // the user's text; a destroyed edit also ends it here.
    if (m_writing || !m_edit)
        return;
    // Showing the field again drops any refused text, so finished will not try it again.
    m_unwritten = false;
    const int f = openField(m_ds, m_field);
    QString text;
    int maxLength = 32767; // QLineEdit's own default
    if (f >= 0) {
        const FieldDef &def = m_ds->fieldDef(f);
        text = m_ds->textAt(m_ds->currentPosition(), f);
        // Only text fields with a positive size limit the length: a Text field of size 10 allows
        // 10 characters, a number field keeps 32767.
        if ((def.type == FieldType::Text || def.type == FieldType::FixedText) && def.size > 0)
            maxLength = def.size;
    }
    m_edit->setMaxLength(maxLength);
    // The same text is not set again, which keeps the user's cursor position and selection.
    if (m_edit->text() != text)
        m_edit->setText(text);
}

void LineEditBinding::typed(const QString &text)
{
    const int f = openField(m_ds, m_field);
    if (f < 0) {
        refresh(); // nothing to write into
        return;
    }
    // While writing, the dataset's notifications must not put the old value back into the
    // edit under the user's fingers.
    m_writing = true;
    // The row is put into edit mode only from Browse; the state is read again afterwards, so an
    // edit() that failed leaves editing false.
    ui::guard([&] {
        if (m_ds->state() == State::Browse)
            m_ds->edit();
    });
    const bool editing = m_ds->state() == State::Edit || m_ds->state() == State::Insert;
    bool ok = true;
    if (editing) {
        try {
            m_ds->field(f).setValue(text);
        } catch (const std::exception &) {
            ok = false; // possibly half typed; judged when the edit is left
        }
    }
    m_writing = false;
    // When the dataset would not enter edit mode, the typed text is replaced by the field's value.
    if (!editing) {
        refresh();
        return;
    }
    // A refused value is remembered so that finished writes it again and lets the failure be
    // reported then.
    m_unwritten = !ok;
}

void LineEditBinding::finished()
{
    // Nothing to do unless the last typed text was refused by the field.
    if (!m_unwritten || !m_edit)
        return;
    const int f = openField(m_ds, m_field);
    if (f >= 0 && (m_ds->state() == State::Edit || m_ds->state() == State::Insert)) {
        const QString text = m_edit->text();
        m_writing = true;
        // The final text is written once more under ui::guard; whether it is taken or not, refresh
        // then shows what the field really holds.
        ui::guard([&] { m_ds->field(f).setValue(text); });
        m_writing = false;
    }
    // refresh also clears m_unwritten, ending the retry.
    refresh();
}

LineEditBinding *bindLineEdit(QLineEdit *edit, DataSet *dataSet, const QString &fieldName,
                              bool readOnly)
{
    // The binding is owned by the edit through QObject parenting; callers need not delete it.
    return new LineEditBinding(edit, dataSet, fieldName, readOnly);
}

// ---------------------------------------------------------------- LookupComboBinding

LookupComboBinding::LookupComboBinding(QComboBox *combo, DataSet *dataSet, const QString &fieldName,
                                       DataSet *list, const QString &keyField,
                                       const QString &displayField)
    : QObject(combo)
    , m_combo(combo)
    , m_ds(dataSet)
    , m_field(fieldName)
    , m_list(list)
    , m_keyField(keyField)
    , m_displayField(displayField)
{
    // Not editable, so only the listed keys can ever be chosen.
    combo->setEditable(false);
    // activated comes only from a user choice, not from setCurrentIndex in refresh, so showing a
    // value never writes it.
    connect(combo, &QComboBox::activated, this, &LookupComboBinding::chosen);
    // Any change to the list rebuilds every item and then reselects the bound value.
    if (list) {
        connect(list, &DataSet::reset, this, &LookupComboBinding::reloadList);
        connect(list, &DataSet::rowInserted, this, &LookupComboBinding::reloadList);
        connect(list, &DataSet::rowRemoved, this, &LookupComboBinding::reloadList);
        connect(list, &DataSet::rowChanged, this, &LookupComboBinding::reloadList);
    }
    if (dataSet) {
        connect(dataSet, &DataSet::reset, this, &LookupComboBinding::refresh);
        connect(dataSet, &DataSet::currentChanged, this, &LookupComboBinding::refresh);
        connect(dataSet, &DataSet::stateChanged, this, &LookupComboBinding::refresh);
        connect(dataSet, &DataSet::rowChanged, this, [this](int position) {
            if (m_ds && position == m_ds->currentPosition())
                refresh();
        });
    }
    // reloadList ends with refresh, so this also selects the field's current value.
    reloadList();
}

void LookupComboBinding::reloadList()
{
    if (!m_combo)
        return;
    {
        // The combo's signals are blocked while its items are cleared and rebuilt.
        const QSignalBlocker block(m_combo);
        m_combo->clear();
        const int key = openField(m_list, m_keyField);
        const int display = openField(m_list, m_displayField);
        // Both fields must exist in an open list, otherwise the combo stays empty; each item
        // carries its key as item data.
        if (key >= 0 && display >= 0)
            for (int p = 0; p < m_list->recordCount(); ++p)
                m_combo->addItem(m_list->textAt(p, display), m_list->valueAt(p, key));
    }
    refresh();
}

void LookupComboBinding::refresh()
{
    if (!m_combo)
        return;
    const QSignalBlocker block(m_combo);
    const int f = openField(m_ds, m_field);
    // A missing field or closed dataset gives an invalid value, which leaves no item selected.
    const QVariant v = f >= 0 ? m_ds->valueAt(m_ds->currentPosition(), f) : QVariant();
    int found = -1;
    if (v.isValid() && !v.isNull()) {
        const QString wanted = v.toString();
        // Keys are compared as text, so a stored 5 matches an item key 5 or "5"; the first
        // matching item wins.
        for (int i = 0; i < m_combo->count() && found < 0; ++i) {
            const QVariant key = m_combo->itemData(i);
            if (key.isValid() && !key.isNull() && key.toString() == wanted)
                found = i;
        }
    }
    // An index of -1 clears the selection when no key matched or the field is null.
    m_combo->setCurrentIndex(found);
}

void LookupComboBinding::chosen(int index)
{
    const int f = openField(m_ds, m_field);
    // edit() is called even while editing; DataSet::edit returns at once in that case.
    if (f >= 0 && index >= 0) {
        const QVariant key = m_combo->itemData(index);
        ui::guard([&] {
            m_ds->edit();
            m_ds->field(f).setValue(key);
        });
    }
    // refresh shows what the field now holds, so a choice the field refused disappears from the
    // combo.
    refresh();
}

LookupComboBinding *bindLookupComboBox(QComboBox *combo, DataSet *dataSet, const QString &fieldName,
                                       DataSet *list, const QString &keyField,
                                       const QString &displayField)
{
    return new LookupComboBinding(combo, dataSet, fieldName, list, keyField, displayField);
}

} // namespace ds
