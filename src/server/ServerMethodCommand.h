#pragma once

#include "server/ServerConnection.h"

#include <QCborArray>
#include <QCborValue>
#include <QString>

namespace server {

// One server-method command on a server connection: command type "DataSnap.ServerMethod", its
// text the remote name ("TDSCMDScript.PularLinha"). Parameters are set by position 0 to n-1;
// after execution the result, if any, is at position n.
class ServerMethodCommand
{
public:
    static inline const QString kServerMethod = QStringLiteral("DataSnap.ServerMethod");

    explicit ServerMethodCommand(ServerConnection &connection);

    QString CommandType;
    QString Text;

    // Makes the command ready for `inputCount` input parameters. Raises kv::Error when the
    // connection is closed, the command type is not a server method or the text names none.
    void Prepare(int inputCount);
    bool prepared() const { return m_prepared; }

    int inputCount() const { return m_inputCount; }
    void setParameter(int position, const QCborValue &value);
    QCborValue parameter(int position) const;

    // One round trip: sends the inputs, keeps the result at position inputCount(). Raises the
    // server's or the transport's error.
    void ExecuteUpdate();

    int executionCount() const { return m_executions; }

private:
    ServerConnection &m_connection;
    QCborArray m_parameters;
    int m_inputCount = 0;
    int m_executions = 0;
    bool m_prepared = false;
};

} // namespace server
