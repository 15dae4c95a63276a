/*
 * Holds a table of rows in memory with a cursor, an edit buffer, sorting, a one-field equality
 * filter and a change log sent back through a provider. Rows sit in m_rows in storage order;
 * m_view lists the storage indices that pass the filter, in the current order, and m_cursor is a
 * position in m_view. Edits go to m_buffer until post() stores them in the row, marks its RowState
 * and gives it the next log sequence; applyUpdates sends logged rows in sequence order and clears
 * those the provider applied. Changes are announced through reset, currentChanged, stateChanged
 * and row signals unless controls are disabled, and calculated fields are recomputed through
 * onCalcFields whenever row values are built.
 */
#include "platform/dataset/DataSet.h"

#include "platform/core/Error.h"
#include "platform/dataset/FieldValue.h"
#include "platform/ui/Ui.h"

#include <QCollatorSortKey>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <limits>
#include <numeric>

namespace ds {

namespace {

// A default-constructed QVariant and a typed null both count as null.
bool isNullValue(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

QString keyOf(const QString &name)
{
    // Field names are keyed in upper case, which makes every field lookup case-insensitive.
    return name.toUpper();
}

// FIELD = 'text' (quote doubled inside) or FIELD = number.
bool parseFilter(const QString &expression, QString *field, QString *literal)
{
    // Static so the pattern is compiled once; CODIGO = 12, VALOR = -1,5 and NOME = 'D''AGUA' (read
    // as D'AGUA) match, while AND, < or two conditions fail.
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*([A-Za-z_][A-Za-z0-9_$]*)\s*=\s*(?:'((?:[^']|'')*)'|(-?[0-9]+(?:[.,][0-9]+)?))\s*$)"));
    const QRegularExpressionMatch m = re.match(expression);
    if (!m.hasMatch())
        return false;
    *field = m.captured(1);
    // Group 2 having a start means the quoted form matched, even when the quoted text is empty.
    if (m.capturedStart(2) >= 0) {
        *literal = m.captured(2);
        literal->replace(QStringLiteral("''"), QStringLiteral("'"));
    } else {
        *literal = m.captured(3);
    }
    return true;
}

// Text that a partial locate searches for: dates, times, timestamps and doubles are formatted the
// way value::text shows the field, so the prefix compares like with like.
QString needleText(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::QDate:
        return value::text(v, FieldType::Date);
    case QMetaType::QTime:
        return value::text(v, FieldType::Time);
    case QMetaType::QDateTime:
        return value::text(v, FieldType::Timestamp);
    case QMetaType::Double:
        return value::text(v, FieldType::Double);
    default:
        return v.toString();
    }
}

} // namespace

// ---------------------------------------------------------------- Field

const FieldDef &Field::def() const
{
    // Raises for a detached field or one whose index no longer exists; the other Field methods
    // call def() first for this check alone.
    if (!m_ds || m_index < 0 || m_index >= m_ds->fieldCount())
        throw kv::Error(QStringLiteral("Campo inexistente"));
    return m_ds->m_fields[m_index].def;
}

bool Field::calculated() const
{
    // Called only to validate the index before the slot is read.
    def();
    return m_ds->m_fields[m_index].calculated;
}

QVariant Field::value() const
{
    def();
    // While onCalcFields runs, the calculated row is read even though the dataset may not be
    // active yet, as during load.
    if (!m_ds->m_calcRow)
        m_ds->checkActive();
    return m_ds->currentValue(m_index);
}

bool Field::isNull() const
{
    return isNullValue(value());
}

int Field::toInt() const
{
    const qint64 n = toInt64();
    // Values outside int range raise instead of wrapping: 3000000000 fails here though toInt64
    // accepts it.
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        throw kv::Error(
            QStringLiteral("O valor do campo %1 está fora dos limites de um inteiro").arg(name()));
    return int(n);
}

qint64 Field::toInt64() const
{
    return value::toInt64(value(), type(), name());
}

double Field::toDouble() const
{
    return value::toDouble(value(), type(), name());
}

QString Field::toString() const
{
    return value::text(value(), type());
}

QDate Field::toDate() const
{
    return value::toDate(value(), type(), name());
}

QTime Field::toTime() const
{
    return value::toTime(value(), type(), name());
}

QDateTime Field::toDateTime() const
{
    return value::toDateTime(value(), type(), name());
}

void Field::setValue(const QVariant &v)
{
    def();
    // writeField decides whether the write is allowed: during calculation only calculated fields,
    // otherwise only data fields in edit or insert mode.
    m_ds->writeField(m_index, v);
}

// ---------------------------------------------------------------- DataSet: basics

DataSet::DataSet(const QString &name, QObject *parent)
    : QObject(parent)
    , m_collator(QLocale(QLocale::Portuguese, QLocale::Brazil))
{
    // The object name prefixes every message raised through fail; the collator set above orders
    // text in Brazilian Portuguese.
    setObjectName(name);
}

DataSet::~DataSet() = default;

void DataSet::fail(const QString &message) const
{
    // A dataset named CLIENTES raises "CLIENTES: Campo X não encontrado"; an unnamed one raises
    // the bare message.
    throw kv::Error(name().isEmpty() ? message : name() + QStringLiteral(": ") + message);
}

void DataSet::checkActive() const
{
    if (!isActive())
        fail(QStringLiteral("Operação não permitida com o conjunto de dados fechado"));
}

void DataSet::notifyReset()
{
    // While m_controlsDisabled is above zero every notification is dropped; enableControls sends
    // one full refresh at the end instead.
    if (!m_controlsDisabled)
        emit reset();
}

void DataSet::notifyCurrent()
{
    if (!m_controlsDisabled)
        emit currentChanged(m_cursor);
}

void DataSet::notifyState()
{
    if (!m_controlsDisabled)
        emit stateChanged();
}

void DataSet::notifyRowChanged(int position)
{
    if (!m_controlsDisabled && position >= 0)
        emit rowChanged(position);
}

void DataSet::enableControls()
{
    // Calls nest: only the call that brings the count back to zero re-emits, and a call at zero
    // does nothing.
    if (m_controlsDisabled > 0 && --m_controlsDisabled == 0) {
        emit reset();
        emit currentChanged(m_cursor);
        emit stateChanged();
    }
}

// ---------------------------------------------------------------- parameters

void DataSet::setParam(const QString &name, FieldType type, const QVariant &value)
{
    // The value is converted to the parameter's type first, so an unconvertible value raises
    // before anything changes; an existing name in any case is retyped and overwritten.
    const QVariant v = value::convert(value, FieldDef{name, type, 0, false}, false);
    for (Param &p : m_params) {
        if (p.name.compare(name, Qt::CaseInsensitive) == 0) {
            p.type = type;
            p.value = v;
            return;
        }
    }
    m_params.push_back(Param{name, type, v});
}

