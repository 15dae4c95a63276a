/*
 * Qt Test cases for the wire layer, one private slot per case, with each `_data` slot supplying
 * the rows QTest runs its partner on. They check five things: values survive conversion to CBOR
 * through a real frame with type and content intact; hand-written date and time text matches
 * QDate's and QTime's own formats; decoders refuse malformed tagged values, data packets, requests
 * and payloads by throwing `kv::Error` or `wire::ProtocolError` with a message containing an
 * expected substring; `FrameReader` cuts frames correctly whatever the chunking and refuses
 * declared lengths above `kMaxFrameSize`; and `PacketWriter`'s row-by-row output is byte for byte
 * what whole-packet encoding gives. The `header` helper fakes a bare frame length prefix so reader
 * limits can be tested without sending a payload.
 */
#include "platform/wire/DataCodec.h"
#include "platform/wire/Frame.h"
#include "platform/wire/Protocol.h"
#include "platform/wire/Value.h"

#include <QCborStreamWriter>
#include <QDate>
#include <QDateTime>
#include <QTest>
#include <QTime>
#include <QtEndian>

class TstWire : public QObject
{
    Q_OBJECT

private:
    // Builds only the 4-byte big-endian length prefix a frame starts with, without any payload
    // bytes, so a reader sees a declared length with nothing behind it; for example 5 gives bytes
    // 00 00 00 05.
    static QByteArray header(quint32 length)
    {
        // Leaving the bytes uninitialized is fine because `qToBigEndian` overwrites all four of
        // them.
        QByteArray h(4, Qt::Uninitialized);
        qToBigEndian(length, h.data());
        return h;
    }

private slots:
    void valuesKeepTypeAndContent_data()
    {
        QTest::addColumn<QVariant>("value");
        QString allBytes; // an 8-bit string: byte b as character U+00b, NUL and apostrophe included
        for (int b = 0; b < 256; ++b)
            allBytes += QChar(b);
        QTest::newRow("null") << QVariant();
        QTest::newRow("true") << QVariant(true);
        QTest::newRow("int") << QVariant(-42);
        // 1 << 40 is 1099511627776, above INT_MAX, so this row must come back as LongLong rather
        // than being narrowed to Int.
        QTest::newRow("int64") << QVariant(qlonglong(1) << 40);
        QTest::newRow("double") << QVariant(10.25);
        QTest::newRow("text") << QVariant(QStringLiteral("Atualização d'água"));
        QTest::newRow("empty text") << QVariant(QString(""));
        QTest::newRow("8-bit string") << QVariant(allBytes);
        QTest::newRow("bytes") << QVariant(QByteArray("\0\xff'x", 4));
        QTest::newRow("date") << QVariant(QDate(2024, 9, 19));
        QTest::newRow("time with ms") << QVariant(QTime(23, 59, 58, 7));
        QTest::newRow("date-time") << QVariant(QDateTime(QDate(1899, 12, 30), QTime(8, 5, 0)));
        QTest::newRow("list") << QVariant(QVariantList{1, QStringLiteral("a"), QDate(2020, 1, 2)});
        QTest::newRow("map") << QVariant(
            QVariantMap{{QStringLiteral("IDUPD"), 7}, {QStringLiteral("UPDSTR"), QString("x:y")}});
    }
    // Each row goes through `toWire`, `encodeFrame`, `FrameReader`, `decodePayload` and
    // `fromWire`, so the value crosses the same byte path the peers use.
    void valuesKeepTypeAndContent()
    {
        QFETCH(QVariant, value);
        // Through a real frame, as the two sides exchange it.
        const QByteArray frame = wire::encodeFrame(wire::toWire(value));
        wire::FrameReader reader;
        reader.append(frame);
        QByteArray payload;
        // `next` fills `payload` with the frame's content only when it reports Complete; a single
        // whole frame must give that on the first call.
        QCOMPARE(reader.next(payload), wire::FrameReader::Status::Complete);
        const QVariant back = wire::fromWire(wire::decodePayload(payload));
        // A null QVariant has no meaningful type to compare, so nulls are only checked for being
        // null on both sides.
        QCOMPARE(back.isNull(), value.isNull());
        if (!value.isNull()) {
            // Integers may come back narrowed: a LongLong no greater than INT_MAX is expected as
            // Int, while the 1 << 40 row keeps LongLong and every other type must match exactly.
            QCOMPARE(back.typeId(),
                     value.typeId() == QMetaType::LongLong && value.toLongLong() <= INT_MAX
                         ? int(QMetaType::Int)
                         : value.typeId());
            QCOMPARE(back, value);
        }
    }

