/*
 * Wraps Firebird's object interface for Qt callers. Attachment holds a connection and the text
 * encoding it uses, Transaction owns a transaction handle, and Statement prepares SQL, builds the
 * input message from QVariants and turns fetched columns back into QVariants. Every Firebird call
 * runs through guarded(), which turns FbException into fb::Error carrying the formatted message,
 * the error codes and the SQLSTATE. The order of calls is: attach, start a transaction, prepare or
 * execute on it, then commit or roll back. A statement keeps pointers to the attachment and
 * transaction it was given, and Attachment::prepared() refreshes those pointers each time a cached
 * statement is reused.
 */
#include "platform/firebird/Firebird.h"

#include <QDate>
#include <QDateTime>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTime>

#include <firebird/Interface.h>

#include <cmath>
#include <cstring>
#include <map>
#include <utility>

using namespace Firebird;

namespace fb {

namespace {

// The master interface is fetched once, on the first call, by the function-local static, and is
// then shared by every caller.
IMaster *master()
{
    static IMaster *m = fb_get_master_interface();
    return m;
}

IUtil *util()
{
    return master()->getUtilInterface();
}

// A status object for one call sequence; raises FbException on failure.
struct Status
{
    // ThrowStatusWrapper raises FbException whenever a call leaves an error in the status, which
    // is what lets guarded() catch every failure in one place.
    Status()
        : wrapper(master()->getStatus())
    {
    }
    // Disposes the status object taken from master() when the call sequence ends.
    ~Status() { wrapper.dispose(); }
    // Overloading unary & lets calls pass `&s` exactly where the Firebird API expects a status
    // pointer.
    ThrowStatusWrapper *operator&() { return &wrapper; }
    ThrowStatusWrapper wrapper;
};

// Firebird messages are ASCII apart from quoted values, which come in the attachment's
// character set: UTF-8 when valid, otherwise Windows-1252.
QString decodeMessage(const QByteArray &bytes)
{
    // The Stateless decoder reports invalid input through hasError(). A lone byte 0xE9 is not
    // valid UTF-8, so the whole message is decoded again as Windows-1252, where that byte gives é.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder cp1252("windows-1252");
    return cp1252.decode(bytes);
}

// Keeps the numbers published under code:: equal to Firebird's own, so code that inspects Error
// codes does not need Firebird's headers.
static_assert(code::kDeadlock == isc_deadlock && code::kLockConflict == isc_lock_conflict &&
              code::kDuplicateValue == isc_no_dup && code::kUpdateConflict == isc_update_conflict &&
              code::kUniqueKeyViolation == isc_unique_key_violation);

// The error codes of a status vector: pairs of an argument kind and its value, a counted string
// taking two values, up to isc_arg_end.
QVector<qint64> errorCodes(const intptr_t *v)
{
    // For {isc_arg_gds, isc_lock_conflict, isc_arg_string, text, isc_arg_end} this collects only
    // isc_lock_conflict: the string argument takes one slot, and a counted string skips a length
    // and a pointer. A null vector gives an empty list.
    QVector<qint64> codes;
    while (v && *v != isc_arg_end) {
        const intptr_t kind = *v++;
        if (kind == isc_arg_gds)
            codes << static_cast<qint64>(*v);
        v += kind == isc_arg_cstring ? 2 : 1;
    }
    return codes;
}

// The formatted text is cut to fit the 4096-byte buffer. The SQLSTATE is five characters, and the
// zeroed sixth byte terminates it.
[[noreturn]] void raise(const FbException &e)
{
    char buffer[4096];
    util()->formatStatus(buffer, sizeof buffer, e.getStatus());
    const intptr_t *errors = e.getStatus()->getErrors();
    char sqlState[6] = {};
    fb_sqlstate(sqlState, errors);
    throw Error(decodeMessage(QByteArray(buffer)), errorCodes(errors),
                QString::fromLatin1(sqlState));
}

// Runs `body` and turns Firebird's exception into fb::Error with its formatted text.
template <typename F> auto guarded(F &&body) -> decltype(body())
{
    // decltype(body()) passes the body's result through unchanged. raise() never returns, so the
    // catch branch needs no return value.
    try {
        return body();
    } catch (const FbException &e) {
        raise(e);
    }
}

// Calls release() on a Firebird interface when the scope ends, on success and on exception alike;
// Disposed does the same with dispose() for XPB builders.
template <typename T> struct Released
{
    T *p = nullptr;
    ~Released()
    {
        if (p)
            p->release();
    }
};

struct Disposed
{
    IXpbBuilder *p = nullptr;
    ~Disposed()
    {
        if (p)
            p->dispose();
    }
};

// Firebird character set ids that decide how text columns and parameters are decoded and encoded
// below.
constexpr int kCharsetNone = 0;
constexpr int kCharsetOctets = 1;
constexpr int kCharsetFss = 3;
constexpr int kCharsetUtf8 = 4;
constexpr int kCharsetLatin1 = 21;
constexpr int kCharsetWin1252 = 53;

// A new encoder is built on each call, so concurrent callers share no codec state.
QByteArray encodeCp1252(const QString &text)
{
    QStringEncoder enc("windows-1252");
    return enc.encode(text);
}

QString decodeCp1252(const char *data, int length)
{
    QStringDecoder dec("windows-1252");
    return dec.decode(QByteArrayView(data, length));
}

// Strings go into the DPB as UTF-8. The role and the connection charset are added only when they
// are set. When creating, the charset also becomes the database default, and forced writes are
// switched off only if the settings ask for that. The caller owns the returned builder and must
// dispose of it.
IXpbBuilder *buildDpb(Status &s, const ConnectionSettings &cs, bool create)
{
    IXpbBuilder *dpb = util()->getXpbBuilder(&s, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&s, isc_dpb_user_name, cs.user.toUtf8().constData());
    dpb->insertString(&s, isc_dpb_password, cs.password.toUtf8().constData());
    if (!cs.role.isEmpty())
        dpb->insertString(&s, isc_dpb_sql_role_name, cs.role.toUtf8().constData());
    dpb->insertInt(&s, isc_dpb_sql_dialect, cs.dialect);
    if (!cs.charset.isEmpty())
        dpb->insertString(&s, isc_dpb_lc_ctype, cs.charset.toUtf8().constData());
    if (create && !cs.charset.isEmpty())
        dpb->insertString(&s, isc_dpb_set_db_charset, cs.charset.toUtf8().constData());
    if (create && !cs.forcedWrites)
        dpb->insertInt(&s, isc_dpb_force_write, 0);
    return dpb;
}

} // namespace

// ---------------------------------------------------------------------------------------------

Error::Error(const QString &message, QVector<qint64> codes, QString sqlState)
    : kv::Error(message)
    , m_codes(std::move(codes))
    , m_sqlState(std::move(sqlState))
{
}

// Sets only the database path; every other setting keeps its default.
ConnectionSettings ConnectionSettings::fixed(const QString &database)
{
    ConnectionSettings cs;
    cs.database = database;
    return cs;
}

// The statements an attachment keeps prepared, by text.
struct StatementCache
{
    // When the cache is full, all cached statements are dropped at once before the new one goes
    // in, rather than evicting one at a time.
    static constexpr int kMaxStatements = 64;
    std::map<QString, std::unique_ptr<Statement>> statements;
};

Attachment::Attachment() = default;

// Cached statements are released before the connection goes. If detaching fails, the interface is
// still released, so the destructor never throws.
Attachment::~Attachment()
{
    dropStatements();
    if (!m_handle)
        return;
    try {
        detach();
    } catch (...) {
        if (m_handle)
            m_handle->release();
        m_handle = nullptr;
    }
}

// The cached statements travel with the handle they were prepared on.
Attachment::Attachment(Attachment &&other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr))
    , m_utf8(other.m_utf8)
    , m_statements(std::move(other.m_statements))
{
}