void DataSet::setParamValue(const QString &name, const QVariant &value)
{
    for (Param &p : m_params) {
        if (p.name.compare(name, Qt::CaseInsensitive) == 0) {
            // The declared type is kept; only the value is converted and replaced.
            p.value = value::convert(value, FieldDef{p.name, p.type, 0, false}, false);
            return;
        }
    }
    fail(QStringLiteral("Parâmetro %1 não encontrado").arg(name));
}

QVariant DataSet::paramValue(const QString &name) const
{
    // Unknown names raise rather than returning an invalid value.
    if (const Param *p = findParam(m_params, name))
        return p->value;
    fail(QStringLiteral("Parâmetro %1 não encontrado").arg(name));
}

// ---------------------------------------------------------------- fields

void DataSet::setFields(QVector<FieldSlot> fields)
{
    // Rebuilds the name index and the positions of non-calculated fields; m_dataFields is what
    // packets and deltas carry.
    m_fields = std::move(fields);
    m_fieldIndex.clear();
    m_dataFields.clear();
    for (int i = 0; i < m_fields.size(); ++i) {
        m_fieldIndex.insert(keyOf(m_fields[i].def.name), i);
        if (!m_fields[i].calculated)
            m_dataFields.push_back(i);
    }
}

void DataSet::addField(const FieldDef &def)
{
    if (isActive())
        fail(QStringLiteral("Campos só podem ser declarados com o conjunto de dados fechado"));
    if (def.name.trimmed().isEmpty())
        fail(QStringLiteral("Campo sem nome"));
    // On the first declaration the fields left by an undeclared load are dropped, so declared
    // fields replace the packet's columns.
    QVector<FieldSlot> fields = m_declared ? m_fields : QVector<FieldSlot>();
    for (const FieldSlot &s : fields)
        if (s.def.name.compare(def.name, Qt::CaseInsensitive) == 0)
            fail(QStringLiteral("O campo %1 já existe").arg(def.name));
    fields.push_back(FieldSlot{def, false});
    setFields(std::move(fields));
    m_declared = true;
}

void DataSet::addCalculatedField(const QString &name, FieldType type, int size)
{
    addField(FieldDef{name, type, size, false});
    // Marked calculated after addField has checked the name and state; setFields runs again so
    // m_dataFields leaves it out.
    m_fields.last().calculated = true;
    setFields(m_fields);
}

void DataSet::clearFields()
{
    if (isActive())
        fail(QStringLiteral("Os campos só podem ser descartados com o conjunto de dados fechado"));
    setFields({});
    m_declared = false;
}

int DataSet::fieldIndex(const QString &name) const
{
    return m_fieldIndex.value(keyOf(name), -1);
}

Field DataSet::field(int index)
{
    if (index < 0 || index >= fieldCount())
        fail(QStringLiteral("Campo de número %1 inexistente").arg(index));
    return Field(this, index);
}

Field DataSet::fieldByName(const QString &name)
{
    const int i = fieldIndex(name);
    if (i < 0)
        fail(QStringLiteral("Campo %1 não encontrado").arg(name));
    return Field(this, i);
}

const FieldDef &DataSet::fieldDef(int index) const
{
    if (index < 0 || index >= fieldCount())
        fail(QStringLiteral("Campo de número %1 inexistente").arg(index));
    return m_fields[index].def;
}

bool DataSet::isCalculated(int index) const
{
    fieldDef(index);
    return m_fields[index].calculated;
}

QStringList DataSet::fieldNames() const
{
    QStringList names;
    for (const FieldSlot &s : m_fields)
        names << s.def.name;
    return names;
}

// ---------------------------------------------------------------- rows and values

QVariant DataSet::currentValue(int field) const
{
    // Order matters: a row being calculated comes first, then the edit buffer, then the stored
    // current row; with no current row the value is invalid.
    if (m_calcRow)
        return m_calcRow->at(field);
    if (m_state == State::Edit || m_state == State::Insert)
        return m_buffer.at(field);
    if (m_cursor >= 0)
        return m_rows[m_view[m_cursor]].values.at(field);
    return {};
}

QVariant DataSet::cellAt(int position, int field) const
{
    // The current row in edit or insert mode shows its unposted buffer; any other position reads
    // the stored row. No bounds check is done here.
    if (position == m_cursor && (m_state == State::Edit || m_state == State::Insert))
        return m_buffer.at(field);
    return m_rows[m_view[position]].values.at(field);
}

QVariant DataSet::valueAt(int position, int fieldIndex) const
{
    // Out-of-range positions or fields give an invalid value instead of raising.
    if (position < 0 || position >= m_view.size() || fieldIndex < 0 || fieldIndex >= fieldCount())
        return {};
    return cellAt(position, fieldIndex);
}

QString DataSet::textAt(int position, int fieldIndex) const
{
    if (fieldIndex < 0 || fieldIndex >= fieldCount())
        return {};
    return value::text(valueAt(position, fieldIndex), m_fields[fieldIndex].def.type);
}

QVariantList DataSet::dataValues(const QVariantList &values) const
{
    // With nothing calculated the list is returned unchanged; otherwise only data fields are kept,
    // in field order: fields A, CALC, B give the values of A and B.
    if (m_dataFields.size() == m_fields.size())
        return values;
    QVariantList out;
    out.reserve(m_dataFields.size());
    for (int i : m_dataFields)
        out.push_back(values.at(i));
    return out;
}

void DataSet::computeCalcFields(QVariantList &values)
{
    // Nothing to compute without a handler or without calculated fields.
    if (!onCalcFields || m_dataFields.size() == m_fields.size())
        return;
    // Calculated values are cleared first, so the handler starts from nulls rather than stale
    // results.
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].calculated)
            values[i] = QVariant();
    // m_calcRow is saved and restored even when the handler throws, so Field reads and writes
    // inside the handler, including nested ones, go to the right row.
    QVariantList *previous = m_calcRow;
    m_calcRow = &values;
    try {
        onCalcFields(*this);
    } catch (...) {
        m_calcRow = previous;
        throw;
    }
    m_calcRow = previous;
}

void DataSet::computeCalcFields(Record &values)
{
    if (!onCalcFields || m_dataFields.size() == m_fields.size())
        return;
    // A Record is computed through a list copy and rebuilt from it.
    QVariantList list = values.toList();
    computeCalcFields(list);
    values = Record(list);
}

