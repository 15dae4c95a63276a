/*
 * Links the dataset to the connection module's DSPUsuario provider, then hands it to the
 * component, together with the key given by setChaveCriptografica.
 */
#include "access/uDMUsuario.h"

#include "server/uDMConexao.h"

TDMUsuario::TDMUsuario(TDMConexao &conexao)
    : cdsUserControl(QStringLiteral("cdsUserControl"))
{
    cdsUserControl.setProvider(&conexao.DSPUsuario);
    cdsUserControl.setProviderName(QStringLiteral("dspUserControl"));
    UserControl1.setClientDataSet(&cdsUserControl);
    UserControl1.setChaveCriptografica(2958);
}