// The current contents move into `old` first, so the previous connection is detached when `old`
// leaves the block, after this object has taken `other`'s state.
Attachment &Attachment::operator=(Attachment &&other) noexcept
{
    if (this != &other) {
        Attachment old(std::move(*this));
        m_handle = std::exchange(other.m_handle, nullptr);
        m_utf8 = other.m_utf8;
        m_statements = std::move(other.m_statements);
    }
    return *this;
}

// Destroying the cache releases every prepared statement and its cursor, so this must run before
// the handle is detached or dropped.
void Attachment::dropStatements() noexcept
{
    // Each statement is released while its attachment is still there.
    m_statements.reset();
}

// Looks statements up by their exact SQL text, so texts that differ only in spacing or case are
// prepared separately. A new statement is prepared before a full cache is cleared, so a failed
// prepare leaves the cache as it was. The returned reference stays valid until the cache is
// cleared, which happens on a later miss when the cache is full or on detach, drop, destruction or
// move.
Statement &Attachment::prepared(Transaction &tr, const QString &sql)
{
    if (!m_handle)
        throw Error(QStringLiteral("Conexão com o banco de dados não está aberta"));
    if (!m_statements)
        m_statements = std::make_unique<StatementCache>();
    auto &cache = m_statements->statements;
    auto it = cache.find(sql);
    if (it == cache.end()) {
        auto st = std::make_unique<Statement>(*this, tr, sql);
        if (cache.size() >= StatementCache::kMaxStatements)
            cache.clear();
        it = cache.emplace(sql, std::move(st)).first;
    }
    it->second->rebind(*this, tr);
    return *it->second;
}

// Writes `out` only when the attach or create call succeeds. The dispatcher and the DPB builder
// are let go on every path.
static void openOrCreate(const ConnectionSettings &cs, bool create, IAttachment *&out)
{
    Status s;
    guarded([&] {
        Disposed dpb{buildDpb(s, cs, create)};
        Released<IProvider> prov{master()->getDispatcher()};
        const QByteArray path = cs.database.toUtf8();
        const unsigned len = dpb.p->getBufferLength(&s);
        const unsigned char *buf = dpb.p->getBuffer(&s);
        out = create ? prov.p->createDatabase(&s, path.constData(), len, buf)
                     : prov.p->attachDatabase(&s, path.constData(), len, buf);
    });
}

// Text is encoded as UTF-8 only when the charset is "UTF8" in any letter case. Anything else,
// including an empty charset or "WIN1252", encodes and decodes through Windows-1252.
Attachment Attachment::attach(const ConnectionSettings &settings)
{
    Attachment a;
    openOrCreate(settings, false, a.m_handle);
    a.m_utf8 = settings.charset.compare(QLatin1String("UTF8"), Qt::CaseInsensitive) == 0;
    return a;
}

Attachment Attachment::create(const ConnectionSettings &settings)
{
    Attachment a;
    openOrCreate(settings, true, a.m_handle);
    a.m_utf8 = settings.charset.compare(QLatin1String("UTF8"), Qt::CaseInsensitive) == 0;
    return a;
}

