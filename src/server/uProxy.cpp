/*
 * Client-side proxies for the server's method classes. Each proxy method fetches a command for its
 * "Class.Method" name through prepared(), which makes and prepares one the first time and keeps it
 * in m_commands for the client's lifetime, then sets the inputs by position, runs one round trip
 * and reads the result slot through a typed reader. The readers accept the expected CBOR type or,
 * except for Boolean, null, mapped to 0, an empty text or a null QDateTime, and raise "Resposta
 * inesperada do servidor" for anything else.
 */
#include "server/uProxy.h"

#include "platform/wire/Value.h"

#include <limits>

using server::ServerMethodCommand;

namespace {

// Raises with the remote name and the expected type; it never returns, so callers need no value
// after it.
[[noreturn]] void unexpected(const ServerMethodCommand &cmd, const char *type)
{
    throw kv::Error(QStringLiteral("Resposta inesperada do servidor para %1: esperado %2")
                        .arg(cmd.Text, QLatin1String(type)));
}

// After ExecuteUpdate the answer sits in the slot just past the inputs.
QCborValue result(const ServerMethodCommand &cmd)
{
    return cmd.parameter(cmd.inputCount());
}

QString remote(const char *cls, const char *method)
{
    // remote("TDSFuncoes", "GetData") gives "TDSFuncoes.GetData", the form Prepare splits at its
    // dot.
    return QLatin1String(cls) + QLatin1Char('.') + QLatin1String(method);
}

} // namespace

// -- TDSAdminClient --------------------------------------------------------------------------

TDSAdminClient::TDSAdminClient(server::ServerConnection *ADBXConnection)
    : TDSAdminClient(ADBXConnection, true)
{
}

TDSAdminClient::TDSAdminClient(server::ServerConnection *ADBXConnection, bool AInstanceOwner)
    : m_connection(ADBXConnection)
    , m_instanceOwner(AInstanceOwner)
{
    // Both checks run at construction, so a client can only be made once the server connection is
    // open.
    if (!m_connection)
        throw kv::Error(QStringLiteral("Conexão com o servidor não informada"));
    if (!m_connection->connected())
        throw kv::Error(QStringLiteral("Conexão com o servidor não está aberta"));
}

TDSAdminClient::~TDSAdminClient() = default;

const ServerMethodCommand *TDSAdminClient::command(const QString &remoteName) const
{
    const auto it = m_commands.find(remoteName);
    // Looks up without creating: a name never prepared gives nullptr.
    return it == m_commands.end() ? nullptr : it->second.get();
}

ServerMethodCommand &TDSAdminClient::prepared(const QString &remoteName, int inputCount)
{
    // operator[] inserts an empty entry on first use; the input count of that first call is kept
    // for every later call with the same name.
    auto &slot = m_commands[remoteName];
    if (!slot) {
        auto cmd = std::make_unique<ServerMethodCommand>(*m_connection);
        cmd->CommandType = ServerMethodCommand::kServerMethod;
        cmd->Text = remoteName;
        try {
            cmd->Prepare(inputCount);
        } catch (...) {
            // The empty entry is removed so a later call prepares again instead of finding a null
            // command.
            m_commands.erase(remoteName);
            throw;
        }
        slot = std::move(cmd);
    }
    return *slot;
}

int TDSAdminClient::integerResult(const ServerMethodCommand &cmd)
{
    const QCborValue v = result(cmd);
    // A null answer reads as 0.
    if (v.isNull())
        return 0;
    // An answer beyond the int range, such as 3000000000, is rejected rather than truncated.
    if (!v.isInteger() || v.toInteger() < std::numeric_limits<int>::min() ||
        v.toInteger() > std::numeric_limits<int>::max())
        unexpected(cmd, "Integer");
    return static_cast<int>(v.toInteger());
}

bool TDSAdminClient::booleanResult(const ServerMethodCommand &cmd)
{
    const QCborValue v = result(cmd);
    // Unlike the other readers, null is not accepted here.
    if (!v.isBool())
        unexpected(cmd, "Boolean");
    return v.toBool();
}

QString TDSAdminClient::stringResult(const ServerMethodCommand &cmd)
{
    const QCborValue v = result(cmd);
    if (v.isNull())
        return {};
    if (!v.isString())
        unexpected(cmd, "string");
    return v.toString();
}

QDateTime TDSAdminClient::dateTimeResult(const ServerMethodCommand &cmd)
{
    const QCborValue v = result(cmd);
    if (v.isNull())
        return {};
    // Only the tagged local date-time form is accepted; a date or time-of-day tag raises here, and
    // fromWire turns the accepted value into a local QDateTime.
    if (!v.isTag() || v.tag() != wire::kTagDateTime)
        unexpected(cmd, "TDateTime");
    return wire::fromWire(v).toDateTime();
}

// -- TDSCMDScriptClient ----------------------------------------------------------------------

