/*
 * Exercises ds::DataSet through Qt Test slots, most of them fed by a matching _data table of
 * cases. Each test builds a fresh Fixture: a TableProvider holding five registration rows, wired
 * to a DataSet that counts afterScroll calls, so tests can inspect what the provider was sent and
 * what it now holds. Helpers in the anonymous namespace read keys without moving the cursor, edit
 * a row by key, reproduce the grid's title-click ordering and turn a thrown kv::Error into its
 * message. Errors are checked by exact message text, and an empty string means the call did not
 * throw.
 */
#include "TableProvider.h"

#include "platform/core/Error.h"
#include "platform/dataset/DataSet.h"
#include "support/ScriptedUi.h"

#include <QTest>

#include <memory>

using ds::ChangeKind;
using ds::DataSet;
using ds::FieldType;
using ds::LocateOption;
using ds::State;

namespace {

// Registrations as the grid shows them. Natural order is key order; SISNOME holds a null, a
// repeated value and names whose byte order differs from their alphabetical order.
QVector<ds::FieldDef> registrationFields()
{
    // The last value of each definition marks the field required, as requiredFields shows: IDUPD
    // and UPDAPELIDO refuse a null on post, SISNOME accepts one.
    return {{QStringLiteral("IDUPD"), FieldType::Integer, 0, true},
            {QStringLiteral("UPDAPELIDO"), FieldType::Text, 50, true},
            {QStringLiteral("SISNOME"), FieldType::Text, 50, false},
            {QStringLiteral("UPDDATA"), FieldType::Date, 0, false},
            {QStringLiteral("UPDHORA"), FieldType::Time, 0, false},
            {QStringLiteral("UPDLINHA"), FieldType::Integer, 0, false}};
}

QVector<QVariantList> registrationRows()
{
    // Every row shares the same date and time, so ordering and searching depend only on the key,
    // the two names and UPDLINHA.
    const QDate d(2024, 9, 19);
    // UPDLINHA repeats 7 on keys 2, 3 and 5, which gives the sorting and locate cases their ties;
    // SISNOME on key 3 is the null.
    return {
        {1, QStringLiteral("Loja Centro"), QStringLiteral("Estoque"), d, QTime(10, 0), 12},
        {2, QStringLiteral("alfa"), QStringLiteral("Beta"), d, QTime(10, 0), 7},
        {3, QStringLiteral("Beta"), QVariant(), d, QTime(10, 0), 7},
        {4, QStringLiteral("Álvaro"), QStringLiteral("Estoque"), d, QTime(10, 0), 3},
        {5, QStringLiteral("Filial Sul"), QStringLiteral("alfa"), d, QTime(10, 0), 7},
    };
}

// The provider is declared before the dataset, so it is built first and destroyed last, outliving
// the dataset that holds a pointer to it.
struct Fixture
{
    TableProvider provider{registrationFields(), registrationRows()};
    DataSet ds{QStringLiteral("cdsGridUpdate")};
    int scrolls = 0;

    Fixture()
    {
        // The dataset keeps the provider as a plain pointer; tests change provider.rows, fields,
        // refusals and openError afterwards and the next open or apply sees those changes.
        ds.setProvider(&provider);
        ds.setProviderName(QStringLiteral("dspGridUpdate"));
        // Counts every afterScroll call, including the one an open makes; navigation and locate
        // compare against it, and some tests reset it to zero first.
        ds.afterScroll = [this](DataSet &) { ++scrolls; };
    }
};

// Keys of the visible rows in their order, read without moving the cursor.
QList<int> keys(const DataSet &ds)
{
    // Reads by position through valueAt, so neither the cursor nor afterScroll is touched;
    // positions run over the visible rows in the current order and filter.
    QList<int> out;
    // Column 0 is IDUPD in every table these helpers are used on.
    for (int p = 0; p < ds.recordCount(); ++p)
        out << ds.valueAt(p, 0).toInt();
    return out;
}

int currentKey(DataSet &ds)
{
    // Reads the field on the current row, so the result follows the cursor.
    return ds.fieldByName(QStringLiteral("IDUPD")).toInt();
}

void setText(DataSet &ds, const QString &field, const QVariant &value)
{
    // setValue converts to the field's type and throws kv::Error when the value does not convert
    // or does not fit, or when the dataset is not in an editing state.
    ds.fieldByName(field).setValue(value);
}

// Edits the row with `key`, leaving the cursor there.
void editRow(DataSet &ds, int key, const QString &field, const QVariant &value)
{
    // A failing QVERIFY returns from this helper only; the test is marked failed, but the caller
    // keeps running.
    QVERIFY(ds.locate(QStringLiteral("IDUPD"), key));
    ds.edit();
    setText(ds, field, value);
    // After post the cursor stays on the edited row, even when an index moves that row to a new
    // place.
    ds.post();
}

// The grid's title-click rule: the same column alternates ascending and descending, another
// column starts ascending.
void clickTitle(DataSet &ds, const QString &field)
{
    // Read before clearIndexDefs, which resets indexName to empty, as titleClickSorting checks at
    // the end.
    const QString previous = ds.indexName();
    // Drops any order given by field names, so only the single index defined below decides the
    // order.
    ds.setIndexFieldNames(QString());
    ds.clearIndexDefs();
    // Example: after one click on SISNOME the previous name is idxASISNOME, so a second click
    // defines idxDSISNOME; a third click finds idxD, takes the else branch and goes ascending
    // again.
    if (previous == QStringLiteral("idxA") + field) {
        // The third argument requests descending order.
        ds.addIndex(QStringLiteral("idxD") + field, field, true);
        ds.setIndexName(QStringLiteral("idxD") + field);
    } else {
        ds.addIndex(QStringLiteral("idxA") + field, field, false);
        ds.setIndexName(QStringLiteral("idxA") + field);
    }
}

// Returns the message of a kv::Error, or an empty string when f returns normally, which is why
// success cases expect "". Any other exception type propagates.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const kv::Error &e) {
        return e.message();
    }
    return {};
}

// A compact picture of one delta row: "M 2 alfa>X", "I 9 N", "D 3 Beta".
QString describe(const ds::DeltaRow &r)
{
    // Only the key (column 0) and the name (column 1) appear. An insert has only current values, a
    // delete only original ones, and a modify shows the original key and the name before and
    // after.
    switch (r.kind) {
    case ChangeKind::Insert:
        return QStringLiteral("I %1 %2").arg(r.current[0].toInt()).arg(r.current[1].toString());
    case ChangeKind::Modify:
        return QStringLiteral("M %1 %2>%3")
            .arg(r.original[0].toInt())
            .arg(r.original[1].toString(), r.current[1].toString());
    case ChangeKind::Delete:
        return QStringLiteral("D %1 %2").arg(r.original[0].toInt()).arg(r.original[1].toString());
    }
    // Reached only for a kind outside the three handled above.
    return {};
}

} // namespace