void DataSet::writeField(int index, const QVariant &v)
{
    const FieldSlot &slot = m_fields[index];
    // During calculation only calculated fields may be written, and only into the row being
    // calculated.
    if (m_calcRow) {
        if (!slot.calculated)
            fail(QStringLiteral("O campo %1 não pode ser alterado durante o cálculo dos campos")
                     .arg(slot.def.name));
        (*m_calcRow)[index] = value::convert(v, slot.def, false);
        return;
    }
    checkActive();
    if (slot.calculated)
        fail(QStringLiteral("O campo %1 é calculado e não pode ser alterado").arg(slot.def.name));
    if (m_state != State::Edit && m_state != State::Insert)
        fail(QStringLiteral("O registro não está em modo de edição"));
    // After each write the calculated fields are recomputed from the buffer and the current row is
    // announced, so bound controls show derived values at once.
    m_buffer[index] = value::convert(v, slot.def, true);
    computeCalcFields(m_buffer);
    notifyRowChanged(m_cursor);
}

// ---------------------------------------------------------------- life cycle

void DataSet::clearRows()
{
    // Swapping with an empty vector releases the storage, not only the elements.
    std::vector<Row>().swap(m_rows);
    m_view = QVector<int>();
    m_buffer.clear();
    m_cursor = -1;
    m_insertedFrom = -1;
    m_bof = true;
    m_eof = true;
    // Row ids and log sequences start again from 1, so 0 can mean none for both.
    m_nextId = 1;
    m_nextSeq = 1;
}

void DataSet::load(const DataPacket &packet)
{
    // Everything that can be refused is checked before the current rows are touched.
    QVector<FieldSlot> fields;
    QVector<int> source; // packet column of each field; -1 for calculated fields
    // With declared fields, every non-calculated field needs a packet column of the same name in
    // any case; packet columns not declared are ignored.
    if (m_declared) {
        fields = m_fields;
        for (const FieldSlot &slot : fields) {
            int column = -1;
            if (!slot.calculated) {
                for (int c = 0; c < packet.fields.size(); ++c)
                    if (packet.fields[c].name.compare(slot.def.name, Qt::CaseInsensitive) == 0) {
                        column = c;
                        break;
                    }
                if (column < 0)
                    fail(QStringLiteral("O campo %1 não veio nos dados recebidos")
                             .arg(slot.def.name));
            }
            source.push_back(column);
        }
    } else {
        // Without declarations the packet's own columns become the fields; unnamed ones become
        // CAMPO1, CAMPO2 and so on by column position.
        if (packet.fields.isEmpty())
            fail(QStringLiteral("O comando não retornou um conjunto de dados"));
        QSet<QString> taken;
        for (int c = 0; c < packet.fields.size(); ++c) {
            FieldDef def = packet.fields[c];
            if (def.name.isEmpty())
                def.name = QStringLiteral("CAMPO%1").arg(c + 1);
            // A repeated column name gets a suffix: UPDAPELIDO, UPDAPELIDO_1, ...
            const QString base = def.name;
            // Three columns NOME give NOME, NOME_1, NOME_2; a later column already named NOME_1
            // then gets NOME_1_1.
            for (int n = 1; taken.contains(keyOf(def.name)); ++n)
                def.name = base + QStringLiteral("_%1").arg(n);
            taken.insert(keyOf(def.name));
            fields.push_back(FieldSlot{def, false});
            source.push_back(c);
        }
    }

    // Identity means field i is packet column i for every field, the only case in which a packet
    // row can be kept as it is.
    bool identity = fields.size() == packet.fields.size();
    for (int i = 0; identity && i < source.size(); ++i)
        identity = source[i] == i;

    std::vector<Row> rows;
    rows.reserve(packet.rows.size());
    const int columns = int(packet.fields.size());
    for (qsizetype r = 0; r < packet.rows.size(); ++r) {
        const Record &in = packet.rows[r];
        // A row with the wrong count raises before any current row is dropped: row 3 with 4 values
        // for 5 columns names both counts.
        if (in.size() != columns)
            fail(QStringLiteral("O registro %1 dos dados recebidos tem %2 valores para %3 campos")
                     .arg(r + 1)
                     .arg(in.size())
                     .arg(columns));
        Row row;
        // Ids are 1-based packet positions; bookmarks and cancelUpdates find rows by them.
        row.id = quint32(r + 1);
        // With identity the row is shared only if every column's type is already what its field
        // stores; one mismatch converts the whole row.
        bool stored = identity;
        for (int i = 0; stored && i < fields.size(); ++i) {
            const int id = in.typeIdAt(i);
            // Only the type decides, so the value itself is not built.
            stored = id == QMetaType::UnknownType ||
                     value::isStored(QVariant(QMetaType(id)), fields[i].def.type);
        }
        if (stored) {
            row.values = in; // shared with the packet, no copy
        } else {
            const QVariantList given = in.toList();
            QVariantList values;
            values.reserve(fields.size());
            // Calculated fields get null here, filled later; data fields are converted from their
            // source column.
            for (int i = 0; i < fields.size(); ++i)
                values.push_back(source[i] < 0
                                     ? QVariant()
                                     : value::convert(given.at(source[i]), fields[i].def, false));
            row.values = Record(values);
        }
        rows.push_back(std::move(row));
    }

    // Remembered so that a failure below announces the closing only when the dataset had been
    // open.
    const bool wasActive = isActive();
    // From here the old rows are gone; m_nextId continues after the loaded ids.
    clearRows();
    m_state = State::Inactive;
    setFields(std::move(fields));
    m_rows = std::move(rows);
    m_nextId = quint32(m_rows.size() + 1);
    // Calculated fields, sort keys and the filter may raise (a failing handler, an index on a
    // missing field, a bad filter literal); the dataset is then left closed and empty.
    try {
        for (Row &row : m_rows)
            computeCalcFields(row.values);
        m_sort = sortKeysFor(m_indexName, m_indexFieldNames);
        compileFilter(m_filterText, m_filtered, &m_filterField, &m_filterValue);
    } catch (...) {
        clearRows();
        if (wasActive) {
            notifyReset();
            notifyCurrent();
            notifyState();
        }
        throw;
    }
    m_state = State::Browse;
    rebuildView();
    // The cursor goes to the first visible row, or -1 when no row passes the filter.
    m_cursor = m_view.isEmpty() ? -1 : 0;
    m_bof = true;
    m_eof = m_view.isEmpty();
    notifyReset();
    notifyCurrent();
    notifyState();
    // afterScroll runs only when there is a row to be on.
    if (!m_view.isEmpty())
        scrolled();
}

void DataSet::open()
{
    // An open dataset is not fetched again; close it first to reload.
    if (isActive())
        return;
    if (!m_provider)
        fail(QStringLiteral("Nenhum provedor definido"));
    if (m_providerName.isEmpty())
        fail(QStringLiteral("Nome do provedor não definido"));
    // The provider gets the provider name, the parameters and the command text; load then replaces
    // all rows.
    const DataPacket packet = m_provider->open(m_providerName, m_params, m_commandText);
    load(packet);
}

