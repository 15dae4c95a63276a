#pragma once

#include "platform/firebird/Firebird.h"

#include <QString>

namespace server {

// A connection to one Firebird database with the fixed settings of every target database:
// sysdba / plumtrees, role "RoleName", dialect 3, no connection character set, read-committed
// transactions that wait on locks. It never prompts for a login. Only the database changes.
class FirebirdConnection
{
public:
    explicit FirebirdConnection(QString connectionName = QStringLiteral("FBCONNECTION"),
                                const QString &database = QStringLiteral("database.fdb"));

    QString ConnectionName;
    fb::ConnectionSettings Params;

    QString database() const { return Params.database; }
    void setDatabase(const QString &database) { Params.database = database; }

    // Attaches; raises fb::Error with Firebird's message.
    void open();
    // Detaches; never raises (a connection that cannot detach cleanly is dropped).
    void close() noexcept;
    bool connected() const { return m_attachment.isOpen(); }

    // The open attachment; raises kv::Error when closed.
    fb::Attachment &attachment();

private:
    fb::Attachment m_attachment;
};

} // namespace server
