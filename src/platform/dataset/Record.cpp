/*
 * Packs a row of QVariants into one reference-counted block allocated with malloc, and decodes the
 * values again when they are asked for. The constructor writes each value into a per-thread
 * scratch buffer as a one-byte kind followed by its payload, then copies those bytes in behind a
 * Block head. Copies of a record share the block, and release() frees it when the last reference
 * goes. A read walks the block from its start with skipValue until it reaches the wanted index,
 * then readValue rebuilds the QVariant. For that reason putValue, skipValue and readValue must
 * agree on the size of every kind.
 */
#include "platform/dataset/Record.h"

#include <QDataStream>
#include <QDate>
#include <QIODevice>
#include <QTime>

#include <cstdlib>
#include <cstring>
#include <new>

namespace ds {

namespace {

// What follows the one-byte kind of each value in the block.
enum Kind : quint8 {
    Null,       // nothing: an invalid QVariant
    Int32,      // 4 bytes
    Int64,      // 8 bytes
    Real,       // 8 bytes
    Latin1,     // length, then one byte per character
    Utf16,      // length in characters, then two bytes per character
    NullString, // nothing: a null QString
    Date,       // 8 bytes: the Julian day (an invalid date keeps its own)
    Time,       // 4 bytes: milliseconds since midnight, -1 for an invalid time
    Boolean,    // 1 byte
    Bytes,      // length, then the bytes
    NullBytes,  // nothing: a null QByteArray
    Streamed    // length, then the QVariant as QDataStream writes it (any other type)
};

// Appends the raw bytes of `v` in host byte order. get() copies them back with memcpy, which needs
// no alignment, so a value may start at any offset in the block.
template<typename T>
void put(QByteArray &out, T v)
{
    out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

template<typename T>
T get(const char *&p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

// Writes `n` seven bits at a time, low bits first, and sets the top bit of every byte except the
// last. So 5 takes one byte, and 300 becomes 0xAC 0x02.
void putLength(QByteArray &out, quint64 n)
{
    while (n >= 0x80) {
        out.append(char(quint8(n) | 0x80));
        n >>= 7;
    }
    out.append(char(n));
}

// Reverses putLength and leaves `p` just past the last byte read: 0xAC 0x02 gives 0x2C | (2 << 7)
// = 300.
quint64 getLength(const char *&p)
{
    quint64 n = 0;
    for (int shift = 0;; shift += 7) {
        const quint8 b = quint8(*p++);
        n |= quint64(b & 0x7f) << shift;
        if (!(b & 0x80))
            return n;
    }
}

// A string is narrow when every UTF-16 unit is below 0x100. So "café" is stored at one byte per
// character, while a single character beyond that range makes the whole string two bytes each. An
// empty but non-null string is written as Latin1 with length 0, and it reads back as an empty,
// non-null QString.
void putString(QByteArray &out, const QString &s)
{
    if (s.isNull()) {
        out.append(char(NullString));
        return;
    }
    const char16_t *u = reinterpret_cast<const char16_t *>(s.constData());
    const qsizetype n = s.size();
    bool narrow = true;
    for (qsizetype i = 0; narrow && i < n; ++i)
        narrow = u[i] < 0x100;
    out.append(char(narrow ? Latin1 : Utf16));
    putLength(out, quint64(n));
    if (narrow) {
        const qsizetype at = out.size();
        out.resize(at + n);
        char *dst = out.data() + at;
        for (qsizetype i = 0; i < n; ++i)
            dst[i] = char(u[i]);
    } else {
        out.append(reinterpret_cast<const char *>(u), n * qsizetype(sizeof(char16_t)));
    }
}

// Types with no case of their own, such as QDateTime, go through QDataStream. The stream version
// is fixed so that readValue, which sets the same version, reads exactly what was written.
void putValue(QByteArray &out, const QVariant &v)
{
    if (!v.isValid()) {
        out.append(char(Null));
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Int:
        out.append(char(Int32));
        put<qint32>(out, v.toInt());
        return;
    case QMetaType::LongLong:
        out.append(char(Int64));
        put<qint64>(out, v.toLongLong());
        return;
    case QMetaType::Double:
        out.append(char(Real));
        put<double>(out, v.toDouble());
        return;
    case QMetaType::QString:
        putString(out, *static_cast<const QString *>(v.constData()));
        return;
    case QMetaType::QDate:
        out.append(char(Date));
        put<qint64>(out, v.toDate().toJulianDay());
        return;
    case QMetaType::QTime: {
        const QTime t = v.toTime();
        out.append(char(Time));
        put<qint32>(out, t.isValid() ? t.msecsSinceStartOfDay() : -1);
        return;
    }
    case QMetaType::Bool:
        out.append(char(Boolean));
        out.append(char(v.toBool() ? 1 : 0));
        return;
    case QMetaType::QByteArray: {
        const QByteArray &b = *static_cast<const QByteArray *>(v.constData());
        if (b.isNull()) {
            out.append(char(NullBytes));
            return;
        }
        out.append(char(Bytes));
        putLength(out, quint64(b.size()));
        out.append(b);
        return;
    }
    default:
        break;
    }
    QByteArray streamed;
    {
        QDataStream s(&streamed, QIODevice::WriteOnly);
        s.setVersion(QDataStream::Qt_6_0);
        s << v;
    }
    out.append(char(Streamed));
    putLength(out, quint64(streamed.size()));
    out.append(streamed);
}

// Moves `p` past one value, kind byte included, using the sizes putValue wrote. A length-prefixed
// kind is skipped by its length; a Utf16 value is skipped by twice its character count.
void skipValue(const char *&p)
{
    switch (quint8(*p++)) {
    case Int32:
    case Time:
        p += 4;
        return;
    case Int64:
    case Real:
    case Date:
        p += 8;
        return;
    case Boolean:
        p += 1;
        return;
    case Latin1:
    case Bytes:
    case Streamed:
        p += getLength(p);
        return;
    case Utf16:
        p += 2 * getLength(p);
        return;
    default: // Null, NullString, NullBytes
        return;
    }
}

// Takes `p` by value, so the caller's pointer does not move; a caller that goes on to the next
// value calls skipValue afterwards. Int64 comes back as qlonglong and Real as double, so each
// typeId matches the one that was stored.
QVariant readValue(const char *p)
{
    switch (quint8(*p++)) {
    case Int32:
        return get<qint32>(p);
    case Int64:
        return qlonglong(get<qint64>(p));
    case Real:
        return get<double>(p);
    case Latin1: {
        const qsizetype n = qsizetype(getLength(p));
        return QString::fromLatin1(p, n);
    }
    case Utf16: {
        const qsizetype n = qsizetype(getLength(p));
        QString s(n, Qt::Uninitialized);
        std::memcpy(s.data(), p, size_t(n) * sizeof(char16_t));
        return s;
    }
    case NullString:
        return QString();
    case Date:
        return QDate::fromJulianDay(get<qint64>(p));
    case Time: {
        const qint32 ms = get<qint32>(p);
        return ms < 0 ? QTime() : QTime::fromMSecsSinceStartOfDay(ms);
    }
    case Boolean:
        return *p != 0;
    case Bytes: {
        const qsizetype n = qsizetype(getLength(p));
        return QByteArray(p, n);
    }
    case NullBytes:
        return QByteArray();
    case Streamed: {
        const qsizetype n = qsizetype(getLength(p));
        // fromRawData lets the stream read the block's own bytes without copying them.
        QDataStream s(QByteArray::fromRawData(p, n));
        s.setVersion(QDataStream::Qt_6_0);
        QVariant v;
        s >> v;
        return v;
    }
    default: // Null
        return {};
    }
}

} // namespace

// An empty list leaves m_block null, so size() is 0 and nothing is allocated.
Record::Record(const QVariantList &values)
{
    if (values.isEmpty())
        return;
    // The values are written into a scratch buffer kept by the thread, then copied into one
    // allocation of exactly their size.
    thread_local QByteArray scratch;
    scratch.clear();
    for (const QVariant &v : values)
        putValue(scratch, v);
    // The head and the values share one allocation: the Block comes first and the encoded bytes
    // sit right behind it, where bytes() finds them.
    void *memory = std::malloc(sizeof(Block) + size_t(scratch.size()));
    if (!memory)
        throw std::bad_alloc();
    // The reference count starts at 1 for this record. `count` is the number of values, and `size`
    // is the number of encoded bytes that byteSize() reports.
    m_block = new (memory) Block{{1}, quint32(values.size()), quint32(scratch.size())};
    std::memcpy(static_cast<char *>(memory) + sizeof(Block), scratch.constData(), size_t(scratch.size()));
    // A very long value is not kept in the scratch buffer for the rest of the thread's life.
    if (scratch.capacity() > 65536)
        scratch = QByteArray();
}

// Every holder drops its pointer, but only the one that takes the count from 1 to 0 destroys the
// head and frees the memory. acq_rel orders that free after other threads' last reads of the
// block.
void Record::release() noexcept
{
    if (m_block && m_block->ref.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        m_block->~Block();
        std::free(m_block);
    }
    m_block = nullptr;
}

// Most kinds map straight to a type id; only a Streamed value has to be decoded to learn its type.
int Record::typeIdAt(qsizetype index) const
{
    const char *p = find(index);
    switch (quint8(*p)) {
    case Null:
        return QMetaType::UnknownType;
    case Int32:
        return QMetaType::Int;
    case Int64:
        return QMetaType::LongLong;
    case Real:
        return QMetaType::Double;
    case Latin1:
    case Utf16:
    case NullString:
        return QMetaType::QString;
    case Date:
        return QMetaType::QDate;
    case Time:
        return QMetaType::QTime;
    case Boolean:
        return QMetaType::Bool;
    case Bytes:
    case NullBytes:
        return QMetaType::QByteArray;
    default:
        return readValue(p).typeId();
    }
}

// Walks from the first value, so reaching index i costs i skips; toList reads all the values in
// one pass instead.
const char *Record::find(qsizetype index) const
{
    const char *p = bytes();
    for (qsizetype i = 0; i < index; ++i)
        skipValue(p);
    return p;
}

QVariant Record::at(qsizetype index) const
{
    Q_ASSERT(index >= 0 && index < size());
    return readValue(find(index));
}

QVariant Record::value(qsizetype index) const
{
    if (index < 0 || index >= size())
        return {};
    return at(index);
}

// readValue leaves `p` in place and skipValue then moves it to the next value, so the whole row is
// read in a single walk.
QVariantList Record::toList() const
{
    QVariantList out;
    const qsizetype n = size();
    if (n == 0)
        return out;
    out.reserve(n);
    const char *p = bytes();
    for (qsizetype i = 0; i < n; ++i) {
        out.push_back(readValue(p));
        skipValue(p);
    }
    return out;
}

QVector<QVariantList> toLists(const QVector<Record> &records)
{
    QVector<QVariantList> lists;
    lists.reserve(records.size());
    for (const Record &r : records)
        lists.push_back(r.toList());
    return lists;
}

// Drops only this record's reference; other copies that share the block keep their values.
void Record::clear()
{
    release();
}

} // namespace ds
