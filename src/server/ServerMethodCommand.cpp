/*
 * Holds one remote call as numbered CBOR slots: Prepare checks the connection, the command type
 * and the "Class.Method" text and makes the slots, setParameter fills the inputs, and
 * ExecuteUpdate sends them and stores the answer after them. Prepare must come first.
 */
#include "server/ServerMethodCommand.h"

namespace server {

ServerMethodCommand::ServerMethodCommand(ServerConnection &connection)
    : m_connection(connection)
{
}

void ServerMethodCommand::Prepare(int inputCount)
{
    if (!m_connection.connected())
        throw kv::Error(QStringLiteral("Não há conexão aberta com o servidor"));
    if (CommandType != kServerMethod)
        throw kv::Error(QStringLiteral("Tipo de comando não suportado: %1").arg(CommandType));
    const qsizetype dot = Text.indexOf(QLatin1Char('.'));
    // The first dot splits the name: "TDSFuncoes.GetData" passes, while ".GetData", "TDSFuncoes."
    // and a name with no dot raise.
    if (dot <= 0 || dot == Text.size() - 1)
        throw kv::Error(QStringLiteral("Nome de método do servidor inválido: %1").arg(Text));
    m_inputCount = inputCount;
    m_parameters = QCborArray();
    // One slot more than the inputs: inputCount 2 gives slots 0 and 1 for inputs and slot 2 for
    // the result.
    for (int i = 0; i <= inputCount; ++i)
        m_parameters.append(QCborValue(QCborValue::Null));
    m_prepared = true;
}

void ServerMethodCommand::setParameter(int position, const QCborValue &value)
{
    if (!m_prepared || position < 0 || position >= m_inputCount)
        throw kv::Error(QStringLiteral("%1: parâmetro %2 inexistente").arg(Text).arg(position));
    m_parameters[position] = value;
}

QCborValue ServerMethodCommand::parameter(int position) const
{
    if (position < 0 || position >= m_parameters.size())
        throw kv::Error(QStringLiteral("%1: parâmetro %2 inexistente").arg(Text).arg(position));
    return m_parameters.at(position);
}

void ServerMethodCommand::ExecuteUpdate()
{
    if (!m_prepared)
        throw kv::Error(QStringLiteral("%1: comando não preparado").arg(Text));
    QCborArray inputs;
    for (int i = 0; i < m_inputCount; ++i)
        inputs.append(m_parameters.at(i));
    // Counted before the request, so a round trip that raises is counted too.
    ++m_executions;
    // Clearing first means a request that raises leaves null in the result slot, not the previous
    // call's answer.
    m_parameters[m_inputCount] = QCborValue(QCborValue::Null);
    m_parameters[m_inputCount] = m_connection.request(wire::CallRequest{Text, inputs});
}

} // namespace server
