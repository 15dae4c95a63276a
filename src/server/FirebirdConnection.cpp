/*
 * Keeps one Firebird attachment built from the fixed settings: open attaches once, close drops it
 * even when detaching fails, and attachment() hands out only an open one.
 */
#include "server/FirebirdConnection.h"

namespace server {

FirebirdConnection::FirebirdConnection(QString connectionName, const QString &database)
    : ConnectionName(std::move(connectionName))
    , Params(fb::ConnectionSettings::fixed(database))
{
}

void FirebirdConnection::open()
{
    if (m_attachment.isOpen())
        return;
    // Params is read here, so a setDatabase call counts from the next open.
    m_attachment = fb::Attachment::attach(Params);
}

void FirebirdConnection::close() noexcept
{
    try {
        m_attachment.detach();
    } catch (...) {
        m_attachment = fb::Attachment(); // its destructor releases what is left
    }
}

fb::Attachment &FirebirdConnection::attachment()
{
    if (!m_attachment.isOpen())
        throw kv::Error(
            QStringLiteral("%1: conexão com o banco de dados não está aberta").arg(ConnectionName));
    return m_attachment;
}

} // namespace server
