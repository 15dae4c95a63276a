#include "updateserver/Session.h"

#include "platform/wire/Frame.h"

#include "updateserver/AdminCommands.h"
#include "updateserver/Schema.h"
#include "updateserver/ServerMethods.h"

namespace updateserver {

namespace {

// Compares without leaking through timing how much of the token was right.
bool sameToken(const QString &a, const QString &b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    unsigned diff = x.size() != y.size() ? 1u : 0u;
    for (qsizetype i = 0; i < x.size(); ++i)
        diff |=
            static_cast<unsigned char>(x[i]) ^ static_cast<unsigned char>(i < y.size() ? y[i] : 0);
    return diff == 0;
}

} // namespace

Session::Session(const ServerConfig &config, const ProviderRegistry &providers,
                 const ServerMethods &methods, quint16 listeningPort)
    : m_config(config)
    , m_providers(providers)
    , m_methods(methods)
    , m_listeningPort(listeningPort)
{
}

Session::~Session()
{
    if (!m_state.openLogId)
        return;
    try {
        fb::Attachment &db = storage();
        fb::Transaction tr = db.startTransaction();
        releaseRun(db, tr, *m_state.openLogId);
        tr.commit();
    } catch (...) {
        // The storage is gone; the next Iniciar of the registration releases the run.
    }
}

fb::Attachment &Session::storage()
{
    if (!m_db.isOpen())
        m_db = attachStorage(m_config);
    return m_db;
}

template <typename F> QCborValue Session::inTransaction(bool readOnly, F &&body)
{
    fb::Attachment &db = storage();
    fb::Transaction tr = db.startTransaction(readOnly);
    RequestContext ctx{db, tr, m_state, m_config, m_listeningPort, {}};
    QCborValue result = body(ctx);
    // A statement the request ran may have ended the transaction itself.
    if (tr.isActive())
        tr.commit();
    for (const auto &step : ctx.afterCommit)
        step();
    return result;
}

QCborValue Session::dispatch(const wire::Request &request)
{
    if (const auto *call = std::get_if<wire::CallRequest>(&request))
        return inTransaction(false, [&](RequestContext &ctx) {
            return m_methods.call(ctx, call->method, call->params);
        });
    if (const auto *open = std::get_if<wire::OpenRequest>(&request)) {
        const Provider &p = m_providers.find(open->className, open->provider);
        return inTransaction(p.readOnly(), [&](RequestContext &ctx) { return p.open(ctx, *open); });
    }
    if (const auto *exec = std::get_if<wire::ExecuteRequest>(&request)) {
        const Provider &p = m_providers.find(exec->className, exec->provider);
        return inTransaction(p.readOnly(),
                             [&](RequestContext &ctx) { return p.execute(ctx, *exec); });
    }
    if (const auto *apply = std::get_if<wire::ApplyRequest>(&request)) {
        const Provider &p = m_providers.find(apply->className, apply->provider);
        return inTransaction(p.readOnly(),
                             [&](RequestContext &ctx) { return p.apply(ctx, *apply); });
    }
    if (std::holds_alternative<wire::ResumeRequest>(request))
        throw kv::Error(QStringLiteral("Sessão expirada; entre no sistema novamente"));
    const auto &admin = std::get<wire::AdminRequest>(request);
    if (m_config.adminToken.isEmpty())
        throw kv::Error(QStringLiteral("Comandos de administração desativados: o servidor não tem "
                                       "adminToken configurado (execute \"init\")"));
    if (!sameToken(admin.token, m_config.adminToken))
        throw kv::Error(QStringLiteral("Comando de administração recusado: token inválido"));
    return inTransaction(false, [&](RequestContext &ctx) -> QCborValue {
        return runAdminCommand(ctx, admin.command, admin.args);
    });
}

QCborMap Session::handle(const QByteArray &payload)
{
    qint64 id = -1;
    try {
        const QCborValue value = wire::decodePayload(payload);
        id = wire::requestId(value);
        return wire::encodeResult(id, dispatch(wire::decodeRequest(value)));
    } catch (const std::exception &e) {
        dropDeadStorage();
        return wire::encodeError(id, kv::messageOf(e));
    } catch (...) {
        dropDeadStorage();
        return wire::encodeError(id, QStringLiteral("Erro interno do servidor"));
    }
}

void Session::dropDeadStorage() noexcept
{
    // A request may have failed because the storage went away (a Firebird server restarted);
    // then the next request attaches anew instead of failing for the rest of the connection.
    if (!m_db.isOpen())
        return;
    try {
        m_db.startTransaction(true).rollback();
    } catch (...) {
        m_db = fb::Attachment();
    }
}

} // namespace updateserver
