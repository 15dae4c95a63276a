#pragma once

#include "platform/dataset/Provider.h"
#include "platform/wire/Frame.h"

#include <QBuffer>
#include <QCborMap>
#include <QCborStreamWriter>
#include <QCborValue>

// How the dataset's exchanges with its provider travel inside the open, execute and apply
// requests: named parameters, data packets, deltas and per-row apply results. Values are
// written by wire::toWire and read back in the storage form of their field's type.
namespace wire {

QCborValue encodeParams(const ds::Params &params);
ds::Params decodeParams(const QCborValue &value);

QCborValue encodePacket(const ds::DataPacket &packet);
ds::DataPacket decodePacket(const QCborValue &value);
// Reads a data packet straight from the payload at its reader's position, row by row into the
// packet's compact rows, releasing the payload's pages as they are read: no tree of the packet
// is ever built. Raises kv::Error as decodePacket does.
ds::DataPacket readPacket(PayloadReader &payload);

QCborValue encodeDelta(const ds::Delta &delta);
ds::Delta decodeDelta(const QCborValue &value);

QCborValue encodeApplyResult(const ds::ApplyResult &result);
ds::ApplyResult decodeApplyResult(const QCborValue &value);

// An answer's result already written as CBOR: `bytes` from `offset` on; the bytes before it are
// free room for the start of the frame.
struct EncodedResult
{
    QByteArray bytes;
    qsizetype offset = 0;
    bool isEmpty() const { return bytes.isEmpty(); }
};

// Writes a data packet as CBOR one row at a time, as the rows are fetched, so that no tree of the
// whole packet is ever built. The bytes are exactly those of encodePacket. Room is kept before
// the packet for the answer that will carry it (see encodeAnswerFrame), so the packet's bytes
// become the frame's without being copied.
class PacketWriter
{
public:
    explicit PacketWriter(const QVector<ds::FieldDef> &fields);
    PacketWriter(const PacketWriter &) = delete;
    PacketWriter &operator=(const PacketWriter &) = delete;

    void addRow(const QVariantList &values);
    qsizetype rowCount() const { return m_rows; }
    // Bytes written so far.
    qsizetype size() const { return m_buffer.size() - m_start; }

    // The packet's CBOR, preceded by free room (see EncodedResult).
    EncodedResult take();

private:
    QByteArray m_buffer;
    QBuffer m_device;           // appends to m_buffer
    QCborStreamWriter m_writer; // writes to m_device
    qsizetype m_start = 0;      // where the rows begin
    qsizetype m_rows = 0;
    QByteArray m_fields; // the "fields" value
};

// The frame of an answer map whose "result" entry is the already written `result` (the map's
// own "result" value is ignored). The bytes are those of encodeFrame for the same answer with
// the decoded result. Raises kv::Error when the frame exceeds kMaxFrameSize.
QByteArray encodeAnswerFrame(const QCborMap &answer, EncodedResult result);

// A received value in the storage form of a field of `type` (null stays null).
QVariant fromWireAs(const QCborValue &value, ds::FieldType type);

} // namespace wire
