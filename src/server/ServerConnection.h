#pragma once

#include "platform/dataset/Provider.h"
#include "platform/wire/Client.h"

#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace server {

// The connection to the Update Server (the transport of Client.h), configured by named
// parameters. At design time: DriverName=DataSnap, HostName=localhost, port=211. An absent
// HostName or port parameter falls back to the transport's default: localhost, 211.
class ServerConnection
{
public:
    static constexpr quint16 kDefaultPort = 211;

    ServerConnection();
    ServerConnection(const ServerConnection &) = delete;
    ServerConnection &operator=(const ServerConnection &) = delete;

    QString ConnectionName = QStringLiteral("DataSnapCONNECTION");
    bool LoginPrompt = false;

    // Runs before every connect; may change the parameters. An error it raises fails the connect.
    std::function<void(ServerConnection &)> BeforeConnect;

    const QMap<QString, QString> &params() const { return m_params; }
    std::optional<QString> param(const QString &name) const;
    void setParam(const QString &name, const QString &value);
    void removeParam(const QString &name);

    // The address the connect uses: the parameters, or the defaults where they are absent.
    // Raises kv::Error for a port parameter that is not a port number.
    QString hostName() const;
    quint16 port() const;

    // Runs BeforeConnect, then connects. Raises kv::Error with the reason on failure.
    void open();
    void close();
    // Opened and not closed since. A connection that dropped still counts: the next request
    // makes it again (see wire::Client::request).
    bool connected() const;

    // One request over the open connection (see wire::Client::request).
    QCborValue request(const wire::Request &request);
    // One request whose result is read straight from the answer's bytes (see wire::Client).
    void request(const wire::Request &request, const wire::ResultReader &readResult);

    wire::Client &client() { return m_client; }

private:
    QMap<QString, QString> m_params;
    wire::Client m_client;
};

// A provider connection: a remote server reached through `SQLConnection`, bound to one provider
// class of the Update Server by its class name. Remote datasets name it as their provider,
// together with a provider name; every request goes over the one server connection.
class ProviderConnection : public ds::Provider
{
public:
    ProviderConnection(ServerConnection *connection, QString serverClassName);

    ServerConnection *SQLConnection;
    QString ServerClassName;

    ds::DataPacket open(const QString &providerName, const ds::Params &params,
                        const QString &commandText) override;
    void execute(const QString &providerName, const ds::Params &params,
                 const QString &commandText) override;
    ds::ApplyResult apply(const QString &providerName, const ds::Params &params,
                          const QString &commandText, const ds::Delta &delta,
                          int maxErrors) override;

private:
    ServerConnection &connection() const;
};

} // namespace server
