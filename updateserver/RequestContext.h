#pragma once

#include "platform/firebird/Firebird.h"
#include "platform/wire/DataCodec.h"
#include "updateserver/ServerConfig.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace updateserver {

class LineRecorder;
class RunHolder;

// What one client connection keeps between its requests: its login and the run log it has open.
struct SessionState
{
    std::optional<int> openLogId;
    // The logged-in user (0: nobody yet) and whether that user must change the password first;
    // then only the user's own rows are reached, and the profiles and individual permissions it
    // held at login are the only ones it may write back for itself.
    int usucod = 0;
    bool mustChangePassword = false;
    QSet<int> heldProfiles;
    QSet<int> heldFunctions;
    QString sessionHash; // hash of the token naming this login
    // This connection created access-control tables at the first start; it may finish the
    // seeding and raise the counters even once all tables exist.
    bool createdAccessTables = false;
    bool accessTablesCommitted = false;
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
    // A result the handler wrote as CBOR while it fetched it (a large data packet); when set, it
    // is the request's result and the handler's return value is not used.
    wire::EncodedResult encodedResult;
    // Who holds this server process's update runs; without it a run is held by the attachment
    // the request runs on.
    RunHolder *runs = nullptr;
    // Records the lines of this server process's update runs in groups; without it each
    // recording is committed alone.
    LineRecorder *lines = nullptr;
};

} // namespace updateserver
