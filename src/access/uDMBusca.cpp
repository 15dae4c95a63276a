/*
 * Sets up the component's two quick searches, one over users and one over profiles. Both get the
 * same form size and options, and both are pointed at the component's ClientDataSet so their
 * lookups go through it.
 */
#include "access/uDMBusca.h"

#include "access/uUserControl.h"

namespace {

// Sets the table, key field, shown field and grid columns that differ per search; the 600×410
// form, normal letter case and no cache are the same for both.
void configura(TBuscaRapida &busca, const QString &tabela, const QString &chave,
               const QString &lista, const ds::Columns &colunas)
{
    busca.NomeTabela = tabela;
    busca.CampoChave = chave;
    busca.CampoLista = lista;
    busca.ColunasGrid = colunas;
    busca.FormWidth = 600;
    busca.FormHeight = 410;
    busca.CharCase = TEditCharCase::ecNormal;
    busca.Cache = false;
}

} // namespace

TDMBusca::TDMBusca(TUserControl *pUC)
    : m_uc(pUC)
{
    configura(brUsuarios, QStringLiteral("UCUSUARIO"), QStringLiteral("USUCOD"),
              QStringLiteral("USULOGIN"),
              {{QStringLiteral("USUCOD"), QStringLiteral("Código"), 70},
               {QStringLiteral("USULOGIN"), QStringLiteral("Login"), 150}});
    configura(brPerfil, QStringLiteral("UCPERFIL"), QStringLiteral("PERCOD"),
              QStringLiteral("PERNOME"),
              {{QStringLiteral("PERCOD"), QStringLiteral("Código"), 70},
               {QStringLiteral("PERNOME"), QStringLiteral("Perfil"), 200}});
    brUsuarios.ClientDataSet = m_uc->ClientDataSet();
    brPerfil.ClientDataSet = m_uc->ClientDataSet();
}
