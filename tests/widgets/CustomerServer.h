#pragma once

#include "platform/dataset/DataSet.h"
#include "server/uDMConexao.h"
#include "support/RecordingProvider.h"
#include "support/TestServer.h"

#include <QCborArray>
#include <QTemporaryDir>

#include <memory>

namespace widgetstest {

// An Update Server holding a few customers (CADCLI), and a client connected to it through
// Client.Conf, with the customer dataset cdsComboCli on the provider dspComboCli whose
// statements are written down.
struct CustomerServer
{
    CustomerServer()
    {
        const struct
        {
            int code;
            const char *cnpj;
            const char *name;
            const char *brand;
        } customers[] = {
            {1, "11.111.111/0001-11", "Alfa Comércio Ltda", "Alfa"},
            {2, "22.222.222/0001-22", "Padaria D'Ouro", "D'Ouro"},
            {3, "33.333.333/0001-33", "Silva & Filhos", "Silva"},
            {4, "44.444.444/0001-44", "Silveira Materiais", "Materiais Silveira"},
            {5, "05.555.555/0001-55", "Casa Silvestre", "Silvestre"},
            {15, "15.151.515/0001-15", "Mercado Quinze", "Quinze"},
        };
        for (const auto &c : customers)
            server.admin(QStringLiteral("customer.add"),
                         {c.code, QString::fromUtf8(c.name), QString::fromUtf8(c.cnpj),
                          QString::fromUtf8(c.brand)});
        server.createAccessTables();
        server.writeClientConf(dir.path(), 0);
        conexao = std::make_unique<TDMConexao>(dir.path());
        connected = conexao->DataModuleCreate();
        // The quick search runs on a logged-in connection, as in the program.
        if (connected)
            support::TestServer::logIn(conexao->SQLCUpdate.client());
        recorder = std::make_unique<support::RecordingProvider>(conexao->DSPQuilSetup);
        cdsComboCli.setProvider(recorder.get());
        cdsComboCli.setProviderName(QStringLiteral("dspComboCli"));
    }

    QStringList &statements() { return recorder->statements; }

    support::TestServer server;
    QTemporaryDir dir;
    std::unique_ptr<TDMConexao> conexao;
    bool connected = false;
    std::unique_ptr<support::RecordingProvider> recorder;
    ds::DataSet cdsComboCli{QStringLiteral("cdsComboCli")};
};

} // namespace widgetstest
