/*
 * Builds the three provider connections over SQLCUpdate and the Firebird test connection, hooks
 * SQLCUpdateBeforeConnect into every connect so Client.Conf is read again each time, and closes
 * both connections on destruction.
 */
#include "server/uDMConexao.h"

#include "platform/ui/Ui.h"

TDMConexao::TDMConexao(const QString &confFolder)
    : DSPUsuario(&SQLCUpdate, QStringLiteral("TDSUsuario"))
    , DSPCmdScript(&SQLCUpdate, QStringLiteral("TDSCmdScript"))
    , DSPQuilSetup(&SQLCUpdate, QStringLiteral("TDSQuilSetup"))
    , sqlConTeste(QStringLiteral("FBCONNECTION"), QStringLiteral("database.fdb"))
    , m_conf(confFolder)
{
    // The hook keeps this; copying the module is deleted, so the pointer stays the module's own.
    SQLCUpdate.BeforeConnect = [this](server::ServerConnection &c) { SQLCUpdateBeforeConnect(c); };
}

TDMConexao::~TDMConexao()
{
    sqlConTeste.close();
    SQLCUpdate.close();
}

void TDMConexao::SQLCUpdateBeforeConnect(server::ServerConnection &connection)
{
    const QStringList lines = m_conf.readLines();
    // Clicod is converted first, so a bad value fails the connect before any address parameter is
    // touched.
    m_clientCode = server::ClientConf::clientCode(lines);
    // An absent or empty value leaves the transport's default, never an empty parameter.
    const auto apply = [&](const QString &key) {
        const std::optional<QString> v = server::ClientConf::value(lines, key);
        if (v && !v->isEmpty())
            connection.setParam(key, *v);
        else
            connection.removeParam(key);
    };
    apply(QStringLiteral("port"));
    apply(QStringLiteral("HostName"));
}

bool TDMConexao::DataModuleCreate()
{
    try {
        SQLCUpdate.open();
        return true;
    } catch (const std::exception &e) {
        ui::messageBox(QStringLiteral("ERRO AO CONECTAR AO SERVIDOR: \r") + kv::messageOf(e),
                       QStringLiteral("ERRO"), ui::Icon::Error);
        return false;
    }
}
