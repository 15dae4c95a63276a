#pragma once

#include "platform/core/Error.h"

#include <QCborValue>
#include <QDate>
#include <QTime>
#include <QVariant>

// How single values travel: CBOR's own types for null, booleans, integers, doubles, text, bytes,
// arrays and maps; dates, times of day and date-times as tagged text, since CBOR has no native
// form for the first two and the third is the server's wall clock, without a time zone.
namespace wire {

// RFC 8943 full-date: "yyyy-MM-dd".
constexpr QCborTag kTagDate = QCborTag(1004);
// Time of day "HH:mm:ss.zzz" (private tag).
constexpr QCborTag kTagTime = QCborTag(40001);
// Local date and time "yyyy-MM-ddTHH:mm:ss.zzz" (private tag).
constexpr QCborTag kTagDateTime = QCborTag(40002);

// The text of a date ("yyyy-MM-dd") and of a time of day ("HH:mm:ss.zzz") as they travel. A
// data packet carries one of each per row, so the usual forms are written and read by hand
// rather than through QDate's and QTime's format parsers; the results are exactly theirs.
QString dateText(QDate date);
QString timeText(QTime time);
// The date or time a text holds; invalid when the text is not in the form above.
QDate dateFromText(const QString &text);
QTime timeFromText(const QString &text);

// A QVariant as it travels. A null or invalid QVariant is CBOR null. Raises kv::Error for a
// type the wire does not carry.
QCborValue toWire(const QVariant &value);

// The QVariant of a value received: null as a null QVariant, integers as int when they fit in
// 32 bits (qlonglong otherwise), text as QString, bytes as QByteArray, the tagged forms as QDate,
// QTime and QDateTime (local time), arrays as QVariantList, maps as QVariantMap. Raises kv::Error
// for a malformed or unknown tagged value.
QVariant fromWire(const QCborValue &value);

} // namespace wire