// Uses fb_cancel_raise, so a running statement on this connection fails with an error in its own
// thread; this call itself never throws.
void Attachment::cancelOperation() noexcept
{
    if (!m_handle)
        return;
    // The status tells "nothing to cancel" when the attachment is idle: not an error here.
    Status s;
    try {
        m_handle->cancelOperation(&s, fb_cancel_raise);
    } catch (...) {
    }
}

// The handle is cleared only after a successful detach. After a failure it stays set, and the
// destructor later releases it.
void Attachment::detach()
{
    dropStatements();
    if (!m_handle)
        return;
    Status s;
    guarded([&] { m_handle->detach(&s); }); // releases the interface on success
    m_handle = nullptr;
}

// Statements are dropped first because the database is removed together with the attachment; as
// with detach, the handle is cleared only on success.
void Attachment::dropDatabase()
{
    dropStatements();
    if (!m_handle)
        return;
    Status s;
    guarded([&] { m_handle->dropDatabase(&s); });
    m_handle = nullptr;
}

// Read committed with record versions sees other transactions' commits as they happen. waitOnLocks
// chooses between waiting on a conflicting lock and failing at once.
Transaction Attachment::startTransaction(bool readOnly, bool waitOnLocks)
{
    if (!m_handle)
        throw Error(QStringLiteral("Conexão com o banco de dados não está aberta"));
    Status s;
    return guarded([&] {
        Disposed tpb{util()->getXpbBuilder(&s, IXpbBuilder::TPB, nullptr, 0)};
        tpb.p->insertTag(&s, readOnly ? isc_tpb_read : isc_tpb_write);
        tpb.p->insertTag(&s, isc_tpb_read_committed);
        tpb.p->insertTag(&s, isc_tpb_rec_version);
        tpb.p->insertTag(&s, waitOnLocks ? isc_tpb_wait : isc_tpb_nowait);
        ITransaction *t =
            m_handle->startTransaction(&s, tpb.p->getBufferLength(&s), tpb.p->getBuffer(&s));
        return Transaction(t);
    });
}

// A concurrency transaction sees the database as it was when the transaction started, for the
// whole of its life.
Transaction Attachment::startReadOnlySnapshot()
{
    if (!m_handle)
        throw Error(QStringLiteral("Conexão com o banco de dados não está aberta"));
    Status s;
    return guarded([&] {
        Disposed tpb{util()->getXpbBuilder(&s, IXpbBuilder::TPB, nullptr, 0)};
        tpb.p->insertTag(&s, isc_tpb_read);
        tpb.p->insertTag(&s, isc_tpb_concurrency);
        tpb.p->insertTag(&s, isc_tpb_wait);
        ITransaction *t =
            m_handle->startTransaction(&s, tpb.p->getBufferLength(&s), tpb.p->getBuffer(&s));
        return Transaction(t);
    });
}

// Executes in dialect 3. If the text is COMMIT, ROLLBACK or similar, Firebird returns a different
// transaction handle, and `tr` adopts it.
void Attachment::execute(Transaction &tr, const QString &sql)
{
    const QByteArray text = encode(sql);
    Status s;
    guarded([&] {
        ITransaction *after = m_handle->execute(&s, tr.handle(), text.size(), text.constData(), 3,
                                                nullptr, nullptr, nullptr, nullptr);
        if (after != tr.handle())
            tr.replaceHandle(after);
    });
}

// If execute throws, `tr` is rolled back by its destructor. isActive() is checked because the
// statement may itself have ended or replaced the transaction.
void Attachment::executeInOwnTransaction(const QString &sql, bool readOnly)
{
    Transaction tr = startTransaction(readOnly);
    execute(tr, sql);
    if (tr.isActive())
        tr.commit();
}

QVector<Attachment::LimboTransaction> Attachment::limboTransactions()
{
    // State 1 of RDB$TRANSACTIONS is "in limbo"; the description is the message given at
    // prepare, kept as it was sent.
    QVector<LimboTransaction> out;
    // A read-only transaction is enough to read the system table; it is committed once all rows
    // are read.
    Transaction tr = startTransaction(true);
    for (const QVariantList &row :
         selectAll(*this, tr,
                   QStringLiteral("SELECT RDB$TRANSACTION_ID, "
                                  "CAST(RDB$TRANSACTION_DESCRIPTION AS BLOB SUB_TYPE 0) "
                                  "FROM RDB$TRANSACTIONS WHERE RDB$TRANSACTION_STATE = 1 "
                                  "ORDER BY RDB$TRANSACTION_ID")))
        out.push_back({row.value(0).toLongLong(), row.value(1).toByteArray()});
    tr.commit();
    return out;
}

// Marks the transaction as prepared because a reconnected transaction is one found in limbo. For
// example, id 5 sends bytes 05 00 00 00 with length 4, while id 0x100000000 needs all 8 bytes.
Transaction Attachment::reconnectTransaction(qint64 id)
{
    if (!m_handle)
        throw Error(QStringLiteral("Conexão com o banco de dados não está aberta"));
    // The id travels as a little-endian integer of 4 bytes, or 8 when it needs them.
    unsigned char bytes[8];
    quint64 v = static_cast<quint64>(id);
    for (unsigned char &b : bytes) {
        b = static_cast<unsigned char>(v & 0xff);
        v >>= 8;
    }
    const unsigned length = static_cast<quint64>(id) <= 0xffffffffu ? 4 : 8;
    Status s;
    return guarded([&] {
        Transaction tr(m_handle->reconnectTransaction(&s, length, bytes));
        tr.m_prepared = true;
        return tr;
    });
}

