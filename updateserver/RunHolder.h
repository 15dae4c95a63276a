#pragma once

#include "platform/firebird/Firebird.h"
#include "updateserver/ServerConfig.h"

#include <QHash>
#include <QMutex>

namespace updateserver {

// Who holds the update runs started on this server process's connections. A run's UPDRUN row
// names an attachment the process keeps open for its whole life (not the attachment a request
// happened to run on: those are shared and outlive connections). So the storage itself tells
// another process whether a run is still held: while the holder attachment is listed in
// MON$ATTACHMENTS the process lives; when it dies, its attachments go and the registration may
// be taken over. Within the process a run is held while the connection that started it lives;
// the connection releases it when it ends.
class RunHolder
{
public:
    // Keeps `holder` open; reads its attachment id.
    explicit RunHolder(fb::Attachment holder);

    // The attachment id UPDRUN rows of this process carry.
    qint64 id() const;

    // Records that connection `owner` holds the run of log `idlog` (before its row is written,
    // so no other connection of the process takes that row for a stale one).
    void claim(int idlog, const void *owner);
    void release(int idlog);
    // The connection ended: nothing it claimed is held any more.
    void releaseAll(const void *owner);
    // Whether a connection other than `asker` holds the run of `idlog`.
    bool heldByOther(int idlog, const void *asker) const;

    // When the holder attachment has died (the Firebird server restarted), attaches anew and
    // moves this process's rows to the new attachment, so the runs stay held.
    void ensureAlive(const ServerConfig &config);

private:
    mutable QMutex m_mutex;
    fb::Attachment m_holder;
    qint64 m_id = 0;
    QHash<int, const void *> m_runs; // idlog -> connection
};

} // namespace updateserver
