#pragma once

#include "server/ClientConf.h"

#include <QString>

#include <memory>

class TDMCmdScript;
class TDMConexao;
class TDMUsuario;
class TFormPrincipal;

namespace app {

// The program's fixed start-up order: the application title, the connection module, the
// access-control module, the update module, then the main window (whose creation runs the login
// gate and the version check), then the event loop. The four modules live as long as this object
// and go in the reverse order.
class Startup
{
public:
    static inline const QString kTitle = QStringLiteral("Korvane Update");

    // `confFolder` holds Client.Conf: by default beside the program, or else the user's
    // configuration folder (server::ClientConf::defaultFolder).
    explicit Startup(QString confFolder = server::ClientConf::defaultFolder());
    ~Startup();
    Startup(const Startup &) = delete;
    Startup &operator=(const Startup &) = delete;

    // Everything before the event loop. False when the connection could not be opened: its box
    // has been shown and the program must end at once, without any later step.
    bool start();

    // Shows the main window and runs the event loop until the program ends. After a termination
    // request made during start-up (a refused login or version) neither happens: the program
    // ends at once, also when a dialog's own loop already consumed the queued quit.
    int exec();

    TDMConexao *conexao() const { return m_conexao.get(); }
    TDMUsuario *usuario() const { return m_usuario.get(); }
    TDMCmdScript *cmdScript() const { return m_cmdScript.get(); }
    TFormPrincipal *principal() const { return m_principal.get(); }

private:
    QString m_confFolder;
    std::unique_ptr<TDMConexao> m_conexao;
    std::unique_ptr<TDMUsuario> m_usuario;
    std::unique_ptr<TDMCmdScript> m_cmdScript;
    std::unique_ptr<TFormPrincipal> m_principal;
};

// Makes the toolkit's standard button texts Portuguese, as the program's own texts are ("&Sim",
// "&Não", "Cancelar", "Fechar"): the message boxes and the text prompt use them.
void installPortugueseTexts();

// start() and, when it succeeds, exec(). The program's exit code is not set by the program.
int runStartup(const QString &confFolder = server::ClientConf::defaultFolder());

} // namespace app