// Encodes with the attachment's charset as decided at attach or create time: UTF-8 or
// Windows-1252.
QByteArray Attachment::encode(const QString &text) const
{
    return m_utf8 ? text.toUtf8() : encodeCp1252(text);
}

QString Attachment::decode(const char *data, int length) const
{
    return m_utf8 ? QString::fromUtf8(data, length) : decodeCp1252(data, length);
}

// ---------------------------------------------------------------------------------------------

Transaction::~Transaction()
{
    // A transaction still open at destruction is rolled back. If the rollback fails, the interface
    // is only released, so the destructor never throws.
    if (!m_handle)
        return;
    try {
        rollback();
    } catch (...) {
        if (m_handle)
            m_handle->release();
        m_handle = nullptr;
    }
}

// The source is left empty and not prepared, so its destructor does nothing.
Transaction::Transaction(Transaction &&other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr))
    , m_prepared(std::exchange(other.m_prepared, false))
{
}

// The old transaction moves into `old` and is rolled back when that object goes out of scope.
Transaction &Transaction::operator=(Transaction &&other) noexcept
{
    if (this != &other) {
        Transaction old(std::move(*this));
        m_handle = std::exchange(other.m_handle, nullptr);
        m_prepared = std::exchange(other.m_prepared, false);
    }
    return *this;
}

// The first phase of a two-phase commit. The description is stored with the transaction, and
// limboTransactions() reads it back. m_prepared is set only when the prepare succeeded.
void Transaction::prepare(const QByteArray &description)
{
    if (!m_handle)
        throw Error(QStringLiteral("Nenhuma transação ativa"));
    Status s;
    guarded([&] {
        m_handle->prepare(&s, static_cast<unsigned>(description.size()),
                          reinterpret_cast<const unsigned char *>(description.constData()));
    });
    m_prepared = true;
}

// The reply is the item code, a 2-byte length and the number. For example, 04 00 39 30 00 00 gives
// n = 4, and reading from the last byte down yields 0x3039 = 12345.
qint64 Transaction::id() const
{
    if (!m_handle)
        throw Error(QStringLiteral("Nenhuma transação ativa"));
    const unsigned char items[] = {isc_info_tra_id, isc_info_end};
    unsigned char buffer[32] = {};
    Status s;
    guarded([&] { m_handle->getInfo(&s, sizeof items, items, sizeof buffer, buffer); });
    if (buffer[0] != isc_info_tra_id)
        throw Error(QStringLiteral("O número da transação não pôde ser lido"));
    // Item, 2-byte length, then the number; all little-endian.
    const int n = buffer[1] | (buffer[2] << 8);
    if (n < 1 || n > 8)
        throw Error(QStringLiteral("O número da transação não pôde ser lido"));
    quint64 value = 0;
    for (int i = n - 1; i >= 0; --i)
        value = (value << 8) | buffer[3 + i];
    return static_cast<qint64>(value);
}

// Neither commits nor rolls back: only the client-side interface is let go, and the transaction is
// left as it stands in the server.
void Transaction::abandon() noexcept
{
    if (m_handle)
        m_handle->release();
    m_handle = nullptr;
    m_prepared = false;
}

// The handle is cleared only on success, so after a failed commit the destructor still rolls the
// transaction back.
void Transaction::commit()
{
    if (!m_handle)
        throw Error(QStringLiteral("Nenhuma transação ativa"));
    Status s;
    guarded([&] { m_handle->commit(&s); }); // releases the interface on success
    m_handle = nullptr;
    m_prepared = false;
}

// Does nothing when there is no transaction, which lets the destructor and error paths call it
// freely.
void Transaction::rollback()
{
    if (!m_handle)
        return;
    Status s;
    guarded([&] { m_handle->rollback(&s); });
    m_handle = nullptr;
    m_prepared = false;
}

// The incoming handle may be null when the statement ended the transaction without starting
// another; in that case the object is no longer active.
void Transaction::replaceHandle(ITransaction *handle)
{
    // A COMMIT or ROLLBACK executed as a statement has ended the old transaction.
    if (m_handle)
        m_handle->release();
    m_handle = handle;
    m_prepared = false;
}

// ---------------------------------------------------------------------------------------------

struct Statement::Impl
{
    // att and tr are borrowed and repointed by rebind(). stmt, both metadata objects and the
    // cursor are owned and released by ~Impl. outBuffer holds one output message, and `row` holds
    // the last row read.
    Attachment *att = nullptr;
    Transaction *tr = nullptr;
    IStatement *stmt = nullptr;
    IMessageMetadata *inMeta = nullptr;
    IMessageMetadata *outMeta = nullptr;
    IResultSet *cursor = nullptr;
    unsigned type = 0;
    QByteArray outBuffer;
    QVariantList row;

    // The cursor goes before the statement it was opened from.
    ~Impl()
    {
        if (cursor)
            cursor->release();
        if (inMeta)
            inMeta->release();
        if (outMeta)
            outMeta->release();
        if (stmt)
            stmt->release();
    }

    QVariant readColumn(Status &s, const Column &c, unsigned i);
    QVariantList readRow(Status &s, const QVector<Column> &columns);
    IMessageMetadata *buildInput(Status &s, const QVariantList &params, QByteArray &buffer);
};

