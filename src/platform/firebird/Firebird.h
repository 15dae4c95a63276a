#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>

#include <memory>

namespace Firebird {
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
} // namespace Firebird

// A small RAII layer over the Firebird client's object interface. Every failure raises fb::Error
// whose message is Firebird's own formatted status text.
namespace fb {

// Error codes of Firebird's status vector that the system acts on.
namespace code {
inline constexpr qint64 kDeadlock = 335544336;           // a wait ended in a conflict
inline constexpr qint64 kLockConflict = 335544345;       // lock conflict on no wait transaction
inline constexpr qint64 kDuplicateValue = 335544349;     // duplicate value in a unique index
inline constexpr qint64 kUpdateConflict = 335544451;     // update conflicts with concurrent update
inline constexpr qint64 kUniqueKeyViolation = 335544665; // violation of PRIMARY or UNIQUE KEY
} // namespace code

// A Firebird failure: the formatted status text as the message, and the status vector's error
// codes and SQLSTATE so that callers decide by code, never by the (English) text. Errors this
// layer raises itself carry no code.
class Error : public kv::Error
{
public:
    explicit Error(const QString &message, QVector<qint64> codes = {}, QString sqlState = {});

    // The status vector's error codes, outermost first.
    const QVector<qint64> &codes() const noexcept { return m_codes; }
    bool hasCode(qint64 code) const noexcept { return m_codes.contains(code); }
    // Five characters ("23000"), or empty.
    const QString &sqlState() const noexcept { return m_sqlState; }

    // The row is being changed by another transaction, which committed while this one waited.
    bool isUpdateConflict() const noexcept { return hasCode(code::kUpdateConflict); }
    // The key or unique value is already stored.
    bool isDuplicateKey() const noexcept
    {
        return hasCode(code::kUniqueKeyViolation) || hasCode(code::kDuplicateValue);
    }

private:
    QVector<qint64> m_codes;
    QString m_sqlState;
};

// How to attach. A database string without "host:" uses the embedded engine in this process;
// "host:path" goes to a Firebird server.
struct ConnectionSettings
{
    QString database;
    QString user = QStringLiteral("sysdba");
    QString password = QStringLiteral("plumtrees");
    QString role = QStringLiteral("RoleName");
    QString charset; // empty: no connection character set (text travels as Windows-1252)
    int dialect = 3;
    // For a database being created: every commit reaches the disk before it returns. Off, the
    // system writes the pages when it likes (scratch databases, whose loss in a machine crash
    // does not matter). The database keeps the setting.
    bool forcedWrites = true;

    // The fixed settings of every target database connection: sysdba / plumtrees, role
    // "RoleName", dialect 3, no connection character set.
    static ConnectionSettings fixed(const QString &database);
};

class Transaction;
class Statement;
struct StatementCache;

class Attachment
{
public:
    Attachment();
    ~Attachment();
    Attachment(Attachment &&other) noexcept;
    Attachment &operator=(Attachment &&other) noexcept;
    Attachment(const Attachment &) = delete;
    Attachment &operator=(const Attachment &) = delete;

    static Attachment attach(const ConnectionSettings &settings);
    static Attachment create(const ConnectionSettings &settings);

    bool isOpen() const { return m_handle != nullptr; }
    void detach();
    void dropDatabase();

    // Read committed, record version, waiting on locks; read-only when asked. Without
    // `waitOnLocks`, a statement that meets a row changed by a transaction still open fails at
    // once (a lock conflict) instead of waiting for it to end.
    Transaction startTransaction(bool readOnly = false, bool waitOnLocks = true);
    // Read-only snapshot: every statement inside sees the database as it was when it started,
    // so several queries that describe one picture agree with each other.
    Transaction startReadOnlySnapshot();

    // Executes a statement text directly (no parameters, no result) inside `tr`. A COMMIT or
    // ROLLBACK executed this way ends `tr`.
    void execute(Transaction &tr, const QString &sql);
    // Executes a statement text in a transaction of its own, committed at once; `readOnly` for
    // a statement that writes nothing, which spares the database the write of a read-write
    // transaction's start.
    void executeInOwnTransaction(const QString &sql, bool readOnly = false);

    // A statement of this attachment prepared the first time its text is asked for and kept,
    // ready to run in `tr`, until the attachment ends: the statements a busy caller runs again
    // and again are prepared once. Its cursor, if one was left open, is closed. Only for fixed
    // statement texts; the cache holds a bounded number of them and starts afresh when a new
    // text finds it full, so a reference is good until the attachment ends or such a call.
    Statement &prepared(Transaction &tr, const QString &sql);

    // Transactions of this database left prepared by a two-phase commit that never ended (in
    // limbo, for instance after the process that prepared them died), with the description each
    // was prepared with. Until each is committed or rolled back, any read of a record it touched
    // fails.
    struct LimboTransaction
    {
        qint64 id = 0;
        QByteArray description;
    };
    QVector<LimboTransaction> limboTransactions();
    // Takes a prepared transaction back by its id, to be committed or rolled back.
    Transaction reconnectTransaction(qint64 id);

