/*
 * Serves one client connection and throttles failed logins across connections. handle() decodes a
 * payload and passes it to dispatch(), which routes it to a server method, a session resume, an
 * admin command or a provider; provider requests whose provider has an account go through
 * clientStatement(), which handles first-start table creation, table probes, login and the
 * password-change limits. Each piece of work runs through inTransaction() on attachments leased
 * per account into m_leases, guarded by m_cancelMutex so cancel() can reach them from another
 * thread, and given back when handle() returns. handle() sets m_newSessionToken and
 * m_encodedResult, and frame() must be called next with that answer to send them. LoginThrottle
 * keeps a per-address failure count whose refusal time doubles from a first delay up to a cap.
 */
#include "updateserver/Session.h"

#include "platform/wire/DataCodec.h"
#include "platform/wire/Frame.h"

#include "updateserver/AccessControl.h"
#include "updateserver/AdminCommands.h"
#include "updateserver/Providers.h"
#include "updateserver/RunHolder.h"
#include "updateserver/Schema.h"
#include "updateserver/ServerMethods.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QThread>

namespace updateserver {

namespace {

// Compares without leaking through timing how much of the token was right.
bool sameToken(const QString &a, const QString &b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    // A size mismatch alone makes the result false. The loop always runs over all of x, using 0
    // where y is shorter. Example: "ab" against "abc" gives diff 1 from the sizes, then two equal
    // bytes add nothing, so the answer is false.
    unsigned diff = x.size() != y.size() ? 1u : 0u;
    for (qsizetype i = 0; i < x.size(); ++i)
        diff |=
            static_cast<unsigned char>(x[i]) ^ static_cast<unsigned char>(i < y.size() ? y[i] : 0);
    return diff == 0;
}

const QString kLoginRequired = QStringLiteral("Login necessário");
const QString kSessionExpired = QStringLiteral("Sessão expirada; entre no sistema novamente");
// Sessions stored by login() expire this many hours later: 12 * 3600 = 43200 seconds after the
// login.
constexpr int kSessionHours = 12;

// Only this SHA-256 hex digest (64 characters) is stored in SESSAOCLIENTE and in m_state. The
// token itself is handed to the client once, in the login answer.
QString tokenHash(const QString &token)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Four 32-bit values from the system generator, each written as 8 zero-padded hex digits, give 32
// hex characters. For example, a generated 0x1a becomes "0000001a".
QString newToken()
{
    QString token;
    for (int i = 0; i < 4; ++i)
        token += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16,
                                          QLatin1Char('0'));
    return token;
}

// Empty for any request that carries no statement text (calls, pings, resumes, admin commands).
QString commandTextOf(const wire::Request &request)
{
    if (const auto *o = std::get_if<wire::OpenRequest>(&request))
        return o->commandText;
    if (const auto *e = std::get_if<wire::ExecuteRequest>(&request))
        return e->commandText;
    if (const auto *a = std::get_if<wire::ApplyRequest>(&request))
        return a->commandText;
    return {};
}

// The table a password-change statement reads, by its text.
QString tableOfOwnRows(const QString &sql)
{
    // The first listed table found wins. The name must appear with a space on both sides in the
    // normalized upper-case text. Empty when none matches.
    const QString t = normalizedSql(sql).toUpper();
    for (const char *table : {"UCPERMISSOES_USUARIO", "UCPERFIL_USUARIO", "UCUSUARIO"})
        if (t.contains(QStringLiteral(" FROM %1 ").arg(QLatin1String(table))))
            return QString::fromLatin1(table);
    return {};
}

// The first column of every row, as an int; duplicate codes collapse into one entry.
QSet<int> codesOf(fb::Attachment &db, fb::Transaction &tr, const QString &sql, int usucod)
{
    QSet<int> codes;
    for (const auto &row : fb::selectAll(db, tr, sql, {usucod}))
        codes.insert(row.value(0).toInt());
    return codes;
}

} // namespace