bool TDSCMDScriptClient::ValidaVersao(int pVersaoCliente)
{
    // One input, the client version; the server answers with a Boolean.
    ServerMethodCommand &cmd = prepared(remote("TDSCMDScript", "ValidaVersao"), 1);
    cmd.setParameter(0, pVersaoCliente);
    cmd.ExecuteUpdate();
    return booleanResult(cmd);
}

int TDSCMDScriptClient::GetUltimaLinha(int IDSIS)
{
    ServerMethodCommand &cmd = prepared(remote("TDSCMDScript", "GetUltimaLinha"), 1);
    cmd.setParameter(0, IDSIS);
    cmd.ExecuteUpdate();
    return integerResult(cmd);
}

void TDSCMDScriptClient::ExecutouLinha(int IDUPD, int CMDSEQ)
{
    // Two inputs and no result read; a server error still raises from ExecuteUpdate.
    ServerMethodCommand &cmd = prepared(remote("TDSCMDScript", "ExecutouLinha"), 2);
    cmd.setParameter(0, IDUPD);
    cmd.setParameter(1, CMDSEQ);
    cmd.ExecuteUpdate();
}

void TDSCMDScriptClient::PularLinha(int CLICOD, int CMDSEQ, int IDSIS, int USUCOD,
                                    const QString &strJustificativa)
{
    // Five inputs in the server's order; the justification travels as CBOR text.
    ServerMethodCommand &cmd = prepared(remote("TDSCMDScript", "PularLinha"), 5);
    cmd.setParameter(0, CLICOD);
    cmd.setParameter(1, CMDSEQ);
    cmd.setParameter(2, IDSIS);
    cmd.setParameter(3, USUCOD);
    cmd.setParameter(4, strJustificativa);
    cmd.ExecuteUpdate();
}

std::optional<QStringList> TDSCMDScriptClient::getDownload(int pIDSIS)
{
    ServerMethodCommand &cmd = prepared(remote("TDSCMDScript", "getDownload"), 1);
    cmd.setParameter(0, pIDSIS);
    cmd.ExecuteUpdate();
    const QCborValue v = result(cmd);
    // A null answer gives nullopt, kept apart from an empty list; one non-text item fails the
    // whole call.
    if (v.isNull())
        return std::nullopt;
    if (!v.isArray())
        unexpected(cmd, "TStringList");
    QStringList list;
    for (const QCborValue &item : v.toArray()) {
        if (!item.isString())
            unexpected(cmd, "TStringList");
        list << item.toString();
    }
    return list;
}

QString TDSCMDScriptClient::getUsuarioFTP()
{
    // With no inputs the result is at slot 0.
    ServerMethodCommand &cmd = prepared(remote("TDSCMDScript", "getUsuarioFTP"), 0);
    cmd.ExecuteUpdate();
    return stringResult(cmd);
}

QString TDSCMDScriptClient::getSenhaFTP()
{
    ServerMethodCommand &cmd = prepared(remote("TDSCMDScript", "getSenhaFTP"), 0);
    cmd.ExecuteUpdate();
    return stringResult(cmd);
}

void TDSCMDScriptClient::SQLUpdateBeforeOpen(const QCborValue &DataSet)
{
    ServerMethodCommand &cmd = prepared(remote("TDSCMDScript", "SQLUpdateBeforeOpen"), 1);
    // The dataset value goes as it was given, and no result is read.
    cmd.setParameter(0, DataSet);
    cmd.ExecuteUpdate();
}

void TDSCMDScriptClient::sqlPulosBeforeOpen(const QCborValue &DataSet)
{
    ServerMethodCommand &cmd = prepared(remote("TDSCMDScript", "sqlPulosBeforeOpen"), 1);
    cmd.setParameter(0, DataSet);
    cmd.ExecuteUpdate();
}

void TDSCMDScriptClient::cdsPulosAfterInsert(const QCborValue &DataSet)
{
    ServerMethodCommand &cmd = prepared(remote("TDSCMDScript", "cdsPulosAfterInsert"), 1);
    cmd.setParameter(0, DataSet);
    cmd.ExecuteUpdate();
}

void TDSCMDScriptClient::sqlLinhaPorDataBeforeOpen(const QCborValue &DataSet)
{
    ServerMethodCommand &cmd = prepared(remote("TDSCMDScript", "sqlLinhaPorDataBeforeOpen"), 1);
    cmd.setParameter(0, DataSet);
    cmd.ExecuteUpdate();
}

// -- TDSFuncoesClient ------------------------------------------------------------------------

int TDSFuncoesClient::RetornaID(const QString &Tabela, const QString &Campo)
{
    // Table and field names travel as text; a null answer gives 0 through integerResult.
    ServerMethodCommand &cmd = prepared(remote("TDSFuncoes", "RetornaID"), 2);
    cmd.setParameter(0, Tabela);
    cmd.setParameter(1, Campo);
    cmd.ExecuteUpdate();
    return integerResult(cmd);
}

