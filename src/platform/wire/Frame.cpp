/*
 * Cuts a byte stream into length-prefixed frames and turns their payloads into CBOR values.
 * encodeFrame puts the 4-byte big-endian length in front of one value's encoding. On the receiving
 * side, FrameReader collects incoming bytes and hands out one payload per complete frame.
 * decodePayload turns that payload into a single value, after an optional walk that counts items
 * and nesting. A PayloadReader instead streams the payload item by item and gives the pages it has
 * passed back to the system. Every broken rule raises kv::Error.
 */
#include "platform/wire/Frame.h"

#include <QCborStreamReader>
#include <QtEndian>

#include <sys/mman.h>
#include <unistd.h>

namespace wire {

QByteArray encodeFrame(const QCborValue &value)
{
    const QByteArray payload = value.toCbor();
    if (payload.size() > kMaxFrameSize)
        throw kv::Error(QStringLiteral("Mensagem de %1 bytes excede o limite de %2 bytes")
                            .arg(payload.size())
                            .arg(kMaxFrameSize));
    // The 4 header bytes start uninitialized and are then overwritten with the length, so a
    // 300-byte payload gets the header 00 00 01 2C.
    QByteArray frame(kHeaderSize, Qt::Uninitialized);
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), frame.data());
    frame.append(payload);
    return frame;
}

namespace {

// Walks the value without keeping any of it, counting items and nesting.
void checkItems(const QByteArray &payload, qint64 maxItems)
{
    QCborStreamReader r(payload);
    qint64 items = 0;
    int depth = 0;
    // depth counts the containers entered and not yet left, and each array, map, key and scalar
    // raises items once. For [1,[2]] the walk counts four items: the outer array, 1, the inner
    // array and 2. It then leaves both containers and stops at depth 0.
    for (;;) {
        if (r.lastError() != QCborError::NoError)
            return; // the decoding reports it
        if (depth > 0 && !r.hasNext()) {
            r.leaveContainer();
            if (--depth == 0)
                return;
            continue;
        }
        // Back at depth 0 after one item, the single top-level value has been walked. Any bytes
        // after it are left for decodePayload to refuse.
        if (depth == 0 && items > 0)
            return;
        if (++items > maxItems)
            throw kv::Error(QStringLiteral("Mensagem inválida: mais de %1 itens CBOR")
                                .arg(maxItems));
        if (r.isArray() || r.isMap()) {
            if (++depth > kMaxNesting)
                throw kv::Error(QStringLiteral("Mensagem inválida: mais de %1 níveis de CBOR "
                                               "aninhados")
                                    .arg(kMaxNesting));
            r.enterContainer();
            continue;
        }
        // A failed step ends the walk without raising, because the full decoding that follows
        // reports the error.
        if (!r.next())
            return;
    }
}

} // namespace

QCborValue decodePayload(const QByteArray &payload, qint64 maxItems)
{
    if (payload.isEmpty())
        throw kv::Error(QStringLiteral("Mensagem inválida: quadro vazio"));
    // A negative bound, the default, skips the walk, so only the value's structure and any
    // trailing bytes are checked.
    if (maxItems >= 0)
        checkItems(payload, maxItems);
    QCborStreamReader reader(payload);
    const QCborValue value = QCborValue::fromCbor(reader);
    const QCborError error = reader.lastError();
    if (error != QCborError::NoError)
        throw kv::Error(
            QStringLiteral("Mensagem inválida: CBOR malformado (%1)").arg(error.toString()));
    // fromCbor stops after one value, so leftover bytes mean the frame held more than the single
    // value the protocol allows.
    if (reader.currentOffset() != payload.size())
        throw kv::Error(QStringLiteral("Mensagem inválida: %1 byte(s) após o valor CBOR")
                            .arg(payload.size() - reader.currentOffset()));
    return value;
}

PayloadReader::PayloadReader(QByteArray payload)
    : m_payload(std::move(payload))
    , m_reader((m_payload.detach(), m_payload))
{
}

void PayloadReader::check()
{
    const QCborError error = m_reader.lastError();
    if (error != QCborError::NoError)
        throw kv::Error(
            QStringLiteral("Mensagem inválida: CBOR malformado (%1)").arg(error.toString()));
}

void PayloadReader::releaseRead()
{
    // Only whole pages inside the payload, and only once there is a good share of them: the
    // bytes before the reader's position are never read again.
    static const qsizetype page = qsizetype(::sysconf(_SC_PAGESIZE));
    constexpr qsizetype kStep = 1 << 20;
    const quintptr base = quintptr(m_payload.constData());
    // from rounds the released point up to a page boundary and to rounds the read position down.
    // With 4096-byte pages, data at 0x10000010, nothing released yet and 1.5 MiB read, from is
    // 0x10001000 and to is 0x10180000. The 1,568,768 bytes between them reach the 1 MiB step and
    // are released, and m_released becomes 0x17FFF0.
    const quintptr from = (base + quintptr(m_released) + page - 1) & ~quintptr(page - 1);
    const quintptr to = (base + quintptr(m_reader.currentOffset())) & ~quintptr(page - 1);
    if (to <= from || qsizetype(to - from) < kStep)
        return;
    ::madvise(reinterpret_cast<void *>(from), size_t(to - from), MADV_DONTNEED);
    m_released = qsizetype(to - base);
}

FrameReader::Status FrameReader::next(QByteArray &payload)
{
    if (m_buffer.size() < kHeaderSize)
        return Status::Incomplete;
    // The length is read as an unsigned 32-bit number, so it is never negative. It is checked
    // against the bound before any room is reserved for it, and a refused frame stays in the
    // buffer.
    const qint64 length = qFromBigEndian<quint32>(m_buffer.constData());
    if (length > m_maxFrameSize) {
        m_refusedLength = length;
        return Status::TooLarge;
    }
    if (m_buffer.size() < kHeaderSize + length) {
        // Room for the whole frame at once, instead of growing it piece by piece.
        m_buffer.reserve(kHeaderSize + length);
        return Status::Incomplete;
    }
    if (m_buffer.size() == kHeaderSize + length) {
        // The usual case, one frame and nothing after it: the payload is taken, not copied.
        payload = std::move(m_buffer);
        m_buffer = QByteArray();
        payload.remove(0, kHeaderSize);
        return Status::Complete;
    }
    // More bytes follow this frame, so its payload is copied out and only its header and bytes are
    // dropped. The next call then starts at the following frame.
    payload = m_buffer.mid(kHeaderSize, length);
    m_buffer.remove(0, kHeaderSize + length);
    return Status::Complete;
}

} // namespace wire
