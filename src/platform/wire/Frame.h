#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QCborStreamReader>
#include <QCborValue>

// Framing shared by the Update Server and its clients: one frame is a 4-byte big-endian length
// followed by that many bytes holding exactly one CBOR value.
namespace wire {

// The largest payload either side accepts. A whole script or a large data packet fits easily;
// anything bigger is refused before it is read.
constexpr qint64 kMaxFrameSize = 64 * 1024 * 1024;
// The largest request the Update Server takes from a connection that may not send admin
// commands: every request of the client itself is far smaller.
constexpr qint64 kMaxClientRequestSize = 4 * 1024 * 1024;
// The most CBOR items (each value, key, array and map counts once) and the deepest nesting a
// request may hold, checked before any of it is built in memory.
constexpr qint64 kMaxRequestItems = 1'000'000;
constexpr int kMaxNesting = 32;
constexpr int kHeaderSize = 4;

// The frame of one value. Raises kv::Error when its encoding exceeds kMaxFrameSize.
QByteArray encodeFrame(const QCborValue &value);

// Decodes a frame's payload: exactly one well-formed CBOR value and nothing after it.
// Raises kv::Error describing what is wrong otherwise. With `maxItems` >= 0 the payload is first
// walked without building anything and refused when it holds more items than that, or nests
// deeper than kMaxNesting.
QCborValue decodePayload(const QByteArray &payload, qint64 maxItems = -1);

// Reads one frame's payload as a stream of CBOR items, without building a tree of it. The payload
// is owned here; the parts already read can be given back to the system while a large answer is
// still being decoded, so it never stays whole in memory beside what was decoded from it.
class PayloadReader
{
public:
    explicit PayloadReader(QByteArray payload);
    PayloadReader(const PayloadReader &) = delete;
    PayloadReader &operator=(const PayloadReader &) = delete;

    QCborStreamReader &cbor() { return m_reader; }
    qsizetype size() const { return m_payload.size(); }
    // Raises kv::Error when the CBOR read so far is malformed.
    void check();
    // Releases the memory of the whole pages already read; they are never read again.
    void releaseRead();

private:
    QByteArray m_payload;
    QCborStreamReader m_reader;
    qsizetype m_released = 0; // bytes from the start whose pages were released
};

// Collects bytes as they arrive and cuts them into frame payloads.
class FrameReader
{
public:
    enum class Status {
        Incomplete, // more bytes are needed
        Complete,   // `payload` holds the next frame's payload
        TooLarge    // the announced length exceeds the bound; the stream cannot go on
    };

    explicit FrameReader(qint64 maxFrameSize = kMaxFrameSize)
        : m_maxFrameSize(maxFrameSize)
    {
    }
    qint64 maxFrameSize() const { return m_maxFrameSize; }

    void append(const QByteArray &bytes) { m_buffer.append(bytes); }
    Status next(QByteArray &payload);
    // Length announced by the frame that was refused as too large.
    qint64 refusedLength() const { return m_refusedLength; }
    qsizetype buffered() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
    qint64 m_maxFrameSize;
    qint64 m_refusedLength = 0;
};

} // namespace wire
