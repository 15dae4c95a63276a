#pragma once

#include "platform/dataset/Provider.h"

#include <QCborValue>

// How the dataset's exchanges with its provider travel inside the open, execute and apply
// requests: named parameters, data packets, deltas and per-row apply results. Values are
// written by wire::toWire and read back in the storage form of their field's type.
namespace wire {

QCborValue encodeParams(const ds::Params &params);
ds::Params decodeParams(const QCborValue &value);

QCborValue encodePacket(const ds::DataPacket &packet);
ds::DataPacket decodePacket(const QCborValue &value);

QCborValue encodeDelta(const ds::Delta &delta);
ds::Delta decodeDelta(const QCborValue &value);

QCborValue encodeApplyResult(const ds::ApplyResult &result);
ds::ApplyResult decodeApplyResult(const QCborValue &value);

// A received value in the storage form of a field of `type` (null stays null).
QVariant fromWireAs(const QCborValue &value, ds::FieldType type);

} // namespace wire