class TstDataSet : public QObject
{
    Q_OBJECT

private slots:
    // Rows are kept compact; every value must come back with its type and content, the null
    // forms included, wherever it stands in the row.
    void recordsGiveBackEveryValue_data()
    {
        // The value is stored by itself and as part of a row, so each case must survive both
        // positions.
        QTest::addColumn<QVariant>("value");
        // Covers every code point from 0 to 255, NUL and control characters included.
        QString allBytes; // an 8-bit string: byte b as character U+00b
        for (int b = 0; b < 256; ++b)
            allBytes += QChar(b);
        QTest::newRow("null") << QVariant();
        // Written as a subtraction because the literal 2147483648 does not fit in an int; the
        // result is the smallest int.
        QTest::newRow("int") << QVariant(-2147483647 - 1);
        // A negative 64-bit value far outside the 32-bit range, so a record that narrowed it would
        // fail.
        QTest::newRow("int64") << QVariant(qlonglong(-1) << 62);
        QTest::newRow("double") << QVariant(-0.1);
        QTest::newRow("8-bit text") << QVariant(allBytes);
        QTest::newRow("wide text") << QVariant(QStringLiteral("Atualização € 中文 😀"));
        QTest::newRow("long text") << QVariant(QString(300, QLatin1Char('x')));
        QTest::newRow("empty text") << QVariant(QString(""));
        QTest::newRow("null text") << QVariant(QString());
        QTest::newRow("date") << QVariant(QDate(1899, 12, 30));
        // An invalid date, an invalid time and an empty byte array must keep their null state
        // rather than turning into a default value.
        QTest::newRow("invalid date") << QVariant(QDate());
        QTest::newRow("time") << QVariant(QTime(23, 59, 59, 999));
        QTest::newRow("midnight") << QVariant(QTime(0, 0));
        QTest::newRow("invalid time") << QVariant(QTime());
        QTest::newRow("date-time") << QVariant(QDateTime(QDate(2024, 2, 29), QTime(8, 5, 1, 2)));
        QTest::newRow("bool") << QVariant(true);
        // The explicit length keeps the leading NUL byte, which would otherwise end the literal.
        QTest::newRow("bytes") << QVariant(QByteArray("\0\xff'x", 4));
        QTest::newRow("null bytes") << QVariant(QByteArray());
        // Above the int range, so it must keep its unsigned type instead of wrapping.
        QTest::newRow("unsigned") << QVariant(4000000000u);
    }
    void recordsGiveBackEveryValue()
    {
        QFETCH(QVariant, value);
        // The tested value sits at positions 1 and 3 among text and an integer, so its encoding
        // must not disturb the values around it.
        const QVariantList values{QStringLiteral("antes"), value, 7, value};
        const ds::Record record(values);
        QCOMPARE(record.size(), values.size());
        for (int i = 0; i < values.size(); ++i) {
            const QVariant got = record.at(i);
            // Type and null state are checked separately, because QVariant equality alone could
            // accept a converted value.
            QCOMPARE(got.metaType(), values[i].metaType());
            QCOMPARE(got.isNull(), values[i].isNull());
            QCOMPARE(got, values[i]);
        }
        if (value.typeId() == QMetaType::QString)
            QCOMPARE(record.at(1).toString().isNull(), value.toString().isNull());
        QCOMPARE(record.toList(), values);
        // Reading past the end gives an invalid QVariant rather than an error.
        QCOMPARE(record.value(4), QVariant());
    }

    // A record's copies share one block: each must keep the values however the others are
    // assigned, moved or destroyed (the sanitizer build checks the block is freed once).
    void recordCopiesOutliveEachOther()
    {
        // The record copies below share one block; every case must keep its values however the
        // other copies change.
        const QVariantList values{QStringLiteral("INSERT INTO T VALUES (1);"), 42, QDate(2024, 1, 2)};
        ds::Record kept;
        {
            auto first = std::make_unique<ds::Record>(values);
            ds::Record copy(*first);
            ds::Record assigned;
            assigned = copy;
            ds::Record moved(std::move(copy));
            // A moved-from record must be empty, not a second owner of the block.
            QVERIFY(copy.isEmpty());
            // Destroys the record the others were copied from; the copies must still read the
            // values.
            first.reset();
            kept = assigned;
            // Reassigning one sharer must leave kept and moved with the old values.
            assigned = ds::Record{QStringLiteral("outro")};
            QCOMPARE(moved.toList(), values);
            QCOMPARE(assigned.toList(), QVariantList{QStringLiteral("outro")});
            // Move-assignment releases moved's share of the old block and takes assigned's block.
            moved = std::move(assigned);
            QCOMPARE(moved.toList(), QVariantList{QStringLiteral("outro")});
        }
        QCOMPARE(kept.toList(), values);
        QVERIFY(kept == ds::Record(values));
        const ds::Record &same = kept;
        // Self-assignment goes through a reference; the values must survive it.
        kept = same; // assigned to itself
        QCOMPARE(kept.toList(), values);
        kept.clear();
        QVERIFY(kept.isEmpty());
        // A record built from an empty list has no values.
        QCOMPARE(ds::Record(QVariantList{}).size(), 0);
    }

    // ------------------------------------------------------------ cursor
    void navigation_data()
    {
        // Scroll counts include the one that open makes. Example: "last next" is 1 for open, 1 for
        // last and 1 for the next that hits the end and sets eof, giving 3 while recNo stays 5.
        QTest::addColumn<bool>("empty");
        QTest::addColumn<QString>("moves");
        QTest::addColumn<int>("recNo");
        QTest::addColumn<bool>("bof");
        QTest::addColumn<bool>("eof");
        QTest::addColumn<int>("scrolls");
        QTest::newRow("open") << false << "" << 1 << true << false << 1;
        QTest::newRow("two nexts") << false << "next next" << 3 << false << false << 3;
        QTest::newRow("next past the end") << false << "last next" << 5 << false << true << 3;
        // A prior on the first row still fires afterScroll and sets bof, giving 2.
        QTest::newRow("prior before the start") << false << "prior" << 1 << true << false << 2;
        QTest::newRow("last then prior") << false << "last prior" << 4 << false << false << 3;
        QTest::newRow("recNo") << false << "rec4" << 4 << false << false << 2;
        // Setting recNo to the row already current is no move and fires nothing, so only the
        // open's scroll counts.
        QTest::newRow("recNo of the current row is no move")
            << false << "rec1" << 1 << true << false << 1;
        // An empty dataset has recNo 0 with bof and eof both set, and open and moves fire no
        // afterScroll.
        QTest::newRow("empty: open") << true << "" << 0 << true << true << 0;
        QTest::newRow("empty: moves") << true << "first next last prior" << 0 << true << true << 0;
    }
    void navigation()
    {
        QFETCH(bool, empty);
        QFETCH(QString, moves);
        Fixture f;
        if (empty)
            f.provider.rows.clear();
        f.ds.open();
        // Moves are space-separated words. "recN" goes through setRecNo, with mid(3) taking the
        // number, so "rec4" gives 4.
        for (const QString &m : moves.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (m == QLatin1String("first"))
                f.ds.first();
            else if (m == QLatin1String("next"))
                f.ds.next();
            else if (m == QLatin1String("prior"))
                f.ds.prior();
            else if (m == QLatin1String("last"))
                f.ds.last();
            else
                f.ds.setRecNo(m.mid(3).toInt());
        }
        QTEST(f.ds.recNo(), "recNo");
        QTEST(f.ds.bof(), "bof");
        QTEST(f.ds.eof(), "eof");
        QTEST(f.scrolls, "scrolls");
        // Moving never changes how many rows there are.
        QCOMPARE(f.ds.recordCount(), empty ? 0 : 5);
        QCOMPARE(f.ds.isEmpty(), empty);
    }

    void eofLoopVisitsEveryRowOnce()
    {
        Fixture f;
        f.ds.open();
        // last first, so the loop's first() must really move back before walking.
        f.ds.last();
        QList<int> seen;
        // The next on row 5 sets eof, which ends the loop without visiting a row twice.
        for (f.ds.first(); !f.ds.eof(); f.ds.next())
            seen << currentKey(f.ds);
        QCOMPARE(seen, (QList<int>{1, 2, 3, 4, 5}));
    }