void DataSet::close()
{
    if (!isActive())
        return;
    clearRows();
    m_state = State::Inactive;
    notifyReset();
    notifyCurrent();
    notifyState();
}

void DataSet::createDataSet()
{
    // Opens an empty dataset from the declared fields; calculated fields are left out of the
    // packet, and because fields are declared load keeps them.
    if (m_fields.isEmpty())
        fail(QStringLiteral("Nenhum campo declarado"));
    DataPacket packet;
    for (int i : m_dataFields)
        packet.fields.push_back(m_fields[i].def);
    load(packet);
}

void DataSet::emptyDataSet()
{
    checkActive();
    clearRows();
    m_state = State::Browse;
    notifyReset();
    notifyCurrent();
    notifyState();
}

void DataSet::execute()
{
    if (!m_provider)
        fail(QStringLiteral("Nenhum provedor definido"));
    if (m_providerName.isEmpty())
        fail(QStringLiteral("Nome do provedor não definido"));
    // Runs the command without touching rows, state or cursor, even while closed.
    m_provider->execute(m_providerName, m_params, m_commandText);
}

DataPacket DataSet::data() const
{
    checkActive();
    DataPacket packet;
    for (int i : m_dataFields)
        packet.fields.push_back(m_fields[i].def);
    packet.rows.reserve(qsizetype(m_rows.size()));
    for (const Row &row : m_rows) {
        // Deleted rows and an insert not yet posted (log sequence 0) are left out; rows hidden by
        // the filter are still included, without calculated fields.
        if (row.state == RowState::Deleted)
            continue;
        if (row.state == RowState::Inserted && row.logSeq == 0)
            continue; // the row being inserted, not posted yet
        packet.rows.push_back(dataValues(row.values));
    }
    return packet;
}

void DataSet::setData(const DataPacket &packet)
{
    load(packet);
}

void DataSet::copyFrom(const DataSet &source)
{
    if (&source == this)
        return;
    // Goes through data(), so only data fields and posted, non-deleted rows come over, including
    // those the source's filter hides; order, filter and calculated values are rebuilt here.
    load(source.data());
}

// ---------------------------------------------------------------- order and filter

QVector<DataSet::SortKey> DataSet::sortKeysFor(const QString &indexName,
                                               const QString &fieldNames) const
{
    QVector<SortKey> keys;
    // A named index takes precedence and gives a single key on its field, ignoring the field
    // names.
    if (!indexName.isEmpty()) {
        const IndexDef *def = nullptr;
        for (const IndexDef &d : m_indexDefs)
            if (d.name.compare(indexName, Qt::CaseInsensitive) == 0)
                def = &d;
        if (!def)
            fail(QStringLiteral("Índice %1 não encontrado").arg(indexName));
        const int f = fieldIndex(def->fieldName);
        if (f < 0)
            fail(QStringLiteral("O índice %1 usa o campo %2, que não existe")
                     .arg(def->name, def->fieldName));
        keys.push_back(SortKey{f, def->descending});
        return keys;
    }
    // Names are separated by semicolons, blanks ignored, all ascending: "NOME; CODIGO" sorts by
    // NOME and then by CODIGO.
    const QStringList names = fieldNames.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &raw : names) {
        const QString n = raw.trimmed();
        if (n.isEmpty())
            continue;
        const int f = fieldIndex(n);
        if (f < 0)
            fail(QStringLiteral("Campo %1 não encontrado").arg(n));
        keys.push_back(SortKey{f, false});
    }
    return keys;
}

int DataSet::compareRows(int a, int b) const
{
    for (const SortKey &k : m_sort) {
        const QVariant va = m_rows[a].values.at(k.field);
        const QVariant vb = m_rows[b].values.at(k.field);
        const FieldType type = m_fields[k.field].def.type;
        int c;
        // Two non-null text values use the Portuguese collator; nulls and other types go through
        // value::compare.
        if (value::isText(type) && !isNullValue(va) && !isNullValue(vb))
            c = m_collator.compare(va.toString(), vb.toString());
        else
            c = value::compare(va, vb, type);
        if (c != 0)
            return k.descending ? -c : c;
    }
    // Equal keys fall back to storage order, so every pair of rows has a fixed order.
    return a < b ? -1 : (a > b ? 1 : 0);
}

void DataSet::compileFilter(const QString &expression, bool on, int *field, QVariant *literal) const
{
    *field = -1;
    *literal = QVariant();
    // A filter that is off or empty leaves m_filterField at -1, which every row passes.
    if (!on || expression.trimmed().isEmpty())
        return;
    QString name, text;
    if (!parseFilter(expression, &name, &text))
        fail(QStringLiteral("Expressão de filtro inválida: %1").arg(expression.trimmed()));
    const int f = fieldIndex(name);
    if (f < 0)
        fail(QStringLiteral("Expressão de filtro inválida: campo %1 não encontrado").arg(name));
    // The literal is converted to the field's type, so CODIGO = 'abc' on a number field is refused
    // with the conversion's message.
    try {
        *literal = value::convert(text, m_fields[f].def, false);
    } catch (const kv::Error &e) {
        fail(QStringLiteral("Expressão de filtro inválida: %1").arg(e.message()));
    }
    *field = f;
}

bool DataSet::passesFilter(int storage) const
{
    if (m_filterField < 0)
        return true;
    // Equality in the field's type: CODIGO = 12 admits a stored 12 and nothing else.
    return value::compare(m_rows[storage].values.at(m_filterField), m_filterValue,
                          m_fields[m_filterField].def.type) == 0;
}