// The low bit of a Firebird type marks a nullable column, so it is masked off: SQL_LONG + 1 maps
// to Long.
static SqlType toSqlType(unsigned t)
{
    switch (t & ~1u) {
    case SQL_TEXT:
        return SqlType::Text;
    case SQL_VARYING:
        return SqlType::Varying;
    case SQL_SHORT:
        return SqlType::Short;
    case SQL_LONG:
        return SqlType::Long;
    case SQL_INT64:
        return SqlType::Int64;
    case SQL_FLOAT:
        return SqlType::Float;
    case SQL_DOUBLE:
        return SqlType::Double;
    case SQL_TYPE_DATE:
        return SqlType::Date;
    case SQL_TYPE_TIME:
        return SqlType::Time;
    case SQL_TIMESTAMP:
        return SqlType::Timestamp;
    case SQL_BLOB:
        return SqlType::Blob;
    case SQL_BOOLEAN:
        return SqlType::Boolean;
    default:
        return SqlType::Other;
    }
}

// Used to turn a CHAR column's byte length into characters: a UTF8 CHAR(10) reports 40 bytes and
// so keeps 10 characters.
static int bytesPerChar(int charset)
{
    switch (charset) {
    case kCharsetUtf8:
        return 4;
    case kCharsetFss:
        return 3;
    default:
        return 1;
    }
}

// The column's own charset decides the decoding. NONE, OCTETS and unlisted sets fall back to the
// attachment's encoding.
static QString decodeText(const Attachment &att, int charset, const char *data, int length)
{
    switch (charset) {
    case kCharsetUtf8:
    case kCharsetFss:
        return QString::fromUtf8(data, length);
    case kCharsetWin1252:
        return decodeCp1252(data, length);
    case kCharsetLatin1:
        return QString::fromLatin1(data, length);
    default:
        return att.decode(data, length);
    }
}

// Prepares in dialect 3 with metadata fetched in the same round trip. A column's name is its alias
// when it has one, otherwise its field. If anything fails, d's destructor releases whatever was
// already obtained.
Statement::Statement(Attachment &attachment, Transaction &transaction, const QString &sql)
    : d(std::make_unique<Impl>())
{
    d->att = &attachment;
    d->tr = &transaction;
    const QByteArray text = attachment.encode(sql);
    Status s;
    guarded([&] {
        d->stmt =
            attachment.handle()->prepare(&s, transaction.handle(), text.size(), text.constData(), 3,
                                         IStatement::PREPARE_PREFETCH_METADATA);
        d->type = d->stmt->getType(&s);
        d->inMeta = d->stmt->getInputMetadata(&s);
        d->outMeta = d->stmt->getOutputMetadata(&s);
        const unsigned n = d->outMeta->getCount(&s);
        m_columns.reserve(n);
        for (unsigned i = 0; i < n; ++i) {
            Column c;
            c.field = QString::fromUtf8(d->outMeta->getField(&s, i));
            const QString alias = QString::fromUtf8(d->outMeta->getAlias(&s, i));
            c.name = alias.isEmpty() ? c.field : alias;
            c.relation = QString::fromUtf8(d->outMeta->getRelation(&s, i));
            c.type = toSqlType(d->outMeta->getType(&s, i));
            c.subType = d->outMeta->getSubType(&s, i);
            c.scale = d->outMeta->getScale(&s, i);
            c.length = static_cast<int>(d->outMeta->getLength(&s, i));
            c.charset = static_cast<int>(d->outMeta->getCharSet(&s, i));
            c.nullable = d->outMeta->isNullable(&s, i);
            if (c.type == SqlType::Text || c.type == SqlType::Varying)
                c.charLength = c.length / bytesPerChar(c.charset);
            m_columns.push_back(c);
        }
        d->outBuffer.resize(static_cast<int>(d->outMeta->getMessageLength(&s)));
    });
}

// Points the statement at a new attachment and transaction without preparing it again. Cached
// statements are reused this way across transactions.
void Statement::rebind(Attachment &attachment, Transaction &transaction)
{
    // A cursor left open belongs to an earlier run, whose transaction may have ended and taken
    // the cursor with it: it is let go without a word.
    if (d->cursor) {
        try {
            close();
        } catch (const Error &) {
        }
    }
    d->att = &attachment;
    d->tr = &transaction;
}

// Any error from closing is swallowed so the destructor never throws; ~Impl then releases the
// rest.
Statement::~Statement()
{
    if (d && d->cursor) {
        try {
            close();
        } catch (...) {
        }
    }
}

int Statement::parameterCount() const
{
    Status s;
    return guarded([&] { return static_cast<int>(d->inMeta->getCount(&s)); });
}

// Statement types with no case here map to Kind::Other.
Statement::Kind Statement::kind() const
{
    switch (d->type) {
    case isc_info_sql_stmt_select:
        return Kind::Select;
    case isc_info_sql_stmt_select_for_upd:
        return Kind::SelectForUpdate;
    case isc_info_sql_stmt_insert:
        return Kind::Insert;
    case isc_info_sql_stmt_update:
        return Kind::Update;
    case isc_info_sql_stmt_delete:
        return Kind::Delete;
    case isc_info_sql_stmt_ddl:
        return Kind::Ddl;
    case isc_info_sql_stmt_exec_procedure:
        return Kind::ExecuteProcedure;
    case isc_info_sql_stmt_start_trans:
        return Kind::StartTransaction;
    case isc_info_sql_stmt_commit:
        return Kind::Commit;
    case isc_info_sql_stmt_rollback:
        return Kind::Rollback;
    case isc_info_sql_stmt_set_generator:
        return Kind::SetGenerator;
    default:
        return Kind::Other;
    }
}

