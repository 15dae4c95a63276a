/*
 * Converts the dataset types (field lists, parameters, packets, deltas and per-row apply results)
 * to and from CBOR. Encoding builds QCborValue trees through toWire, except PacketWriter, which
 * streams rows straight into a byte buffer. Decoding checks every shape and range and throws
 * kv::Error with a Portuguese reason through malformed. Packets are parsed as a stream by
 * readPacket, with each value turned into its field's type by fromWireAs. PacketWriter and
 * encodeAnswerFrame cooperate: the writer keeps room in front of its rows, and take() and then
 * encodeAnswerFrame fill that room with the packet's head and the answer's start, so the rows are
 * usually never copied.
 */
#include "platform/wire/DataCodec.h"

#include "platform/wire/Value.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <QCborStreamWriter>
#include <QtEndian>

#include <climits>
#include <cstring>

namespace wire {

namespace {

// `what` is a UTF-8 literal ("parâmetros").
[[noreturn]] void malformed(const char *what)
{
    throw kv::Error(QStringLiteral("Pacote de dados inválido: ") + QString::fromUtf8(what));
}

// The value when it is a CBOR integer, otherwise `fallback`. A CBOR double is never converted:
// one outside the 64-bit range has no integer value.
qint64 integerOf(const QCborValue &v, qint64 fallback)
{
    return v.isInteger() ? v.toInteger() : fallback;
}

// A value that is not an integer counts as -1 and then meets the same range check, from Integer to
// Timestamp, as any other number.
ds::FieldType typeFrom(const QCborValue &v)
{
    const qint64 t = integerOf(v, -1);
    if (t < int(ds::FieldType::Integer) || t > int(ds::FieldType::Timestamp))
        malformed("tipo de campo");
    return ds::FieldType(t);
}

// Each field becomes the four-item array [name, type, size, required] that decodeFields expects.
QCborArray encodeFields(const QVector<ds::FieldDef> &fields)
{
    QCborArray out;
    for (const ds::FieldDef &f : fields)
        out.append(QCborArray{f.name, int(f.type), f.size, f.required});
    return out;
}

QVector<ds::FieldDef> decodeFields(const QCborValue &value)
{
    if (!value.isArray())
        malformed("campos");
    QVector<ds::FieldDef> fields;
    for (const QCborValue &v : value.toArray()) {
        const QCborArray a = v.toArray();
        // a[2] is read only when the array has four items. The size must fit a non-negative int
        // because it is stored as one: 0x7fffffff passes, while 0x80000000 or -1 is malformed.
        const qint64 size = integerOf(a.size() == 4 ? a[2] : QCborValue(), -1);
        if (a.size() != 4 || !a[0].isString() || size < 0 || size > 0x7fffffff)
            malformed("campo");
        fields.push_back({a[0].toString(), typeFrom(a[1]), int(size), a[3].toBool()});
    }
    return fields;
}

QCborArray encodeValues(const QVariantList &values)
{
    QCborArray out;
    for (const QVariant &v : values)
        out.append(toWire(v));
    return out;
}

// The row must have exactly one value per field, and each value is converted by the type of the
// field at the same position.
QVariantList decodeValues(const QCborValue &value, const QVector<ds::FieldDef> &fields)
{
    const QCborArray a = value.toArray();
    if (a.size() != fields.size())
        malformed("linha com número de valores diferente do de campos");
    QVariantList out;
    out.reserve(a.size());
    for (qsizetype i = 0; i < a.size(); ++i)
        out.push_back(fromWireAs(a[i], fields[int(i)].type));
    return out;
}

} // namespace

// Null and undefined become an invalid QVariant whatever the field's type. Anything else goes
// through fromWire first and is then converted to the field's own form.
QVariant fromWireAs(const QCborValue &value, ds::FieldType type)
{
    if (value.isNull() || value.isUndefined())
        return {};
    const QVariant v = fromWire(value);
    // A double for an integer field must lie in the half-open range [-limit, limit). For Integer,
    // -2147483648.0 passes, but 2147483648.0 and 3e9 fail. NaN fails too, because every comparison
    // with it is false.
    if ((type == ds::FieldType::Integer || type == ds::FieldType::BigInt) && value.isDouble()) {
        // Converting a double outside the integer's range has no defined result.
        const double d = value.toDouble();
        const double limit = type == ds::FieldType::Integer ? 2147483648.0 : 9223372036854775808.0;
        if (!(d >= -limit && d < limit))
            malformed("número fora do intervalo do campo inteiro");
    }
    switch (type) {
    case ds::FieldType::Integer:
        // The same bound for a CBOR integer: 2147483648 is refused for Integer. BigInt needs no
        // such check, because toInteger already yields a qint64.
        if (value.isInteger() && (value.toInteger() < INT_MIN || value.toInteger() > INT_MAX))
            malformed("número fora do intervalo do campo inteiro");
        return v.toInt();
    case ds::FieldType::BigInt:
        return v.toLongLong();
    case ds::FieldType::Double:
        return v.toDouble();
    case ds::FieldType::FixedText:
    case ds::FieldType::Text:
    case ds::FieldType::Memo:
        return v.toString();
    case ds::FieldType::Date:
        return v.toDate();
    case ds::FieldType::Time:
        return v.toTime();
    case ds::FieldType::Timestamp:
        return v.toDateTime();
    }
    // Reached only for a type value outside the listed cases; fromWire's value is then returned
    // unconverted.
    return v;
}

QCborValue encodeParams(const ds::Params &params)
{
    QCborArray out;
    for (const ds::Param &p : params)
        out.append(QCborArray{p.name, int(p.type), toWire(p.value)});
    return out;
}

// A null or absent value means no parameters. Each parameter is [name, type, value], and the value
// is converted by the type it declares.
ds::Params decodeParams(const QCborValue &value)
{
    ds::Params params;
    if (value.isNull() || value.isUndefined())
        return params;
    if (!value.isArray())
        malformed("parâmetros");
    for (const QCborValue &v : value.toArray()) {
        const QCborArray a = v.toArray();
        if (a.size() != 3 || !a[0].isString())
            malformed("parâmetro");
        const ds::FieldType type = typeFrom(a[1]);
        params.push_back({a[0].toString(), type, fromWireAs(a[2], type)});
    }
    return params;
}

// The map holds "fields" before "rows", the only order readPacket accepts.
QCborValue encodePacket(const ds::DataPacket &packet)
{
    QCborArray rows;
    for (const ds::Record &r : packet.rows)
        rows.append(encodeValues(r.toList()));
    return QCborMap{{QStringLiteral("fields"), encodeFields(packet.fields)},
                    {QStringLiteral("rows"), rows}};
}

// The map is encoded back to bytes and parsed by readPacket, so a packet that arrives as a value
// gets the same checks as a streamed one.
ds::DataPacket decodePacket(const QCborValue &value)
{
    if (!value.isMap())
        malformed("pacote");
    PayloadReader payload(value.toCbor());
    ds::DataPacket packet = readPacket(payload);
    return packet;
}

namespace {

// A string may come in several chunks (indefinite length). The chunks are joined until the status
// is no longer Ok, and the first chunk is moved rather than copied.
QString readText(PayloadReader &payload)
{
    QCborStreamReader &r = payload.cbor();
    QString text;
    auto chunk = r.readString();
    while (chunk.status == QCborStreamReader::Ok) {
        if (text.isEmpty())
            text = std::move(chunk.data);
        else
            text += chunk.data;
        chunk = r.readString();
    }
    payload.check();
    return text;
}

// There are three paths. Text for a text field is read directly. A date or time tag on a Date or
// Time field is parsed from its text when the tag matches the field. Everything else becomes a
// QCborValue and goes through fromWireAs.
QVariant readValue(PayloadReader &payload, ds::FieldType type)
{
    QCborStreamReader &r = payload.cbor();
    // Text, most of a script's bytes, goes straight to its field's form.
    if (r.isString() && (type == ds::FieldType::FixedText || type == ds::FieldType::Text ||
                         type == ds::FieldType::Memo))
        return readText(payload);
    // A date or time of day, one per row of a script, is read without building a CBOR value.
    if (r.isTag() && (type == ds::FieldType::Date || type == ds::FieldType::Time)) {
        const QCborTag tag = r.toTag();
        r.next();
        payload.check();
        QCborValue inner;
        if (r.isString()) {
            const QString text = readText(payload);
            if (type == ds::FieldType::Date && tag == kTagDate) {
                if (const QDate d = dateFromText(text); d.isValid())
                    return d;
            } else if (type == ds::FieldType::Time && tag == kTagTime) {
                if (const QTime t = timeFromText(text); t.isValid())
                    return t;
            }
            // The text is kept so that the fallback rebuilds the same tagged value, for example a
            // date tag on a Time field or text that does not parse.
            inner = text;
        } else {
            inner = QCborValue::fromCbor(r);
            payload.check();
        }
        // Anything else, a malformed value included, as every value is read.
        return fromWireAs(QCborValue(tag, inner), type);
    }
    const QCborValue value = QCborValue::fromCbor(r);
    payload.check();
    return fromWireAs(value, type);
}

// Enters the container at the reader's position; false when the reader is not at one.
bool enter(PayloadReader &payload, bool map)
{
    QCborStreamReader &r = payload.cbor();
    if (map ? !r.isMap() : !r.isArray())
        return false;
    r.enterContainer();
    payload.check();
    return true;
}

void leave(PayloadReader &payload)
{
    payload.cbor().leaveContainer();
    payload.check();
}

} // namespace

// Unknown keys are skipped. A repeated "fields" or "rows" key is malformed, and so are rows that
// come before the fields. A missing "fields" key is refused at the end, while a missing "rows" key
// leaves the packet with no rows.
ds::DataPacket readPacket(PayloadReader &payload)
{
    QCborStreamReader &r = payload.cbor();
    payload.check();
    if (!enter(payload, true))
        malformed("pacote");
    ds::DataPacket packet;
    bool haveFields = false;
    bool haveRows = false;
    while (r.hasNext()) {
        if (!r.isString())
            malformed("pacote");
        const QString key = readText(payload);
        if (key == QLatin1String("fields")) {
            if (haveFields)
                malformed("campos repetidos");
            const QCborValue fields = QCborValue::fromCbor(r);
            payload.check();
            packet.fields = decodeFields(fields);
            haveFields = true;
        } else if (key == QLatin1String("rows")) {
            // The rows are read by their fields' types, so the fields come first (as written).
            if (haveRows || !haveFields)
                malformed("linhas");
            haveRows = true;
            if (r.isArray() && r.isLengthKnown())
                packet.rows.reserve(qsizetype(qMin<quint64>(r.length(), 1u << 20)));
            if (!enter(payload, false))
                malformed("linhas");
            const qsizetype columns = packet.fields.size();
            QVariantList values;
            values.reserve(columns);
            while (r.hasNext()) {
                if (!enter(payload, false))
                    malformed("linha");
                values.clear();
                while (r.hasNext()) {
                    // The check comes before the push, so a fourth value in a row of three fields
                    // is refused before fields[3] is indexed.
                    if (values.size() == columns)
                        malformed("linha com número de valores diferente do de campos");
                    values.push_back(readValue(payload, packet.fields[values.size()].type));
                }
                leave(payload);
                // This catches short rows; over-long rows were already refused inside the loop.
                if (values.size() != columns)
                    malformed("linha com número de valores diferente do de campos");
                packet.rows.push_back(ds::Record(values));
                // Called once for each row, after the row is stored.
                payload.releaseRead();
            }
            leave(payload);
        } else {
            // The value of an unknown key is skipped whole.
            r.next();
            payload.check();
        }
    }
    leave(payload);
    if (!haveFields)
        malformed("campos");
    return packet;
}

QCborValue encodeDelta(const ds::Delta &delta)
{
    QCborArray rows;
    for (const ds::DeltaRow &r : delta.rows)
        rows.append(QCborArray{int(r.kind), encodeValues(r.original), encodeValues(r.current)});
    return QCborMap{{QStringLiteral("fields"), encodeFields(delta.fields)},
                    {QStringLiteral("rows"), rows}};
}

// Insert rows ignore slot 1 and Delete rows ignore slot 2, so only the slots a kind uses are
// decoded. A missing "rows" key gives an empty array, so the delta has no rows.
ds::Delta decodeDelta(const QCborValue &value)
{
    if (!value.isMap())
        malformed("delta");
    ds::Delta delta;
    delta.fields = decodeFields(value[QStringLiteral("fields")]);
    for (const QCborValue &v : value[QStringLiteral("rows")].toArray()) {
        const QCborArray a = v.toArray();
        if (a.size() != 3)
            malformed("linha do delta");
        const qint64 kind = integerOf(a[0], -1);
        if (kind < int(ds::ChangeKind::Insert) || kind > int(ds::ChangeKind::Delete))
            malformed("tipo de alteração");
        ds::DeltaRow row;
        row.kind = ds::ChangeKind(kind);
        if (row.kind != ds::ChangeKind::Insert)
            row.original = decodeValues(a[1], delta.fields);
        if (row.kind != ds::ChangeKind::Delete)
            row.current = decodeValues(a[2], delta.fields);
        delta.rows.push_back(std::move(row));
    }
    return delta;
}

QCborValue encodeApplyResult(const ds::ApplyResult &result)
{
    QCborArray rows;
    for (const ds::RowOutcome &r : result.rows)
        rows.append(QCborArray{int(r.status), r.message, int(r.refusal)});
    return rows;
}

// a[0] and a[2] are read before the size check; on a short array they are undefined, become -1 and
// fail alongside the size check.
ds::ApplyResult decodeApplyResult(const QCborValue &value)
{
    if (!value.isArray())
        malformed("resultado da gravação");
    ds::ApplyResult result;
    for (const QCborValue &v : value.toArray()) {
        const QCborArray a = v.toArray();
        const qint64 status = integerOf(a[0], -1);
        const qint64 refusal = integerOf(a[2], -1);
        if (a.size() != 3 || status < int(ds::RowStatus::Applied) ||
            status > int(ds::RowStatus::NotApplied) || refusal < int(ds::Refusal::Other) ||
            refusal > int(ds::Refusal::DuplicateKey))
            malformed("resultado de linha");
        result.rows.push_back({ds::RowStatus(status), a[1].toString(), ds::Refusal(refusal)});
    }
    return result;
}

namespace {

// Room kept before a written packet: its own head (map, "fields" and its value, "rows" and the
// array's length) and the answer's start (frame length, map, "id", "ok", "result").
constexpr qsizetype kAnswerRoom = 64;

// The head of a CBOR array or map of `count` items: major type `major` and the shortest length.
QByteArray containerHead(quint8 major, quint64 count)
{
    // The first byte holds the major type in its top three bits. For example, 300 rows under major
    // 4 (array) give 0x99 (0x80|25) followed by 0x01 0x2C.
    QByteArray head;
    const char type = char(major << 5);
    if (count < 24) {
        head.append(char(type | char(count)));
    } else if (count <= 0xff) {
        head.append(char(type | 24));
        head.append(char(count));
    } else if (count <= 0xffff) {
        head.append(char(type | 25));
        char b[2];
        qToBigEndian<quint16>(quint16(count), b);
        head.append(b, 2);
    } else if (count <= 0xffffffffu) {
        head.append(char(type | 26));
        char b[4];
        qToBigEndian<quint32>(quint32(count), b);
        head.append(b, 4);
    } else {
        head.append(char(type | 27));
        char b[8];
        qToBigEndian<quint64>(count, b);
        head.append(b, 8);
    }
    return head;
}

[[noreturn]] void tooLarge(qint64 size)
{
    throw kv::Error(QStringLiteral("Mensagem de %1 bytes excede o limite de %2 bytes")
                        .arg(size)
                        .arg(kMaxFrameSize));
}

} // namespace

// The buffer starts with kAnswerRoom + 16 zero bytes, plus as many as the encoded fields take.
// m_start marks where the rows begin, and the device appends after it.
PacketWriter::PacketWriter(const QVector<ds::FieldDef> &fields)
    : m_buffer(kAnswerRoom + 16, '\0')
    , m_device(&m_buffer)
    , m_writer(&m_device)
    , m_fields(QCborValue(encodeFields(fields)).toCbor())
{
    // The head is written last, when the number of rows is known; room for it is kept now.
    m_buffer.append(QByteArray(m_fields.size(), '\0'));
    m_start = m_buffer.size();
    m_device.open(QIODevice::WriteOnly | QIODevice::Append);
}

void PacketWriter::addRow(const QVariantList &values)
{
    // Strings, valid dates and valid times are written directly, in the same bytes toWire would
    // produce. Other values go through toWire, and each row is an array of known length.
    m_writer.startArray(quint64(values.size()));
    for (const QVariant &v : values) {
        // Text, most of a script's bytes, is written straight; the bytes are toWire's.
        if (v.typeId() == QMetaType::QString) {
            m_writer.append(*static_cast<const QString *>(v.constData()));
        } else if (v.typeId() == QMetaType::QDate && v.toDate().isValid()) {
            m_writer.append(kTagDate);
            m_writer.append(dateText(v.toDate()));
        } else if (v.typeId() == QMetaType::QTime && v.toTime().isValid()) {
            m_writer.append(kTagTime);
            m_writer.append(timeText(v.toTime()));
        } else
            toWire(v).toCbor(m_writer);
    }
    m_writer.endArray();
    // The count is kept for the array head that take() writes.
    ++m_rows;
    // Refused while it grows, long before it could be sent.
    if (m_buffer.size() - m_start > kMaxFrameSize)
        tooLarge(m_buffer.size() - m_start);
}

// The head is a map byte, "fields" (7 bytes), the encoded fields, "rows" (5 bytes) and an array
// head of at most 9 bytes, so it takes at most 22 bytes beyond the fields. Copied to end exactly
// at m_start, it leaves an offset of at least 58 bytes of free room.
EncodedResult PacketWriter::take()
{
    m_device.close();
    QByteArray head(1, char(0xa2)); // a map of two entries
    head.append(QCborValue(QStringLiteral("fields")).toCbor());
    head.append(m_fields);
    head.append(QCborValue(QStringLiteral("rows")).toCbor());
    head.append(containerHead(4, quint64(m_rows)));
    const qsizetype offset = m_start - head.size();
    std::memcpy(m_buffer.data() + offset, head.constData(), size_t(head.size()));
    // The device is detached before the buffer is moved out of the writer.
    m_device.setBuffer(nullptr);
    EncodedResult result{std::move(m_buffer), offset};
    m_buffer = QByteArray();
    m_rows = 0;
    return result;
}

// `before` starts with kHeaderSize bytes kept for the length prefix, then the map head and every
// entry up to and including the "result" key. The value of "result" is skipped because the
// packet's bytes take its place. Later entries go into `after`, and an answer without "result" is
// refused.
QByteArray encodeAnswerFrame(const QCborMap &answer, EncodedResult result)
{
    // The entries before "result" go in the room before the packet; those after it, after.
    QByteArray before(kHeaderSize, '\0');
    QByteArray after;
    before.append(containerHead(5, quint64(answer.size())));
    bool passed = false;
    const QString resultKey = QStringLiteral("result");
    for (auto it = answer.cbegin(); it != answer.cend(); ++it) {
        QByteArray &out = passed ? after : before;
        out.append(it.key().toCbor());
        if (!passed && it.key() == QCborValue(resultKey)) {
            passed = true;
            continue;
        }
        out.append(it.value().toCbor());
    }
    if (!passed)
        throw kv::Error(QStringLiteral("Resposta sem resultado"));

    QByteArray frame;
    // When `before` fits in the room, it is copied to end at the packet's offset and the unused
    // leading bytes are removed. Otherwise the packet is copied after it.
    if (before.size() <= result.offset) {
        // The usual case: the start goes into the room, the packet is not copied.
        frame = std::move(result.bytes);
        const qsizetype at = result.offset - before.size();
        std::memcpy(frame.data() + at, before.constData(), size_t(before.size()));
        frame.remove(0, at);
    } else {
        frame = before + result.bytes.sliced(result.offset);
    }
    frame.append(after);
    const qint64 payload = frame.size() - kHeaderSize;
    if (payload > kMaxFrameSize)
        tooLarge(payload);
    // The first four bytes carry the size of the payload that follows, big-endian.
    qToBigEndian<quint32>(quint32(payload), frame.data());
    return frame;
}

} // namespace wire
