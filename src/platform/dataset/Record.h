#pragma once

#include <QByteArray>
#include <QVariant>
#include <QVariantList>
#include <QVector>

#include <initializer_list>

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

    qsizetype size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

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
        return a.m_data == b.m_data || a.toList() == b.toList();
    }
    friend bool operator!=(const Record &a, const Record &b) { return !(a == b); }
    friend bool operator==(const Record &a, const QVariantList &b) { return a.toList() == b; }
    friend bool operator==(const QVariantList &a, const Record &b) { return a == b.toList(); }

    // Bytes held by the block, for memory accounting.
    qsizetype byteSize() const { return m_data.size(); }

private:
    // Where the value at `index` starts in the block.
    const char *find(qsizetype index) const;

    QByteArray m_data;
    qsizetype m_count = 0;
};

// Every record as a list of values, for code that works on lists.
QVector<QVariantList> toLists(const QVector<Record> &records);

} // namespace ds