// ---------------------------------------------------------------------------------------------

LoginThrottle::LoginThrottle()
{
    // Every lastMs is measured on this clock, so the times stay comparable across all addresses.
    m_clock.start();
}

// Worked values: count 2 gives 0; count 3 gives 500; count 4 gives 1000; count 7 gives 8000; count
// 8 doubles once more to 16000, which the cap cuts to 10000. The loop stops at the cap, so even
// count 1000 cannot overflow.
int LoginThrottle::delayFor(int count) const
{
    const int n = count - kFreeFailures;
    if (n < 0)
        return 0;
    qint64 delay = kFirstDelayMs;
    for (int i = 0; i < n && delay < kMaxDelayMs; ++i)
        delay *= 2;
    return static_cast<int>(std::min<qint64>(delay, kMaxDelayMs));
}

// An unknown address yields a default Failures with count 0, hence no wait. Example: count 4 (1000
// ms) with the last failure 300 ms ago leaves 700 ms.
int LoginThrottle::retryAfterMs(const QHostAddress &address) const
{
    QMutexLocker lock(&m_mutex);
    const Failures f = m_failures.value(address.toString());
    const qint64 left = delayFor(f.count) - (m_clock.elapsed() - f.lastMs);
    return left > 0 ? static_cast<int>(left) : 0;
}

void LoginThrottle::failed(const QHostAddress &address)
{
    QMutexLocker lock(&m_mutex);
    const QString key = address.toString();
    const qint64 now = m_clock.elapsed();
    if (!m_failures.contains(key) && m_failures.size() >= kMaxAddresses) {
        // Addresses whose wait is long over lose their count first; a flood of new addresses
        // can only make the count start again, never grow the table without end.
        m_failures.removeIf([&](const auto &it) { return now - it.value().lastMs > 10 * kMaxDelayMs; });
        // Nothing was quiet long enough to prune, so everything is forgotten instead of the table
        // growing past the cap.
        if (m_failures.size() >= kMaxAddresses)
            m_failures.clear();
    }
    Failures &f = m_failures[key];
    // Capped so the int never overflows; any count from 8 up already gives the maximum delay.
    if (f.count < 1000)
        ++f.count;
    f.lastMs = now;
}

void LoginThrottle::succeeded(const QHostAddress &address)
{
    QMutexLocker lock(&m_mutex);
    // A success forgets the address entirely, so the next failure starts again from a count of 1.
    m_failures.remove(address.toString());
}

// ---------------------------------------------------------------------------------------------

Session::Session(const ServerConfig &config, const ProviderRegistry &providers,
                 const ServerMethods &methods, AttachmentPools &pools, RunHolder *runs,
                 quint16 listeningPort, QHostAddress peer, LoginThrottle *throttle,
                 LineRecorder *lines)
    : m_config(config)
    , m_providers(providers)
    , m_methods(methods)
    , m_listeningPort(listeningPort)
    , m_peer(std::move(peer))
    , m_throttle(throttle)
    , m_pools(pools)
    , m_runs(runs)
    , m_lines(lines)
{
}

// The release runs in its own transaction on a fresh storage lease. Any failure is treated as a
// lost storage, so the pools are not handed dead attachments.
Session::~Session()
{
    if (m_state.openLogId) {
        try {
            fb::Attachment &db = storage();
            fb::Transaction tr = db.startTransaction();
            releaseRun(db, tr, *m_state.openLogId);
            tr.commit();
        } catch (...) {
            // The storage is gone; the next Iniciar of the registration releases the run.
            dropDeadStorage();
        }
    }
    // Leases go back before the run holder lets go of this state.
    releaseAttachments();
    // Released or not in the storage, nothing of this connection is held any more: a row left
    // behind is taken for a stale one by the next Iniciar of its registration.
    if (m_runs)
        m_runs->releaseAll(&m_state);
}

