#pragma once

#include "platform/dataset/Provider.h"

#include <QCollator>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>
#include <QVector>

#include <functional>
#include <vector>

namespace ds {

class DataSet;

enum class State { Inactive, Browse, Edit, Insert };

// A change the provider refused, handed to DataSet::onReconcileError.
struct ReconcileError
{
    QString message; // the provider's text
    ChangeKind kind = ChangeKind::Insert;
    Refusal refusal = Refusal::Other;
};

struct IndexDef
{
    QString name;
    QString fieldName;
    bool descending = false;
};

enum class LocateOption { CaseInsensitive = 0x1, PartialKey = 0x2 };
Q_DECLARE_FLAGS(LocateOptions, LocateOption)

// Names a row by its place in the data as loaded (rows appended later get further numbers).
// Loading the same data again keeps the names, so a bookmark taken before a reload finds the
// row in the same place afterwards; it fails when no visible row carries that number.
struct Bookmark
{
    quint32 id = 0;
    bool isValid() const { return id != 0; }
};

// One field of a dataset, as seen on its current row (or on the row whose calculated fields
// are being computed). A small handle: copy it freely while its dataset lives.
class Field
{
public:
    Field(DataSet *dataSet, int index)
        : m_ds(dataSet)
        , m_index(index)
    {
    }

    int index() const { return m_index; }
    const FieldDef &def() const;
    QString name() const { return def().name; }
    FieldType type() const { return def().type; }
    int size() const { return def().size; }
    bool required() const { return def().required; }
    bool calculated() const;

    // Readers. A null value reads as 0, empty text or an invalid date/time; a value that
    // cannot be read in the asked form raises kv::Error naming the field.
    bool isNull() const;
    QVariant value() const;
    int toInt() const;
    qint64 toInt64() const;
    double toDouble() const;
    QString toString() const; // as written for people: DD/MM/YYYY, HH:MM:SS, decimal comma
    QDate toDate() const;
    QTime toTime() const;
    QDateTime toDateTime() const;

    // Writes the current row, which must be in edit or insert mode (calculated fields: only
    // while the dataset computes them). The value is converted to the field's type; one that
    // does not fit raises kv::Error and changes nothing.
    void setValue(const QVariant &v);
    void clear() { setValue(QVariant()); }

private:
    DataSet *m_ds;
    int m_index;
};

// The in-memory dataset behind every cds… component: fields, rows, a cursor, the edit states,
// a change log applied back through a Provider, index order, filter, locate and bookmarks.
//
// Fields come from the provider's answer on every open, unless they were declared locally with
// addField/addCalculatedField; then the answer's columns are matched to them by name. A local
// table declares its fields and calls createDataSet().
//
// Event handlers are plain functions called directly, so an exception they raise reaches the
// caller of the operation that fired them. The signals only tell views what changed; apart from
// the "about to" pair they are emitted after the change.
class DataSet : public QObject
{
    Q_OBJECT

public:
    explicit DataSet(const QString &name = {}, QObject *parent = nullptr);
    ~DataSet() override;

    QString name() const { return objectName(); }

    // --- provider, command, parameters ---
    void setProvider(Provider *provider) { m_provider = provider; } // not owned
    Provider *provider() const { return m_provider; }
    void setProviderName(const QString &name) { m_providerName = name; }
    QString providerName() const { return m_providerName; }
    void setCommandText(const QString &text) { m_commandText = text; }
    QString commandText() const { return m_commandText; }

    // Declares a parameter, or changes the type and value of the one of that name (any case;
    // it keeps the case it was first declared with). The value is converted to the type.
    void setParam(const QString &name, FieldType type, const QVariant &value = {});
    // Sets the value of a declared parameter, converted to its type.
    void setParamValue(const QString &name, const QVariant &value);
    QVariant paramValue(const QString &name) const;
    const Params &params() const { return m_params; }
    void clearParams() { m_params.clear(); }

    // --- fields ---
    // Local declarations (dataset closed). Declared fields survive opens.
    void addField(const FieldDef &def);
    void addCalculatedField(const QString &name, FieldType type, int size = 0);
    // Forgets every field (dataset closed), so that the next open takes the provider's columns.
    void clearFields();
    bool hasDeclaredFields() const { return m_declared; }

