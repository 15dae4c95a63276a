#include "platform/wire/Frame.h"

#include <QCborStreamReader>
#include <QtEndian>

namespace wire {

QByteArray encodeFrame(const QCborValue &value)
{
    const QByteArray payload = value.toCbor();
    if (payload.size() > kMaxFrameSize)
        throw kv::Error(QStringLiteral("Mensagem de %1 bytes excede o limite de %2 bytes")
                            .arg(payload.size())
                            .arg(kMaxFrameSize));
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
    for (;;) {
        if (r.lastError() != QCborError::NoError)
            return; // the decoding reports it
        if (depth > 0 && !r.hasNext()) {
            r.leaveContainer();
            if (--depth == 0)
                return;
            continue;
        }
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
        if (!r.next())
            return;
    }
}

} // namespace

QCborValue decodePayload(const QByteArray &payload, qint64 maxItems)
{
    if (payload.isEmpty())
        throw kv::Error(QStringLiteral("Mensagem inválida: quadro vazio"));
    if (maxItems >= 0)
        checkItems(payload, maxItems);
    QCborStreamReader reader(payload);
    const QCborValue value = QCborValue::fromCbor(reader);
    const QCborError error = reader.lastError();
    if (error != QCborError::NoError)
        throw kv::Error(
            QStringLiteral("Mensagem inválida: CBOR malformado (%1)").arg(error.toString()));
    if (reader.currentOffset() != payload.size())
        throw kv::Error(QStringLiteral("Mensagem inválida: %1 byte(s) após o valor CBOR")
                            .arg(payload.size() - reader.currentOffset()));
    return value;
}

FrameReader::Status FrameReader::next(QByteArray &payload)
{
    if (m_buffer.size() < kHeaderSize)
        return Status::Incomplete;
    const qint64 length = qFromBigEndian<quint32>(m_buffer.constData());
    if (length > m_maxFrameSize) {
        m_refusedLength = length;
        return Status::TooLarge;
    }
    if (m_buffer.size() < kHeaderSize + length)
        return Status::Incomplete;
    payload = m_buffer.mid(kHeaderSize, length);
    m_buffer.remove(0, kHeaderSize + length);
    return Status::Complete;
}

} // namespace wire