bool Session::adminAllowed() const
{
    // A null peer counts as local, like the loopback address; the constructor's default peer is
    // null.
    return m_config.adminFromNetwork || m_peer.isNull() || m_peer.isLoopback();
}

// Reaches only the attachments the current request has leased. Between requests m_leases is empty,
// so nothing is cancelled.
void Session::cancel()
{
    QMutexLocker lock(&m_cancelMutex);
    for (auto &[name, lease] : m_leases)
        lease.db().cancelOperation();
}

fb::Attachment &Session::storage()
{
    return attachmentAs(QString());
}

// Within one request every call for the same account returns the same attachment, so storage()
// called twice shares one lease. The lease is stored in the map only after acquire() returns.
fb::Attachment &Session::attachmentAs(const QString &account)
{
    {
        QMutexLocker lock(&m_cancelMutex);
        if (const auto it = m_leases.find(account); it != m_leases.end())
            return it->second.db();
    }
    // Taken outside the lock: it may wait for an attachment or for the storage.
    AttachmentPool::Lease lease = m_pools.forAccount(account).acquire();
    QMutexLocker lock(&m_cancelMutex);
    AttachmentPool::Lease &held = m_leases[account];
    held = std::move(lease);
    return held.db();
}

// The swap empties m_leases under the lock. The local map's destructor then returns the leases, so
// cancel() never touches a lease that is being given back.
void Session::releaseAttachments() noexcept
{
    std::map<QString, AttachmentPool::Lease> leases;
    {
        QMutexLocker lock(&m_cancelMutex);
        leases.swap(m_leases);
    }
    // Given back outside the lock (closing a failed one waits for the storage).
}

// If body throws, the commit and the after-commit steps are skipped and the exception reaches
// handle(). The steps run only once the writes are committed. A result the body already encoded is
// kept for frame().
template <typename F>
QCborValue Session::inTransaction(fb::Attachment &db, bool readOnly, F &&body,
                                  bool ownTransactions)
{
    // A body that starts and ends its own transactions gets none.
    fb::Transaction tr = ownTransactions ? fb::Transaction() : db.startTransaction(readOnly);
    RequestContext ctx{db, tr, m_state, m_config, m_listeningPort, {}, {}, m_runs, m_lines};
    QCborValue result = body(ctx);
    // A statement the request ran may have ended the transaction itself.
    if (tr.isActive())
        tr.commit();
    for (const auto &step : ctx.afterCommit)
        step();
    if (!ctx.encodedResult.isEmpty())
        m_encodedResult = std::move(ctx.encodedResult);
    return result;
}

// Any code of 0 or below means the connection is anonymous.
void Session::requireLogin() const
{
    if (m_state.usucod <= 0)
        throw kv::Error(kLoginRequired);
}

