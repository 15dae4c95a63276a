/*
 * Builds the fuzz seed inputs by running fixed sample values through the real wire encoders. The
 * packet, delta and params helpers each make one sample. frames() wraps requests and answers built
 * from them into frames, and dataValues() prefixes each CBOR value with a byte that picks its
 * decoder. writeWhenAsked() stores a list of seeds on disk and then ends the process.
 */
#include "FuzzSeeds.h"

#include "platform/wire/DataCodec.h"
#include "platform/wire/Frame.h"
#include "platform/wire/Protocol.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTime>

#include <cstdio>
#include <cstdlib>

namespace fuzzseeds {

namespace {

ds::DataPacket packet()
{
    ds::DataPacket p;
    // Nine fields, one per field type used here; only IDUPD has the last flag set, and the two
    // text fields carry widths 2 and 60.
    p.fields = {{QStringLiteral("IDUPD"), ds::FieldType::Integer, 0, true},
                {QStringLiteral("CONTADOR"), ds::FieldType::BigInt, 0, false},
                {QStringLiteral("VALOR"), ds::FieldType::Double, 0, false},
                {QStringLiteral("SIGLA"), ds::FieldType::FixedText, 2, false},
                {QStringLiteral("UPDAPELIDO"), ds::FieldType::Text, 60, false},
                {QStringLiteral("CMDTEXT"), ds::FieldType::Memo, 0, false},
                {QStringLiteral("UPDDATA"), ds::FieldType::Date, 0, false},
                {QStringLiteral("UPDHORA"), ds::FieldType::Time, 0, false},
                {QStringLiteral("CMDDATAHORA"), ds::FieldType::Timestamp, 0, false}};
    // Row one fills every field: 9007199254740993 is 2^53+1, which a double cannot hold exactly,
    // and the text holds non-ASCII letters and a CRLF. Row two sets only the key and leaves the
    // rest null.
    p.rows = {{1, qint64(9007199254740993LL), 3.25, QStringLiteral("SP"),
               QStringLiteral("Matriz Ação"), QStringLiteral("CREATE TABLE T (N INTEGER);\r\n"),
               QDate(2024, 9, 19), QTime(8, 0, 1), QDateTime(QDate(1999, 12, 31), QTime(23, 59))},
              {2, QVariant(), QVariant(), QVariant(), QString(), QVariant(), QVariant(),
               QVariant(), QVariant()}};
    return p;
}

ds::Delta delta()
{
    const ds::DataPacket p = packet();
    ds::Delta d;
    d.fields = p.fields;
    // One change of each kind: the insert has no old row, the delete no new row, and the modify
    // turns row one into row two.
    d.rows = {{ds::ChangeKind::Insert, {}, p.rows[0]},
              {ds::ChangeKind::Modify, p.rows[0], p.rows[1]},
              {ds::ChangeKind::Delete, p.rows[1], {}}};
    return d;
}

ds::Params params()
{
    // Names differ in case, 1 << 40 does not fit in 32 bits, and the last value is null.
    return {{QStringLiteral("CLICOD"), ds::FieldType::Integer, 7},
            {QStringLiteral("idupd"), ds::FieldType::BigInt, qint64(1) << 40},
            {QStringLiteral("DATA"), ds::FieldType::Date, QDate(2024, 9, 19)},
            {QStringLiteral("NOME"), ds::FieldType::Text, QVariant()}};
}

} // namespace

QList<QByteArray> frames()
{
    const QCborValue ps = wire::encodeParams(params());
    const QList<wire::Request> requests = {
        wire::CallRequest{QStringLiteral("TDSCMDScript.ValidaVersao"), {3}},
        wire::OpenRequest{QStringLiteral("TDSCmdScript"), QStringLiteral("dspGridUpdate"), ps,
                          QString()},
        wire::ExecuteRequest{QStringLiteral("TDSUsuario"), QStringLiteral("dspUserControl"), {},
                             QStringLiteral("UPDATE UCUSUARIO SET USUNOME = 'X'")},
        wire::ApplyRequest{QStringLiteral("TDSCmdScript"), QStringLiteral("DSPUPDClient"), ps,
                           QString(), wire::encodeDelta(delta()), 0},
        wire::AdminRequest{QStringLiteral("0123456789abcdef0123456789abcdef"),
                           QStringLiteral("system.add"), {1, QStringLiteral("Contábil")}}};
    QList<QByteArray> seeds;
    qint64 id = 1;
    // The five requests get ids 1 to 5, apart from the 9 and 10 used by the two answers below.
    for (const wire::Request &r : requests)
        seeds << wire::encodeFrame(wire::encodeRequest(r, id++));
    seeds << wire::encodeFrame(wire::encodeResult(9, wire::encodePacket(packet())));
    seeds << wire::encodeFrame(wire::encodeError(10, QStringLiteral("Sessão expirada")));
    // Indexes 0, 3 and 4 are the call, apply and admin frames.
    seeds << seeds[0] + seeds[3] + seeds[4]; // several frames in one stream
    return seeds;
}

QList<QByteArray> dataValues()
{
    ds::ApplyResult result;
    // One row for each row status.
    result.rows = {{ds::RowStatus::Applied, QString(), ds::Refusal::Other},
                   {ds::RowStatus::Failed, QStringLiteral("Registro alterado"),
                    ds::Refusal::RowChanged},
                   {ds::RowStatus::NotApplied, QString(), ds::Refusal::Other}};
    // The first byte picks the decoder (see fuzz_datacodec.cpp).
    return {'\0' + wire::encodePacket(packet()).toCbor(),
            '\1' + wire::encodeDelta(delta()).toCbor(),
            '\2' + wire::encodeParams(params()).toCbor(),
            '\3' + wire::encodeApplyResult(result).toCbor()};
}

void writeWhenAsked(const QList<QByteArray> &seeds)
{
    // Unset or empty means a normal fuzz run, so this returns and does nothing.
    const QString folder = qEnvironmentVariable("KV_FUZZ_WRITE_SEEDS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    for (const QByteArray &seed : seeds) {
        // Naming each file by the SHA-1 of its bytes makes a rewrite overwrite the same seed
        // instead of adding a copy.
        const QString name =
            QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex());
        QFile f(QDir(folder).filePath(name));
        // A failed open or a short write ends the process with status 1.
        if (!f.open(QIODevice::WriteOnly) || f.write(seed) != seed.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
            std::exit(1);
        }
    }
    std::fprintf(stderr, "%d seeds written to %s\n", int(seeds.size()), qPrintable(folder));
    // Ending here, with status 0, means the fuzz target never starts once it has been asked for
    // its seeds.
    std::exit(0);
}

} // namespace fuzzseeds