    int fieldCount() const { return int(m_fields.size()); }
    int fieldIndex(const QString &name) const; // -1 when unknown
    Field field(int index);
    Field fieldByName(const QString &name);    // unknown name: kv::Error naming it
    const FieldDef &fieldDef(int index) const; // kv::Error for an index out of range
    bool isCalculated(int index) const;
    QStringList fieldNames() const;

    // --- life cycle ---
    // Fetches every row from the provider. Does nothing when already open. Fires afterScroll
    // when rows came. The current index and filter carry over; one that names a field the
    // new data lacks makes the open fail, and the dataset stays closed.
    void open();
    void close(); // drops rows and pending changes; fields stay
    bool isActive() const { return m_state != State::Inactive; }
    // Opens a local table with the declared fields and no rows.
    void createDataSet();
    // Removes every row and every pending change of an open dataset.
    void emptyDataSet();
    // Runs the command text through the provider; no rows come back.
    void execute();

    // Every row (posted values, data fields only, in natural order, whatever the filter)
    // with the field definitions. The dataset must be open.
    DataPacket data() const;
    // Replaces fields (unless declared) and rows by `packet`, as an open does, without a provider.
    void setData(const DataPacket &packet);
    // Copies every field definition and row of `source`, which must be open.
    void copyFrom(const DataSet &source);

    // --- cursor ---
    // Each move first posts a pending edit. afterScroll follows every move on a dataset that
    // has rows.
    void first();
    void next();
    void prior();
    void last();
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }
    int recNo() const { return m_cursor + 1; } // from 1; 0 when there is no current row
    void setRecNo(int recNo);                  // moving to the current row is no move
    int recordCount() const { return int(m_view.size()); }
    bool isEmpty() const { return m_view.isEmpty(); }

    // --- editing ---
    State state() const { return m_state; }
    // Edit on an empty dataset starts an insertion.
    void edit();
    // A new row before the current one / at the end, in insert mode; afterInsert runs next
    // (an exception from it leaves the row in insert mode), then afterScroll.
    void insert();
    void append();
    // Checks required fields (null or empty text refused), then keeps the row. Nothing to do
    // in browse mode.
    void post();
    void cancel();
    // Deletes the current row; in insert mode drops the new row instead.
    void remove();

    // --- change log ---
    int changeCount() const;
    // Posts a pending edit, sends the changes to the provider and returns how many rows it
    // refused. Applied changes leave the log; refused ones stay and each goes to
    // onReconcileError. If that handler raises, its message is shown by the default error
    // display, the remaining refusals are skipped and the call still returns normally.
    int applyUpdates(int maxErrors);
    // Drops every pending change and restores the rows as they were read.
    void cancelUpdates();

    // --- order ---
    void addIndex(const QString &name, const QString &fieldName, bool descending = false);
    const QVector<IndexDef> &indexDefs() const { return m_indexDefs; }
    // Removes every index definition; when the current index was one of them, the rows go
    // back to their natural order.
    void clearIndexDefs();
    // Orders the rows by a defined index; empty: natural order.
    void setIndexName(const QString &name);
    QString indexName() const { return m_indexName; }
    // Orders the rows by fields separated by ";", ascending; empty: natural order. Setting
    // one of indexName / indexFieldNames clears the other.
    void setIndexFieldNames(const QString &names);
    QString indexFieldNames() const { return m_indexFieldNames; }

    // --- search ---
    // Moves to the first row (in the current order) whose field equals `value`, or begins with
    // it when PartialKey is given; false leaves the cursor where it was. A value that cannot be
    // compared with the field raises kv::Error.
    bool locate(const QString &fieldName, const QVariant &value, LocateOptions options = {});
    Bookmark bookmark() const;
    void gotoBookmark(const Bookmark &bookmark); // kv::Error when the row is gone

    // Filter expression of the form  FIELD = 'text'  (a quote inside the text doubled) or
    // FIELD = number. An empty expression lets every row through.
    void setFilter(const QString &expression);
    QString filter() const { return m_filterText; }
    void setFiltered(bool on);
    bool isFiltered() const { return m_filtered; }

    // Stops the change notifications for views until the matching enableControls, which then
    // tells them to reload.
    void disableControls() { ++m_controlsDisabled; }
    void enableControls();
    bool controlsDisabled() const { return m_controlsDisabled > 0; }