void DataSet::rebuildView()
{
    QVector<int> view;
    view.reserve(qsizetype(m_rows.size()));
    // Deleted rows are never visible; every other row must also pass the filter.
    for (int i = 0; i < int(m_rows.size()); ++i)
        if (m_rows[i].state != RowState::Deleted && passesFilter(i))
            view.push_back(i);

    if (!m_sort.isEmpty() && view.size() > 1) {
        // Every key is prepared once (collation keys for text, numbers for the rest), so
        // that the sort itself compares plain values; ties keep the natural order.
        const int n = int(view.size());
        // Per sort key, one prepared value per view position; only the vector matching the field's
        // kind is filled, which is how the comparison below picks its branch.
        struct Prepared
        {
            std::vector<char> null;
            std::vector<QCollatorSortKey> text;
            std::vector<qint64> whole;
            std::vector<double> real;
            bool descending = false;
        };
        std::vector<Prepared> prepared(m_sort.size());
        for (int k = 0; k < m_sort.size(); ++k) {
            Prepared &pk = prepared[k];
            const int field = m_sort[k].field;
            const FieldType type = m_fields[field].def.type;
            pk.descending = m_sort[k].descending;
            pk.null.resize(n);
            for (int p = 0; p < n; ++p)
                pk.null[p] = isNullValue(m_rows[view[p]].values.at(field));
            if (value::isText(type)) {
                pk.text.reserve(n);
                for (int p = 0; p < n; ++p)
                    pk.text.push_back(
                        m_collator.sortKey(m_rows[view[p]].values.at(field).toString()));
            } else if (type == FieldType::Double) {
                pk.real.resize(n);
                for (int p = 0; p < n; ++p)
                    pk.real[p] = m_rows[view[p]].values.at(field).toDouble();
            } else {
                pk.whole.resize(n);
                for (int p = 0; p < n; ++p)
                    pk.whole[p] = value::orderKey(m_rows[view[p]].values.at(field), type);
            }
        }
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int pa, int pb) {
            for (const Prepared &pk : prepared) {
                int c;
                // Nulls sort before any value: pa null and pb not gives c = 0 - 1 = -1; two nulls
                // are equal and the next key decides. Descending therefore puts nulls last.
                if (pk.null[pa] || pk.null[pb])
                    c = int(pk.null[pb]) - int(pk.null[pa]);
                else if (!pk.text.empty())
                    c = pk.text[pa].compare(pk.text[pb]);
                else if (!pk.real.empty())
                    c = pk.real[pa] < pk.real[pb] ? -1 : (pk.real[pb] < pk.real[pa] ? 1 : 0);
                else
                    c = pk.whole[pa] < pk.whole[pb] ? -1 : (pk.whole[pb] < pk.whole[pa] ? 1 : 0);
                // Descending reverses the sign of each key's result.
                if (c != 0)
                    return pk.descending ? c > 0 : c < 0;
            }
            // The same storage-order tie break as compareRows, so settleCurrent can binary-search
            // a view built here.
            return view[pa] < view[pb];
        });
        QVector<int> sorted;
        sorted.reserve(n);
        for (int p : order)
            sorted.push_back(view[p]);
        view = std::move(sorted);
    }
    m_view = std::move(view);
}

int DataSet::viewPosition(int storage) const
{
    if (storage < 0)
        return -1;
    // Gives -1 for a row that is not in the view.
    return int(m_view.indexOf(storage));
}

void DataSet::shiftView(int fromStorage, int delta)
{
    // Storage indices at or after fromStorage move by delta, keeping m_view and m_insertedFrom on
    // the same rows: inserting at storage 2 turns view entries 2 and 5 into 3 and 6.
    for (int &v : m_view)
        if (v >= fromStorage)
            v += delta;
    if (m_insertedFrom >= fromStorage)
        m_insertedFrom += delta;
}

void DataSet::eraseStorage(int storage)
{
    m_rows.erase(m_rows.begin() + storage);
    // The row an insert came from is gone, so cancel cannot return to it.
    if (m_insertedFrom == storage)
        m_insertedFrom = -1;
    // Rows after the erased one moved down by one.
    shiftView(storage + 1, -1);
}

// After a post: the row goes where the order puts it, or leaves the view when the filter
// no longer admits it.
void DataSet::settleCurrent()
{
    const int old = m_cursor;
    const int storage = m_view[old];
    const bool visible = passesFilter(storage);
    // Unsorted and still visible: the row stays where it is.
    if (visible && m_sort.isEmpty()) {
        notifyRowChanged(old);
        return;
    }
    if (!visible) {
        notifyRowAboutToBeRemoved(old);
        m_view.remove(old);
        // The cursor keeps its position or moves to the new last row: removing position 4 of 5
        // rows leaves it on 3.
        m_cursor = m_view.isEmpty() ? -1 : std::min(old, int(m_view.size()) - 1);
        m_bof = m_eof = m_view.isEmpty();
        notifyRowRemovedAndCurrent(old);
        return;
    }
    m_view.remove(old);
    // The view without the row is still in compareRows order, and the storage tie break makes the
    // insertion point unique.
    const auto at = std::lower_bound(m_view.begin(), m_view.end(), storage,
                                     [&](int a, int b) { return compareRows(a, b) < 0; });
    const int pos = int(at - m_view.begin());
    m_view.insert(pos, storage);
    m_cursor = pos;
    // Same position means only that row changed; otherwise the whole view is announced as reset.
    if (pos == old)
        notifyRowChanged(pos);
    else
        notifyReset();
    notifyCurrent();
}

void DataSet::notifyRowAboutToBeRemoved(int position)
{
    if (!m_controlsDisabled)
        emit rowAboutToBeRemoved(position);
}

void DataSet::notifyRowRemovedAndCurrent(int position)
{
    if (!m_controlsDisabled)
        emit rowRemoved(position);
    // The current position is announced after the removal even when it did not change.
    notifyCurrent();
}

// Rebuilds the order, keeping the cursor on its row.
void DataSet::reorder()
{
    // The cursor follows its row by storage index; if the row is no longer visible it goes to the
    // first row. Begin and end flags are left as they were.
    const int keep = m_cursor >= 0 ? m_view[m_cursor] : -1;
    rebuildView();
    m_cursor = viewPosition(keep);
    if (m_cursor < 0 && !m_view.isEmpty())
        m_cursor = 0;
    notifyReset();
    notifyCurrent();
}

void DataSet::addIndex(const QString &name, const QString &fieldName, bool descending)
{
    if (name.trimmed().isEmpty())
        fail(QStringLiteral("Índice sem nome"));
    for (const IndexDef &d : m_indexDefs)
        if (d.name.compare(name, Qt::CaseInsensitive) == 0)
            fail(QStringLiteral("O índice %1 já existe").arg(name));
    // The field is not checked here; sortKeysFor raises once the index is used.
    m_indexDefs.push_back(IndexDef{name, fieldName, descending});
}

void DataSet::clearIndexDefs()
{
    // An edit in progress is posted before the order that placed it is dropped.
    if (!m_indexName.isEmpty() && isActive())
        postPending();
    m_indexDefs.clear();
    if (m_indexName.isEmpty())
        return;
    m_indexName.clear();
    if (isActive()) {
        m_sort.clear();
        reorder();
    }
}