    // Text as it travels on this attachment: UTF-8 with the UTF8 character set, otherwise
    // Windows-1252.
    QByteArray encode(const QString &text) const;
    QString decode(const char *data, int length) const;
    bool isUtf8() const { return m_utf8; }

    Firebird::IAttachment *handle() const { return m_handle; }

    // Raises "operation was cancelled" in whatever this attachment is running right now; meant
    // to be called from another thread. Does nothing when the attachment is closed or idle.
    void cancelOperation() noexcept;

private:
    void dropStatements() noexcept;

    Firebird::IAttachment *m_handle = nullptr;
    bool m_utf8 = false;
    std::unique_ptr<StatementCache> m_statements;
};

class Transaction
{
public:
    Transaction() = default;
    ~Transaction(); // rolls back while still active; never throws
    Transaction(Transaction &&other) noexcept;
    Transaction &operator=(Transaction &&other) noexcept;
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    bool isActive() const { return m_handle != nullptr; }
    // The first phase of a two-phase commit: after it the transaction's work survives a crash
    // of this process until a commit or rollback ends it. The description is kept with the
    // transaction in the database while it is prepared and names its owner.
    void prepare(const QByteArray &description = {});
    bool isPrepared() const { return m_prepared; }
    void commit();
    void rollback();
    // The transaction's number in the database.
    qint64 id() const;
    // Lets go of a prepared transaction without ending it: it stays in limbo in the database,
    // as after a crash, until someone reconnects to it. Used when this process cannot know
    // whether the transaction must be committed or rolled back.
    void abandon() noexcept;

    Firebird::ITransaction *handle() const { return m_handle; }

private:
    friend class Attachment;
    friend class Statement;
    explicit Transaction(Firebird::ITransaction *handle)
        : m_handle(handle)
    {
    }
    void replaceHandle(Firebird::ITransaction *handle);
    Firebird::ITransaction *m_handle = nullptr;
    bool m_prepared = false;
};

// Firebird's SQL type codes, as reported in column metadata.
enum class SqlType {
    Text = 452,
    Varying = 448,
    Short = 500,
    Long = 496,
    Int64 = 580,
    Float = 482,
    Double = 480,
    Date = 570,
    Time = 560,
    Timestamp = 510,
    Blob = 520,
    Boolean = 32764,
    Other = 0
};

struct Column
{
    QString name;     // field name, or the alias when the select names one
    QString field;    // underlying field name
    QString relation; // table the column comes from, empty for expressions
    SqlType type = SqlType::Other;
    int subType = 0;    // 1 for text blobs
    int scale = 0;      // negative for NUMERIC/DECIMAL
    int length = 0;     // bytes in the message
    int charLength = 0; // characters for text columns
    int charset = 0;
    bool nullable = true;
};

// A prepared statement with positional parameters. Parameter values are QVariants: int,
// qlonglong, double, bool, QString (text, or a text blob where the statement expects a blob),
// QByteArray (octets or a binary blob), QDate, QTime, QDateTime; a null QVariant is SQL NULL.
// Values read back use the same types; integers with a scale come back as double.
class Statement
{
public:
    Statement(Attachment &attachment, Transaction &transaction, const QString &sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    const QVector<Column> &columns() const { return m_columns; }
    int parameterCount() const;
    bool isSelect() const;

    // What the engine says the prepared statement is (EXECUTE BLOCK reports as a procedure, or
    // as a select when it returns rows).
    enum class Kind { Select, SelectForUpdate, Insert, Update, Delete, Ddl, ExecuteProcedure,
                      StartTransaction, Commit, Rollback, SetGenerator, Other };
    Kind kind() const;

    // Runs a statement without a cursor (an insert, a DDL statement, a singleton select).
    void execute(const QVariantList &params = {});
    // Rows inserted, updated or deleted by the last execute.
    qint64 affectedRows() const;
    // Opens the cursor of a select; fetch() moves to each row in turn.
    void open(const QVariantList &params = {});
    bool fetch();
    QVariant value(int column) const;
    QVariantList row() const;
    void close();

private:
    friend class Attachment;
    // Runs this statement on `attachment` (the one it was prepared on, wherever the object now
    // lives) in `transaction` from now on.
    void rebind(Attachment &attachment, Transaction &transaction);

    struct Impl;
    std::unique_ptr<Impl> d;
    QVector<Column> m_columns;
};

// Shorthand: runs a select and returns every row.
QVector<QVariantList> selectAll(Attachment &attachment, Transaction &transaction,
                                const QString &sql, const QVariantList &params = {});
// The same through the attachment's kept statement of that text (Attachment::prepared): for the
// fixed selects a busy caller runs again and again.
QVector<QVariantList> selectPrepared(Attachment &attachment, Transaction &transaction,
                                     const QString &sql, const QVariantList &params = {});

} // namespace fb