QCborValue Session::dispatch(const wire::Request &request)
{
    // A client waiting long for an answer asks, on another connection, whether the server is
    // still there.
    if (std::holds_alternative<wire::PingRequest>(request))
        return QCborValue(QCborValue::Null);
    if (const auto *call = std::get_if<wire::CallRequest>(&request)) {
        // Checking the client's version is what every connection starts with.
        const ServerMethod *m = m_methods.find(call->method);
        // An unknown method name also requires a login, so an anonymous client gets the login
        // error rather than the unknown-method one.
        if (!m || m->name.compare(QLatin1String("ValidaVersao"), Qt::CaseInsensitive) != 0) {
            requireLogin();
            if (m_state.mustChangePassword)
                throw kv::Error(QStringLiteral("Troque a senha antes de continuar"));
        }
        // Without a method found, the transaction is read-write and the session starts it; the
        // call then fails inside m_methods.call.
        return inTransaction(
            storage(), m && m->readOnly,
            [&](RequestContext &ctx) { return m_methods.call(ctx, call->method, call->params); },
            m && m->ownTransactions);
    }
    if (const auto *resumeRequest = std::get_if<wire::ResumeRequest>(&request))
        return resume(*resumeRequest);
    if (const auto *admin = std::get_if<wire::AdminRequest>(&request)) {
        if (!adminAllowed())
            throw kv::Error(QStringLiteral("Comandos de administração só são aceitos desta "
                                           "máquina (adminFromNetwork=no)"));
        if (m_config.adminToken.isEmpty())
            throw kv::Error(QStringLiteral("Comandos de administração desativados: o servidor "
                                           "não tem adminToken configurado (execute \"init\")"));
        // Checked only after the address and a configured token, so an empty configured token is
        // never compared.
        if (!sameToken(admin->token, m_config.adminToken))
            throw kv::Error(QStringLiteral("Comando de administração recusado: token inválido"));
        return inTransaction(storage(), false, [&](RequestContext &ctx) -> QCborValue {
            return runAdminCommand(ctx, admin->command, admin->args);
        });
    }

    // Only request types with a provider member fill these. For any other request both stay empty
    // and go to the registry lookup as they are.
    QString className, providerName;
    std::visit(
        [&](const auto &r) {
            if constexpr (requires { r.provider; }) {
                className = r.className;
                providerName = r.provider;
            }
        },
        request);
    const Provider &p = m_providers.find(className, providerName);
    // A provider with its own account runs client statements as that account. The others run below
    // as the storage's owner and always need a login.
    if (!p.account().isEmpty())
        return clientStatement(p, request);

    requireLogin();
    if (m_state.mustChangePassword)
        throw kv::Error(QStringLiteral("Troque a senha antes de continuar"));
    // Opening reads only, whatever the provider may write back later.
    const bool opens = std::holds_alternative<wire::OpenRequest>(request);
    // Read-only when the provider is read-only or the request opens.
    return inTransaction(storage(), p.readOnly() || opens, [&](RequestContext &ctx) -> QCborValue {
        if (const auto *open = std::get_if<wire::OpenRequest>(&request))
            return p.open(ctx, *open);
        if (const auto *exec = std::get_if<wire::ExecuteRequest>(&request))
            return p.execute(ctx, *exec);
        return p.apply(ctx, std::get<wire::ApplyRequest>(request));
    });
}

QCborValue Session::clientStatement(const Provider &p, const wire::Request &request)
{
    const bool userControl = p.account() == ServerConfig::kUserControlUser;
    const auto *open = std::get_if<wire::OpenRequest>(&request);
    const auto *exec = std::get_if<wire::ExecuteRequest>(&request);

    // First-start statements are looked for only among opens and executes on the user-control
    // provider.
    if (userControl && (exec || open)) {
        const FirstStartStatement kind = firstStartStatement(commandTextOf(request));
        if (kind != FirstStartStatement::None) {
            int existing = 0;
            {
                fb::Attachment &db = storage();
                fb::Transaction tr = db.startTransaction(true);
                // Counted in a read-only transaction that ends with the block, before firstStart
                // starts its own.
                existing = existingAccessTables(db, tr);
            }
            const bool missing = existing < accessControlTables().size();
            const bool creating =
                m_state.createdAccessTables && !m_state.accessTablesCommitted;
            // This route is taken while tables are missing, while this connection's creations are
            // not yet committed, or for the counter statement after this connection created
            // tables.
            if (missing || creating ||
                (kind == FirstStartStatement::Counter && m_state.createdAccessTables))
                return firstStart(request, existing == accessControlTables().size());
        }
    }
    // Table probes run read-only under the provider's account without a login.
    if (userControl && open && isTableProbe(open->commandText))
        return inTransaction(attachmentAs(p.account()), true,
                             [&](RequestContext &ctx) { return p.open(ctx, *open); });
    if (userControl && open && isLoginQuery(open->commandText))
        return login(p, *open);

    requireLogin();
    bool passwordChanged = false;
    // While a password change is pending, only user-control statements that pass
    // checkPasswordChange are let through.
    if (m_state.mustChangePassword) {
        if (!userControl)
            throw kv::Error(QStringLiteral("Troque a senha antes de continuar"));
        checkPasswordChange(request, &passwordChanged);
    }
    QCborValue result =
        inTransaction(attachmentAs(p.account()), p.readOnly() || open, [&](RequestContext &ctx) {
            if (open)
                return p.open(ctx, *open);
            if (exec)
                return p.execute(ctx, *exec);
            return p.apply(ctx, std::get<wire::ApplyRequest>(request));
        });
    // Reached only if the statement's transaction committed. The stored session is updated too, so
    // a later resume does not bring the limit back.
    if (passwordChanged) {
        // The new password is stored: the connection is no longer limited to the change.
        m_state.mustChangePassword = false;
        fb::Attachment &db = storage();
        fb::Transaction tr = db.startTransaction();
        fb::Statement(db, tr,
                      QStringLiteral("UPDATE SESSAOCLIENTE SET DEVETROCAR = 'N' WHERE HASH = ?"))
            .execute({m_state.sessionHash});
        tr.commit();
    }
    return result;
}