bool Statement::isSelect() const
{
    return d->type == isc_info_sql_stmt_select || d->type == isc_info_sql_stmt_select_for_upd;
}

// First pass: the count must match exactly. Each non-null value overrides its parameter's type
// through a metadata builder, while a null keeps the declared type. Text and bytes go to a BLOB
// parameter as a blob (subtype 1 for text, 0 for bytes) and otherwise go as VARYING. Second pass:
// the message is filled at the offsets of the new metadata. The caller owns the returned metadata,
// which is null when there are no parameters.
IMessageMetadata *Statement::Impl::buildInput(Status &s, const QVariantList &params,
                                              QByteArray &buffer)
{
    const unsigned count = inMeta->getCount(&s);
    if (static_cast<unsigned>(params.size()) != count)
        throw Error(QStringLiteral("O comando espera %1 parâmetro(s), recebeu %2")
                        .arg(count)
                        .arg(params.size()));
    if (count == 0)
        return nullptr;

    // Each parameter is described by the type of its value, so Firebird converts as needed.
    Released<IMetadataBuilder> builder{inMeta->getBuilder(&s)};
    QVector<QByteArray> texts(static_cast<int>(count));
    for (unsigned i = 0; i < count; ++i) {
        const QVariant &v = params[static_cast<int>(i)];
        const unsigned original = inMeta->getType(&s, i) & ~1u;
        // QVariant::isNull() is true both for an invalid variant and for one holding a null value
        // such as a null QString, so either becomes SQL NULL.
        if (v.isNull())
            continue; // keep the statement's own type; only the null flag is set
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Short:
        case QMetaType::UShort:
            builder.p->setType(&s, i, SQL_LONG);
            builder.p->setLength(&s, i, sizeof(ISC_LONG));
            builder.p->setScale(&s, i, 0);
            break;
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
            builder.p->setType(&s, i, SQL_INT64);
            builder.p->setLength(&s, i, sizeof(ISC_INT64));
            builder.p->setScale(&s, i, 0);
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            builder.p->setType(&s, i, SQL_DOUBLE);
            builder.p->setLength(&s, i, sizeof(double));
            builder.p->setScale(&s, i, 0);
            break;
        case QMetaType::Bool:
            builder.p->setType(&s, i, SQL_BOOLEAN);
            builder.p->setLength(&s, i, sizeof(FB_BOOLEAN));
            break;
        case QMetaType::QDate:
            builder.p->setType(&s, i, SQL_TYPE_DATE);
            builder.p->setLength(&s, i, sizeof(ISC_DATE));
            break;
        case QMetaType::QTime:
            builder.p->setType(&s, i, SQL_TYPE_TIME);
            builder.p->setLength(&s, i, sizeof(ISC_TIME));
            break;
        case QMetaType::QDateTime:
            builder.p->setType(&s, i, SQL_TIMESTAMP);
            builder.p->setLength(&s, i, sizeof(ISC_TIMESTAMP));
            break;
        case QMetaType::QByteArray:
        default: {
            const bool bytes = v.typeId() == QMetaType::QByteArray;
            QByteArray data = bytes ? v.toByteArray() : att->encode(v.toString());
            if (original == SQL_BLOB) {
                builder.p->setType(&s, i, SQL_BLOB);
                builder.p->setLength(&s, i, sizeof(ISC_QUAD));
                builder.p->setSubType(&s, i, bytes ? 0 : 1);
            } else {
                builder.p->setType(&s, i, SQL_VARYING);
                // The VARYING length is the encoded byte count, at least 1. For example, "abc" on
                // a UTF-8 attachment gives length 3 with charset UTF8, and a byte array gets
                // OCTETS.
                builder.p->setLength(&s, i, static_cast<unsigned>(std::max<int>(1, data.size())));
                int charset = kCharsetOctets;
                if (!bytes)
                    charset = att->isUtf8() ? kCharsetUtf8 : kCharsetNone;
                builder.p->setCharSet(&s, i, static_cast<unsigned>(charset));
            }
            texts[static_cast<int>(i)] = std::move(data);
            break;
        }
        }
    }
    IMessageMetadata *meta = builder.p->getMetadata(&s);
    // Zero-filling leaves unused bytes and padding defined before each field is written.
    buffer.fill('\0', static_cast<int>(meta->getMessageLength(&s)));
    char *base = buffer.data();
    for (unsigned i = 0; i < count; ++i) {
        const QVariant &v = params[static_cast<int>(i)];
        auto *nullFlag = reinterpret_cast<short *>(base + meta->getNullOffset(&s, i));
        char *field = base + meta->getOffset(&s, i);
        if (v.isNull()) {
            *nullFlag = -1;
            continue;
        }
        *nullFlag = 0;
        switch (meta->getType(&s, i) & ~1u) {
        case SQL_LONG: {
            const ISC_LONG x = v.toInt();
            std::memcpy(field, &x, sizeof x);
            break;
        }
        case SQL_INT64: {
            const ISC_INT64 x = v.toLongLong();
            std::memcpy(field, &x, sizeof x);
            break;
        }
        case SQL_DOUBLE: {
            const double x = v.toDouble();
            std::memcpy(field, &x, sizeof x);
            break;
        }
        case SQL_BOOLEAN:
            *reinterpret_cast<FB_BOOLEAN *>(field) = v.toBool() ? FB_TRUE : FB_FALSE;
            break;
        case SQL_TYPE_DATE: {
            const QDate dt = v.toDate();
            const ISC_DATE x = util()->encodeDate(dt.year(), dt.month(), dt.day());
            std::memcpy(field, &x, sizeof x);
            break;
        }
        case SQL_TYPE_TIME: {
            const QTime t = v.toTime();
            // Firebird keeps time fractions in ten-thousandths of a second, so 250 ms is written
            // as 2500.
            const ISC_TIME x = util()->encodeTime(t.hour(), t.minute(), t.second(), t.msec() * 10);
            std::memcpy(field, &x, sizeof x);
            break;
        }
        case SQL_TIMESTAMP: {
            const QDateTime dt = v.toDateTime();
            ISC_TIMESTAMP x;
            x.timestamp_date =
                util()->encodeDate(dt.date().year(), dt.date().month(), dt.date().day());
            x.timestamp_time = util()->encodeTime(dt.time().hour(), dt.time().minute(),
                                                  dt.time().second(), dt.time().msec() * 10);
            std::memcpy(field, &x, sizeof x);
            break;
        }
        case SQL_BLOB: {
            const QByteArray &data = texts[static_cast<int>(i)];
            ISC_QUAD id;
            // The blob is created in the statement's transaction, and its id goes into the
            // message. 70000 bytes are written as segments of 32000, 32000 and 6000.
            IBlob *blob = att->handle()->createBlob(&s, tr->handle(), &id, 0, nullptr);
            try {
                constexpr int kSegment = 32000;
                for (int pos = 0; pos < data.size(); pos += kSegment) {
                    const int n = std::min(kSegment, static_cast<int>(data.size()) - pos);
                    blob->putSegment(&s, static_cast<unsigned>(n), data.constData() + pos);
                }
                blob->close(&s);
            } catch (...) {
                blob->release();
                throw;
            }
            std::memcpy(field, &id, sizeof id);
            break;
        }
        case SQL_VARYING: {
            const QByteArray &data = texts[static_cast<int>(i)];
            // A VARYING value is a 2-byte length followed by the bytes.
            const ISC_USHORT n = static_cast<ISC_USHORT>(data.size());
            std::memcpy(field, &n, sizeof n);
            std::memcpy(field + sizeof n, data.constData(), data.size());
            break;
        }
        default:
            break;
        }
    }
    return meta;
}

