/*
 * Builds the client-selection module. The dataset cdsComboCli reads from the provider dspComboCli
 * on the connection module's DSPQuilSetup. The quick search brComboCli looks up CADCLI by CLICOD,
 * lists CLINOME, shows four columns and opens a 700 x 550 form.
 */
#include "ui/main/uDMQuilSetup.h"

#include "server/uDMConexao.h"

TDMQuilSetup::TDMQuilSetup(TDMConexao &conexao)
    : cdsComboCli(QStringLiteral("cdsComboCli"))
{
    cdsComboCli.setProvider(&conexao.DSPQuilSetup);
    cdsComboCli.setProviderName(QStringLiteral("dspComboCli"));

    brComboCli.setObjectName(QStringLiteral("brComboCli"));
    brComboCli.NomeTabela = QStringLiteral("CADCLI");
    brComboCli.CampoChave = QStringLiteral("CLICOD");
    brComboCli.CampoLista = QStringLiteral("CLINOME");
    brComboCli.ClientDataSet = &cdsComboCli;
    // Each entry gives a field, its column title and its width.
    brComboCli.ColunasGrid = {{QStringLiteral("CLICOD"), QStringLiteral("Código"), 50},
                              {QStringLiteral("CLICGC"), QStringLiteral("CNPJ"), 100},
                              {QStringLiteral("CLINOME"), QStringLiteral("Razão Social"), 300},
                              {QStringLiteral("CLIMARCA"), QStringLiteral("Nome Fantasia"), 300}};
    brComboCli.FormWidth = 700;
    brComboCli.FormHeight = 550;
}
