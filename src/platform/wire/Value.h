#pragma once

#include "platform/core/Error.h"

#include <QCborValue>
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

// A QVariant as it travels. A null or invalid QVariant is CBOR null. Raises kv::Error for a
// type the wire does not carry.
QCborValue toWire(const QVariant &value);

// The QVariant of a value received: null as a null QVariant, integers as int when they fit in
// 32 bits (qlonglong otherwise), text as QString, bytes as QByteArray, the tagged forms as QDate,
// QTime and QDateTime (local time), arrays as QVariantList, maps as QVariantMap. Raises kv::Error
// for a malformed or unknown tagged value.
QVariant fromWire(const QCborValue &value);

} // namespace wire
