#pragma once

#include "server/ClientConf.h"

#include <QString>

#include <memory>

class TDMConexao;
class TDMUsuario;
class TFormUsuarios;

namespace app {

// The start-up of KorvaneUsuarios, the customer administrator's program for users, profiles and
// permissions. It starts as the client does, from the same Client.Conf: the connection module
// (a failure to connect ends it), the access-control module, the version check, then the
// access-control tables check and the login gate of the same component. Any refusal ends it;
// otherwise its window opens. The modules live as long as this object.
class StartupUsuarios
{
public:
    static inline const QString kTitle = QStringLiteral("Korvane Usuários");

    // `confFolder` holds Client.Conf, found as the client finds it.
    explicit StartupUsuarios(QString confFolder = server::ClientConf::defaultFolder());
    ~StartupUsuarios();
    StartupUsuarios(const StartupUsuarios &) = delete;
    StartupUsuarios &operator=(const StartupUsuarios &) = delete;

    // Everything before the event loop. False when the program must end at once (no connection,
    // a refused version, tables or login); the reason has been shown.
    bool start();
    // Shows the window and runs the event loop until it closes.
    int exec();

    TDMConexao *conexao() const { return m_conexao.get(); }
    TDMUsuario *usuario() const { return m_usuario.get(); }
    TFormUsuarios *janela() const { return m_janela.get(); }

private:
    QString m_confFolder;
    std::unique_ptr<TDMConexao> m_conexao;
    std::unique_ptr<TDMUsuario> m_usuario;
    std::unique_ptr<TFormUsuarios> m_janela;
};

int runStartupUsuarios(const QString &confFolder = server::ClientConf::defaultFolder());

} // namespace app
