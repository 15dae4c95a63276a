#pragma once

#include <QCoreApplication>
#include <QString>

#include <memory>

class TDMConexao;
class TFormPrincipal;

namespace app {

// The program's fixed start-up order: the application title, the connection module, then the
// main window (whose creation makes the version check), then the event loop. The modules live
// as long as this object.
class Startup
{
public:
    static inline const QString kTitle = QStringLiteral("Korvane Update");

    // `confFolder` holds Client.Conf: the program's folder by default.
    explicit Startup(QString confFolder = QCoreApplication::applicationDirPath());
    ~Startup();
    Startup(const Startup &) = delete;
    Startup &operator=(const Startup &) = delete;

    // Everything before the event loop. False when the connection could not be opened: its box
    // has been shown and the program must end at once, without any later step.
    bool start();

    // Shows the main window and runs the event loop until the program ends. A termination
    // requested during start-up ends it as soon as the loop gets control.
    int exec();

    TDMConexao *conexao() const { return m_conexao.get(); }
    TFormPrincipal *principal() const { return m_principal.get(); }

private:
    QString m_confFolder;
    std::unique_ptr<TDMConexao> m_conexao;
    std::unique_ptr<TFormPrincipal> m_principal;
};

// start() and, when it succeeds, exec(). The program's exit code is not set by the program.
int runStartup(const QString &confFolder = QCoreApplication::applicationDirPath());

} // namespace app