QDateTime TDSFuncoesClient::GetData()
{
    // GetData and GetHora both read a full date-time; neither splits out the date or the time.
    ServerMethodCommand &cmd = prepared(remote("TDSFuncoes", "GetData"), 0);
    cmd.ExecuteUpdate();
    return dateTimeResult(cmd);
}

QDateTime TDSFuncoesClient::GetHora()
{
    ServerMethodCommand &cmd = prepared(remote("TDSFuncoes", "GetHora"), 0);
    cmd.ExecuteUpdate();
    return dateTimeResult(cmd);
}

void TDSFuncoesClient::SQLControleBeforeOpen(const QCborValue &DataSet)
{
    ServerMethodCommand &cmd = prepared(remote("TDSFuncoes", "SQLControleBeforeOpen"), 1);
    cmd.setParameter(0, DataSet);
    cmd.ExecuteUpdate();
}

// -- TClientLogClient ------------------------------------------------------------------------

void TClientLogClient::Iniciar(int pUSUCOD, int pIDUPD)
{
    ServerMethodCommand &cmd = prepared(remote("TClientLog", "Iniciar"), 2);
    cmd.setParameter(0, pUSUCOD);
    cmd.setParameter(1, pIDUPD);
    cmd.ExecuteUpdate();
}

void TClientLogClient::Finaliza(int pPrimeiraLInha, int pUltimaLinha, const QString &PErro)
{
    ServerMethodCommand &cmd = prepared(remote("TClientLog", "Finaliza"), 3);
    cmd.setParameter(0, pPrimeiraLInha);
    cmd.setParameter(1, pUltimaLinha);
    cmd.setParameter(2, PErro);
    cmd.ExecuteUpdate();
}

void TClientLogClient::setInteger(const char *method, int value)
{
    // Each accessor below passes its own method name, so every property has its own cached
    // command.
    ServerMethodCommand &cmd = prepared(remote("TClientLog", method), 1);
    cmd.setParameter(0, value);
    cmd.ExecuteUpdate();
}

int TClientLogClient::getInteger(const char *method)
{
    // No inputs; the integer answer is range-checked by integerResult.
    ServerMethodCommand &cmd = prepared(remote("TClientLog", method), 0);
    cmd.ExecuteUpdate();
    return integerResult(cmd);
}

void TClientLogClient::setDateTime(const char *method, const QDateTime &value)
{
    ServerMethodCommand &cmd = prepared(remote("TClientLog", method), 1);
    // wire::toWire gives the wire's date-time form, the same form getDateTime accepts back.
    cmd.setParameter(0, wire::toWire(value));
    cmd.ExecuteUpdate();
}

QDateTime TClientLogClient::getDateTime(const char *method)
{
    ServerMethodCommand &cmd = prepared(remote("TClientLog", method), 0);
    // A null answer gives a null QDateTime.
    cmd.ExecuteUpdate();
    return dateTimeResult(cmd);
}

void TClientLogClient::SetUSUCOD(int Value)
{
    // The remote names are passed exactly as written, case included: getUSUCOD and getHoraInicio
    // start lower case, the others upper.
    setInteger("SetUSUCOD", Value);
}
int TClientLogClient::getUSUCOD()
{
    return getInteger("getUSUCOD");
}
void TClientLogClient::SetIDUPD(int Value)
{
    setInteger("SetIDUPD", Value);
}
int TClientLogClient::GetIDUPD()
{
    return getInteger("GetIDUPD");
}
void TClientLogClient::SetPrimeiraLinha(int Value)
{
    setInteger("SetPrimeiraLinha", Value);
}
int TClientLogClient::GetPrimeiraLinha()
{
    return getInteger("GetPrimeiraLinha");
}
void TClientLogClient::SetUltimaLinha(int Value)
{
    setInteger("SetUltimaLinha", Value);
}
int TClientLogClient::GetUltimaLinha()
{
    return getInteger("GetUltimaLinha");
}
void TClientLogClient::SetDataInicio(const QDateTime &Value)
{
    setDateTime("SetDataInicio", Value);
}
QDateTime TClientLogClient::GetDataInicio()
{
    return getDateTime("GetDataInicio");
}
void TClientLogClient::SetHoraInicio(const QDateTime &Value)
{
    setDateTime("SetHoraInicio", Value);
}
QDateTime TClientLogClient::getHoraInicio()
{
    return getDateTime("getHoraInicio");
}
void TClientLogClient::SetDataFim(const QDateTime &Value)
{
    setDateTime("SetDataFim", Value);
}
QDateTime TClientLogClient::GetDataFim()
{
    return getDateTime("GetDataFim");
}
void TClientLogClient::SetHoraFim(const QDateTime &Value)
{
    setDateTime("SetHoraFim", Value);
}
QDateTime TClientLogClient::GetHoraFim()
{
    return getDateTime("GetHoraFim");
}