QCborValue Session::firstStart(const wire::Request &request, bool allTablesExisted)
{
    // Run with the storage owner's rights: these statements create the tables the provider
    // user is then granted.
    const QString sql = commandTextOf(request);
    // Classified before running, from the normalized text.
    const bool createsTable = normalizedSql(sql).startsWith(QLatin1String("CREATE TABLE"));
    const bool commits = normalizedSql(sql) == QLatin1String("COMMIT;");
    QCborValue result = inTransaction(storage(), false, [&](RequestContext &ctx) {
        const auto *open = std::get_if<wire::OpenRequest>(&request);
        const ds::Params params =
            wire::decodeParams(open ? open->params : std::get<wire::ExecuteRequest>(request).params);
        if (open)
            return wire::encodePacket(selectPacket(ctx.db, ctx.tr, sql, params, 10));
        const PositionalSql ps = positionalParams(sql);
        // Statements without named parameters run as text; the others are rewritten to positional
        // markers and bound from the decoded parameters.
        if (ps.names.isEmpty()) {
            // Executed directly: "COMMIT;" ends this request's transaction.
            ctx.db.execute(ctx.tr, sql);
        } else {
            fb::Statement st(ctx.db, ctx.tr, ps.text);
            st.execute(bindParams(ps.names, params));
        }
        return QCborValue(QCborValue::Null);
    });
    // After a table creation the provider user is granted rights. Provider-account attachments are
    // invalidated so later leases are made after the grant.
    if (createsTable) {
        m_state.createdAccessTables = true;
        applyProviderGrants(storage(), m_config, false);
        // Attachments made before the grant may not see it.
        m_pools.invalidateProviderAccounts();
    }
    // Marked committed only by a COMMIT that arrives once every table existed at classification,
    // on a connection that created some of them.
    if (commits && allTablesExisted && m_state.createdAccessTables)
        m_state.accessTablesCommitted = true;
    return result;
}

