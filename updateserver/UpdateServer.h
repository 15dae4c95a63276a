#pragma once

#include "updateserver/ProviderRegistry.h"
#include "updateserver/ServerConfig.h"

#include <QHostAddress>

#include <memory>

namespace updateserver {

// The Update Server: one thread waits on every client connection at once (an idle connection
// costs a descriptor and a little memory, no thread and no attachment); a complete request goes
// to a fixed set of worker threads, which run it on attachments taken from per-account pools and
// hand the answer back. Nothing runs on the thread that starts it, so a caller may block on that
// thread (a test talking to an in-process server does).
class UpdateServer
{
public:
    explicit UpdateServer(ServerConfig config);
    ~UpdateServer(); // stops
    UpdateServer(const UpdateServer &) = delete;
    UpdateServer &operator=(const UpdateServer &) = delete;

    // The providers the sessions route open/execute/apply requests to. Register them before
    // start(); the registry is read, never changed, while the server runs.
    ProviderRegistry &providers() { return m_providers; }
    const ServerConfig &config() const { return m_config; }

    // Prepares the storage (creates the database and its schema when missing), then listens on
    // `address` and the configured port (0: any free port), and opens the status pages when
    // statusPort is set. Raises kv::Error when any of it fails.
    void start(const QHostAddress &address = QHostAddress::Any);
    // The port being listened on (0 before start).
    quint16 port() const;
    bool isRunning() const;

    // Stops listening, ends every connection (a request in progress finishes first) and waits
    // for the connection threads.
    void stop();

    // Connections currently open.
    int connectionCount() const;
    // Connections served at once (maxConnections, lowered to what the descriptor limit allows);
    // one more is refused with an error answer. 0 before start.
    int maxConnections() const;
    // The process's open-files limit after start raised it as far as the system allows.
    int descriptorLimit() const;

    // The port of the status pages (0 when they are off or the server is stopped).
    quint16 statusPort() const;

    struct Impl;

private:
    ServerConfig m_config;
    ProviderRegistry m_providers;
    std::unique_ptr<Impl> d;
};

} // namespace updateserver