    // --- rows without moving the cursor (views, lists); `position` is 0-based in the
    // visible order ---
    QVariant valueAt(int position, int fieldIndex) const;
    QString textAt(int position, int fieldIndex) const;
    int currentPosition() const { return m_cursor; } // -1: none

    // --- events ---
    std::function<void(DataSet &)> afterScroll;
    std::function<void(DataSet &)> afterInsert;
    std::function<void(DataSet &)> onCalcFields;
    std::function<void(DataSet &, const ReconcileError &)> onReconcileError;

signals:
    void reset();                            // rows, order or fields changed wholesale
    void rowAboutToBeInserted(int position); // followed by rowInserted
    void rowInserted(int position);          // a row appeared at `position`
    void rowAboutToBeRemoved(int position);  // followed by rowRemoved
    void rowRemoved(int position);           // the row at `position` went away
    void rowChanged(int position);           // values of the row at `position` changed
    void currentChanged(int position);
    void stateChanged();

private:
    friend class Field;

    enum class RowState : quint8 { Unchanged, Inserted, Modified, Deleted };
    struct Row
    {
        Record values;
        Record original; // as read, while modified or deleted
        quint64 logSeq = 0;    // order of the change in the log
        quint32 id = 0;
        RowState state = RowState::Unchanged;
    };
    struct FieldSlot
    {
        FieldDef def;
        bool calculated = false;
    };
    struct SortKey
    {
        int field;
        bool descending;
    };

    void checkActive() const;
    void postPending(); // checkActive, then posts an edit in progress
    [[noreturn]] void fail(const QString &message) const;
    void setFields(QVector<FieldSlot> fields);
    void load(const DataPacket &packet);
    void clearRows();
    void computeCalcFields(QVariantList &values);
    void computeCalcFields(Record &values);
    QVariant cellAt(int position, int field) const;
    QVariant currentValue(int field) const;
    void writeField(int index, const QVariant &v);

    QVector<SortKey> sortKeysFor(const QString &indexName, const QString &fieldNames) const;
    int compareRows(int a, int b) const;
    bool passesFilter(int storage) const;
    void compileFilter(const QString &expression, bool on, int *field, QVariant *literal) const;
    void rebuildView();
    void reorder();
    void refilter();
    void settleCurrent();
    void moveTo(int position);
    void scrolled();
    void shiftView(int fromStorage, int delta);
    void eraseStorage(int storage);
    void compact(const std::vector<char> &erase);
    int viewPosition(int storage) const;
    void insertRow(bool atEnd);
    QVariantList dataValues(const QVariantList &values) const;
    QVariantList dataValues(const Record &values) const { return dataValues(values.toList()); }

    void notifyReset();
    void notifyCurrent();
    void notifyState();
    void notifyRowChanged(int position);
    void notifyRowAboutToBeRemoved(int position);
    void notifyRowRemovedAndCurrent(int position);

    Provider *m_provider = nullptr;
    QString m_providerName;
    QString m_commandText;
    Params m_params;

    QVector<FieldSlot> m_fields;
    QHash<QString, int> m_fieldIndex; // upper-case name -> index
    QVector<int> m_dataFields;        // indexes of the non-calculated fields
    bool m_declared = false;

    std::vector<Row> m_rows; // natural order, deleted rows included
    QVector<int> m_view;     // storage indexes of the visible rows, in display order
    int m_cursor = -1;
    bool m_bof = true;
    bool m_eof = true;
    State m_state = State::Inactive;
    QVariantList m_buffer;   // the row being edited or inserted
    int m_insertedFrom = -1; // storage index of the row current before an insertion
    QVariantList *m_calcRow = nullptr;
    quint32 m_nextId = 1;
    quint64 m_nextSeq = 1;

    QVector<IndexDef> m_indexDefs;
    QString m_indexName;
    QString m_indexFieldNames;
    QVector<SortKey> m_sort;
    QCollator m_collator;

    QString m_filterText;
    bool m_filtered = false;
    int m_filterField = -1;
    QVariant m_filterValue;

    int m_controlsDisabled = 0;
};

} // namespace ds

Q_DECLARE_OPERATORS_FOR_FLAGS(ds::LocateOptions)
