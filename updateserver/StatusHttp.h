#pragma once

#include "updateserver/ServerConfig.h"

#include <memory>

namespace updateserver {

// The Update Server's read-only HTTP side: status pages for the vendor (overview, one
// registration, systems), the overview as JSON (/api/status) and metrics for monitoring
// (/metrics). It listens on config.statusListen and config.statusPort (0: any free port), on a
// thread of its own with its own attachment to the storage, and reads each request inside one
// read-only snapshot transaction: it never writes.
//
// Every request must carry config.statusToken: as "Authorization: Bearer <token>" (programs), or
// as the cookie the login form at /entrar sets (browsers). The cookie holds a keyed hash of the
// token, not the token; it is valid until this server stops.
class StatusHttp
{
public:
    explicit StatusHttp(ServerConfig config);
    ~StatusHttp(); // stops
    StatusHttp(const StatusHttp &) = delete;
    StatusHttp &operator=(const StatusHttp &) = delete;

    // Raises kv::Error when there is no token or the address cannot be listened on.
    void start();
    void stop();
    bool isRunning() const;
    quint16 port() const;

    struct Impl;

private:
    ServerConfig m_config;
    std::unique_ptr<Impl> d;
};

// The name of the login cookie.
inline constexpr char kStatusCookie[] = "korvane_status";

} // namespace updateserver