void DataSet::setIndexName(const QString &name)
{
    if (isActive()) {
        postPending();
        // The keys are computed before any member changes, so an unknown index raises with the old
        // index and order still in place.
        QVector<SortKey> keys = sortKeysFor(name, {});
        m_indexName = name;
        m_indexFieldNames.clear();
        m_sort = std::move(keys);
        reorder();
        return;
    }
    // While closed only the name is checked; its field is checked when the dataset opens.
    if (!name.isEmpty()) {
        bool known = false;
        for (const IndexDef &d : m_indexDefs)
            known = known || d.name.compare(name, Qt::CaseInsensitive) == 0;
        if (!known)
            fail(QStringLiteral("Índice %1 não encontrado").arg(name));
    }
    m_indexName = name;
    m_indexFieldNames.clear();
}

void DataSet::setIndexFieldNames(const QString &names)
{
    if (isActive()) {
        postPending();
        // An unknown field name raises here and leaves the old order in place.
        QVector<SortKey> keys = sortKeysFor({}, names);
        m_indexFieldNames = names;
        m_indexName.clear();
        m_sort = std::move(keys);
        reorder();
        return;
    }
    // While closed the names are not checked until the dataset opens.
    m_indexFieldNames = names;
    m_indexName.clear();
}

void DataSet::setFilter(const QString &expression)
{
    QString name, literal;
    // The syntax is checked even with filtering off or the dataset closed; the field and literal
    // are checked only when the filter is applied.
    if (!expression.trimmed().isEmpty() && !parseFilter(expression, &name, &literal))
        fail(QStringLiteral("Expressão de filtro inválida: %1").arg(expression.trimmed()));
    // Only an open, filtered dataset re-filters now; otherwise the text waits for setFiltered or
    // open.
    if (isActive() && m_filtered) {
        postPending();
        int field;
        QVariant value;
        compileFilter(expression, true, &field, &value);
        m_filterText = expression;
        m_filterField = field;
        m_filterValue = value;
        refilter();
        return;
    }
    m_filterText = expression;
}

void DataSet::setFiltered(bool on)
{
    if (isActive()) {
        postPending();
        int field;
        QVariant value;
        compileFilter(m_filterText, on, &field, &value);
        m_filtered = on;
        m_filterField = field;
        m_filterValue = value;
        refilter();
        return;
    }
    m_filtered = on;
}

void DataSet::refilter()
{
    rebuildView();
    // Re-filtering always returns the cursor to the first row, unlike reorder.
    m_cursor = m_view.isEmpty() ? -1 : 0;
    m_bof = true;
    m_eof = m_view.isEmpty();
    notifyReset();
    notifyCurrent();
    if (!m_view.isEmpty())
        scrolled();
}

// ---------------------------------------------------------------- cursor

void DataSet::postPending()
{
    checkActive();
    // Cursor moves and order changes first post the edit in progress, so a refused post (an empty
    // required field) raises and stops the move.
    if (m_state == State::Edit || m_state == State::Insert)
        post();
}

void DataSet::moveTo(int position)
{
    // currentChanged is sent only when the position really changes.
    if (position != m_cursor) {
        m_cursor = position;
        notifyCurrent();
    }
}

void DataSet::scrolled()
{
    // Called on every move attempt, even a next() at the last row that does not move.
    if (afterScroll)
        afterScroll(*this);
}

void DataSet::first()
{
    postPending();
    if (m_view.isEmpty()) {
        m_bof = m_eof = true;
        return;
    }
    moveTo(0);
    m_bof = true;
    m_eof = false;
    scrolled();
}

void DataSet::next()
{
    postPending();
    if (m_view.isEmpty()) {
        m_bof = m_eof = true;
        return;
    }
    // At the last row next() does not move but sets eof: with 3 rows and the cursor on 2, eof
    // becomes true and the cursor stays on 2.
    if (m_cursor < m_view.size() - 1) {
        moveTo(m_cursor + 1);
        m_bof = m_eof = false;
    } else {
        m_eof = true;
    }
    scrolled();
}

void DataSet::prior()
{
    postPending();
    if (m_view.isEmpty()) {
        m_bof = m_eof = true;
        return;
    }
    if (m_cursor > 0) {
        moveTo(m_cursor - 1);
        m_bof = m_eof = false;
    } else {
        m_bof = true;
    }
    scrolled();
}

void DataSet::last()
{
    postPending();
    if (m_view.isEmpty()) {
        m_bof = m_eof = true;
        return;
    }
    moveTo(int(m_view.size()) - 1);
    m_bof = false;
    m_eof = true;
    scrolled();
}

void DataSet::setRecNo(int recNo)
{
    checkActive();
    // recNo is 1-based: 1 is view position 0.
    if (recNo < 1 || recNo > m_view.size())
        fail(QStringLiteral("Registro %1 inexistente").arg(recNo));
    // Already there: returns before posting, so an edit in progress stays open.
    if (recNo - 1 == m_cursor)
        return;
    postPending();
    moveTo(recNo - 1);
    m_bof = m_eof = false;
    scrolled();
}

// ---------------------------------------------------------------- editing

void DataSet::edit()
{
    checkActive();
    if (m_state == State::Edit || m_state == State::Insert)
        return;
    // Editing an empty dataset inserts a new row instead.
    if (m_view.isEmpty()) {
        insert();
        return;
    }
    // The buffer starts as a copy of the row; the stored row changes only on post.
    m_buffer = m_rows[m_view[m_cursor]].values.toList();
    m_state = State::Edit;
    notifyState();
}

void DataSet::insert()
{
    insertRow(false);
}

void DataSet::append()
{
    insertRow(true);
}

void DataSet::insertRow(bool atEnd)
{
    postPending();
    QVariantList values;
    // A new row starts with every field null, then its calculated fields are filled.
    values.resize(fieldCount());
    computeCalcFields(values);

    // The storage index of the current row is kept so cancel can return to it.
    const int from = m_cursor >= 0 ? m_view[m_cursor] : -1;
    int storage, position;
    // insert() places the row before the current one, at its storage index and view position;
    // append() and an empty view add it at the end.
    if (atEnd || m_view.isEmpty()) {
        storage = int(m_rows.size());
        position = int(m_view.size());
    } else {
        storage = from;
        position = m_cursor;
    }
    Row row;
    row.values = Record(values);
    row.id = m_nextId++;
    // The row is Inserted with log sequence 0: it stays out of the change log and data() until
    // post gives it a sequence.
    row.state = RowState::Inserted;
    if (!m_controlsDisabled)
        emit rowAboutToBeInserted(position);
    m_rows.insert(m_rows.begin() + storage, std::move(row));
    m_insertedFrom = from;
    // Storage indices from the insertion point move up before the new index enters the view.
    shiftView(storage, 1);
    m_view.insert(position, storage);
    m_cursor = position;
    m_bof = m_eof = false;
    m_buffer = values;
    m_state = State::Insert;
    if (!m_controlsDisabled)
        emit rowInserted(position);
    notifyCurrent();
    notifyState();
    // afterInsert runs in Insert state, so it can fill defaults through Field::setValue.
    if (afterInsert)
        afterInsert(*this);
    scrolled();
}

