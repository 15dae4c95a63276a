#pragma once

#include <QByteArray>
#include <QList>

// Valid messages of each kind, made by the real encoders: the seed corpora in fuzz/corpus are
// these. A fuzz target started with KV_FUZZ_WRITE_SEEDS=<folder> writes its seeds there and
// ends, so the corpus follows the formats when they change.
namespace fuzzseeds {

// Frames of every request kind and of both answers, one after the other in each seed.
QList<QByteArray> frames();
// Data packets, named parameters, deltas and apply results, each a CBOR value.
QList<QByteArray> dataValues();

// Writes `seeds` into $KV_FUZZ_WRITE_SEEDS and ends the process when that is set.
void writeWhenAsked(const QList<QByteArray> &seeds);

} // namespace fuzzseeds
