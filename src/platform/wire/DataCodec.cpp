#include "platform/wire/DataCodec.h"

#include "platform/wire/Value.h"

#include <QCborArray>
#include <QCborMap>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <climits>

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

ds::FieldType typeFrom(const QCborValue &v)
{
    const qint64 t = integerOf(v, -1);
    if (t < int(ds::FieldType::Integer) || t > int(ds::FieldType::Timestamp))
        malformed("tipo de campo");
    return ds::FieldType(t);
}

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

QVariant fromWireAs(const QCborValue &value, ds::FieldType type)
{
    if (value.isNull() || value.isUndefined())
        return {};
    const QVariant v = fromWire(value);
    if ((type == ds::FieldType::Integer || type == ds::FieldType::BigInt) && value.isDouble()) {
        // Converting a double outside the integer's range has no defined result.
        const double d = value.toDouble();
        const double limit = type == ds::FieldType::Integer ? 2147483648.0 : 9223372036854775808.0;
        if (!(d >= -limit && d < limit))
            malformed("número fora do intervalo do campo inteiro");
    }
    switch (type) {
    case ds::FieldType::Integer:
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
    return v;
}

QCborValue encodeParams(const ds::Params &params)
{
    QCborArray out;
    for (const ds::Param &p : params)
        out.append(QCborArray{p.name, int(p.type), toWire(p.value)});
    return out;
}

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

QCborValue encodePacket(const ds::DataPacket &packet)
{
    QCborArray rows;
    for (const QVariantList &r : packet.rows)
        rows.append(encodeValues(r));
    return QCborMap{{QStringLiteral("fields"), encodeFields(packet.fields)},
                    {QStringLiteral("rows"), rows}};
}

ds::DataPacket decodePacket(const QCborValue &value)
{
    if (!value.isMap())
        malformed("pacote");
    ds::DataPacket packet;
    packet.fields = decodeFields(value[QStringLiteral("fields")]);
    const QCborArray rows = value[QStringLiteral("rows")].toArray();
    packet.rows.reserve(rows.size());
    for (const QCborValue &r : rows)
        packet.rows.push_back(decodeValues(r, packet.fields));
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
        rows.append(QCborArray{int(r.status), r.message});
    return rows;
}

ds::ApplyResult decodeApplyResult(const QCborValue &value)
{
    if (!value.isArray())
        malformed("resultado da gravação");
    ds::ApplyResult result;
    for (const QCborValue &v : value.toArray()) {
        const QCborArray a = v.toArray();
        const qint64 status = integerOf(a[0], -1);
        if (a.size() != 2 || status < int(ds::RowStatus::Applied) ||
            status > int(ds::RowStatus::NotApplied))
            malformed("resultado de linha");
        result.rows.push_back({ds::RowStatus(status), a[1].toString()});
    }
    return result;
}

} // namespace wire
