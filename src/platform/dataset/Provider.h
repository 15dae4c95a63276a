#pragma once

#include "platform/dataset/Record.h"

#include <QString>
#include <QVariant>
#include <QVector>

// What a dataset exchanges with the provider that fills it and takes its changes back. Everything
// here is plain data so that it can travel over the wire to the Update Server unchanged.
namespace ds {

enum class FieldType { Integer, BigInt, Double, FixedText, Text, Memo, Date, Time, Timestamp };

// One column. `size` is the maximum number of characters of a text column (0: unbounded).
struct FieldDef
{
    QString name;
    FieldType type = FieldType::Text;
    int size = 0;
    bool required = false;

    friend bool operator==(const FieldDef &, const FieldDef &) = default;
};

// A named, typed input parameter. The name keeps the case it was declared with ("idupd");
// providers and datasets look names up without regard to case.
struct Param
{
    QString name;
    FieldType type = FieldType::Text;
    QVariant value;
};
using Params = QVector<Param>;

inline const Param *findParam(const Params &params, const QString &name)
{
    for (const Param &p : params)
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

// A provider's answer to an open: the columns and every row, each row one value per column in
// column order (a null value is an invalid QVariant). Rows are kept compact, as the dataset
// keeps them: a packet's rows become the dataset's rows without being copied.
struct DataPacket
{
    QVector<FieldDef> fields;
    QVector<Record> rows;
};

enum class ChangeKind { Insert, Modify, Delete };

// One pending change. `original` holds the row as it was read (Modify, Delete): the provider
// matches on it to find the row and to notice a change made meanwhile by somebody else.
// `current` holds the row as it is now (Insert, Modify). Both are in the delta's column order.
struct DeltaRow
{
    ChangeKind kind = ChangeKind::Insert;
    QVariantList original;
    QVariantList current;
};

// The changes of one dataset, in the order they were made.
struct Delta
{
    QVector<FieldDef> fields;
    QVector<DeltaRow> rows;
};

enum class RowStatus {
    Applied,   // written
    Failed,    // refused; `message` says why
    NotApplied // not written: the apply stopped or was rolled back because of other rows
};

// What kind of refusal a failed row met, for callers that act on it (a retry, say); the message
// is for people.
enum class Refusal {
    Other,
    RowChanged,  // changed, deleted or being changed by somebody else since it was read
    DuplicateKey // its key (or another unique value) is stored already
};

struct RowOutcome
{
    RowStatus status = RowStatus::NotApplied;
    QString message;
    Refusal refusal = Refusal::Other;
};

// The message of a refused Modify or Delete whose original values no longer match the stored row:
// somebody else changed or deleted it since it was read. Latin-1 text: read it through
// QLatin1String.
inline constexpr char kRowChangedMessage[] = "Registro alterado ou exclu\xED"
                                             "do por outro usu\xE1"
                                             "rio";

// One outcome per delta row, in the delta's order.
struct ApplyResult
{
    QVector<RowOutcome> rows;

    int failedCount() const
    {
        int n = 0;
        for (const RowOutcome &r : rows)
            if (r.status == RowStatus::Failed)
                ++n;
        return n;
    }
};

// The far side of a dataset. Every failure (connection, statement) is raised as kv::Error
// carrying the provider's message; refused delta rows are reported in ApplyResult instead.
class Provider
{
public:
    virtual ~Provider() = default;

    // Runs the provider's query, or `commandText` when the provider accepts client statements,
    // and returns all of its rows.
    virtual DataPacket open(const QString &providerName, const Params &params,
                            const QString &commandText) = 0;

    // Runs a statement that returns no rows.
    virtual void execute(const QString &providerName, const Params &params,
                         const QString &commandText) = 0;

    // Writes the delta back. `maxErrors` is how many refused rows are tolerated: -1 any number
    // (everything else is written); n >= 0: once more than n rows are refused the provider stops
    // and writes nothing at all, so 0 means all or nothing.
    virtual ApplyResult apply(const QString &providerName, const Params &params,
                              const QString &commandText, const Delta &delta, int maxErrors) = 0;
};

} // namespace ds
