/*
 * Converts the values exchanged with the server between QVariant and CBOR. toWire and fromWire map
 * scalars, lists and string-keyed maps directly, recursing into containers. Dates, times and
 * date-times travel as tagged strings in fixed formats. Those text forms are written and parsed by
 * hand for the usual shape, with Qt's format-based conversion as the fallback for anything else. A
 * type or value that neither direction handles raises kv::Error naming it.
 */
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

// The number written by the `n` digits at `p`, or -1 when one of them is not a digit.
int digits(const QChar *p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        // Digits accumulate from left to right, so "07" gives 0 and then 7.
        v = v * 10 + (c - u'0');
    }
    return v;
}

// Writes the low n decimal digits of v from right to left, padded with zeros: 7 with n = 2 gives
// "07". Digits beyond n are dropped, so callers keep v within n digits.
void putDigits(QChar *p, int v, int n)
{
    for (int i = n - 1; i >= 0; --i, v /= 10)
        p[i] = QChar(u'0' + v % 10);
}

} // namespace

QString dateText(QDate date)
{
    const int y = date.year();
    // Only years 1 to 9999 fit the four-digit fast path. Invalid dates and other years go through
    // Qt's formatting.
    if (!date.isValid() || y < 1 || y > 9999)
        return date.toString(kDateFormat);
    // The string is prefilled with '-', so positions 4 and 7 already hold the separators. Year 987
    // is written as 0987.
    QString s(10, u'-');
    QChar *p = s.data();
    putDigits(p, y, 4);
    putDigits(p + 5, date.month(), 2);
    putDigits(p + 8, date.day(), 2);
    return s;
}

QString timeText(QTime time)
{
    if (!time.isValid())
        return time.toString(kTimeFormat);
    // Prefilled with ':' so positions 2 and 5 stay separators; only position 8 is set to '.',
    // giving HH:mm:ss.zzz.
    QString s(12, u':');
    QChar *p = s.data();
    putDigits(p, time.hour(), 2);
    putDigits(p + 3, time.minute(), 2);
    putDigits(p + 6, time.second(), 2);
    p[8] = u'.';
    putDigits(p + 9, time.msec(), 3);
    return s;
}

QDate dateFromText(const QString &text)
{
    const QChar *p = text.constData();
    // The fast path needs the exact yyyy-MM-dd shape. Month and day are not range-checked here, so
    // an out-of-range one yields an invalid QDate that is returned as it is. Only another shape, a
    // non-digit or year 0 falls back to QDate::fromString.
    if (text.size() == 10 && p[4] == u'-' && p[7] == u'-') {
        const int y = digits(p, 4), m = digits(p + 5, 2), d = digits(p + 8, 2);
        if (y > 0 && m >= 0 && d >= 0)
            return QDate(y, m, d);
    }
    return QDate::fromString(text, kDateFormat);
}

QTime timeFromText(const QString &text)
{
    const QChar *p = text.constData();
    // A value such as 25:00:00.000 passes the digit check and yields an invalid QTime, which
    // fromWire then refuses. Only another shape or a non-digit falls back to QTime::fromString.
    if (text.size() == 12 && p[2] == u':' && p[5] == u':' && p[8] == u'.') {
        const int h = digits(p, 2), m = digits(p + 3, 2), sec = digits(p + 6, 2),
                  ms = digits(p + 9, 3);
        if (h >= 0 && m >= 0 && sec >= 0 && ms >= 0)
            return QTime(h, m, sec, ms);
    }
    return QTime::fromString(text, kTimeFormat);
}

QCborValue toWire(const QVariant &value)
{
    // An invalid or null QVariant of any type travels as CBOR null.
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
        // All signed and small unsigned integer kinds widen to a 64-bit CBOR integer.
        return QCborValue(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        // Values above qint64's maximum cannot be a CBOR integer here, so they become a double.
        // 2^63 travels as 9.223372036854775808e18, and integers that large keep only 53 bits of
        // precision.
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
        return QCborValue(kTagDate, dateText(value.toDate()));
    case QMetaType::QTime:
        if (!value.toTime().isValid())
            return nullValue();
        return QCborValue(kTagTime, timeText(value.toTime()));
    case QMetaType::QDateTime:
        if (!value.toDateTime().isValid())
            return nullValue();
        // Date-times are converted to local time and written without an offset, the form fromWire
        // reads back.
        return QCborValue(kTagDateTime, value.toDateTime().toLocalTime().toString(kDateTimeFormat));
    case QMetaType::QStringList:
    // A QStringList goes through toList, so each string reaches toWire as a QString.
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
    // Reached for any type not listed above; the error names the type.
    throw kv::Error(QStringLiteral("Tipo de valor não suportado na comunicação com o servidor: %1")
                        .arg(QString::fromLatin1(value.typeName())));
}

QVariant fromWire(const QCborValue &value)
{
    switch (value.type()) {
    case QCborValue::Null:
    // Undefined, which is what a missing map entry reads as, gives an invalid QVariant just as
    // null does.
    case QCborValue::Undefined:
        return {};
    case QCborValue::False:
    case QCborValue::True:
        return value.toBool();
    case QCborValue::Integer: {
        const qint64 n = value.toInteger();
        // Integers narrow to int when they fit and stay qlonglong otherwise: 5 becomes an int,
        // 3000000000 a qlonglong.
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
            // A tag whose content is not a string, or does not parse to a valid date, is refused
            // with the tagged text in the message.
            const QDate d = dateFromText(inner.toString());
            if (!inner.isString() || !d.isValid())
                badTagged(value, "data");
            return d;
        }
        if (tag == kTagTime) {
            const QTime t = timeFromText(inner.toString());
            if (!inner.isString() || !t.isValid())
                badTagged(value, "hora");
            return t;
        }
        if (tag == kTagDateTime) {
            // Parsed with the same format toWire writes, which has no offset, so the result is in
            // local time.
            QDateTime dt = QDateTime::fromString(inner.toString(), kDateTimeFormat);
            if (!inner.isString() || !dt.isValid())
                badTagged(value, "data e hora");
            return dt;
        }
        // An unknown tag falls through to the error below, as do the CBOR types not listed.
        break;
    }
    default:
        break;
    }
    throw kv::Error(QStringLiteral("Valor de tipo desconhecido recebido do outro lado (CBOR %1)")
                        .arg(static_cast<int>(value.type())));
}

} // namespace wire
