#pragma once

#include "platform/firebird/Firebird.h"
#include "platform/wire/Protocol.h"
#include "updateserver/ProviderRegistry.h"
#include "updateserver/RequestContext.h"
#include "updateserver/ServerConfig.h"

#include <QByteArray>
#include <QCborMap>

namespace updateserver {

class ServerMethods;

// One client connection's requests: its own attachment to the storage (made at the first request
// and kept), its run-log state, and the routing of each request to a server method, a provider
// or an admin command, each in its own read-committed transaction.
class Session
{
public:
    Session(const ServerConfig &config, const ProviderRegistry &providers,
            const ServerMethods &methods, quint16 listeningPort);
    // The connection has ended: a run it left open is closed as interrupted.
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Answers one frame's payload. Never raises: every failure, including a payload that does not
    // decode, becomes an error answer carrying its message.
    QCborMap handle(const QByteArray &payload);

private:
    QCborValue dispatch(const wire::Request &request);
    fb::Attachment &storage();
    void dropDeadStorage() noexcept;
    template <typename F> QCborValue inTransaction(bool readOnly, F &&body);

    const ServerConfig &m_config;
    const ProviderRegistry &m_providers;
    const ServerMethods &m_methods;
    quint16 m_listeningPort;
    fb::Attachment m_db;
    SessionState m_state;
};

} // namespace updateserver
