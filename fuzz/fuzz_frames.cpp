// Bytes as they come from a socket: cut into frames, each payload decoded as one CBOR value and
// then as a request or an answer. Whatever arrives, the only way out is kv::Error. A request that
// decodes must come back the same through encodeRequest and decodeRequest. Each payload is also
// read as the client reads the answer of an open, straight into rows; what it reads must be what
// decoding the whole answer and then its packet gives, wherever that decodes too.
#include "FuzzSeeds.h"

#include "platform/wire/DataCodec.h"
#include "platform/wire/Frame.h"
#include "platform/wire/Protocol.h"

#include <cstdint>
#include <cstdlib>

namespace {

void readAsOpenAnswer(const QByteArray &payload)
{
    ds::DataPacket streamed;
    wire::Answer answer;
    try {
        wire::PayloadReader reader(payload);
        answer = wire::decodeAnswer(
            reader, [&](wire::PayloadReader &p) { streamed = wire::readPacket(p); });
    } catch (const kv::Error &) {
        return;
    }
    // Where decoding the whole answer succeeds too (it nests the values deeper, so its bound on
    // nesting is met sooner), both must agree.
    try {
        const wire::Answer whole = wire::decodeAnswer(wire::decodePayload(payload));
        if (whole.ok != answer.ok || whole.id != answer.id || whole.error != answer.error)
            std::abort();
        if (!answer.ok)
            return;
        const ds::DataPacket decoded = wire::decodePacket(whole.result);
        if (wire::encodePacket(decoded).toCbor() != wire::encodePacket(streamed).toCbor())
            std::abort();
    } catch (const kv::Error &) {
    }
}

void decodeFrame(const QByteArray &payload)
{
    readAsOpenAnswer(payload);
    QCborValue value;
    try {
        value = wire::decodePayload(payload);
    } catch (const kv::Error &) {
        return;
    }
    const qint64 id = wire::requestId(value);
    try {
        const wire::Request request = wire::decodeRequest(value);
        const QByteArray once = QCborValue(wire::encodeRequest(request, id)).toCbor();
        const wire::Request again = wire::decodeRequest(QCborValue::fromCbor(once));
        if (QCborValue(wire::encodeRequest(again, id)).toCbor() != once)
            std::abort(); // a decoded request did not survive its own encoding
    } catch (const kv::Error &) {
    }
    try {
        wire::decodeAnswer(value);
    } catch (const kv::Error &) {
    }
}

// Takes every complete frame; false once the stream cannot go on.
bool drain(wire::FrameReader &reader)
{
    QByteArray payload;
    for (;;) {
        switch (reader.next(payload)) {
        case wire::FrameReader::Status::Incomplete:
            return true;
        case wire::FrameReader::Status::TooLarge:
            return false;
        case wire::FrameReader::Status::Complete:
            decodeFrame(payload);
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzseeds::writeWhenAsked(fuzzseeds::frames());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // The stream arrives in two pieces, cut where the first byte says, as a socket may hand it.
    const qsizetype cut = size ? data[0] % (bytes.size() + 1) : 0;
    wire::FrameReader reader;
    reader.append(bytes.left(cut));
    if (drain(reader)) {
        reader.append(bytes.mid(cut));
        drain(reader);
    }
    return 0;
}