    // ------------------------------------------------------------ editing states
    void insertionPlaces_data()
    {
        QTest::addColumn<bool>("append");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<int>("currentAfter");
        // The cursor is on key 3 (recNo 3). Insert places key 9 before it, append places it after
        // key 5, and both leave the cursor on the new row.
        QTest::newRow("insert goes before the current row")
            << false << false << QList<int>{1, 2, 9, 3, 4, 5} << 9;
        QTest::newRow("append goes last") << true << false << QList<int>{1, 2, 3, 4, 5, 9} << 9;
        // A cancelled insertion removes the new row and puts the cursor back on key 3, with
        // nothing logged.
        QTest::newRow("cancelled insert returns to the row")
            << false << true << QList<int>{1, 2, 3, 4, 5} << 3;
        QTest::newRow("cancelled append returns to the row")
            << true << true << QList<int>{1, 2, 3, 4, 5} << 3;
    }
    void insertionPlaces()
    {
        QFETCH(bool, append);
        QFETCH(bool, cancel);
        Fixture f;
        int inserted = 0;
        // afterInsert runs once the state is already Insert, so it may write defaults; UPDLINHA 0
        // is checked right after.
        f.ds.afterInsert = [&](DataSet &d) {
            ++inserted;
            d.fieldByName(QStringLiteral("UPDLINHA")).setValue(0);
        };
        f.ds.open();
        f.ds.setRecNo(3);
        // Both branches are void expressions, which the conditional operator allows.
        append ? f.ds.append() : f.ds.insert();
        QCOMPARE(f.ds.state(), State::Insert);
        QCOMPARE(inserted, 1);
        QCOMPARE(f.ds.fieldByName(QStringLiteral("UPDLINHA")).toInt(), 0);
        if (cancel) {
            f.ds.cancel();
        } else {
            setText(f.ds, QStringLiteral("IDUPD"), 9);
            setText(f.ds, QStringLiteral("UPDAPELIDO"), QStringLiteral("Nova"));
            f.ds.post();
        }
        QCOMPARE(f.ds.state(), State::Browse);
        QTEST(keys(f.ds), "order");
        QTEST(currentKey(f.ds), "currentAfter");
        // A posted insertion is one pending change; a cancelled one logs none.
        QCOMPARE(f.ds.changeCount(), cancel ? 0 : 1);
    }

    void editOnEmptyStartsInsertion()
    {
        Fixture f;
        f.provider.rows.clear();
        int inserted = 0;
        f.ds.afterInsert = [&](DataSet &) { ++inserted; };
        f.ds.open();
        // On an empty dataset edit starts an insertion: afterInsert runs and one row is added.
        f.ds.edit();
        QCOMPARE(f.ds.state(), State::Insert);
        QCOMPARE(inserted, 1);
        QCOMPARE(f.ds.recordCount(), 1);
    }

    void cancelledEditKeepsValues()
    {
        Fixture f;
        f.ds.open();
        f.ds.setRecNo(2);
        f.ds.edit();
        setText(f.ds, QStringLiteral("UPDAPELIDO"), QStringLiteral("mudado"));
        QCOMPARE(f.ds.fieldByName(QStringLiteral("UPDAPELIDO")).toString(),
                 QStringLiteral("mudado"));
        // cancel restores the value the row had before edit, and a cancelled edit logs no change.
        f.ds.cancel();
        QCOMPARE(f.ds.fieldByName(QStringLiteral("UPDAPELIDO")).toString(), QStringLiteral("alfa"));
        QCOMPARE(f.ds.changeCount(), 0);
    }

    void afterInsertErrorLeavesRowInserting()
    {
        // A key allocation that fails inside afterInsert: the error reaches the caller, the new
        // row stays in insert mode without its key and cannot be posted.
        Fixture f;
        // Throws from inside append, after the new row is already in place.
        f.ds.afterInsert = [](DataSet &) { throw kv::Error(QStringLiteral("servidor caiu")); };
        f.ds.open();
        // append lets the error through unchanged, yet the dataset stays in Insert with six rows
        // and a null key.
        QCOMPARE(errorOf([&] { f.ds.append(); }), QStringLiteral("servidor caiu"));
        QCOMPARE(f.ds.state(), State::Insert);
        QCOMPARE(f.ds.recordCount(), 6);
        QVERIFY(f.ds.fieldByName(QStringLiteral("IDUPD")).isNull());
        // IDUPD is required, so posting the keyless row is refused with the required-field
        // message.
        QCOMPARE(errorOf([&] { f.ds.post(); }), QStringLiteral("O campo IDUPD é obrigatório"));
        // Cancelling removes the half-made row, bringing the count back to five.
        f.ds.cancel();
        QCOMPARE(f.ds.recordCount(), 5);
    }