QCborValue Session::login(const Provider &p, const wire::OpenRequest &request)
{
    // Refused rather than held: a held attempt would keep a worker from everyone else.
    if (m_throttle) {
        // The wait is rounded up to whole seconds: 700 ms shows as 1 s, and 1001 ms as 2 s.
        if (const int wait = m_throttle->retryAfterMs(m_peer); wait > 0)
            throw kv::Error(QStringLiteral("Muitas tentativas de login sem sucesso; tente "
                                           "novamente em %1 s.")
                                .arg((wait + 999) / 1000));
    }
    fb::Attachment &db = attachmentAs(p.account());
    const ds::Params params = wire::decodeParams(request.params);
    // The client's own login query runs as the provider's account in a read-only transaction.
    const ds::DataPacket packet = [&] {
        fb::Transaction tr = db.startTransaction(true);
        ds::DataPacket rows = selectPacket(db, tr, request.commandText, params, 2);
        tr.commit();
        return rows;
    }();
    int usucod = 0;
    bool mustChange = false;
    QSet<int> profiles, functions;
    // Only exactly one row counts as a match; no rows or several leave usucod at 0.
    if (packet.rows.size() == 1) {
        fb::Transaction tr = db.startTransaction(true);
        const int code = packet.rows[0].value(0).toInt();
        const auto user = fb::selectAll(
            db, tr,
            QStringLiteral("SELECT USUINATIVO, USUDEVETROCARSENHA FROM UCUSUARIO WHERE USUCOD = ?"),
            {code});
        // A missing user row, or USUINATIVO equal to "S", is a failure.
        if (!user.isEmpty() && user[0][0].toString() != QLatin1String("S")) {
            usucod = code;
            mustChange = user[0][1].toString() == QLatin1String("S");
            // When a change is due, the codes held now become the only ones checkPasswordChange
            // later lets the user write back.
            if (mustChange) {
                profiles = codesOf(db, tr,
                                   QStringLiteral("SELECT PERCOD FROM UCPERFIL_USUARIO WHERE "
                                                  "USUCOD = ?"),
                                   code);
                functions = codesOf(db, tr,
                                    QStringLiteral("SELECT FUNCOD FROM UCPERMISSOES_USUARIO "
                                                   "WHERE USUCOD = ?"),
                                    code);
            }
        }
        tr.commit();
    }
    // A failure raises nothing: the client gets its query's rows as they came back, and the
    // address gets one more failure.
    if (usucod == 0) {
        if (m_throttle)
            m_throttle->failed(m_peer);
        return wire::encodePacket(packet);
    }
    if (m_throttle)
        m_throttle->succeeded(m_peer);

    // A new login on the connection replaces the token of the previous one.
    const QString token = newToken();
    const QString hash = tokenHash(token);
    {
        fb::Attachment &owner = storage();
        fb::Transaction tr = owner.startTransaction();
        // The connection's previous session row is removed, and expired rows of any user are
        // purged, in the same transaction as the insert.
        if (!m_state.sessionHash.isEmpty())
            fb::Statement(owner, tr, QStringLiteral("DELETE FROM SESSAOCLIENTE WHERE HASH = ?"))
                .execute({m_state.sessionHash});
        fb::Statement(owner, tr,
                      QStringLiteral("DELETE FROM SESSAOCLIENTE WHERE EXPIRA < CURRENT_TIMESTAMP"))
            .execute();
        fb::Statement(owner, tr,
                      QStringLiteral("INSERT INTO SESSAOCLIENTE (HASH, USUCOD, DEVETROCAR, "
                                     "EXPIRA) VALUES (?, ?, ?, ?)"))
            .execute({hash, usucod, mustChange ? QStringLiteral("S") : QStringLiteral("N"),
                      QDateTime::currentDateTime().addSecs(kSessionHours * 3600)});
        tr.commit();
    }
    // The state changes only after the commit, so a failed insert leaves the connection as it was.
    m_state.usucod = usucod;
    m_state.mustChangePassword = mustChange;
    m_state.heldProfiles = profiles;
    m_state.heldFunctions = functions;
    m_state.sessionHash = hash;
    // handle() adds this token to the answer; it is cleared at the start of the next request.
    m_newSessionToken = token;
    return wire::encodePacket(packet);
}

