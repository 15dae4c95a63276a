#include "ui/main/uPrincipal.h"

#include "platform/ui/Ui.h"
#include "server/uDMConexao.h"
#include "server/uProxy.h"

TFormPrincipal::TFormPrincipal(TDMConexao &conexao, QWidget *parent)
    : QMainWindow(parent)
    , m_conexao(conexao)
{
    setObjectName(QStringLiteral("FormPrincipal"));
    setWindowTitle(QStringLiteral("Korvane Update Vr 1.3.4 - 19/09/2024"));
    ui::guard([this] { FormCreate(); });
}

void TFormPrincipal::FormCreate()
{
    bool aceita = false;
    {
        TDSCMDScriptClient proxy(&m_conexao.SQLCUpdate);
        aceita = proxy.ValidaVersao(kVersaoCliente);
    }
    if (!aceita) {
        ui::messageBox(QStringLiteral("Versão incompativel com o servidor!"),
                       QStringLiteral("ERRO"), ui::Icon::Error);
        ui::requestTermination();
    }
}