    // Dates and times are written and read by hand for speed; what that gives must be exactly
    // what QDate's and QTime's own formats give, for good text and bad.
    void dateAndTimeTextIsReadAsQtReadsIt_data()
    {
        QTest::addColumn<QString>("text");
        // Valid texts are mixed with near misses: a leap day in a non-leap year, month 13 or 0,
        // day 32, year 0000, single-digit fields, wrong separators, hour 24, minute or second 60,
        // four fraction digits, a comma before the milliseconds, letters and the empty text.
        for (const char *t :
             {"2024-09-19", "0001-01-01", "9999-12-31", "2024-02-29", "2023-02-29", "2024-13-01",
              "2024-00-10", "2024-01-32", "0000-01-01", "2024-1-01", "2024/01/01", "2024-01-0x",
              "23:59:58.007", "00:00:00.000", "24:00:00.000", "12:60:00.000", "12:00:60.000",
              "1:00:00.000", "12:00:00.1234", "12:00:00,000", "ab:cd:ef.ghi", ""})
            QTest::newRow(*t ? t : "empty") << QString::fromLatin1(t);
    }
    void dateAndTimeTextIsReadAsQtReadsIt()
    {
        QFETCH(QString, text);
        // Every row goes through both parsers, so date texts also check that `timeFromText`
        // rejects them exactly as `QTime::fromString` does, and time texts do the same for dates.
        QCOMPARE(wire::dateFromText(text), QDate::fromString(text, QStringLiteral("yyyy-MM-dd")));
        QCOMPARE(wire::timeFromText(text), QTime::fromString(text, QStringLiteral("HH:mm:ss.zzz")));
    }
    void dateAndTimeTextIsWrittenAsQtWritesIt()
    {
        // Stepping 97 days from 0001-01-01 to 9999-12-31 checks about 37,650 dates, and because
        // the step is not a whole number of weeks, months or years, the day and month digits keep
        // changing.
        for (qint64 day = QDate(1, 1, 1).toJulianDay(); day <= QDate(9999, 12, 31).toJulianDay();
             day += 97) {
            const QDate d = QDate::fromJulianDay(day);
            QCOMPARE(wire::dateText(d), d.toString(QStringLiteral("yyyy-MM-dd")));
        }
        // A step of 86399 ms gives 1001 times across the day, and since the step is not round, the
        // millisecond, second, minute and hour digits all vary from one sample to the next.
        for (int ms = 0; ms < 86400000; ms += 86399) {
            const QTime t = QTime::fromMSecsSinceStartOfDay(ms);
            QCOMPARE(wire::timeText(t), t.toString(QStringLiteral("HH:mm:ss.zzz")));
        }
    }

    // An invalid date or date-time is sent as a CBOR null instead of raising an error.
    void invalidDatesTravelAsNull()
    {
        QVERIFY(wire::toWire(QVariant(QDate())).isNull());
        QVERIFY(wire::toWire(QVariant(QDateTime())).isNull());
    }