QCborValue Session::resume(const wire::ResumeRequest &request)
{
    // Only an unexpired row with the token's hash counts. The expiry is not extended, the throttle
    // is not consulted, and no new token is sent.
    const QString hash = tokenHash(request.session);
    fb::Attachment &owner = storage();
    fb::Transaction tr = owner.startTransaction(true);
    const auto rows = fb::selectAll(owner, tr,
                                    QStringLiteral("SELECT USUCOD, DEVETROCAR FROM SESSAOCLIENTE "
                                                   "WHERE HASH = ? AND EXPIRA >= ?"),
                                    {hash, QDateTime::currentDateTime()});
    if (rows.isEmpty())
        throw kv::Error(kSessionExpired);
    const int usucod = rows[0][0].toInt();
    const bool mustChange = rows[0][1].toString() == QLatin1String("S");
    QSet<int> profiles, functions;
    if (mustChange) {
        profiles = codesOf(owner, tr,
                           QStringLiteral("SELECT PERCOD FROM UCPERFIL_USUARIO WHERE USUCOD = ?"),
                           usucod);
        functions = codesOf(
            owner, tr, QStringLiteral("SELECT FUNCOD FROM UCPERMISSOES_USUARIO WHERE USUCOD = ?"),
            usucod);
    }
    tr.commit();
    m_state.usucod = usucod;
    m_state.mustChangePassword = mustChange;
    m_state.heldProfiles = profiles;
    m_state.heldFunctions = functions;
    m_state.sessionHash = hash;
    return QCborValue(QCborValue::Null);
}

