#include "app/Startup.h"

#include "access/uDMUsuario.h"
#include "platform/ui/Ui.h"
#include "server/uDMConexao.h"
#include "ui/main/uPrincipal.h"
#include "update/uDMCmdScript.h"

#include <QApplication>

namespace app {

Startup::Startup(QString confFolder)
    : m_confFolder(std::move(confFolder))
{
}

Startup::~Startup()
{
    // Each module goes before the ones it uses.
    m_principal.reset();
    m_cmdScript.reset();
    m_usuario.reset();
    m_conexao.reset();
}

bool Startup::start()
{
    ui::setApplicationTitle(kTitle);

    m_conexao = std::make_unique<TDMConexao>(m_confFolder);
    if (!m_conexao->DataModuleCreate())
        return false;

    m_usuario = std::make_unique<TDMUsuario>(*m_conexao);
    m_cmdScript = std::make_unique<TDMCmdScript>(*m_conexao, *m_usuario);
    m_principal = std::make_unique<TFormPrincipal>(*m_conexao, *m_usuario, *m_cmdScript);
    return true;
}

int Startup::exec()
{
    // The queued quit of a termination request may already have been taken by the loop of a
    // dialog shown after it; the flag stays, so the main loop is not started at all.
    if (ui::terminationRequested())
        return 0;
    m_principal->show();
    QCoreApplication::exec();
    return 0;
}

int runStartup(const QString &confFolder)
{
    Startup startup(confFolder);
    if (!startup.start())
        return 0;
    return startup.exec();
}

} // namespace app