    void malformedTaggedValuesAreRefused_data()
    {
        QTest::addColumn<QCborValue>("value");
        // The date tag is correct but the text is not a real date, so the decoder has to reject it
        // by parsing the text rather than trusting the tag.
        QTest::newRow("date not a date")
            << QCborValue(wire::kTagDate, QStringLiteral("2024-13-40"));
        QTest::newRow("time not text") << QCborValue(wire::kTagTime, 5);
        // The tag number here is one `fromWire` has no case for, so the decoder must throw instead
        // of returning the untagged content.
        QTest::newRow("unknown tag") << QCborValue(QCborTag(55799), 1);
    }
    void malformedTaggedValuesAreRefused()
    {
        QFETCH(QCborValue, value);
        QVERIFY_THROWS_EXCEPTION(kv::Error, wire::fromWire(value));
    }

    // Numbers of a data packet, delta or apply result that are not integers in range are refused
    // by name, never converted (a double beyond 64 bits does not convert at all).
    void malformedDataValuesAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QCborValue>("value");
        // Builds a field list holding one field laid out as name, type, size and a boolean, so
        // each row can put a bad number in exactly one slot.
        const auto field = [](const QCborValue &type, const QCborValue &size) {
            return QCborArray{QCborArray{QStringLiteral("A"), type, size, false}};
        };
        // 1e30 is far beyond 64 bits, so it cannot be converted to an integer at all and must be
        // refused.
        QTest::newRow("field size a huge double")
            << "packet" << QCborValue(QCborMap{{QStringLiteral("fields"), field(4, 1e30)},
                                               {QStringLiteral("rows"), QCborArray{}}});
        QTest::newRow("negative field size")
            << "packet" << QCborValue(QCborMap{{QStringLiteral("fields"), field(4, -1)},
                                               {QStringLiteral("rows"), QCborArray{}}});
        QTest::newRow("field type a double")
            << "delta" << QCborValue(QCborMap{{QStringLiteral("fields"), field(-1e300, 0)},
                                              {QStringLiteral("rows"), QCborArray{}}});
        // A result row is laid out as status, message and refusal; a status of 1e20 is above the
        // largest 64-bit integer.
        QTest::newRow("row status a double")
            << "result" << QCborValue(QCborArray{QCborArray{1e20, QString(), 0}});
        // The status and message are well formed here, so only the refusal code 9 can cause the
        // error.
        QTest::newRow("unknown refusal kind")
            << "result" << QCborValue(QCborArray{QCborArray{1, QString(), 9}});
    }
    void malformedDataValuesAreRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QCborValue, value);
        // The `kind` column picks which decoder receives the value; any kind other than packet or
        // delta goes to `decodeApplyResult`.
        if (kind == QLatin1String("packet"))
            QVERIFY_THROWS_EXCEPTION(kv::Error, wire::decodePacket(value));
        else if (kind == QLatin1String("delta"))
            QVERIFY_THROWS_EXCEPTION(kv::Error, wire::decodeDelta(value));
        else
            QVERIFY_THROWS_EXCEPTION(kv::Error, wire::decodeApplyResult(value));
    }

    void applyResultKeepsEachRowsRefusal()
    {
        ds::ApplyResult sent;
        // One row for each refusal used, including a row with an empty message, so any mix-up of
        // status, message or refusal between rows shows up in the per-row comparison.
        sent.rows = {{ds::RowStatus::Applied, QString(), ds::Refusal::Other},
                     {ds::RowStatus::Failed, QStringLiteral("chave"), ds::Refusal::DuplicateKey},
                     {ds::RowStatus::Failed, QStringLiteral("alterado"), ds::Refusal::RowChanged}};
        // The result is serialised to CBOR bytes and parsed back before decoding, so the check
        // covers the byte form and not only the in-memory map.
        const ds::ApplyResult got =
            wire::decodeApplyResult(QCborValue::fromCbor(wire::encodeApplyResult(sent).toCbor()));
        QCOMPARE(got.rows.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(got.rows[i].status, sent.rows[i].status);
            QCOMPARE(got.rows[i].message, sent.rows[i].message);
            QCOMPARE(got.rows[i].refusal, sent.rows[i].refusal);
        }
    }

    void readerCutsFramesWhateverTheChunks()
    {
        QByteArray stream;
        stream += wire::encodeFrame(QCborValue(QStringLiteral("um")));
        stream += wire::encodeFrame(QCborValue(2));
        stream += wire::encodeFrame(QCborValue(QStringLiteral("três")));
        // A chunk size of 1 splits every header byte apart, 3 and 7 cut headers and payloads at
        // shifting places, and the whole stream arrives in a single append.
        for (int chunk : {1, 3, 7, int(stream.size())}) {
            wire::FrameReader reader;
            QVariantList got;
            for (int pos = 0; pos < stream.size(); pos += chunk) {
                reader.append(stream.mid(pos, chunk));
                QByteArray payload;
                // One append can complete several frames (all three when the whole stream arrives
                // at once), so `next` is drained until it stops reporting Complete.
                while (reader.next(payload) == wire::FrameReader::Status::Complete)
                    got << wire::fromWire(wire::decodePayload(payload));
            }
            QCOMPARE(got, (QVariantList{QStringLiteral("um"), 2, QStringLiteral("três")}));
            // No bytes may be left over once the stream has been read, which shows each frame's
            // length was consumed exactly.
            QCOMPARE(reader.buffered(), 0);
        }
    }

    void readerRefusesLengthAboveBound()
    {
        wire::FrameReader reader;
        // The limit is applied to the declared length alone, before any payload arrives, and
        // `refusedLength` reports the length that was refused.
        reader.append(header(quint32(wire::kMaxFrameSize + 1)));
        QByteArray payload;
        QCOMPARE(reader.next(payload), wire::FrameReader::Status::TooLarge);
        QCOMPARE(reader.refusedLength(), wire::kMaxFrameSize + 1);

        wire::FrameReader atBound;
        // A length equal to `kMaxFrameSize` is accepted, so the bound is inclusive; the result is
        // Incomplete only because no payload follows.
        atBound.append(header(quint32(wire::kMaxFrameSize)));
        QCOMPARE(atBound.next(payload), wire::FrameReader::Status::Incomplete);
    }

    void payloadThatIsNotOneCborValue_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QByteArray() << "quadro vazio";
        QTest::newRow("truncated map") << QByteArray("\xa2\x61k", 3) << "CBOR malformado";
        // A valid single value followed by two extra bytes must be refused rather than having the
        // surplus silently dropped.
        QTest::newRow("trailing bytes") << (QCborValue(1).toCbor() + "zz") << "após o valor";
        QTest::newRow("reserved byte") << QByteArray("\xff\xff", 2) << "CBOR malformado";
    }
    void payloadThatIsNotOneCborValue()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, expected);
        // A try/catch is used here instead of `QVERIFY_THROWS_EXCEPTION` so the error's message
        // can be checked against the expected text; reaching `QFAIL` means the payload was wrongly
        // accepted.
        try {
            wire::decodePayload(payload);
            QFAIL("decoded");
        } catch (const kv::Error &e) {
            QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
        }
    }

    void requestsSurviveEncoding()
    {
        // One request of each kind, including one with a null and one with an empty text field, so
        // each variant alternative is encoded and decoded once.
        const wire::Request requests[] = {
            wire::CallRequest{QStringLiteral("TDSCMDScript.PularLinha"),
                              {1, 2, 3, 4, QStringLiteral("")}},
            wire::OpenRequest{
                QStringLiteral("TDSCmdScript"), QStringLiteral("dspUpdate"),
                QCborArray{QCborMap{{QStringLiteral("name"), QStringLiteral("IDSIS")}}}, QString()},
            wire::ExecuteRequest{QStringLiteral("TDSUsuario"), QStringLiteral("dspUserControl"),
                                 QCborValue(QCborValue::Null), QStringLiteral("COMMIT;")},
            wire::ApplyRequest{QStringLiteral("TDSCmdScript"), QStringLiteral("DSPUPDClient"),
                               QCborArray{7}, QString(), QCborMap{{1, 2}}, -1},
            wire::AdminRequest{
                QStringLiteral("tok"), QStringLiteral("system.add"), {1, QStringLiteral("Quil")}},
            wire::ResumeRequest{QStringLiteral("00112233445566778899aabbccddeeff")},
            wire::PingRequest{},
        };
        for (const wire::Request &r : requests) {
            // Every request is encoded with id 9; `requestId` must read it back from the decoded
            // payload.
            const QCborMap m = wire::encodeRequest(r, 9);
            const QCborValue onWire = wire::decodePayload(QCborValue(m).toCbor());
            QCOMPARE(wire::requestId(onWire), 9);
            const wire::Request back = wire::decodeRequest(onWire);
            // `index()` confirms the decoded request is the same alternative as the one sent.
            QCOMPARE(back.index(), r.index());
            // Comparison goes through re-encoding, so every field `encodeRequest` writes must
            // survive `decodeRequest`.
            QCOMPARE(QCborValue(wire::encodeRequest(back, 9)), QCborValue(m));
        }
    }

    void malformedRequestsAreNamed_data()
    {
        // Each row lacks or spoils exactly one item, and the expected text is the quoted key name
        // or the unknown kind, so the message must say which item is wrong.
        QTest::addColumn<QCborValue>("request");
        QTest::addColumn<QString>("expected");
        QTest::newRow("not a map") << QCborValue(QCborArray{1}) << "não é um mapa";
        QTest::newRow("no kind") << QCborValue(QCborMap{{QStringLiteral("id"), 1}}) << "\"kind\"";
        QTest::newRow("unknown kind")
            << QCborValue(QCborMap{{QStringLiteral("kind"), QStringLiteral("drop")}}) << "drop";
        QTest::newRow("call without method")
            << QCborValue(QCborMap{{QStringLiteral("kind"), QStringLiteral("call")}})
            << "\"method\"";
        QTest::newRow("params not a list")
            << QCborValue(QCborMap{{QStringLiteral("kind"), QStringLiteral("call")},
                                   {QStringLiteral("method"), QStringLiteral("A.b")},
                                   {QStringLiteral("params"), 3}})
            << "\"params\"";
        QTest::newRow("open without provider")
            << QCborValue(QCborMap{{QStringLiteral("kind"), QStringLiteral("open")},
                                   {QStringLiteral("class"), QStringLiteral("TDSCmdScript")}})
            << "\"provider\"";
        QTest::newRow("apply without maxErrors")
            << QCborValue(QCborMap{{QStringLiteral("kind"), QStringLiteral("apply")},
                                   {QStringLiteral("class"), QStringLiteral("C")},
                                   {QStringLiteral("provider"), QStringLiteral("p")}})
            << "\"maxErrors\"";
    }
    void malformedRequestsAreNamed()
    {
        QFETCH(QCborValue, request);
        QFETCH(QString, expected);
        try {
            wire::decodeRequest(request);
            QFAIL("decoded");
        } catch (const wire::ProtocolError &e) {
            QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
        }
    }

    // Data the client sends that does not decode is named in readable Portuguese, and numbers
    // out of an integer's range are refused instead of converted.
    void malformedDataIsRefusedWithItsName_data()
    {
        QTest::addColumn<int>("what"); // 0 parameters, 1 packet, 2 delta
        QTest::addColumn<QCborValue>("value");
        QTest::addColumn<QString>("error");
        // A valid Integer field in the name, type, size, boolean layout; here it serves as the
        // base for the delta row.
        const QCborArray intField{QStringLiteral("N"), int(ds::FieldType::Integer), 0, false};
        QTest::newRow("parameters not a list") << 0 << QCborValue(1) << "inválido: parâmetros";
        // A parameter is laid out as name, type and value; a type of 1e300 fits no integer, so it
        // fails as a field type before any value is read.
        QTest::newRow("parameter type beyond int64")
            << 0 << QCborValue(QCborArray{QCborArray{QStringLiteral("N"), 1e300, 1}})
            << "tipo de campo";
        QTest::newRow("integer parameter of 1e300")
            << 0
            << QCborValue(QCborArray{QCborArray{QStringLiteral("N"),
                                                int(ds::FieldType::Integer), 1e300}})
            << "fora do intervalo";
        // 1 << 40 is a whole number but beyond 32 bits, so an Integer parameter must refuse it
        // rather than truncate it.
        QTest::newRow("integer parameter beyond 32 bits")
            << 0
            << QCborValue(QCborArray{QCborArray{QStringLiteral("N"),
                                                int(ds::FieldType::Integer), qint64(1) << 40}})
            << "fora do intervalo";
        QTest::newRow("field size of -1e300")
            << 1
            << QCborValue(QCborMap{{QStringLiteral("fields"),
                                    QCborArray{QCborArray{QStringLiteral("N"),
                                                          int(ds::FieldType::Integer), -1e300,
                                                          false}}},
                                   {QStringLiteral("rows"), QCborArray{}}})
            << "inválido: campo";
        const QCborArray dateField{QStringLiteral("D"), int(ds::FieldType::Date), 0, false};
        // February 30 does not exist; the message must quote the offending text so the bad row can
        // be found.
        QTest::newRow("row date that is no date")
            << 1
            << QCborValue(QCborMap{{QStringLiteral("fields"), QCborArray{dateField}},
                                   {QStringLiteral("rows"),
                                    QCborArray{QCborArray{QCborValue(wire::kTagDate,
                                                                     QStringLiteral("2024-02-30"))}}}})
            << "data \"2024-02-30\"";
        // The first slot of a delta row holds the change kind, and a NaN there must be refused
        // rather than converted.
        QTest::newRow("change kind of NaN")
            << 2
            << QCborValue(QCborMap{{QStringLiteral("fields"), QCborArray{intField}},
                                   {QStringLiteral("rows"),
                                    QCborArray{QCborArray{qQNaN(), QCborArray{1}, QCborArray{2}}}}})
            << "tipo de alteração";
    }
    void malformedDataIsRefusedWithItsName()
    {
        QFETCH(int, what);
        QFETCH(QCborValue, value);
        QFETCH(QString, error);
        // The `what` column chooses the decoder; any value other than 0 or 1 goes to
        // `decodeDelta`.
        try {
            if (what == 0)
                wire::decodeParams(value);
            else if (what == 1)
                wire::decodePacket(value);
            else
                wire::decodeDelta(value);
            QFAIL("decoded");
        } catch (const kv::Error &e) {
            QVERIFY2(e.message().contains(error), qPrintable(e.message()));
        }
    }

    // Packets written row by row while they are fetched, and the frames that carry them, must be
    // byte for byte what encoding the whole packet gives: peers and stored corpora rely on it.
    void writtenPacketsAreTheEncodedBytes_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("session");
        // Row counts on each side of CBOR's length forms: inline, 1, 2 and 4 bytes.
        for (int n : {0, 1, 23, 24, 255, 256, 65535, 65536})
            QTest::newRow(qPrintable(QStringLiteral("%1 rows").arg(n))) << n << QString();
        // A session token is added to the answer map, which checks that splicing the packet still
        // matches when the map holds an extra key.
        QTest::newRow("answer with a session token") << 3 << QStringLiteral("abc123");
    }
    void writtenPacketsAreTheEncodedBytes()
    {
        QFETCH(int, rows);
        QFETCH(QString, session);
        ds::DataPacket packet;
        // Six fields, one for each of the integer, memo, double, date, time and sized text types,
        // so every column encoder used by `PacketWriter` is compared.
        packet.fields = {{QStringLiteral("CMDSEQ"), ds::FieldType::Integer, 0, true},
                         {QStringLiteral("CMDTEXT"), ds::FieldType::Memo, 0, true},
                         {QStringLiteral("VALOR"), ds::FieldType::Double, 0, false},
                         {QStringLiteral("CMDDATA"), ds::FieldType::Date, 0, false},
                         {QStringLiteral("CMDHORA"), ds::FieldType::Time, 0, false},
                         {QStringLiteral("USUNOME"), ds::FieldType::Text, 50, false}};
        wire::PacketWriter writer(packet.fields);
        for (int i = 0; i < rows; ++i) {
            // Values vary by row: the double is null on every third row, the text is null on even
            // rows, dates cycle through 400 days, times advance 7 ms per row, and the memo
            // contains non-ASCII characters.
            const QVariantList values{
                i, QStringLiteral("INSERT INTO T VALUES (%1, 'Atualização € %1');").arg(i),
                i % 3 ? QVariant(i * 1.25) : QVariant(), QDate(2024, 1, 1).addDays(i % 400),
                QTime(0, 0).addMSecs(i * 7), i % 2 ? QVariant(QStringLiteral("ADM")) : QVariant()};
            writer.addRow(values);
            packet.rows.push_back(values);
        }
        QCOMPARE(writer.rowCount(), rows);
        // `take` hands over the written buffer along with an offset, and the packet's own bytes
        // begin at that offset, which is why only the slice from it onward is compared.
        const wire::EncodedResult written = writer.take();
        const QByteArray packetBytes = wire::encodePacket(packet).toCbor();
        QCOMPARE(written.bytes.sliced(written.offset), packetBytes);

        // The answer carries a null result, and `encodeAnswerFrame` puts the pre-written packet
        // bytes in its place; the frame must equal encoding the complete map in one pass.
        QCborMap answer = wire::encodeResult(42, QCborValue());
        if (!session.isEmpty())
            answer.insert(wire::kSessionKey, session);
        QCborMap whole = wire::encodeResult(42, wire::encodePacket(packet));
        if (!session.isEmpty())
            whole.insert(wire::kSessionKey, session);
        const QByteArray frame = wire::encodeAnswerFrame(answer, written);
        QCOMPARE(frame, wire::encodeFrame(whole));

        // Read back from the frame as the client reads it: straight into rows.
        wire::FrameReader reader;
        reader.append(frame);
        QByteArray payload;
        QCOMPARE(reader.next(payload), wire::FrameReader::Status::Complete);
        // The payload is moved into the reader, which then reads the packet straight from the
        // bytes.
        wire::PayloadReader in(std::move(payload));
        ds::DataPacket got;
        // `decodeAnswer` passes the reader to the callback to decode the result in place, so the
        // rows are never built as a `QCborValue`.
        const wire::Answer a =
            wire::decodeAnswer(in, [&](wire::PayloadReader &p) { got = wire::readPacket(p); });
        QVERIFY(a.ok);
        QCOMPARE(a.id, 42);
        QCOMPARE(a.session, session);
        QCOMPARE(got.fields, packet.fields);
        // Rows are compared through `toLists`, which turns each row into plain lists first.
        QCOMPARE(ds::toLists(got.rows), ds::toLists(packet.rows));
    }

    void answersCarryResultOrServerText()
    {
        // This overload decodes an answer directly from a map, with no frame or byte reader
        // involved.
        const wire::Answer ok = wire::decodeAnswer(wire::encodeResult(3, QCborValue(true)));
        QVERIFY(ok.ok);
        QCOMPARE(ok.id, 3);
        QCOMPARE(ok.result, QCborValue(true));
        const QString fbText = QStringLiteral("violation of PRIMARY or UNIQUE KEY constraint\n-x");
        // An error answer carries the server's text unchanged, newline included, and an id of -1
        // is accepted.
        const wire::Answer err = wire::decodeAnswer(wire::encodeError(-1, fbText));
        QVERIFY(!err.ok);
        QCOMPARE(err.error, fbText);
        // A map marked not ok but lacking any error text is refused as a protocol error.
        QVERIFY_THROWS_EXCEPTION(wire::ProtocolError,
                                 wire::decodeAnswer(QCborMap{{QStringLiteral("ok"), false}}));
    }
};

// Generates `main` without creating a GUI application; the `.moc` include is needed because this
// Q_OBJECT class is declared inside the .cpp file.
QTEST_GUILESS_MAIN(TstWire)
#include "tst_wire.moc"