    void requiredFields_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("error");
        // Both a plain null and a QVariant holding a null QString count as missing for a required
        // field.
        QTest::newRow("null text")
            << "UPDAPELIDO" << QVariant() << "O campo UPDAPELIDO é obrigatório";
        QTest::newRow("empty text")
            << "UPDAPELIDO" << QVariant(QString()) << "O campo UPDAPELIDO é obrigatório";
        QTest::newRow("null integer") << "IDUPD" << QVariant() << "O campo IDUPD é obrigatório";
        // A single space is a value, so the post goes through.
        QTest::newRow("blank text is a value")
            << "UPDAPELIDO" << QVariant(QStringLiteral(" ")) << "";
        QTest::newRow("optional field may be null") << "SISNOME" << QVariant() << "";
    }
    void requiredFields()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QFETCH(QString, error);
        Fixture f;
        f.ds.open();
        f.ds.setRecNo(2);
        f.ds.edit();
        setText(f.ds, field, value);
        QCOMPARE(errorOf([&] { f.ds.post(); }), error);
        // A refused post leaves the row in Edit with the entered value, so it can be corrected.
        QCOMPARE(f.ds.state(), error.isEmpty() ? State::Browse : State::Edit);
        if (!error.isEmpty()) {
            // Moving away posts first, so it is refused the same way and the row stays.
            QCOMPARE(errorOf([&] { f.ds.next(); }), error);
            // The refused move leaves the cursor on key 2.
            QCOMPARE(f.ds.recNo(), 2);
        }
    }

    // ------------------------------------------------------------ field values
    void fieldValues_data()
    {
        // Each case uses one field named CAMPO, so every message names that field. shown is the
        // value's text after conversion, compared only when no error is expected.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("size");
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("error");
        const int I = int(FieldType::Integer), T = int(FieldType::Text), D = int(FieldType::Date),
                  H = int(FieldType::Time), F = int(FieldType::Double), B = int(FieldType::BigInt),
                  S = int(FieldType::Timestamp);
        // Surrounding spaces are dropped when converting to an integer.
        QTest::newRow("integer from text") << I << 0 << QVariant(QStringLiteral(" 42 ")) << "42"
                                           << "";
        QTest::newRow("integer from letters")
            << I << 0 << QVariant(QStringLiteral("4x")) << ""
            << "'4x' não é um valor inteiro válido para o campo CAMPO";
        // 3000000000 exceeds the 32-bit Integer range but fits in BigInt, as the next cases show.
        QTest::newRow("integer out of range")
            << I << 0 << QVariant(qlonglong(3000000000LL)) << ""
            << "O valor 3000000000 está fora dos limites do campo CAMPO";
        // An empty string written to an integer field stores null, whose text is "".
        QTest::newRow("integer from empty text is null") << I << 0 << QVariant(QString()) << ""
                                                         << "";
        QTest::newRow("bigint") << B << 0 << QVariant(qlonglong(3000000000LL)) << "3000000000"
                                << "";
        // A comma is accepted as the decimal separator and kept in the shown text.
        QTest::newRow("decimal comma") << F << 0 << QVariant(QStringLiteral("1,25")) << "1,25"
                                       << "";
        // Dates are shown as DD/MM/YYYY, times as HH:MM:SS, and timestamps as both joined by a
        // space.
        QTest::newRow("date written DD/MM/YYYY")
            << D << 0 << QVariant(QDate(2024, 3, 5)) << "05/03/2024"
            << "";
        QTest::newRow("date from text")
            << D << 0 << QVariant(QStringLiteral("31/12/2024")) << "31/12/2024"
            << "";
        QTest::newRow("impossible date") << D << 0 << QVariant(QStringLiteral("32/12/2024")) << ""
                                         << "'32/12/2024' não é uma data válida para o campo CAMPO";
        QTest::newRow("time written HH:MM:SS") << H << 0 << QVariant(QTime(7, 5, 9)) << "07:05:09"
                                               << "";
        QTest::newRow("timestamp") << S << 0 << QVariant(QDateTime(QDate(2024, 9, 19), QTime(8, 0)))
                                   << "19/09/2024 08:00:00"
                                   << "";
        QTest::newRow("text within size") << T << 3 << QVariant(QStringLiteral("abc")) << "abc"
                                          << "";
        // The size limit counts characters: 3 fits in size 3, 4 is refused.
        QTest::newRow("text over size") << T << 3 << QVariant(QStringLiteral("abcd")) << ""
                                        << "O valor excede o tamanho do campo CAMPO (3 caracteres)";
    }
    void fieldValues()
    {
        QFETCH(int, type);
        QFETCH(int, size);
        QFETCH(QVariant, input);
        QFETCH(QString, error);
        DataSet table(QStringLiteral("cdsLocal"));
        // The field is optional, so storing null is allowed.
        table.addField({QStringLiteral("CAMPO"), FieldType(type), size, false});
        table.createDataSet();
        table.append();
        // The lowercase name still finds CAMPO, since field lookup ignores case.
        QCOMPARE(errorOf([&] { setText(table, QStringLiteral("campo"), input); }), error);
        if (error.isEmpty())
            QTEST(table.fieldByName(QStringLiteral("CAMPO")).toString(), "shown");
        else
            QVERIFY(table.fieldByName(QStringLiteral("CAMPO")).isNull()); // nothing written
    }

    // Errors raised by the dataset begin with its name. Conversion errors name the field, not the
    // dataset, and a provider error arrives unchanged.
    void clearErrors_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown field") << "unknown field"
                                       << "cdsGridUpdate: Campo NOPE não encontrado";
        QTest::newRow("move while closed")
            << "next closed"
            << "cdsGridUpdate: Operação não permitida com o conjunto de dados fechado";
        QTest::newRow("read while closed")
            << "read closed"
            << "cdsGridUpdate: Operação não permitida com o conjunto de dados fechado";
        QTest::newRow("write in browse mode")
            << "write browse"
            << "cdsGridUpdate: O registro não está em modo de edição";
        QTest::newRow("delete on empty")
            << "delete empty"
            << "cdsGridUpdate: Operação não permitida em um conjunto de dados vazio";
        QTest::newRow("text as integer")
            << "read as integer"
            << "'alfa' não é um valor inteiro válido (campo UPDAPELIDO)";
        QTest::newRow("provider failure") << "open fails"
                                          << "conexão perdida";
        QTest::newRow("no provider") << "no provider"
                                     << "cdsGridUpdate: Nenhum provedor definido";
        QTest::newRow("unknown parameter") << "unknown param"
                                           << "cdsGridUpdate: Parâmetro CLICOD não encontrado";
    }
    void clearErrors()
    {
        QFETCH(QString, operation);
        Fixture f;
        // Three operations need a closed dataset. It is opened and closed first, so its fields are
        // known when the operation runs.
        if (operation != QLatin1String("next closed") &&
            operation != QLatin1String("read closed") && operation != QLatin1String("open fails")) {
            if (operation == QLatin1String("delete empty"))
                f.provider.rows.clear();
            f.ds.open();
            // Skipped for "delete empty", whose rows were cleared, so there is no row 2.
            if (!f.ds.isEmpty())
                f.ds.setRecNo(2);
        } else {
            f.ds.open();
            f.ds.close();
        }
        const QString error = errorOf([&] {
            if (operation == QLatin1String("unknown field"))
                f.ds.fieldByName(QStringLiteral("NOPE"));
            else if (operation == QLatin1String("next closed"))
                f.ds.next();
            else if (operation == QLatin1String("read closed"))
                f.ds.fieldByName(QStringLiteral("IDUPD")).toInt();
            else if (operation == QLatin1String("write browse"))
                setText(f.ds, QStringLiteral("UPDAPELIDO"), QStringLiteral("x"));
            else if (operation == QLatin1String("delete empty"))
                f.ds.remove();
            else if (operation == QLatin1String("read as integer"))
                f.ds.fieldByName(QStringLiteral("UPDAPELIDO")).toInt();
            else if (operation == QLatin1String("open fails")) {
                // Set only now, so the fixture's first open succeeds and only this open gets the
                // provider's message.
                f.provider.openError = QStringLiteral("conexão perdida");
                f.ds.open();
            } else if (operation == QLatin1String("no provider")) {
                // The dataset is closed before the provider is removed, so the open below reaches
                // the provider check.
                f.ds.close();
                f.ds.setProvider(nullptr);
                f.ds.open();
            } else if (operation == QLatin1String("unknown param"))
                f.ds.setParamValue(QStringLiteral("CLICOD"), 1);
        });
        QTEST(error, "error");
        // A failed open leaves the dataset closed.
        if (operation == QLatin1String("open fails"))
            QVERIFY(!f.ds.isActive());
    }

    // ------------------------------------------------------------ fields from the provider
    void openTakesProviderFields()
    {
        // The grid's provider returns UPDAPELIDO twice; the second becomes UPDAPELIDO_1. A later
        // open with other columns replaces the fields.
        TableProvider p({{QStringLiteral("IDUPD"), FieldType::Integer, 0, true},
                         {QStringLiteral("UPDAPELIDO"), FieldType::Text, 50, true},
                         {QStringLiteral("UPDAPELIDO"), FieldType::Text, 50, true}},
                        {{1, QStringLiteral("a"), QStringLiteral("b")}});
        // The provider sends UPDAPELIDO twice. The second copy is renamed UPDAPELIDO_1, and lookup
        // ignores case, so updapelido_1 finds it.
        DataSet d(QStringLiteral("cdsGridUpdate"));
        d.setProvider(&p);
        d.setProviderName(QStringLiteral("dspGridUpdate"));
        d.open();
        QCOMPARE(d.fieldNames(), (QStringList{"IDUPD", "UPDAPELIDO", "UPDAPELIDO_1"}));
        QCOMPARE(d.fieldByName(QStringLiteral("updapelido_1")).toString(), QStringLiteral("b"));
        d.close();
        // Without declared fields, the next open takes the provider's new columns in place of the
        // old ones.
        p.fields = {{QStringLiteral("EXISTE"), FieldType::FixedText, 6, false}};
        p.rows = {{QStringLiteral("EXISTE")}};
        d.open();
        QCOMPARE(d.fieldNames(), QStringList{"EXISTE"});
    }

    void declaredFieldsSurviveOpen()
    {
        // Declared fields are matched by name in any case; a missing one is a clear error and
        // the dataset stays closed.
        TableProvider p({{QStringLiteral("modnome"), FieldType::Text, 50, false},
                         {QStringLiteral("MODCOD"), FieldType::Integer, 0, false}},
                        {{QStringLiteral("Acesso"), 4}});
        DataSet d(QStringLiteral("cdsModulo"));
        // Declared fields keep their declared order and spelling, MODCOD then ModNome, although
        // the provider sends modnome first.
        d.addField({QStringLiteral("MODCOD"), FieldType::Integer, 0, false});
        d.addField({QStringLiteral("ModNome"), FieldType::Text, 50, false});
        d.setProvider(&p);
        d.setProviderName(QStringLiteral("dspUserControl"));
        d.open();
        QCOMPARE(d.fieldNames(), (QStringList{"MODCOD", "ModNome"}));
        QCOMPARE(d.fieldByName(QStringLiteral("MODCOD")).toInt(), 4);
        d.close();
        // Renaming the provider's column leaves ModNome unmatched, so the open fails.
        p.fields[0].name = QStringLiteral("OUTRO");
        QCOMPARE(errorOf([&] { d.open(); }),
                 QStringLiteral("cdsModulo: O campo ModNome não veio nos dados recebidos"));
        QVERIFY(!d.isActive());
    }

    void commandAndParamsReachProvider()
    {
        Fixture f;
        // The parameter is declared lowercase and set through its uppercase name. The provider
        // receives the declared name with the text "7" converted to the integer 7.
        f.ds.setParam(QStringLiteral("idupd"), FieldType::Integer);
        f.ds.setParamValue(QStringLiteral("IDUPD"), QStringLiteral("7"));
        f.ds.setCommandText(QStringLiteral("SELECT 1"));
        f.ds.open();
        QCOMPARE(f.provider.lastProviderName, QStringLiteral("dspGridUpdate"));
        QCOMPARE(f.provider.lastCommand, QStringLiteral("SELECT 1"));
        QCOMPARE(f.provider.lastParams.size(), 1);
        QCOMPARE(f.provider.lastParams[0].name, QStringLiteral("idupd"));
        QCOMPARE(f.provider.lastParams[0].value, QVariant(7));
        f.ds.close();
        f.ds.setCommandText(QStringLiteral("DELETE FROM X"));
        // execute sends the command without opening the dataset.
        f.ds.execute();
        QCOMPARE(f.provider.executed, QStringList{"DELETE FROM X"});
        QVERIFY(!f.ds.isActive());
    }

    void calculatedFields()
    {
        // The download list: FILENAME is the last "/" part of DOWLOCAL, kept up to date while
        // the row is edited and computed for rows that arrive.
        DataSet d(QStringLiteral("cdsCadDownloadEDIT"));
        // FILENAME is calculated and is not part of the stored data, so the table keeps two data
        // fields.
        d.addField({QStringLiteral("DOWLOCAL"), FieldType::Text, 500, false});
        d.addField({QStringLiteral("BAIXAR"), FieldType::Text, 1, false});
        d.addCalculatedField(QStringLiteral("FILENAME"), FieldType::Text, 50);
        int calcs = 0;
        // Splitting with SkipEmptyParts drops empty pieces. For "a/b/" the parts are a and b,
        // giving "b". An empty path gives no parts, and value(-1) then returns an empty string.
        d.onCalcFields = [&](DataSet &x) {
            ++calcs;
            const QStringList parts = x.fieldByName(QStringLiteral("DOWLOCAL"))
                                          .toString()
                                          .split(QLatin1Char('/'), Qt::SkipEmptyParts);
            x.fieldByName(QStringLiteral("FILENAME")).setValue(parts.value(parts.size() - 1));
        };
        d.createDataSet();
        QVERIFY(d.isActive() && d.isEmpty());
        d.append();
        // Writing DOWLOCAL runs onCalcFields at once, so FILENAME is up to date before post.
        setText(d, QStringLiteral("DOWLOCAL"), QStringLiteral("sistema/exe/programa.exe"));
        QCOMPARE(d.fieldByName(QStringLiteral("FILENAME")).toString(),
                 QStringLiteral("programa.exe"));
        // Writing a calculated field outside onCalcFields is refused.
        QVERIFY(!errorOf([&] {
                     setText(d, QStringLiteral("FILENAME"), QStringLiteral("x"));
                 }).isEmpty());
        d.post();
        QCOMPARE(d.data().fields.size(), 2); // calculated fields are not data

        // Loading rows through setData also runs onCalcFields, which fills FILENAME for the
        // arriving row.
        d.setData({d.data().fields, {{QStringLiteral("a/b/"), QStringLiteral("S")}}});
        QCOMPARE(d.fieldByName(QStringLiteral("FILENAME")).toString(), QStringLiteral("b"));
        QVERIFY(calcs > 0);
    }

    // ------------------------------------------------------------ change log
    void changeLogSendsNetChanges_data()
    {
        // Script words: "e2:X" edits key 2's UPDAPELIDO to X, "d2" deletes key 2, and "a9:N"
        // appends key 9 named N. The expected delta is what describe gives for each sent row.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("delta");
        // Two edits send one modification, carrying the original value alfa and only the last
        // value Y.
        QTest::newRow("modify carries the values as read")
            << "e2:X e2:Y" << QStringList{"M 2 alfa>Y"};
        QTest::newRow("modified back: nothing") << "e2:X e2:alfa" << QStringList{};
        QTest::newRow("modify then delete") << "e2:X d2" << QStringList{"D 2 alfa"};
        QTest::newRow("insert then delete: nothing") << "a9:N d9" << QStringList{};
        QTest::newRow("insert then modify") << "a9:N e9:M" << QStringList{"I 9 M"};
        // Deleting key 3 and then appending a new key 3 sends both rows, the delete first.
        QTest::newRow("delete before a later insert of the key")
            << "d3 a3:Z" << QStringList{"D 3 Beta", "I 3 Z"};
    }
    void changeLogSendsNetChanges()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, delta);
        Fixture f;
        f.ds.open();
        for (const QString &step : script.split(QLatin1Char(' '))) {
            // For "e2:X" the colon is at 2, so mid(1, 1) gives "2". For "d3" indexOf gives -1, the
            // negative length means the rest of the text, and the key is "3".
            const int key = step.mid(1, step.indexOf(QLatin1Char(':')) - 1).toInt();
            // Words without a colon give an empty text, which only the appends and edits use.
            const QString text = step.section(QLatin1Char(':'), 1);
            if (step.startsWith(QLatin1Char('e'))) {
                editRow(f.ds, key, QStringLiteral("UPDAPELIDO"), text);
            } else if (step.startsWith(QLatin1Char('d'))) {
                QVERIFY(f.ds.locate(QStringLiteral("IDUPD"), key));
                f.ds.remove();
            } else {
                f.ds.append();
                setText(f.ds, QStringLiteral("IDUPD"), key);
                setText(f.ds, QStringLiteral("UPDAPELIDO"), text);
                f.ds.post();
            }
        }
        QCOMPARE(f.ds.changeCount(), int(delta.size()));
        // applyUpdates returns the number of refused rows; with no refusals set it is 0.
        QCOMPARE(f.ds.applyUpdates(0), 0);
        QStringList sent;
        // The provider records one delta per apply that has changes; when the net result is
        // nothing, no delta is sent at all.
        if (!f.provider.deltas.isEmpty())
            for (const ds::DeltaRow &r : f.provider.deltas.last().rows)
                sent << describe(r);
        QCOMPARE(sent, delta);
        QCOMPARE(f.provider.deltas.size(), delta.isEmpty() ? 0 : 1);
        // What the server holds is what the dataset shows.
        QCOMPARE(f.ds.changeCount(), 0);
        // Sorted by key on both sides, so only the content is compared, not the row order, which
        // appends and deletes can change.
        auto byKey = [](QVector<QVariantList> rows) {
            std::sort(rows.begin(), rows.end(), [](const QVariantList &a, const QVariantList &b) {
                return a[0].toInt() < b[0].toInt();
            });
            return rows;
        };
        QCOMPARE(byKey(f.provider.rows), byKey(ds::toLists(f.ds.data().rows)));
    }

    void applyWithMaxErrors_data()
    {
        // failed is the number of refusals; written lists the keys whose new name reached the
        // provider. -1 keeps applying past refusals, 0 undoes everything on one refusal, and 1
        // undoes everything at the second.
        QTest::addColumn<QList<int>>("refused");
        QTest::addColumn<int>("maxErrors");
        QTest::addColumn<int>("failed");
        QTest::addColumn<QList<int>>("written");
        QTest::addColumn<QStringList>("reconciled");
        QTest::newRow("-1, nothing refused")
            << QList<int>{} << -1 << 0 << QList<int>{1, 2, 3} << QStringList{};
        QTest::newRow("-1 applies what it can")
            << QList<int>{2} << -1 << 1 << QList<int>{1, 3} << QStringList{"recusado 2"};
        QTest::newRow("0 is all or nothing")
            << QList<int>{2} << 0 << 1 << QList<int>{} << QStringList{"recusado 2"};
        QTest::newRow("1 tolerates one refusal")
            << QList<int>{2} << 1 << 1 << QList<int>{1, 3} << QStringList{"recusado 2"};
        QTest::newRow("1 stops after two refusals") << QList<int>{1, 3} << 1 << 2 << QList<int>{}
                                                    << QStringList{"recusado 1", "recusado 3"};
    }
    void applyWithMaxErrors()
    {
        QFETCH(QList<int>, refused);
        QFETCH(int, maxErrors);
        QFETCH(QList<int>, written);
        Fixture f;
        // Refusals are looked up by IDUPD; the message comes back in the reconcile error.
        for (int k : refused)
            f.provider.refusals.insert(k, QStringLiteral("recusado %1").arg(k));
        QStringList reconciled;
        f.ds.onReconcileError = [&](DataSet &, const ds::ReconcileError &e) {
            QCOMPARE(e.kind, ChangeKind::Modify);
            reconciled << e.message;
        };
        f.ds.open();
        for (int k : {1, 2, 3})
            editRow(f.ds, k, QStringLiteral("UPDAPELIDO"), QStringLiteral("novo %1").arg(k));
        // The cursor is still on key 3 from the last editRow, so this pending edit belongs to key
        // 3's modification.
        f.ds.edit(); // a pending edit is posted by the apply
        setText(f.ds, QStringLiteral("UPDLINHA"), 99);

        QTEST(f.ds.applyUpdates(maxErrors), "failed");
        QTEST(reconciled, "reconciled");
        QList<int> onServer;
        // Column 1 is UPDAPELIDO; a name starting with "novo" shows that the modification reached
        // the provider.
        for (int k : {1, 2, 3})
            if (f.provider.rowWithKey(k)[1].toString().startsWith(QLatin1String("novo")))
                onServer << k;
        QCOMPARE(onServer, written);
        QCOMPARE(f.ds.state(), State::Browse);
        // Refused and undone modifications stay pending in the dataset rather than being dropped.
        QCOMPARE(f.ds.changeCount(), 3 - int(written.size()));
        // What stays pending goes again on the next apply, with the same original values.
        f.provider.refusals.clear();
        // With refusals cleared the retry succeeds, which shows the pending rows kept original
        // values that still match the provider's. Key 3 also carries UPDLINHA (column 5) 99 from
        // the edit posted by the apply.
        QCOMPARE(f.ds.applyUpdates(0), 0);
        QCOMPARE(f.provider.rowWithKey(2)[1].toString(), QStringLiteral("novo 2"));
        QCOMPARE(f.provider.rowWithKey(3)[5].toInt(), 99);
    }

    void abandoningReconcileHandler()
    {
        // The registration's handler raises the server's message: the default error display
        // shows it once, the other refusal is not handed over, the apply returns normally.
        support::ScriptedUi scripted;
        Fixture f;
        // The two removes below delete key 1 and then key 2, which becomes the current row, so
        // both deletes are refused.
        f.provider.refusals = {{1, QStringLiteral("violation of FOREIGN KEY constraint")},
                               {2, QStringLiteral("outra recusa")}};
        int calls = 0;
        f.ds.onReconcileError = [&](DataSet &, const ds::ReconcileError &e) {
            ++calls;
            throw kv::Error(e.message);
        };
        f.ds.open();
        f.ds.remove();
        f.ds.remove();
        // applyUpdates returns the failure count normally, although the handler throws.
        QCOMPARE(f.ds.applyUpdates(-1), 2);
        // After the first handler throws, the second refusal is not handed to the handler.
        QCOMPARE(calls, 1);
        // The default display adds a final period to the message.
        QCOMPARE(scripted.texts(), QStringList{"violation of FOREIGN KEY constraint."});
        QCOMPARE(scripted.boxes[0].title, QStringLiteral("Korvane Update"));
        QCOMPARE(scripted.boxes[0].icon, ui::Icon::Error);
        // Both refused deletes stay pending.
        QCOMPARE(f.ds.changeCount(), 2);
        // Closing drops the refused change: the rows come back from the server.
        f.ds.close();
        f.ds.open();
        QCOMPARE(keys(f.ds), (QList<int>{1, 2, 3, 4, 5}));
    }

    void rowChangedMeanwhileIsRefused()
    {
        // Somebody else changed the counter after it was read: the modification is refused and
        // nothing is written (the retry loop of the code allocation depends on it).
        Fixture f;
        f.ds.open();
        // rows[1] is key 2, whose UPDLINHA the dataset read as 7. The provider now holds 8, so the
        // delta's original 7 no longer finds the row.
        f.provider.rows[1][5] = 8;
        QStringList messages;
        f.ds.onReconcileError = [&](DataSet &, const ds::ReconcileError &e) {
            messages << e.message;
        };
        editRow(f.ds, 2, QStringLiteral("UPDLINHA"), 8);
        // With maxErrors 0 the refusal fails the apply, and the modification stays pending.
        QCOMPARE(f.ds.applyUpdates(0), 1);
        QCOMPARE(f.ds.changeCount(), 1);
        QCOMPARE(messages, QStringList{"Registro alterado ou excluído por outro usuário"});
    }

    void cancelUpdatesRestoresRows()
    {
        Fixture f;
        f.ds.open();
        // Snapshot of the rows as loaded, to compare after cancelUpdates.
        const QVector<QVariantList> before = ds::toLists(f.ds.data().rows);
        editRow(f.ds, 2, QStringLiteral("UPDAPELIDO"), QStringLiteral("X"));
        QVERIFY(f.ds.locate(QStringLiteral("IDUPD"), 4));
        f.ds.remove();
        // The append is never posted; cancelUpdates drops this insertion too and returns to
        // Browse.
        f.ds.append();
        setText(f.ds, QStringLiteral("IDUPD"), 9);
        f.ds.cancelUpdates();
        QCOMPARE(f.ds.state(), State::Browse);
        QCOMPARE(f.ds.changeCount(), 0);
        QCOMPARE(ds::toLists(f.ds.data().rows), before);
        QCOMPARE(keys(f.ds), (QList<int>{1, 2, 3, 4, 5}));
        // cancelUpdates reaches no provider: no delta was sent.
        QVERIFY(f.provider.deltas.isEmpty());
    }

    // ------------------------------------------------------------ order
    void titleClickSorting_data()
    {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("index");
        QTest::addColumn<QList<int>>("order");
        // SISNOME: 1 Estoque, 2 Beta, 3 null, 4 Estoque, 5 alfa.
        QTest::newRow("first click: ascending, null first, alphabetical")
            << QStringList{"SISNOME"} << "idxASISNOME" << QList<int>{3, 5, 2, 1, 4};
        // Descending reverses the values but not the ties: Estoque keeps 1 before 4, then Beta 2,
        // alfa 5 and the null 3 last.
        QTest::newRow("second click: descending, ties in natural order")
            << QStringList{"SISNOME", "SISNOME"} << "idxDSISNOME" << QList<int>{1, 4, 2, 5, 3};
        QTest::newRow("third click: ascending again")
            << QStringList{"SISNOME", "SISNOME", "SISNOME"} << "idxASISNOME"
            << QList<int>{3, 5, 2, 1, 4};
        // UPDLINHA values are 12, 7, 7, 3, 7 for keys 1 to 5, so ascending gives 4, then the ties
        // 2, 3, 5 in key order, then 1.
        QTest::newRow("another column starts ascending")
            << QStringList{"SISNOME", "UPDLINHA"} << "idxAUPDLINHA" << QList<int>{4, 2, 3, 5, 1};
        QTest::newRow("integers descending")
            << QStringList{"UPDLINHA", "UPDLINHA"} << "idxDUPDLINHA" << QList<int>{1, 2, 3, 5, 4};
    }
    void titleClickSorting()
    {
        QFETCH(QStringList, clicks);
        Fixture f;
        f.ds.open();
        // The cursor is put on key 2 and the scroll count reset, so the check can show that
        // reordering neither moves the cursor off its row nor fires afterScroll.
        f.ds.setRecNo(2);
        f.scrolls = 0;
        for (const QString &c : clicks)
            clickTitle(f.ds, c);
        QTEST(f.ds.indexName(), "index");
        // clickTitle clears the definitions before adding one, so only one index exists however
        // many clicks.
        QCOMPARE(f.ds.indexDefs().size(), 1);
        QTEST(keys(f.ds), "order");
        QCOMPARE(currentKey(f.ds), 2); // the cursor stays on its row
        QCOMPARE(f.scrolls, 0);
        // A posted edit goes to its place in the order; clearing the definitions restores
        // the natural order.
        editRow(f.ds, 2, QStringLiteral("SISNOME"), QVariant());
        editRow(f.ds, 2, QStringLiteral("UPDLINHA"), 0);
        QCOMPARE(currentKey(f.ds), 2);
        // The cursor follows the edited row to its new place, so recNo matches the row's position
        // in the ordered list.
        QCOMPARE(f.ds.recNo(), keys(f.ds).indexOf(2) + 1);
        // Clearing the definitions also clears indexName and restores key order.
        f.ds.clearIndexDefs();
        QCOMPARE(f.ds.indexName(), QString());
        QCOMPARE(keys(f.ds), (QList<int>{1, 2, 3, 4, 5}));
    }

    void sortedInsertFindsItsPlace()
    {
        Fixture f;
        f.ds.open();
        // Orders by UPDLINHA through a field name instead of an index definition.
        f.ds.setIndexFieldNames(QStringLiteral("UPDLINHA"));
        f.ds.first();
        f.ds.append();
        setText(f.ds, QStringLiteral("IDUPD"), 9);
        setText(f.ds, QStringLiteral("UPDAPELIDO"), QStringLiteral("N"));
        setText(f.ds, QStringLiteral("UPDLINHA"), 5);
        f.ds.post();
        // The new row with UPDLINHA 5 goes between key 4 (3) and key 2 (7), and the cursor follows
        // it to recNo 2.
        QCOMPARE(keys(f.ds), (QList<int>{4, 9, 2, 3, 5, 1}));
        QCOMPARE(f.ds.recNo(), 2);
    }

    void indexErrors()
    {
        Fixture f;
        f.ds.open();
        // Selecting an undefined index is refused.
        QCOMPARE(errorOf([&] { f.ds.setIndexName(QStringLiteral("idxX")); }),
                 QStringLiteral("cdsGridUpdate: Índice idxX não encontrado"));
        // Defining an index on a missing field is accepted; it is refused only when selected.
        f.ds.addIndex(QStringLiteral("idxX"), QStringLiteral("NOPE"));
        QCOMPARE(errorOf([&] { f.ds.setIndexName(QStringLiteral("idxX")); }),
                 QStringLiteral("cdsGridUpdate: O índice idxX usa o campo NOPE, que não existe"));
        // After a refused selection there is no index and rows keep key order.
        QCOMPARE(f.ds.indexName(), QString());
        QCOMPARE(keys(f.ds), (QList<int>{1, 2, 3, 4, 5}));
    }

    void indexCarriesOverReopen()
    {
        // The grid is reloaded after every command: its order stays. An index on a column the
        // new data lacks refuses the open instead of showing unordered rows.
        Fixture f;
        f.ds.open();
        // Selects idxAUPDLINHA; the index stays selected across close and open.
        clickTitle(f.ds, QStringLiteral("UPDLINHA"));
        f.ds.close();
        f.ds.open();
        QCOMPARE(keys(f.ds), (QList<int>{4, 2, 3, 5, 1}));
        f.ds.close();
        // Renaming the provider's column makes the selected index unusable, so the open itself is
        // refused.
        f.provider.fields[5].name = QStringLiteral("OUTRA");
        QCOMPARE(errorOf([&] { f.ds.open(); }),
                 QStringLiteral("cdsGridUpdate: O índice idxAUPDLINHA usa o campo UPDLINHA, "
                                "que não existe"));
        QVERIFY(!f.ds.isActive());
        // Clearing the index name lets the same data open in key order.
        f.ds.setIndexName(QString());
        f.ds.open();
        QCOMPARE(keys(f.ds), (QList<int>{1, 2, 3, 4, 5}));
    }

    // ------------------------------------------------------------ search
    void locate_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("options");
        // Each case starts on key 2; options combine LocateOption flags as an int.
        QTest::addColumn<int>("found"); // key, 0: not found (the cursor stays on 2)
        const int ci = int(LocateOption::CaseInsensitive);
        const int prefix = int(LocateOption::PartialKey);
        QTest::newRow("exact key") << "IDUPD" << QVariant(4) << 0 << 4;
        // The text "4" is converted to the field's integer type before comparing.
        QTest::newRow("exact key given as text")
            << "IDUPD" << QVariant(QStringLiteral("4")) << 0 << 4;
        QTest::newRow("exact key missing") << "IDUPD" << QVariant(40) << 0 << 0;
        QTest::newRow("exact text is case sensitive")
            << "UPDAPELIDO" << QVariant(QStringLiteral("beta")) << 0 << 0;
        QTest::newRow("exact text ignoring case")
            << "UPDAPELIDO" << QVariant(QStringLiteral("beta")) << ci << 3;
        QTest::newRow("prefix ignoring case")
            << "UPDAPELIDO" << QVariant(QStringLiteral("lOJA c")) << (ci | prefix) << 1;
        QTest::newRow("prefix minding case")
            << "UPDAPELIDO" << QVariant(QStringLiteral("loja")) << prefix << 0;
        // A prefix search on an integer field compares the number's text, so "1" finds 12 on key
        // 1.
        QTest::newRow("prefix of a number")
            << "UPDLINHA" << QVariant(QStringLiteral("1")) << (ci | prefix) << 1;
        // Keys 2, 3 and 5 have 7; the first in the current order wins.
        QTest::newRow("first match in the current order") << "UPDLINHA" << QVariant(7) << 0 << 2;
        QTest::newRow("null matches null") << "SISNOME" << QVariant() << 0 << 3;
    }
    void locate()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QFETCH(int, options);
        QFETCH(int, found);
        Fixture f;
        f.ds.open();
        f.ds.setRecNo(2);
        f.scrolls = 0;
        // A successful locate moves the cursor and fires one afterScroll; a miss leaves key 2
        // current and fires none.
        QCOMPARE(f.ds.locate(field, value, ds::LocateOptions(options)), found != 0);
        QCOMPARE(currentKey(f.ds), found ? found : 2);
        QCOMPARE(f.scrolls, found ? 1 : 0);
    }

    void locateWithIncomparableValue()
    {
        Fixture f;
        f.ds.open();
        f.ds.setRecNo(3);
        // A value that cannot convert to the field's type is an error, not a miss, and the cursor
        // stays on recNo 3.
        QCOMPARE(errorOf([&] { f.ds.locate(QStringLiteral("IDUPD"), QStringLiteral("Sil")); }),
                 QStringLiteral("'Sil' não é um valor inteiro válido para o campo IDUPD"));
        QCOMPARE(f.ds.recNo(), 3);
    }

    void filter_data()
    {
        // Expressions have the form field = literal. A doubled quote inside a literal stands for
        // one quote, and leading spaces are allowed. A refused expression leaves every row
        // visible.
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QList<int>>("visible");
        QTest::addColumn<QString>("error");
        QTest::newRow("marked rows") << " Marca = 'X'" << QList<int>{2, 4} << "";
        QTest::newRow("no row matches") << "Marca = 'Z'" << QList<int>{} << "";
        QTest::newRow("doubled quote") << "NOME = 'D''Ávila'" << QList<int>{3} << "";
        QTest::newRow("number") << "FUNCOD = 4" << QList<int>{4} << "";
        QTest::newRow("empty lets all through") << "" << QList<int>{1, 2, 3, 4} << "";
        QTest::newRow("unknown field") << "Cor = 'X'" << QList<int>{1, 2, 3, 4}
                                       << "cdsEscolha: Expressão de filtro inválida: campo Cor "
                                          "não encontrado";
        QTest::newRow("not a literal") << "Marca = X" << QList<int>{1, 2, 3, 4}
                                       << "cdsEscolha: Expressão de filtro inválida: Marca = X";
        QTest::newRow("text against a number")
            << "FUNCOD = 'X'" << QList<int>{1, 2, 3, 4}
            << "cdsEscolha: Expressão de filtro inválida: 'X' não é um valor inteiro válido para "
               "o campo FUNCOD";
    }
    void filter()
    {
        QFETCH(QString, expression);
        QFETCH(QString, error);
        // The function search's result: marks are edits of this local table.
        DataSet d(QStringLiteral("cdsEscolha"));
        // A local table loaded by setData, with no provider; Marca starts as a single space on
        // every row.
        d.setData({{{QStringLiteral("FUNCOD"), FieldType::Integer, 0, false},
                    {QStringLiteral("NOME"), FieldType::Text, 50, false},
                    {QStringLiteral("Marca"), FieldType::FixedText, 1, false}},
                   {{1, QStringLiteral("A"), QStringLiteral(" ")},
                    {2, QStringLiteral("B"), QStringLiteral(" ")},
                    {3, QStringLiteral("D'Ávila"), QStringLiteral(" ")},
                    {4, QStringLiteral("E"), QStringLiteral(" ")}}});
        // Marks keys 2 and 4 by editing Marca to X.
        for (int k : {2, 4}) {
            QVERIFY(d.locate(QStringLiteral("FUNCOD"), k));
            d.edit();
            setText(d, QStringLiteral("Marca"), QStringLiteral("X"));
            d.post();
        }
        // The filter is switched off first, so setting the expression and switching it on happen
        // inside errorOf, whichever call refuses it.
        d.setFiltered(false);
        QCOMPARE(errorOf([&] {
                     d.setFilter(expression);
                     d.setFiltered(true);
                 }),
                 error);
        QTEST(keys(d), "visible");
        // After filtering the cursor is on the first visible row, or recNo 0 when none is visible.
        QCOMPARE(d.recNo(), d.isEmpty() ? 0 : 1);
        d.setFiltered(false);
        QCOMPARE(keys(d), (QList<int>{1, 2, 3, 4}));
    }

    void editedRowLeavesFilter()
    {
        Fixture f;
        f.ds.open();
        // Keys 2, 3 and 5 have UPDLINHA 7 and are visible.
        f.ds.setFilter(QStringLiteral("UPDLINHA = 7"));
        f.ds.setFiltered(true);
        QCOMPARE(keys(f.ds), (QList<int>{2, 3, 5}));
        // recNo 2 among the visible rows is key 3.
        f.ds.setRecNo(2);
        f.ds.edit();
        setText(f.ds, QStringLiteral("UPDLINHA"), 8);
        // The post takes key 3 out of the filter; the cursor moves to the next visible row, key 5.
        f.ds.post();
        QCOMPARE(keys(f.ds), (QList<int>{2, 5}));
        QCOMPARE(currentKey(f.ds), 5);
        QCOMPARE(f.ds.recordCount(), 2);
    }

    void bookmarks_data()
    {
        QTest::addColumn<QString>("meanwhile");
        // The bookmark is taken on recNo 3, key 3.
        QTest::addColumn<int>("landsOn"); // key; 0: the row is gone
        QTest::newRow("moved away") << "move" << 3;
        QTest::newRow("row deleted") << "delete" << 0;
        // The filter UPDLINHA = 12 leaves only key 1 visible, so key 3 cannot be reached.
        QTest::newRow("row filtered out") << "filter" << 0;
        // A bookmark survives a close and open of the same data, but not when the reload drops its
        // row.
        QTest::newRow("same data loaded again") << "reload" << 3;
        QTest::newRow("fewer rows loaded") << "shrink" << 0;
    }
    void bookmarks()
    {
        QFETCH(QString, meanwhile);
        QFETCH(int, landsOn);
        Fixture f;
        f.ds.open();
        f.ds.setRecNo(3);
        const ds::Bookmark mark = f.ds.bookmark();
        if (meanwhile == QLatin1String("delete")) {
            f.ds.remove();
        } else if (meanwhile == QLatin1String("filter")) {
            f.ds.setFilter(QStringLiteral("UPDLINHA = 12"));
            f.ds.setFiltered(true);
        } else if (meanwhile == QLatin1String("reload") || meanwhile == QLatin1String("shrink")) {
            if (meanwhile == QLatin1String("shrink"))
                f.provider.rows.resize(2);
            f.ds.close();
            f.ds.open();
        }
        // Moves to the last row first, so a successful goto is seen as a real move, and a failed
        // one must leave the cursor here.
        f.ds.last();
        const int before = currentKey(f.ds);
        const QString error = errorOf([&] { f.ds.gotoBookmark(mark); });
        if (landsOn) {
            QCOMPARE(error, QString());
            QCOMPARE(currentKey(f.ds), landsOn);
        } else {
            QCOMPARE(error, QStringLiteral("cdsGridUpdate: O registro marcado não existe mais"));
            QCOMPARE(currentKey(f.ds), before);
        }
    }

    // ------------------------------------------------------------ copy
    void copyIntoLocalTable()
    {
        Fixture f;
        f.ds.open();
        // Key 2 gets a posted edit, then a second edit that stays unposted when the copy is made.
        editRow(f.ds, 2, QStringLiteral("UPDAPELIDO"), QStringLiteral("pendente"));
        f.ds.edit();
        setText(f.ds, QStringLiteral("UPDAPELIDO"), QStringLiteral("não postado"));

        DataSet grid(QStringLiteral("cdsGrid"));
        int scrolls = 0;
        grid.afterScroll = [&](DataSet &) { ++scrolls; };
        // copyFrom opens the grid with the source's field definitions and rows, puts the cursor on
        // the first row and fires one afterScroll.
        grid.copyFrom(f.ds);
        QVERIFY(grid.isActive());
        QCOMPARE(grid.fieldNames(), f.ds.fieldNames());
        QCOMPARE(grid.fieldDef(1), registrationFields()[1]);
        QCOMPARE(grid.recNo(), 1);
        QCOMPARE(scrolls, 1);
        QCOMPARE(grid.changeCount(), 0); // the copy is a fresh table
        QVERIFY(grid.locate(QStringLiteral("IDUPD"), 2));
        // The copy has the posted value, not the one still being edited.
        QCOMPARE(grid.fieldByName(QStringLiteral("UPDAPELIDO")).toString(),
                 QStringLiteral("pendente"));

        // The copy is independent of its source.
        grid.remove();
        QCOMPARE(grid.recordCount(), 4);
        QCOMPARE(f.ds.recordCount(), 5);

        // Copying again replaces every row.
        f.ds.post();
        f.ds.close();
        f.provider.rows.resize(1);
        f.ds.open();
        grid.copyFrom(f.ds);
        QCOMPARE(keys(grid), QList<int>{1});
    }

    void copyOfClosedDataSetIsRefused()
    {
        Fixture f;
        DataSet grid(QStringLiteral("cdsGrid"));
        // The grid already holds one row, which must survive the refused copy.
        grid.setData({{{QStringLiteral("X"), FieldType::Integer, 0, false}}, {{1}}});
        // Copying from a closed source is refused with the source's name in the message.
        QCOMPARE(errorOf([&] { grid.copyFrom(f.ds); }),
                 QStringLiteral(
                     "cdsGridUpdate: Operação não permitida com o conjunto de dados fechado"));
        QCOMPARE(keys(grid), QList<int>{1});
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output is included below; QTEST_MAIN
// supplies main and runs each private slot.
QTEST_MAIN(TstDataSet)
#include "tst_dataset.moc"