// A set null flag gives an invalid QVariant. An exact numeric with a negative scale becomes a
// double: a raw 12345 with scale -2 reads as 123.45. A zero scale keeps an int or qlonglong. Time
// fractions are divided by 10 to get milliseconds. Text blobs are decoded, other blobs stay bytes,
// and a column of type Other raises an error naming it.
QVariant Statement::Impl::readColumn(Status &s, const Column &c, unsigned i)
{
    const char *base = outBuffer.constData();
    if (*reinterpret_cast<const short *>(base + outMeta->getNullOffset(&s, i)))
        return {};
    const char *field = base + outMeta->getOffset(&s, i);
    auto scaled = [&](qint64 raw) -> QVariant {
        if (c.scale < 0)
            return static_cast<double>(raw) / std::pow(10.0, -c.scale);
        return {};
    };
    switch (c.type) {
    case SqlType::Short: {
        ISC_SHORT x;
        std::memcpy(&x, field, sizeof x);
        return c.scale < 0 ? scaled(x) : QVariant(static_cast<int>(x));
    }
    case SqlType::Long: {
        ISC_LONG x;
        std::memcpy(&x, field, sizeof x);
        return c.scale < 0 ? scaled(x) : QVariant(static_cast<int>(x));
    }
    case SqlType::Int64: {
        ISC_INT64 x;
        std::memcpy(&x, field, sizeof x);
        return c.scale < 0 ? scaled(x) : QVariant(static_cast<qlonglong>(x));
    }
    case SqlType::Float: {
        float x;
        std::memcpy(&x, field, sizeof x);
        return static_cast<double>(x);
    }
    case SqlType::Double: {
        double x;
        std::memcpy(&x, field, sizeof x);
        return x;
    }
    case SqlType::Boolean:
        return *reinterpret_cast<const FB_BOOLEAN *>(field) != FB_FALSE;
    case SqlType::Date: {
        ISC_DATE x;
        std::memcpy(&x, field, sizeof x);
        unsigned y, m, d;
        util()->decodeDate(x, &y, &m, &d);
        return QDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
    }
    case SqlType::Time: {
        ISC_TIME x;
        std::memcpy(&x, field, sizeof x);
        unsigned h, m, sec, frac;
        util()->decodeTime(x, &h, &m, &sec, &frac);
        return QTime(static_cast<int>(h), static_cast<int>(m), static_cast<int>(sec),
                     static_cast<int>(frac / 10));
    }
    case SqlType::Timestamp: {
        ISC_TIMESTAMP x;
        std::memcpy(&x, field, sizeof x);
        unsigned y, mo, d, h, mi, sec, frac;
        util()->decodeDate(x.timestamp_date, &y, &mo, &d);
        util()->decodeTime(x.timestamp_time, &h, &mi, &sec, &frac);
        return QDateTime(QDate(static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d)),
                         QTime(static_cast<int>(h), static_cast<int>(mi), static_cast<int>(sec),
                               static_cast<int>(frac / 10)));
    }
    case SqlType::Text: {
        if (c.charset == kCharsetOctets)
            return QByteArray(field, c.length);
        QString text = decodeText(*att, c.charset, field, c.length);
        // Multi-byte character sets pad to the byte length; keep the declared characters.
        if (c.charLength > 0 && text.size() > c.charLength)
            text.truncate(c.charLength);
        return text;
    }
    case SqlType::Varying: {
        ISC_USHORT n;
        std::memcpy(&n, field, sizeof n);
        if (c.charset == kCharsetOctets)
            return QByteArray(field + sizeof n, n);
        return decodeText(*att, c.charset, field + sizeof n, n);
    }
    case SqlType::Blob: {
        ISC_QUAD id;
        std::memcpy(&id, field, sizeof id);
        // The blob is read in 32768-byte chunks until getSegment reports neither a full nor a
        // partial segment.
        IBlob *blob = att->handle()->openBlob(&s, tr->handle(), &id, 0, nullptr);
        QByteArray data;
        try {
            char chunk[32768];
            for (;;) {
                unsigned got = 0;
                const int rc = blob->getSegment(&s, sizeof chunk, chunk, &got);
                if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT)
                    data.append(chunk, static_cast<int>(got));
                else
                    break;
            }
            blob->close(&s);
        } catch (...) {
            blob->release();
            throw;
        }
        if (c.subType == 1)
            return decodeText(*att, c.charset, data.constData(), data.size());
        return data;
    }
    case SqlType::Other:
        break;
    }
    throw Error(QStringLiteral("Tipo de coluna não suportado: %1").arg(c.name));
}

