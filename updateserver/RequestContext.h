#pragma once

#include "platform/firebird/Firebird.h"
#include "updateserver/ServerConfig.h"

#include <functional>
#include <optional>
#include <vector>

namespace updateserver {

// What one client connection keeps between its requests: only the run log it has open.
struct SessionState
{
    std::optional<int> openLogId;
};

// Everything a request's handler works with. The request runs in `tr` (read committed), which
// the session commits when the handler returns; when the handler raises, `tr` is rolled back.
// A handler may end `tr` itself (a "COMMIT" statement it was sent does); the session then commits
// nothing more.
struct RequestContext
{
    fb::Attachment &db;
    fb::Transaction &tr;
    SessionState &session;
    const ServerConfig &config;
    // Port the server is actually listening on.
    quint16 listeningPort = 0;
    // Steps that change the session's state, run only once the transaction is committed, so the
    // state never records what the database did not keep.
    std::vector<std::function<void()>> afterCommit;
};

} // namespace updateserver
