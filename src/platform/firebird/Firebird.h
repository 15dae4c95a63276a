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

class Error : public kv::Error
{
public:
    using kv::Error::Error;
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

    // The fixed settings of every target database connection: sysdba / plumtrees, role
    // "RoleName", dialect 3, no connection character set.
    static ConnectionSettings fixed(const QString &database);
};

class Transaction;

class Attachment
{
public:
    Attachment() = default;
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

    // Read committed, record version, waiting on locks; read-only when asked.
    Transaction startTransaction(bool readOnly = false);
    // Read-only snapshot: every statement inside sees the database as it was when it started,
    // so several queries that describe one picture agree with each other.
    Transaction startReadOnlySnapshot();

    // Executes a statement text directly (no parameters, no result) inside `tr`. A COMMIT or
    // ROLLBACK executed this way ends `tr`.
    void execute(Transaction &tr, const QString &sql);
    // Executes a statement text in a transaction of its own, committed at once.
    void executeInOwnTransaction(const QString &sql);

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
    Firebird::IAttachment *m_handle = nullptr;
    bool m_utf8 = false;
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
    void commit();
    void rollback();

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
    struct Impl;
    std::unique_ptr<Impl> d;
    QVector<Column> m_columns;
};

// Shorthand: runs a select and returns every row.
QVector<QVariantList> selectAll(Attachment &attachment, Transaction &transaction,
                                const QString &sql, const QVariantList &params = {});

} // namespace fb
