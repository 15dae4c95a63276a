#include "platform/wire/Value.h"

#include <QCborArray>
#include <QCborMap>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <limits>

namespace wire {

namespace {

const QString kDateFormat = QStringLiteral("yyyy-MM-dd");
const QString kTimeFormat = QStringLiteral("HH:mm:ss.zzz");
const QString kDateTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");

QCborValue nullValue()
{
    return QCborValue(QCborValue::Null);
}

[[noreturn]] void badTagged(const QCborValue &value, const char *what)
{
    throw kv::Error(QStringLiteral("Valor inválido recebido: %1 \"%2\"")
                        .arg(QLatin1String(what), value.taggedValue().toString()));
}

} // namespace

QCborValue toWire(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return nullValue();
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QCborValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return QCborValue(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        if (u <= static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return QCborValue(static_cast<qint64>(u));
        return QCborValue(static_cast<double>(u));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return QCborValue(value.toDouble());
    case QMetaType::QString:
        return QCborValue(value.toString());
    case QMetaType::QByteArray:
        return QCborValue(value.toByteArray());
    // An invalid date or time travels as null, as Firebird stores it.
    case QMetaType::QDate:
        if (!value.toDate().isValid())
            return nullValue();
        return QCborValue(kTagDate, value.toDate().toString(kDateFormat));
    case QMetaType::QTime:
        if (!value.toTime().isValid())
            return nullValue();
        return QCborValue(kTagTime, value.toTime().toString(kTimeFormat));
    case QMetaType::QDateTime:
        if (!value.toDateTime().isValid())
            return nullValue();
        return QCborValue(kTagDateTime, value.toDateTime().toLocalTime().toString(kDateTimeFormat));
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QCborArray array;
        for (const QVariant &item : value.toList())
            array.append(toWire(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        QCborMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it)
            map.insert(it.key(), toWire(it.value()));
        return map;
    }
    default:
        break;
    }
    throw kv::Error(QStringLiteral("Tipo de valor não suportado na comunicação com o servidor: %1")
                        .arg(QString::fromLatin1(value.typeName())));
}

QVariant fromWire(const QCborValue &value)
{
    switch (value.type()) {
    case QCborValue::Null:
    case QCborValue::Undefined:
        return {};
    case QCborValue::False:
    case QCborValue::True:
        return value.toBool();
    case QCborValue::Integer: {
        const qint64 n = value.toInteger();
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
            return static_cast<int>(n);
        return static_cast<qlonglong>(n);
    }
    case QCborValue::Double:
        return value.toDouble();
    case QCborValue::String:
        return value.toString();
    case QCborValue::ByteArray:
        return value.toByteArray();
    case QCborValue::Array: {
        QVariantList list;
        const QCborArray array = value.toArray();
        list.reserve(array.size());
        for (const QCborValue &item : array)
            list.push_back(fromWire(item));
        return list;
    }
    case QCborValue::Map: {
        QVariantMap map;
        const QCborMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it) {
            if (!it.key().isString())
                throw kv::Error(
                    QStringLiteral("Valor inválido recebido: chave de mapa não textual"));
            map.insert(it.key().toString(), fromWire(it.value()));
        }
        return map;
    }
    case QCborValue::Tag: {
        const QCborTag tag = value.tag();
        const QCborValue inner = value.taggedValue();
        if (tag == kTagDate) {
            const QDate d = QDate::fromString(inner.toString(), kDateFormat);
            if (!inner.isString() || !d.isValid())
                badTagged(value, "data");
            return d;
        }
        if (tag == kTagTime) {
            const QTime t = QTime::fromString(inner.toString(), kTimeFormat);
            if (!inner.isString() || !t.isValid())
                badTagged(value, "hora");
            return t;
        }
        if (tag == kTagDateTime) {
            QDateTime dt = QDateTime::fromString(inner.toString(), kDateTimeFormat);
            if (!inner.isString() || !dt.isValid())
                badTagged(value, "data e hora");
            return dt;
        }
        break;
    }
    default:
        break;
    }
    throw kv::Error(QStringLiteral("Valor de tipo desconhecido recebido do outro lado (CBOR %1)")
                        .arg(static_cast<int>(value.type())));
}

} // namespace wire
