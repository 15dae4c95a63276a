#pragma once

#include "server/ClientConf.h"
#include "server/FirebirdConnection.h"
#include "server/ServerConnection.h"

#include <QCoreApplication>
#include <QString>

// The server-connection module: reads Client.Conf, holds the client code and the one connection
// to the Update Server that every remote dataset and server method uses, the three provider
// connections bound to the server's provider classes, and the Firebird connection the
// registration editor tests connection strings with. Created first at start-up, it lives until
// the program ends.
class TDMConexao
{
public:
    // The version the programs present to the Update Server (ValidaVersao) before anything else.
    static constexpr int kVersaoCliente = 3;

    // `confFolder` holds Client.Conf: by default beside the program, or else the user's
    // configuration folder (server::ClientConf::defaultFolder).
    explicit TDMConexao(const QString &confFolder = server::ClientConf::defaultFolder());
    ~TDMConexao();
    TDMConexao(const TDMConexao &) = delete;
    TDMConexao &operator=(const TDMConexao &) = delete;

    // Opening at creation: opens SQLCUpdate. On failure shows "ERRO AO CONECTAR AO SERVIDOR: \r"
    // followed by the reason (title "ERRO", error icon) and returns false; the program must then
    // end at once.
    bool DataModuleCreate();

    // Runs before every connect of SQLCUpdate: reads Client.Conf, sets the client code, and sets
    // or removes the port and HostName parameters. Raises the file's or the conversion's error.
    void SQLCUpdateBeforeConnect(server::ServerConnection &connection);

    // The client code: set from Clicod at every connect, replaced by the client code selection.
    int clientCode() const { return m_clientCode; }
    void setClientCode(int code) { m_clientCode = code; }

    const server::ClientConf &clientConf() const { return m_conf; }

    server::ServerConnection SQLCUpdate;
    server::ProviderConnection DSPUsuario;
    server::ProviderConnection DSPCmdScript;
    server::ProviderConnection DSPQuilSetup;
    server::FirebirdConnection sqlConTeste;

private:
    server::ClientConf m_conf;
    int m_clientCode = 0;
};