QVariantList Statement::Impl::readRow(Status &s, const QVector<Column> &columns)
{
    QVariantList values;
    values.reserve(columns.size());
    for (int i = 0; i < columns.size(); ++i)
        values.push_back(readColumn(s, columns[i], static_cast<unsigned>(i)));
    return values;
}

// A statement with output columns, such as EXECUTE PROCEDURE, returns its single row into `row`;
// otherwise `row` is emptied. If the statement ended the transaction, the new handle is given to
// it.
void Statement::execute(const QVariantList &params)
{
    Status s;
    guarded([&] {
        QByteArray inBuffer;
        Released<IMessageMetadata> meta{d->buildInput(s, params, inBuffer)};
        const bool hasOutput = !m_columns.isEmpty();
        ITransaction *after = d->stmt->execute(
            &s, d->tr->handle(), meta.p, meta.p ? inBuffer.data() : nullptr,
            hasOutput ? d->outMeta : nullptr, hasOutput ? d->outBuffer.data() : nullptr);
        if (after != d->tr->handle())
            d->tr->replaceHandle(after);
        d->row = hasOutput ? d->readRow(s, m_columns) : QVariantList();
    });
}

qint64 Statement::affectedRows() const
{
    Status s;
    return guarded([&] { return static_cast<qint64>(d->stmt->getAffectedRecords(&s)); });
}

// Any earlier cursor is closed first, so only one is ever open per statement.
void Statement::open(const QVariantList &params)
{
    if (d->cursor)
        close();
    Status s;
    guarded([&] {
        QByteArray inBuffer;
        Released<IMessageMetadata> meta{d->buildInput(s, params, inBuffer)};
        d->cursor = d->stmt->openCursor(&s, d->tr->handle(), meta.p,
                                        meta.p ? inBuffer.data() : nullptr, d->outMeta, 0);
    });
}

// After the last row, false is returned and `row` keeps the last row that was read.
bool Statement::fetch()
{
    if (!d->cursor)
        throw Error(QStringLiteral("Cursor não está aberto"));
    Status s;
    return guarded([&] {
        if (d->cursor->fetchNext(&s, d->outBuffer.data()) != IStatus::RESULT_OK)
            return false;
        d->row = d->readRow(s, m_columns);
        return true;
    });
}

// A column out of range gives an invalid QVariant.
QVariant Statement::value(int column) const
{
    return d->row.value(column);
}

QVariantList Statement::row() const
{
    return d->row;
}

// The pointer is cleared before closing, so a failed close cannot leave a stale cursor behind; on
// failure the interface is released and the error raised.
void Statement::close()
{
    if (!d->cursor)
        return;
    Status s;
    IResultSet *cursor = std::exchange(d->cursor, nullptr);
    try {
        cursor->close(&s); // releases the interface on success
    } catch (const FbException &e) {
        cursor->release();
        raise(e);
    }
}

// Collects every row of a fresh cursor and closes it after the last fetch.
static QVector<QVariantList> allRows(Statement &st, const QVariantList &params)
{
    st.open(params);
    QVector<QVariantList> rows;
    while (st.fetch())
        rows.push_back(st.row());
    st.close();
    return rows;
}

// Prepares the statement anew for this call and frees it on return.
QVector<QVariantList> selectAll(Attachment &attachment, Transaction &transaction,
                                const QString &sql, const QVariantList &params)
{
    Statement st(attachment, transaction, sql);
    return allRows(st, params);
}

// Reuses the attachment's cached statement for the same text, so a repeated query skips preparing.
QVector<QVariantList> selectPrepared(Attachment &attachment, Transaction &transaction,
                                     const QString &sql, const QVariantList &params)
{
    return allRows(attachment.prepared(transaction, sql), params);
}

} // namespace fb
