#pragma once

#include "platform/dataset/Provider.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVariant>

// How field values are stored, converted and written. Storage forms: Integer int, BigInt
// qlonglong, Double double, the text types QString, Date QDate, Time QTime, Timestamp QDateTime;
// null is an invalid QVariant. Dates are written DD/MM/YYYY, times HH:MM:SS, decimals with a
// comma.
namespace ds::value {

bool isText(FieldType type);
bool isNumeric(FieldType type);

// The storage form of `v` for a field of `def`; null and (for non-text fields) empty text give
// null. Raises kv::Error naming the field when `v` does not fit. `checkSize` refuses texts
// longer than the field.
QVariant convert(const QVariant &v, const FieldDef &def, bool checkSize);

// Whether `v` is already in the storage form of `type` (null included).
bool isStored(const QVariant &v, FieldType type);

// The stored value written for people.
QString text(const QVariant &stored, FieldType type);

// Readers of a stored value in another form; `field` names the field in error messages.
qint64 toInt64(const QVariant &stored, FieldType type, const QString &field);
double toDouble(const QVariant &stored, FieldType type, const QString &field);
QDate toDate(const QVariant &stored, FieldType type, const QString &field);
QTime toTime(const QVariant &stored, FieldType type, const QString &field);
QDateTime toDateTime(const QVariant &stored, FieldType type, const QString &field);

// A whole number that orders non-null stored values of an integer, date, time or timestamp
// field as the values themselves.
qint64 orderKey(const QVariant &stored, FieldType type);

// Orders two stored values of a non-text field: null before everything. <0, 0, >0.
int compare(const QVariant &a, const QVariant &b, FieldType type);

} // namespace ds::value
