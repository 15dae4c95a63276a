/*
 * Converts values between the loose forms callers supply and the single QVariant type each
 * FieldType stores, and reads stored values back as text, numbers, dates and times. convert
 * normalizes input and throws kv::Error with a message naming the field when a value does not fit;
 * isStored checks whether a variant already has the stored type. Text uses dd/MM/yyyy dates,
 * HH:mm:ss times and a comma decimal separator, and parsing accepts those plus a few looser forms.
 * orderKey and compare give ordering, with null placed before every value.
 */
#include "platform/dataset/FieldValue.h"

#include "platform/core/Error.h"

#include <cmath>
#include <limits>

namespace ds::value {

namespace {

// Shared by parsing and text output, so text produced here parses back to the same value.
const QString kDateFormat = QStringLiteral("dd/MM/yyyy");
const QString kTimeFormat = QStringLiteral("HH:mm:ss");
const QString kTimestampFormat = QStringLiteral("dd/MM/yyyy HH:mm:ss");

[[noreturn]] void fail(const QString &message)
{
    // Every conversion failure is an exception, so callers of convert and the to* readers must be
    // ready to catch kv::Error.
    throw kv::Error(message);
}

QString shown(const QVariant &v)
{
    return v.toString();
}

bool isNull(const QVariant &v)
{
    // An invalid variant and a valid but null one both count as null.
    return !v.isValid() || v.isNull();
}

// Whole numbers from any numeric or textual variant; false when it holds something else.
bool wholeNumber(const QVariant &v, qint64 *out)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
        *out = v.toLongLong();
        return true;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        // Unsigned values above the qint64 maximum are rejected rather than wrapped, e.g. 2^63
        // gives false.
        if (u > qulonglong(std::numeric_limits<qint64>::max()))
            return false;
        *out = qint64(u);
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // Doubles must be finite and whole, e.g. 3.0 gives 3 but 3.5 gives false. The 9.2e18 bound
        // sits below the qint64 maximum of about 9.22e18, so the cast cannot overflow.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.2e18)
            return false;
        *out = qint64(d);
        return true;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        bool ok = false;
        *out = v.toString().trimmed().toLongLong(&ok, 10);
        return ok;
    }
    default:
        // Bool and date or time variants are not whole numbers here.
        return false;
    }
}

bool decimalNumber(const QVariant &v, double *out)
{
    switch (v.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        QString s = v.toString().trimmed();
        // Accepts a comma decimal separator: "3,5" gives 3.5. Thousands separators fail: "1.234,5"
        // becomes "1.234.5", which does not parse.
        s.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        *out = s.toDouble(&ok);
        return ok;
    }
    // Rejected even though QVariant could turn some of these into a double.
    case QMetaType::Bool:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        return false;
    default: {
        bool ok = false;
        *out = v.toDouble(&ok);
        return ok;
    }
    }
}

QDate parseDate(const QString &s)
{
    QDate d = QDate::fromString(s, kDateFormat);
    if (!d.isValid())
        d = QDate::fromString(s, QStringLiteral("d/M/yyyy"));
    if (!d.isValid())
        d = QDate::fromString(s, Qt::ISODate);
    return d;
}

QTime parseTime(const QString &s)
{
    QTime t = QTime::fromString(s, kTimeFormat);
    if (!t.isValid())
        t = QTime::fromString(s, QStringLiteral("HH:mm"));
    if (!t.isValid())
        t = QTime::fromString(s, Qt::ISODateWithMs);
    return t;
}

QDateTime parseTimestamp(const QString &s)
{
    QDateTime dt = QDateTime::fromString(s, kTimestampFormat);
    if (!dt.isValid())
        dt = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!dt.isValid()) {
        const QDate d = parseDate(s);
        if (d.isValid())
            dt = d.startOfDay();
    }
    return dt;
}

QString decimalText(double d)
{
    // Up to 15 significant digits with the comma separator: 0.1 gives "0,1" and 1e20 gives
    // "1e+20".
    QString s = QString::number(d, 'g', 15);
    s.replace(QLatin1Char('.'), QLatin1Char(','));
    return s;
}