void DataSet::post()
{
    checkActive();
    if (m_state != State::Edit && m_state != State::Insert)
        return;
    // Required data fields must be non-null, and text ones non-empty; the check raises before the
    // row changes, leaving the edit open.
    for (int i : m_dataFields) {
        const FieldDef &def = m_fields[i].def;
        if (!def.required)
            continue;
        const QVariant &v = m_buffer.at(i);
        if (isNullValue(v) || (value::isText(def.type) && v.toString().isEmpty()))
            throw kv::Error(QStringLiteral("O campo %1 é obrigatório").arg(def.name));
    }
    Row &row = m_rows[m_view[m_cursor]];
    if (m_state == State::Insert) {
        row.values = Record(m_buffer);
        // A posted insert enters the log with the next sequence; it stays Inserted until the
        // provider applies it.
        row.logSeq = m_nextSeq++;
    } else if (m_buffer != row.values.toList()) {
        // The first change of an unchanged row saves its original and logs it; later changes keep
        // that original and sequence.
        if (row.state == RowState::Unchanged) {
            row.original = row.values;
            row.state = RowState::Modified;
            row.logSeq = m_nextSeq++;
        }
        row.values = Record(m_buffer);
        // Only data fields are compared, so a difference in calculated values alone does not keep
        // the row modified.
        if (row.state == RowState::Modified && dataValues(row.values) == dataValues(row.original)) {
            // Changed back to what was read: nothing left to send.
            row.state = RowState::Unchanged;
            row.original.clear();
            row.logSeq = 0;
        }
    }
    m_buffer.clear();
    m_state = State::Browse;
    m_insertedFrom = -1;
    // After the post the row may move under the sort or leave the view under the filter.
    settleCurrent();
    notifyState();
}

void DataSet::cancel()
{
    checkActive();
    // Cancelling an edit drops the buffer; the stored row was never touched.
    if (m_state == State::Edit) {
        m_buffer.clear();
        m_state = State::Browse;
        notifyRowChanged(m_cursor);
        notifyState();
        return;
    }
    if (m_state != State::Insert)
        return;
    const int old = m_cursor;
    const int storage = m_view[old];
    m_buffer.clear();
    m_state = State::Browse;
    notifyRowAboutToBeRemoved(old);
    m_view.remove(old);
    const int back = m_insertedFrom;
    eraseStorage(storage);
    // Erasing the inserted row shifts later storage down, so the row it came from moves back by
    // one if it was after: inserted at 3 before row 3 (then at 4) gives back 3.
    const int from = back < 0 ? -1 : (back > storage ? back - 1 : back);
    m_cursor = viewPosition(from);
    // If that row is hidden or there was none, the cursor stays at the old position, clamped to
    // the last row.
    if (m_cursor < 0 && !m_view.isEmpty())
        m_cursor = std::min(old, int(m_view.size()) - 1);
    m_insertedFrom = -1;
    m_bof = m_eof = m_view.isEmpty();
    notifyRowRemovedAndCurrent(old);
    notifyState();
}

void DataSet::remove()
{
    checkActive();
    // Removing a row still being inserted only cancels it.
    if (m_state == State::Insert) {
        cancel();
        return;
    }
    if (m_view.isEmpty())
        fail(QStringLiteral("Operação não permitida em um conjunto de dados vazio"));
    // An edit in progress is dropped, not posted.
    const bool wasEditing = m_state == State::Edit;
    m_buffer.clear();
    m_state = State::Browse;

    const int position = m_cursor;
    const int storage = m_view[position];
    notifyRowAboutToBeRemoved(position);
    m_view.remove(position);
    Row &row = m_rows[storage];
    if (row.state == RowState::Inserted) {
        eraseStorage(storage); // never sent: it just goes
    } else {
        // Only an unchanged row takes its values as original; a modified row keeps the original
        // read in, which the delete then refers to.
        if (row.state == RowState::Unchanged)
            row.original = row.values;
        row.state = RowState::Deleted;
        // Each delete gets a new sequence, so a row already logged as modified moves to the end of
        // the log.
        row.logSeq = m_nextSeq++;
    }
    m_cursor = m_view.isEmpty() ? -1 : std::min(position, int(m_view.size()) - 1);
    m_bof = m_eof = m_view.isEmpty();
    notifyRowRemovedAndCurrent(position);
    if (wasEditing)
        notifyState();
    if (!m_view.isEmpty())
        scrolled();
}

// ---------------------------------------------------------------- change log

int DataSet::changeCount() const
{
    int n = 0;
    // Counts posted inserts, modifications and deletes; an insert not yet posted has sequence 0
    // and is not counted.
    for (const Row &row : m_rows)
        if (row.logSeq > 0)
            ++n;
    return n;
}

void DataSet::compact(const std::vector<char> &erase)
{
    // map turns old storage indices into new ones; erased rows map to -1.
    std::vector<int> map(m_rows.size(), -1);
    std::vector<Row> kept;
    kept.reserve(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (erase[i])
            continue;
        map[i] = int(kept.size());
        kept.push_back(std::move(m_rows[i]));
    }
    m_rows.swap(kept);
    for (int &v : m_view)
        v = map[v];
    if (m_insertedFrom >= 0)
        m_insertedFrom = map[m_insertedFrom];
}

