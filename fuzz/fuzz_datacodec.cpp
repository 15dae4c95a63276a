// The data layer's values as they travel inside open, execute and apply: the first byte picks the
// decoder (data packet, delta, named parameters, apply result), the rest is one CBOR value.
// Decoding anything raises kv::Error or succeeds; what decodes, re-encoded, decodes to the same
// value again (the encoding of a decoded value is a fixed point). A packet that decodes is also
// written row by row as the Update Server writes it, which must give the same bytes.
#include "FuzzSeeds.h"

#include "platform/core/Error.h"
#include "platform/wire/DataCodec.h"

#include <cstdint>
#include <cstdlib>

namespace {

template <typename Decode, typename Encode>
void roundTrip(const QCborValue &value, Decode decode, Encode encode)
{
    QByteArray once;
    try {
        once = encode(decode(value)).toCbor();
    } catch (const kv::Error &) {
        return;
    }
    // What was just encoded must decode, and encode to the same bytes.
    if (encode(decode(QCborValue::fromCbor(once))).toCbor() != once)
        std::abort();
}

void writtenAsEncoded(const QCborValue &value)
{
    ds::DataPacket packet;
    try {
        packet = wire::decodePacket(value);
    } catch (const kv::Error &) {
        return;
    }
    QByteArray encoded;
    try {
        encoded = wire::encodePacket(packet).toCbor();
    } catch (const kv::Error &) {
        return;
    }
    wire::PacketWriter writer(packet.fields);
    for (const ds::Record &row : packet.rows)
        writer.addRow(row.toList());
    const wire::EncodedResult written = writer.take();
    if (written.bytes.sliced(written.offset) != encoded)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzseeds::writeWhenAsked(fuzzseeds::dataValues());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(
        QByteArray(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1)),
        &error);
    if (error.error != QCborError::NoError)
        return 0;
    switch (data[0] % 4) {
    case 0:
        roundTrip(value, wire::decodePacket, wire::encodePacket);
        writtenAsEncoded(value);
        break;
    case 1:
        roundTrip(value, wire::decodeDelta, wire::encodeDelta);
        break;
    case 2:
        roundTrip(value, wire::decodeParams, wire::encodeParams);
        break;
    case 3:
        roundTrip(value, wire::decodeApplyResult, wire::encodeApplyResult);
        break;
    }
    return 0;
}
