#include "app/StartupUsuarios.h"

#include "access/uDMUsuario.h"
#include "platform/ui/Ui.h"
#include "server/uDMConexao.h"
#include "server/uProxy.h"
#include "ui/main/uPrincipal.h"
#include "ui/usuarios/uUsuarios.h"

namespace app {

StartupUsuarios::StartupUsuarios(QString confFolder)
    : m_confFolder(std::move(confFolder))
{
}

StartupUsuarios::~StartupUsuarios()
{
    m_janela.reset();
    m_usuario.reset();
    m_conexao.reset();
}

bool StartupUsuarios::start()
{
    ui::setApplicationTitle(kTitle);

    m_conexao = std::make_unique<TDMConexao>(m_confFolder);
    if (!m_conexao->DataModuleCreate())
        return false;
    m_usuario = std::make_unique<TDMUsuario>(*m_conexao);

    // The same version as the client: a server that refuses the client refuses this program too,
    // before anything is asked or created.
    bool aceita = false;
    try {
        TDSCMDScriptClient proxy(&m_conexao->SQLCUpdate);
        aceita = proxy.ValidaVersao(TDMConexao::kVersaoCliente);
    } catch (const std::exception &e) {
        ui::showError(kv::messageOf(e));
        return false;
    }
    if (!aceita) {
        ui::messageBox(QStringLiteral("Versão incompativel com o servidor!"),
                       QStringLiteral("ERRO"), ui::Icon::Error);
        return false;
    }

    // The tables check and the login gate; an error counts as a refused login.
    bool logado = false;
    try {
        logado = m_usuario->UserControl1.ShowFormlogin();
    } catch (const std::exception &e) {
        ui::showError(kv::messageOf(e));
    }
    if (!logado)
        return false;

    m_janela = std::make_unique<TFormUsuarios>(m_usuario->UserControl1);
    return true;
}

int StartupUsuarios::exec()
{
    m_janela->show();
    QCoreApplication::exec();
    return 0;
}

int runStartupUsuarios(const QString &confFolder)
{
    StartupUsuarios startup(confFolder);
    if (!startup.start())
        return 0;
    return startup.exec();
}

} // namespace app