int DataSet::applyUpdates(int maxErrors)
{
    postPending();
    if (!m_provider)
        fail(QStringLiteral("Nenhum provedor definido"));

    std::vector<int> changed;
    for (int i = 0; i < int(m_rows.size()); ++i)
        if (m_rows[i].logSeq > 0)
            changed.push_back(i);
    // With nothing logged the provider is not called and 0 is returned.
    if (changed.empty())
        return 0;
    // Changes go out in the order they were logged: a row modified before another was deleted
    // sends the modify first.
    std::sort(changed.begin(), changed.end(),
              [&](int a, int b) { return m_rows[a].logSeq < m_rows[b].logSeq; });

    Delta delta;
    for (int i : m_dataFields)
        delta.fields.push_back(m_fields[i].def);
    for (int i : changed) {
        const Row &row = m_rows[i];
        DeltaRow d;
        switch (row.state) {
        case RowState::Inserted:
            d.kind = ChangeKind::Insert;
            d.current = dataValues(row.values);
            break;
        case RowState::Modified:
            d.kind = ChangeKind::Modify;
            d.original = dataValues(row.original);
            d.current = dataValues(row.values);
            break;
        case RowState::Deleted:
            d.kind = ChangeKind::Delete;
            d.original = dataValues(row.original);
            break;
        case RowState::Unchanged:
            break;
        }
        // Every changed row has a log sequence, so the Unchanged case never adds an empty row in
        // practice.
        delta.rows.push_back(d);
    }

    const ApplyResult result =
        m_provider->apply(m_providerName, m_params, m_commandText, delta, maxErrors);
    // Results are matched to changes by position, so a count mismatch raises before any row is
    // marked.
    if (result.rows.size() != delta.rows.size())
        fail(QStringLiteral("A resposta do servidor traz %1 resultados para %2 alterações")
                 .arg(result.rows.size())
                 .arg(delta.rows.size()));

    std::vector<char> erase(m_rows.size(), 0);
    bool anyErased = false;
    QVector<ReconcileError> refused;
    for (qsizetype k = 0; k < result.rows.size(); ++k) {
        Row &row = m_rows[changed[k]];
        switch (result.rows[k].status) {
        // Applied deletes are erased and other applied rows become unchanged; failed and
        // not-applied rows keep their state and sequence for a later call.
        case RowStatus::Applied:
            if (row.state == RowState::Deleted) {
                erase[changed[k]] = 1;
                anyErased = true;
            } else {
                row.state = RowState::Unchanged;
                row.original.clear();
                row.logSeq = 0;
            }
            break;
        case RowStatus::Failed:
            refused.push_back(
                ReconcileError{result.rows[k].message, delta.rows[k].kind, result.rows[k].refusal});
            break;
        case RowStatus::NotApplied:
            break;
        }
    }
    if (anyErased)
        compact(erase); // deleted rows are not visible: positions stay

    // Each refused change goes to the handler; the first exception it raises is shown and stops
    // the rest.
    if (onReconcileError) {
        for (const ReconcileError &e : refused) {
            try {
                onReconcileError(*this, e);
            } catch (const std::exception &ex) {
                ui::showError(kv::messageOf(ex));
                break;
            } catch (...) {
                ui::showError(QStringLiteral("Erro desconhecido"));
                break;
            }
        }
    }
    // Only Failed rows are counted; NotApplied rows are neither counted nor reported.
    return int(refused.size());
}

void DataSet::cancelUpdates()
{
    checkActive();
    if (m_state == State::Edit || m_state == State::Insert)
        cancel();
    // The current row is remembered by id, which survives compaction; 0 means none since ids start
    // at 1.
    const quint32 keep = m_cursor >= 0 ? m_rows[m_view[m_cursor]].id : 0;
    std::vector<char> erase(m_rows.size(), 0);
    bool anyErased = false;
    std::vector<int> restored;
    for (int i = 0; i < int(m_rows.size()); ++i) {
        Row &row = m_rows[i];
        switch (row.state) {
        // Inserted rows, posted or not, are dropped; modified and deleted rows get their original
        // values back.
        case RowState::Inserted:
            erase[i] = 1;
            anyErased = true;
            break;
        case RowState::Modified:
        case RowState::Deleted:
            row.values = row.original;
            row.original.clear();
            row.state = RowState::Unchanged;
            row.logSeq = 0;
            restored.push_back(i);
            break;
        case RowState::Unchanged:
            break;
        }
    }
    if (anyErased) {
        // Restored indices are remapped because compaction moves rows; restored rows are never
        // erased, so each maps to a valid index.
        std::vector<int> map(m_rows.size(), -1);
        int n = 0;
        for (size_t i = 0; i < m_rows.size(); ++i)
            if (!erase[i])
                map[i] = n++;
        for (int &i : restored)
            i = map[i];
        compact(erase);
    }
    // The view is rebuilt because restored deletes become visible again and the order may change.
    rebuildView();
    m_cursor = -1;
    for (int p = 0; keep && p < m_view.size(); ++p)
        if (m_rows[m_view[p]].id == keep)
            m_cursor = p;
    if (m_cursor < 0 && !m_view.isEmpty())
        m_cursor = 0;
    m_bof = m_eof = m_view.isEmpty();
    notifyReset();
    notifyCurrent();
    // The originals carry the calculated values of the moment they were saved, so restored rows
    // are computed again.
    for (int i : restored)
        computeCalcFields(m_rows[i].values);
}

// ---------------------------------------------------------------- search

bool DataSet::locate(const QString &fieldName, const QVariant &value, LocateOptions options)
{
    postPending();
    const int f = fieldIndex(fieldName);
    if (f < 0)
        fail(QStringLiteral("Campo %1 não encontrado").arg(fieldName));
    const FieldDef &def = m_fields[f].def;
    const Qt::CaseSensitivity cs =
        options.testFlag(LocateOption::CaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;

    int found = -1;
    // PartialKey compares display text by prefix ("ABC" finds "ABCDE"), with case per the
    // CaseInsensitive option.
    if (options.testFlag(LocateOption::PartialKey)) {
        const QString needle = needleText(value);
        for (int p = 0; p < m_view.size() && found < 0; ++p)
            if (value::text(cellAt(p, f), def.type).startsWith(needle, cs))
                found = p;
    } else {
        // An exact match converts the value to the field's type, so a bad value raises; text
        // compares as strings with the case option, other types and null through value::compare.
        const QVariant target = value::convert(value, def, false);
        const bool textual = value::isText(def.type) && !isNullValue(target);
        const QString targetText = textual ? target.toString() : QString();
        // The first match in view order wins; the edit was posted above, so stored values are
        // compared.
        for (int p = 0; p < m_view.size() && found < 0; ++p) {
            const QVariant v = cellAt(p, f);
            if (textual ? (!isNullValue(v) && v.toString().compare(targetText, cs) == 0)
                        : value::compare(v, target, def.type) == 0)
                found = p;
        }
    }
    // When nothing matches the cursor stays where it was.
    if (found < 0)
        return false;
    moveTo(found);
    m_bof = m_eof = false;
    scrolled();
    return true;
}

Bookmark DataSet::bookmark() const
{
    // An empty bookmark when closed or with no current row.
    if (!isActive() || m_cursor < 0)
        return {};
    return Bookmark{m_rows[m_view[m_cursor]].id};
}

void DataSet::gotoBookmark(const Bookmark &bookmark)
{
    postPending();
    int found = -1;
    // Rows are found by id among visible rows only, so a row deleted or hidden by the filter
    // raises.
    for (int p = 0; bookmark.isValid() && p < m_view.size() && found < 0; ++p)
        if (m_rows[m_view[p]].id == bookmark.id)
            found = p;
    if (found < 0)
        fail(QStringLiteral("O registro marcado não existe mais"));
    moveTo(found);
    m_bof = m_eof = false;
    scrolled();
}

} // namespace ds
