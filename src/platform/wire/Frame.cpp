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

QCborValue decodePayload(const QByteArray &payload)
{
    if (payload.isEmpty())
        throw kv::Error(QStringLiteral("Mensagem inválida: quadro vazio"));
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
    if (length > kMaxFrameSize) {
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