template <typename T> int order(const T &a, const T &b)
{
    // Uses only operator<, giving -1, 0 or 1.
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

bool isText(FieldType type)
{
    return type == FieldType::FixedText || type == FieldType::Text || type == FieldType::Memo;
}

bool isNumeric(FieldType type)
{
    return type == FieldType::Integer || type == FieldType::BigInt || type == FieldType::Double;
}

QVariant convert(const QVariant &v, const FieldDef &def, bool checkSize)
{
    if (isNull(v))
        return {};
    const int id = v.metaType().id();
    // Blank strings become null for non-text fields, so "  " in an Integer field stores null
    // instead of failing. Text fields keep blank strings.
    if (!isText(def.type) && (id == QMetaType::QString || id == QMetaType::QByteArray) &&
        v.toString().trimmed().isEmpty())
        return {};

    switch (def.type) {
    case FieldType::Integer: {
        // A value already of the stored type comes back unchanged; the Integer, BigInt, Double,
        // Date, Time and Timestamp cases below take that shortcut too.
        if (id == QMetaType::Int)
            return v;
        qint64 n = 0;
        if (!wholeNumber(v, &n))
            fail(QStringLiteral("'%1' não é um valor inteiro válido para o campo %2")
                     .arg(shown(v), def.name));
        // Narrowed to int only after a range check, e.g. 3000000000 fails.
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            fail(QStringLiteral("O valor %1 está fora dos limites do campo %2")
                     .arg(n)
                     .arg(def.name));
        return QVariant(int(n));
    }
    case FieldType::BigInt: {
        if (id == QMetaType::LongLong)
            return v;
        qint64 n = 0;
        if (!wholeNumber(v, &n))
            fail(QStringLiteral("'%1' não é um valor inteiro válido para o campo %2")
                     .arg(shown(v), def.name));
        // No bound beyond what wholeNumber already accepts.
        return QVariant(qlonglong(n));
    }
    case FieldType::Double: {
        if (id == QMetaType::Double)
            return v;
        double d = 0;
        if (!decimalNumber(v, &d))
            fail(QStringLiteral("'%1' não é um valor numérico válido para o campo %2")
                     .arg(shown(v), def.name));
        return QVariant(d);
    }
    case FieldType::FixedText:
    case FieldType::Text:
    case FieldType::Memo: {
        QString s;
        switch (id) {
        case QMetaType::QString:
            s = v.toString();
            break;
        // Dates and times become the same text that text() shows for date and time fields.
        case QMetaType::QDate:
            s = text(v, FieldType::Date);
            break;
        case QMetaType::QTime:
            s = text(v, FieldType::Time);
            break;
        case QMetaType::QDateTime:
            s = text(v, FieldType::Timestamp);
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            s = decimalText(v.toDouble());
            break;
        default:
            // Any other type uses QVariant's string conversion, e.g. int 7 gives "7".
            if (!v.canConvert<QString>())
                fail(QStringLiteral("Valor inválido para o campo %1").arg(def.name));
            s = v.toString();
        }
        // Length is checked only on request, never for Memo, and only when a size is set; it
        // counts QString units.
        if (checkSize && def.type != FieldType::Memo && def.size > 0 && s.size() > def.size)
            fail(QStringLiteral("O valor excede o tamanho do campo %1 (%2 caracteres)")
                     .arg(def.name)
                     .arg(def.size));
        return QVariant(s);
    }
    case FieldType::Date: {
        QDate d;
        if (id == QMetaType::QDate)
            d = v.toDate();
        else if (id == QMetaType::QDateTime)
            d = v.toDateTime().date();
        else if (id == QMetaType::QString)
            d = parseDate(v.toString().trimmed());
        // Types other than QDate, QDateTime and QString leave the date invalid and so fail, e.g.
        // an int.
        if (!d.isValid())
            fail(QStringLiteral("'%1' não é uma data válida para o campo %2")
                     .arg(shown(v), def.name));
        return QVariant(d);
    }
    case FieldType::Time: {
        QTime t;
        if (id == QMetaType::QTime)
            t = v.toTime();
        else if (id == QMetaType::QDateTime)
            t = v.toDateTime().time();
        else if (id == QMetaType::QString)
            t = parseTime(v.toString().trimmed());
        if (!t.isValid())
            fail(QStringLiteral("'%1' não é uma hora válida para o campo %2")
                     .arg(shown(v), def.name));
        return QVariant(t);
    }
    case FieldType::Timestamp: {
        QDateTime dt;
        if (id == QMetaType::QDateTime)
            dt = v.toDateTime();
        else if (id == QMetaType::QDate)
            dt = v.toDate().startOfDay();
        else if (id == QMetaType::QString)
            dt = parseTimestamp(v.toString().trimmed());
        if (!dt.isValid())
            fail(QStringLiteral("'%1' não é uma data e hora válida para o campo %2")
                     .arg(shown(v), def.name));
        return QVariant(dt);
    }
    }
    // Reached only for a type value outside the listed cases; the result is null.
    return {};
}

bool isStored(const QVariant &v, FieldType type)
{
    // Null fits every type; otherwise the exact type is required, so an Int in a BigInt field is
    // not stored form.
    if (isNull(v))
        return true;
    const int id = v.metaType().id();
    switch (type) {
    case FieldType::Integer:
        return id == QMetaType::Int;
    case FieldType::BigInt:
        return id == QMetaType::LongLong;
    case FieldType::Double:
        return id == QMetaType::Double;
    case FieldType::FixedText:
    case FieldType::Text:
    case FieldType::Memo:
        return id == QMetaType::QString;
    case FieldType::Date:
        return id == QMetaType::QDate;
    case FieldType::Time:
        return id == QMetaType::QTime;
    case FieldType::Timestamp:
        return id == QMetaType::QDateTime;
    }
    return false;
}

// type is the field's type and picks the format; Double uses the comma separator, and any other
// type uses the variant's own string.
QString text(const QVariant &stored, FieldType type)
{
    if (isNull(stored))
        return {};
    switch (type) {
    case FieldType::Date:
        return stored.toDate().toString(kDateFormat);
    case FieldType::Time:
        return stored.toTime().toString(kTimeFormat);
    case FieldType::Timestamp:
        return stored.toDateTime().toString(kTimestampFormat);
    case FieldType::Double:
        return decimalText(stored.toDouble());
    default:
        return stored.toString();
    }
}

qint64 toInt64(const QVariant &stored, FieldType type, const QString &field)
{
    if (isNull(stored))
        return 0;
    if (type == FieldType::Integer || type == FieldType::BigInt)
        return stored.toLongLong();
    if (type == FieldType::Double) {
        // Rounded with std::round, half away from zero: 2.5 gives 3 and -2.5 gives -3.
        const double d = std::round(stored.toDouble());
        if (std::fabs(d) > 9.2e18)
            fail(QStringLiteral("O valor do campo %1 está fora dos limites de um inteiro")
                     .arg(field));
        return qint64(d);
    }
    qint64 n = 0;
    // Text fields must hold a whole number; date and time fields always fail.
    if (isText(type) && wholeNumber(stored, &n))
        return n;
    fail(QStringLiteral("'%1' não é um valor inteiro válido (campo %2)")
             .arg(text(stored, type), field));
}

double toDouble(const QVariant &stored, FieldType type, const QString &field)
{
    if (isNull(stored))
        return 0;
    if (isNumeric(type))
        return stored.toDouble();
    double d = 0;
    // Text fields accept the comma decimal form; date and time fields always fail.
    if (isText(type) && decimalNumber(stored, &d))
        return d;
    fail(QStringLiteral("'%1' não é um valor numérico válido (campo %2)")
             .arg(text(stored, type), field));
}

QDate toDate(const QVariant &stored, FieldType type, const QString &field)
{
    if (isNull(stored))
        return {};
    if (type == FieldType::Date)
        return stored.toDate();
    // A timestamp drops its time of day; a Time field always fails.
    if (type == FieldType::Timestamp)
        return stored.toDateTime().date();
    if (isText(type)) {
        const QDate d = parseDate(stored.toString().trimmed());
        if (d.isValid())
            return d;
    }
    fail(QStringLiteral("'%1' não é uma data válida (campo %2)").arg(text(stored, type), field));
}

QTime toTime(const QVariant &stored, FieldType type, const QString &field)
{
    if (isNull(stored))
        return {};
    if (type == FieldType::Time)
        return stored.toTime();
    // A timestamp drops its date; a Date field always fails.
    if (type == FieldType::Timestamp)
        return stored.toDateTime().time();
    if (isText(type)) {
        const QTime t = parseTime(stored.toString().trimmed());
        if (t.isValid())
            return t;
    }
    fail(QStringLiteral("'%1' não é uma hora válida (campo %2)").arg(text(stored, type), field));
}

QDateTime toDateTime(const QVariant &stored, FieldType type, const QString &field)
{
    if (isNull(stored))
        return {};
    if (type == FieldType::Timestamp)
        return stored.toDateTime();
    // A date becomes the start of that day; a Time field always fails.
    if (type == FieldType::Date)
        return stored.toDate().startOfDay();
    if (isText(type)) {
        const QDateTime dt = parseTimestamp(stored.toString().trimmed());
        if (dt.isValid())
            return dt;
    }
    fail(QStringLiteral("'%1' não é uma data e hora válida (campo %2)")
             .arg(text(stored, type), field));
}

qint64 orderKey(const QVariant &stored, FieldType type)
{
    // Dates map to Julian day, times to milliseconds since midnight and timestamps to milliseconds
    // since the epoch; other types go through toLongLong.
    switch (type) {
    case FieldType::Date:
        return stored.toDate().toJulianDay();
    case FieldType::Time:
        return stored.toTime().msecsSinceStartOfDay();
    case FieldType::Timestamp:
        return stored.toDateTime().toMSecsSinceEpoch();
    default:
        return stored.toLongLong();
    }
}

int compare(const QVariant &a, const QVariant &b, FieldType type)
{
    const bool an = isNull(a), bn = isNull(b);
    // Null sorts before every value, and two nulls are equal.
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    switch (type) {
    case FieldType::Integer:
    case FieldType::BigInt:
        return order(a.toLongLong(), b.toLongLong());
    case FieldType::Double:
        return order(a.toDouble(), b.toDouble());
    case FieldType::Date:
        return order(a.toDate(), b.toDate());
    case FieldType::Time:
        return order(a.toTime(), b.toTime());
    case FieldType::Timestamp:
        return order(a.toDateTime(), b.toDateTime());
    case FieldType::FixedText:
    case FieldType::Text:
    case FieldType::Memo:
        // QString's operator< compares UTF-16 code units, so the order is case-sensitive.
        return order(a.toString(), b.toString());
    }
    return 0;
}

} // namespace ds::value
