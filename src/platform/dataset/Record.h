#pragma once

#include <QByteArray>
#include <QVariant>
#include <QVariantList>
#include <QVector>

#include <atomic>
#include <initializer_list>
#include <utility>

// One row's values kept in a single compact block. A dataset may hold hundreds of thousands of
// rows (a whole update script); kept as a list of QVariant each value would cost 32 bytes plus its
// own allocation, and text twice its length. Here integers, dates and times take their plain
// size, text whose characters all fit in one byte takes one byte each (others two), and the
// whole row is one allocation. Values come back exactly as they were given: the same type, the
// same value, a null QString still null.
namespace ds {

class Record
{
public:
    Record() = default;
    Record(const QVariantList &values); // NOLINT: a list of values is a record
    Record(std::initializer_list<QVariant> values)
        : Record(QVariantList(values))
    {
    }
    // Copies share the block; a record is never changed in place, only replaced.
    Record(const Record &other) noexcept
        : m_block(other.m_block)
    {
        if (m_block)
            m_block->ref.fetch_add(1, std::memory_order_relaxed);
    }
    Record(Record &&other) noexcept
        : m_block(std::exchange(other.m_block, nullptr))
    {
    }
    Record &operator=(const Record &other) noexcept
    {
        Record(other).swap(*this);
        return *this;
    }
    Record &operator=(Record &&other) noexcept
    {
        Record(std::move(other)).swap(*this);
        return *this;
    }
    ~Record() { release(); }
    void swap(Record &other) noexcept { std::swap(m_block, other.m_block); }

    qsizetype size() const { return m_block ? qsizetype(m_block->count) : 0; }
    bool isEmpty() const { return size() == 0; }

    // The value at `index` (0 <= index < size()).
    QVariant at(qsizetype index) const;
    QVariant operator[](qsizetype index) const { return at(index); }
    // The value at `index`, or an invalid QVariant when there is none.
    QVariant value(qsizetype index) const;
    QVariantList toList() const;
    // The type of the value at `index`, as QVariant::typeId() gives it; QMetaType::UnknownType
    // for an invalid QVariant. Cheaper than at(), which builds the value.
    int typeIdAt(qsizetype index) const;
    operator QVariantList() const { return toList(); } // NOLINT

    void clear();

    // Same values, compared as QVariant compares them.
    friend bool operator==(const Record &a, const Record &b)
    {
        return a.m_block == b.m_block || a.toList() == b.toList();
    }
    friend bool operator!=(const Record &a, const Record &b) { return !(a == b); }
    friend bool operator==(const Record &a, const QVariantList &b) { return a.toList() == b; }
    friend bool operator==(const QVariantList &a, const Record &b) { return a == b.toList(); }

    // Bytes of the values held by the block, for memory accounting.
    qsizetype byteSize() const { return m_block ? qsizetype(m_block->size) : 0; }

private:
    // The block's head; the values' bytes follow it in the same allocation. A record is one
    // pointer, so a row of a dataset (values and original) costs 16 bytes besides its block.
    struct Block
    {
        std::atomic<int> ref;
        quint32 count;
        quint32 size;
    };

    const char *bytes() const { return reinterpret_cast<const char *>(m_block + 1); }
    // Where the value at `index` starts in the block.
    const char *find(qsizetype index) const;
    void release() noexcept;

    Block *m_block = nullptr;
};

// Every record as a list of values, for code that works on lists.
QVector<QVariantList> toLists(const QVector<Record> &records);

} // namespace ds

Q_DECLARE_TYPEINFO(ds::Record, Q_RELOCATABLE_TYPE);
