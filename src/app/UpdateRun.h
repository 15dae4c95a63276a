#pragma once

#include "update/TerminalOutput.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class TDMCmdScript;
class TDMConexao;
class TDMUsuario;

namespace app {

// The command line of korvane-update-run.
struct RunOptions
{
    enum class Command { None, Help, List, Pending, Run, RunAll };

    Command command = Command::None;
    QList<int> registrations; // IDUPD of --pendentes (one) or --executar (one or more)
    QString login;            // --usuario
    QString passwordFile;     // --senha-arquivo; empty: KORVANE_SENHA
    QString confFolder;       // --pasta-conf; empty: where the client finds Client.Conf
    bool json = false;

    // Raises kv::Error with what is wrong in the command line (Portuguese).
    static RunOptions parse(const QStringList &arguments);
    static QString usage();
};

// The exit status of korvane-update-run. A stop asked for by SIGINT or SIGTERM that left work
// undone ends with 128 + the signal's number, as a shell reports it.
enum RunExit {
    kExitDone = 0,       // everything asked for was done
    kExitLineFailed = 1, // some registration stopped at a failing line (or its run failed)
    kExitRefused = 2,    // command line, configuration, connection, login or permission
};

// The password: the first line of --senha-arquivo, else the variable KORVANE_SENHA (removed
// from the environment once read). Raises kv::Error when neither is there or the file cannot be
// read.
QString readPassword(const RunOptions &options);

// SIGINT and SIGTERM ask the update to stop after the line in progress (and say so on standard
// error); a second one ends the program at once. A closed output (SIGPIPE) is ignored. Installed
// first thing in main, before any other thread exists.
void installStopSignals();
// The signal that asked to stop; 0 while none did.
int stopSignal();

// The program after its command line: start-up as the client's (Client.Conf, connection,
// version, access-control tables, login), then the command. Talks only through `output` and
// the message-box seam, which it replaces by `output` for its lifetime: no widget is ever made.
class UpdateRun
{
public:
    UpdateRun(RunOptions options, TerminalOutput &output);
    ~UpdateRun();
    UpdateRun(const UpdateRun &) = delete;
    UpdateRun &operator=(const UpdateRun &) = delete;

    int exec(const QString &password);

private:
    struct Registration
    {
        int idupd = 0;
        int idsis = 0;
        int lastLine = 0;
        QString alias;
        QString system;
        QString connection;
    };

    bool start(const QString &password);
    QList<Registration> registrations();
    // The registrations the command names, in its order, or every one (--todos). Raises when a
    // number is not one of the customer's.
    QList<Registration> chosen(const QList<Registration> &all) const;
    int pendingCount(const Registration &r);
    void openPending(const Registration &r);

    int list(const QList<Registration> &all);
    int pending(const Registration &r);
    int run(const QList<Registration> &which);

    RunOptions m_options;
    TerminalOutput &m_output;
    std::unique_ptr<TDMConexao> m_conexao;
    std::unique_ptr<TDMUsuario> m_usuario;
    std::unique_ptr<TDMCmdScript> m_cmdScript;
};

// Everything after --version: the exit status.
int runUpdateRun(const QStringList &arguments);

} // namespace app