void Session::checkPasswordChange(const wire::Request &request, bool *passwordChanged)
{
    const QString refused =
        QStringLiteral("Troque a senha antes de continuar: até lá só a própria senha pode ser "
                       "alterada");
    const QString sql = commandTextOf(request);
    // The statement text must pass the shared check first. An execute is then always refused, and
    // an open is allowed after that check alone.
    if (!allowedWhileChangingPassword(sql, m_state.usucod))
        throw kv::Error(refused);
    if (std::holds_alternative<wire::ExecuteRequest>(request))
        throw kv::Error(refused);
    const auto *apply = std::get_if<wire::ApplyRequest>(&request);
    if (!apply)
        return;
    const QString table = tableOfOwnRows(sql);
    const ds::Delta delta = wire::decodeDelta(apply->delta);
    const auto column = [&](const QString &name) {
        for (int i = 0; i < delta.fields.size(); ++i)
            if (delta.fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    };
    // A delta without USUCOD cannot be checked for ownership, so it is refused.
    const int usu = column(QStringLiteral("USUCOD"));
    if (usu < 0)
        throw kv::Error(refused);
    for (const ds::DeltaRow &row : delta.rows) {
        // Inserts have no original and deletes no current row, so those sides are not checked.
        // Example: a modify with original USUCOD 7 and current 8, by user 7, is refused.
        const bool ownOriginal = row.kind == ds::ChangeKind::Insert ||
                                 row.original.value(usu).toInt() == m_state.usucod;
        const bool ownCurrent = row.kind == ds::ChangeKind::Delete ||
                                row.current.value(usu).toInt() == m_state.usucod;
        if (!ownOriginal || !ownCurrent)
            throw kv::Error(refused);
        // On UCUSUARIO only modifications pass, and only the password and the must-change flag may
        // differ, including a change from or to null.
        if (table == QLatin1String("UCUSUARIO")) {
            if (row.kind != ds::ChangeKind::Modify)
                throw kv::Error(refused);
            for (int i = 0; i < delta.fields.size(); ++i) {
                const QString name = delta.fields[i].name.toUpper();
                const bool changed = row.current.value(i) != row.original.value(i) ||
                                     row.current.value(i).isNull() !=
                                         row.original.value(i).isNull();
                if (changed && name != QLatin1String("USUSENHA") &&
                    name != QLatin1String("USUDEVETROCARSENHA"))
                    throw kv::Error(refused);
            }
            const int pw = column(QStringLiteral("USUSENHA"));
            const int flag = column(QStringLiteral("USUDEVETROCARSENHA"));
            // The change counts as done only when the password differs and the flag is now "N";
            // clientStatement then lifts the limit.
            if (pw >= 0 && flag >= 0 && row.current.value(pw) != row.original.value(pw) &&
                row.current.value(flag).toString() == QLatin1String("N"))
                *passwordChanged = true;
        } else if (row.kind == ds::ChangeKind::Insert) {
            // Only what the user held at login may be written back.
            const bool profiles = table == QLatin1String("UCPERFIL_USUARIO");
            const int code = column(profiles ? QStringLiteral("PERCOD") : QStringLiteral("FUNCOD"));
            const QSet<int> &held = profiles ? m_state.heldProfiles : m_state.heldFunctions;
            if (code < 0 || !held.contains(row.current.value(code).toInt()))
                throw kv::Error(refused);
        } else if (row.kind == ds::ChangeKind::Modify) {
            throw kv::Error(refused);
        }
    }
}

QCborMap Session::handle(const QByteArray &payload)
{
    // The attachments the request took go back to their pools whatever the outcome.
    struct GiveBack
    {
        Session &s;
        // Runs on every way out, after the catch blocks, so dropDeadStorage still sees the
        // request's leases.
        ~GiveBack() { s.releaseAttachments(); }
    } giveBack{*this};
    qint64 id = -1;
    // Both are outputs of this request only, read by the answer built here and by frame().
    m_newSessionToken.clear();
    m_encodedResult = {};
    try {
        // The id stays -1 until decoded, so a payload that fails to decode is answered with id -1.
        const QCborValue value = wire::decodePayload(payload, wire::kMaxRequestItems);
        id = wire::requestId(value);
        const wire::Request request = wire::decodeRequest(value);
        // The size limit spares admin requests. It is checked after decoding, so the error carries
        // the request's id.
        if (!std::holds_alternative<wire::AdminRequest>(request) &&
            payload.size() > wire::kMaxClientRequestSize)
            throw kv::Error(QStringLiteral("Mensagem de %1 bytes excede o limite de %2 bytes")
                                .arg(payload.size())
                                .arg(wire::kMaxClientRequestSize));
        QCborMap answer = wire::encodeResult(id, dispatch(request));
        if (!m_newSessionToken.isEmpty())
            answer.insert(wire::kSessionKey, m_newSessionToken);
        return answer;
    } catch (const std::exception &e) {
        // A partly written result must not reach frame() with an error answer.
        m_encodedResult = {};
        dropDeadStorage();
        return wire::encodeError(id, kv::messageOf(e));
    } catch (...) {
        m_encodedResult = {};
        dropDeadStorage();
        return wire::encodeError(id, QStringLiteral("Erro interno do servidor"));
    }
}

QByteArray Session::frame(const QCborMap &answer)
{
    // Taken out, so a later frame() never sends this result again; only an ok answer carries it.
    wire::EncodedResult written = std::exchange(m_encodedResult, {});
    try {
        if (!written.isEmpty() && answer.value(QStringLiteral("ok")).toBool())
            return wire::encodeAnswerFrame(answer, std::move(written));
        return wire::encodeFrame(answer);
    } catch (const kv::Error &e) {
        // An answer too large to send is itself answered with the reason.
        return wire::encodeFrame(
            wire::encodeError(answer.value(QStringLiteral("id")).toInteger(-1), e.message()));
    }
}

// Each leased attachment is probed with a read-only transaction that is rolled back at once. Only
// one that fails is discarded.
void Session::dropDeadStorage() noexcept
{
    // A request may have failed because the storage went away (a Firebird server restarted);
    // then the attachments it ran on are closed instead of going back to their pools, so later
    // requests attach anew instead of failing for the rest of the server's life.
    bool dead = false;
    QMutexLocker lock(&m_cancelMutex);
    for (auto &[name, lease] : m_leases) {
        try {
            lease.db().startTransaction(true).rollback();
        } catch (...) {
            lease.discard();
            dead = true;
        }
    }
    // The pools and the run holder are reached without the lock held.
    lock.unlock();
    if (!dead)
        return;
    // The other attachments of the pools died with it: none is handed to a later request.
    m_pools.invalidateAll();
    if (m_runs)
        m_runs->ensureAlive(m_config);
}

} // namespace updateserver
