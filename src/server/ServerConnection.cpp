/*
 * ServerConnection keeps its settings as named text parameters seeded with the design-time values,
 * lets the BeforeConnect hook rewrite them, and only then derives host and port for the transport,
 * to which every request is passed on. ProviderConnection turns a provider's open, execute and
 * apply into wire requests carrying its server class name and sends them over the one
 * ServerConnection it points to; apply also checks the answer against the delta it sent.
 */
#include "server/ServerConnection.h"

#include "platform/wire/DataCodec.h"

#include <QRegularExpression>

namespace server {

namespace {
const QString kHostName = QStringLiteral("HostName");
const QString kPort = QStringLiteral("port");
} // namespace

ServerConnection::ServerConnection()
{
    m_params.insert(QStringLiteral("DriverName"), QStringLiteral("DataSnap"));
    m_params.insert(kHostName, QStringLiteral("localhost"));
    // These are the same values hostName() and port() fall back to, so removing HostName or port
    // changes nothing until another value is set.
    m_params.insert(kPort, QString::number(kDefaultPort));
}

std::optional<QString> ServerConnection::param(const QString &name) const
{
    const auto it = m_params.constFind(name);
    if (it == m_params.cend())
        return std::nullopt;
    return *it;
}

void ServerConnection::setParam(const QString &name, const QString &value)
{
    // QMap::insert replaces the value already held under the same name.
    m_params.insert(name, value);
}

void ServerConnection::removeParam(const QString &name)
{
    m_params.remove(name);
}

QString ServerConnection::hostName() const
{
    return param(kHostName).value_or(QStringLiteral("localhost"));
}

quint16 ServerConnection::port() const
{
    const std::optional<QString> p = param(kPort);
    if (!p)
        return kDefaultPort;
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    // Only one to five digits pass: "8080" gives 8080, while "0", "70000", "+211", " 211" and an
    // empty text all raise.
    const uint n = digits.match(*p).hasMatch() ? p->toUInt() : 0;
    if (n == 0 || n > 65535)
        throw kv::Error(QStringLiteral("Porta do servidor inválida: \"%1\"").arg(*p));
    return static_cast<quint16>(n);
}

void ServerConnection::open()
{
    // The hook runs before hostName() and port() are read, so its changes apply to this very
    // connect; if it raises, no connect is attempted.
    if (BeforeConnect)
        BeforeConnect(*this);
    m_client.connectToServer(hostName(), port());
}

void ServerConnection::close()
{
    m_client.disconnectFromServer();
}

bool ServerConnection::connected() const
{
    // Open, even while the link itself is down: the next request makes it again.
    return m_client.isOpen();
}

QCborValue ServerConnection::request(const wire::Request &request)
{
    return m_client.request(request);
}

void ServerConnection::request(const wire::Request &request, const wire::ResultReader &readResult)
{
    m_client.request(request, readResult);
}

ProviderConnection::ProviderConnection(ServerConnection *connection, QString serverClassName)
    : SQLConnection(connection)
    , ServerClassName(std::move(serverClassName))
{
}

ServerConnection &ProviderConnection::connection() const
{
    // SQLConnection is a public pointer and may be null, so every request goes through this check.
    if (!SQLConnection)
        throw kv::Error(QStringLiteral("%1: nenhuma conexão com o servidor").arg(ServerClassName));
    return *SQLConnection;
}

ds::DataPacket ProviderConnection::open(const QString &providerName, const ds::Params &params,
                                        const QString &commandText)
{
    // A packet may hold a whole script: it is decoded as it is read, never built as a tree.
    ds::DataPacket packet;
    connection().request(
        wire::OpenRequest{ServerClassName, providerName, wire::encodeParams(params), commandText},
        [&packet](wire::PayloadReader &payload) { packet = wire::readPacket(payload); });
    return packet;
}

void ProviderConnection::execute(const QString &providerName, const ds::Params &params,
                                 const QString &commandText)
{
    connection().request(wire::ExecuteRequest{ServerClassName, providerName,
                                              wire::encodeParams(params), commandText});
}

ds::ApplyResult ProviderConnection::apply(const QString &providerName, const ds::Params &params,
                                          const QString &commandText, const ds::Delta &delta,
                                          int maxErrors)
{
    const ds::ApplyResult result = wire::decodeApplyResult(connection().request(
        wire::ApplyRequest{ServerClassName, providerName, wire::encodeParams(params), commandText,
                           wire::encodeDelta(delta), maxErrors}));
    // One result is expected per delta row: three changed rows answered with two results raise
    // rather than returning a short result.
    if (result.rows.size() != delta.rows.size())
        throw kv::Error(QStringLiteral("Resposta inválida do servidor ao gravar as alterações"));
    return result;
}

} // namespace server
