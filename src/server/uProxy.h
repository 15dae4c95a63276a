#pragma once

#include "server/ServerConnection.h"
#include "server/ServerMethodCommand.h"

#include <QCborValue>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

// Proxies of the Update Server's server-method classes. Each proxy method is one remote call of
// "Class.Method" over the server connection it was made on. The command of a method is created
// and prepared at the method's first call and reused by later calls; the proxy frees its
// commands when it is destroyed.
//
// Types as they travel: Integer = int, string = QString, Boolean = bool, TDateTime = QDateTime
// (a date as that day at 00:00; a time of day on 30/12/1899), TStringList = a list that may be
// absent, TDataSet = the table as the data layer sends it (its CBOR value).

// Base of the three proxies: the connection (not owned) and the instance-owner flag. Refuses an
// absent or closed connection. Results are returned by value, so the caller always owns them;
// the flag records how the proxy was made.
class TDSAdminClient
{
public:
    explicit TDSAdminClient(server::ServerConnection *ADBXConnection);
    TDSAdminClient(server::ServerConnection *ADBXConnection, bool AInstanceOwner);
    virtual ~TDSAdminClient();
    TDSAdminClient(const TDSAdminClient &) = delete;
    TDSAdminClient &operator=(const TDSAdminClient &) = delete;

    server::ServerConnection *DBXConnection() const { return m_connection; }
    bool InstanceOwner() const { return m_instanceOwner; }

    // How many commands this proxy has created and prepared so far (one per method called).
    int commandsCreated() const { return static_cast<int>(m_commands.size()); }
    // The command of a remote method, null until the method's first call.
    const server::ServerMethodCommand *command(const QString &remoteName) const;

protected:
    // The method's command: created, typed "DataSnap.ServerMethod", named and prepared at its
    // first call; the same command afterwards.
    server::ServerMethodCommand &prepared(const QString &remoteName, int inputCount);

    // Results at the position after the inputs, checked against the declared type.
    static int integerResult(const server::ServerMethodCommand &cmd);
    static bool booleanResult(const server::ServerMethodCommand &cmd);
    static QString stringResult(const server::ServerMethodCommand &cmd);
    static QDateTime dateTimeResult(const server::ServerMethodCommand &cmd);

private:
    server::ServerConnection *m_connection;
    bool m_instanceOwner;
    std::map<QString, std::unique_ptr<server::ServerMethodCommand>> m_commands;
};

class TDSCMDScriptClient : public TDSAdminClient
{
public:
    using TDSAdminClient::TDSAdminClient;

    bool ValidaVersao(int pVersaoCliente);
    int GetUltimaLinha(int IDSIS);
    void ExecutouLinha(int IDUPD, int CMDSEQ);
    void PularLinha(int CLICOD, int CMDSEQ, int IDSIS, int USUCOD, const QString &strJustificativa);
    // nullopt when the server answers with no list.
    std::optional<QStringList> getDownload(int pIDSIS);
    QString getUsuarioFTP();
    QString getSenhaFTP();
    void SQLUpdateBeforeOpen(const QCborValue &DataSet);
    void sqlPulosBeforeOpen(const QCborValue &DataSet);
    void cdsPulosAfterInsert(const QCborValue &DataSet);
    void sqlLinhaPorDataBeforeOpen(const QCborValue &DataSet);
};

class TDSFuncoesClient : public TDSAdminClient
{
public:
    using TDSAdminClient::TDSAdminClient;

    int RetornaID(const QString &Tabela, const QString &Campo);
    QDateTime GetData();
    QDateTime GetHora();
    void SQLControleBeforeOpen(const QCborValue &DataSet);
};

class TClientLogClient : public TDSAdminClient
{
public:
    using TDSAdminClient::TDSAdminClient;

    void Iniciar(int pUSUCOD, int pIDUPD);
    void Finaliza(int pPrimeiraLInha, int pUltimaLinha, const QString &PErro);

    void SetUSUCOD(int Value);
    int getUSUCOD();
    void SetIDUPD(int Value);
    int GetIDUPD();
    void SetPrimeiraLinha(int Value);
    int GetPrimeiraLinha();
    void SetUltimaLinha(int Value);
    int GetUltimaLinha();
    void SetDataInicio(const QDateTime &Value);
    QDateTime GetDataInicio();
    void SetHoraInicio(const QDateTime &Value);
    QDateTime getHoraInicio();
    void SetDataFim(const QDateTime &Value);
    QDateTime GetDataFim();
    void SetHoraFim(const QDateTime &Value);
    QDateTime GetHoraFim();

private:
    void setInteger(const char *method, int value);
    int getInteger(const char *method);
    void setDateTime(const char *method, const QDateTime &value);
    QDateTime getDateTime(const char *method);
};
