#include "app/Startup.h"

#include "platform/ui/Ui.h"
#include "server/uDMConexao.h"
#include "ui/main/uPrincipal.h"

#include <QApplication>

namespace app {

Startup::Startup(QString confFolder)
    : m_confFolder(std::move(confFolder))
{
}

Startup::~Startup()
{
    // The window goes before the modules it uses.
    m_principal.reset();
    m_conexao.reset();
}

bool Startup::start()
{
    ui::setApplicationTitle(kTitle);

    m_conexao = std::make_unique<TDMConexao>(m_confFolder);
    if (!m_conexao->DataModuleCreate())
        return false;

    m_principal = std::make_unique<TFormPrincipal>(*m_conexao);
    return true;
}

int Startup::exec()
{
    if (!ui::terminationRequested())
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
