#pragma once

#include "platform/dataset/DataSet.h"
#include "server/FirebirdConnection.h"

#include <QString>

#include <functional>

class TDMConexao;
class TDMUsuario;
class TDSCMDScriptClient;
class IRunObserver;

// Where the registrations grid's position is shown: the first panel of the main window's status
// bar. The main window implements it.
class IStatusPanel
{
public:
    virtual ~IStatusPanel() = default;
    virtual void setStatusText(const QString &text) = 0;
};

// The update engine's data module: every remote dataset that deals with registrations and
// script lines (provider class TDSCmdScript through DSPCmdScript), the connection to the target
// database, a local table of system files, and the update run itself. Created after the
// connection and access-control modules, before the main window; it lives until the program
// ends.
class TDMCmdScript
{
public:
    TDMCmdScript(TDMConexao &conexao, TDMUsuario &usuario);
    // Settles a line left prepared on the target, when the server can say what became of it.
    ~TDMCmdScript();
    TDMCmdScript(const TDMCmdScript &) = delete;
    TDMCmdScript &operator=(const TDMCmdScript &) = delete;

    ds::DataSet cdsGridUpdate;      // dspGridUpdate, CLICOD
    ds::DataSet cdsUpdate;          // dspUpdate, IDSIS and ULTIMALINHA
    ds::DataSet cdsUPDClient;       // DSPUPDClient, IDUPD (0 opens it empty)
    ds::DataSet cdsUltimaLinha;     // dspUPDUltimaLinha, idupd
    ds::DataSet cdsComboCadSis;     // dspComboCadSis
    ds::DataSet cdsCadSisDownload;  // dspCadSisDownload, IDSIS
    ds::DataSet cdsLinhaPorData;    // dspLinhaPorData, IDSIS and DATA
    ds::DataSet cdsCadDownloadEDIT; // local: DOWLOCAL, BAIXAR, FILENAME (calculated)

    // The target database of the update run: the fixed settings, only Database changes.
    server::FirebirdConnection SQLConExecuta;

    // The main window's status panel, written after every move of the registrations grid.
    void setStatusPanel(IStatusPanel *panel) { m_status = panel; }

    // The update run of one registration: executes every script line after pUPDLinha against
    // the database pSTRConexao, has the server record each line, stamps the registration and
    // keeps the run log. Tells `observer` of its course and of its success; raises an error
    // with what failed otherwise.
    void Atualizar(int pIDUPD, int pIDSIS, int pUPDLinha, const QString &pSTRConexao,
                   IRunObserver &observer);

    // The points of a line's way through the run, in order: its last transaction is about to be
    // prepared, is prepared, the server has recorded the line, the transaction is committed.
    enum class RunPoint { BeforePrepare, AfterPrepare, AfterRecord, AfterCommit };
    // Called at each point with the line's number when set; lets a test stop the run there the
    // way a crash would. Unset in the programs.
    std::function<void(RunPoint, int)> onRunPoint;

    // Whether each line's last transaction is prepared before the line is recorded, which is
    // what keeps a line from running twice or being lost when something dies in between. Only
    // the benchmark turns it off, to measure what it costs.
    bool prepareLines = true;

    TDMConexao &conexao() const { return m_conexao; }
    TDMUsuario &usuario() const { return m_usuario; }

    // Event handlers.
    void DataModuleCreate();
    void cdsGridUpdateAfterScroll(ds::DataSet &dataSet);
    void cdsUPDClientAfterInsert(ds::DataSet &dataSet);
    void cdsUPDClientReconcileError(ds::DataSet &dataSet, const ds::ReconcileError &error);
    void cdsCadDownloadEDITCalcFields(ds::DataSet &dataSet);

    // The last "/"-separated part of a file location, cut to 50 characters; a "/" between quotes
    // does not split, blanks starting a part are skipped and empty parts dropped.
    static QString fileNameOf(const QString &dowLocal);

private:
    void reach(RunPoint point, int cmdSeq);
    // The registration's line as the server has it; `fallback` when the server has no such row.
    int registeredLine(int pIDUPD, int fallback);
    // Commits the registration's prepared transactions on the target whose line the server has
    // recorded (up to `registrada`) and rolls back the others; reports prepared transactions
    // that are not of this program and leaves them alone.
    void settlePrepared(fb::Attachment &db, int pIDUPD, int registrada, IRunObserver &observer);
    // Has the server record the line whose last transaction `last` holds prepared.
    void recordLine(TDSCMDScriptClient &cmdScript, fb::Transaction &last, int pIDUPD,
                    int cmdSeq);
    // Commits or rolls back the line kept prepared in m_pendente, from the server's record.
    void settlePending();

    // The last transaction of a line whose recording on the server could not be confirmed,
    // still prepared on SQLConExecuta, which stays attached meanwhile: a Firebird server rolls
    // back what an attachment holds when it detaches, so it is kept until the server can say
    // whether the line was recorded (at the next run, or when the program ends).
    fb::Transaction m_pendente;
    int m_pendenteIDUPD = 0;
    int m_pendenteCMDSEQ = 0;

    TDMConexao &m_conexao;
    TDMUsuario &m_usuario;
    IStatusPanel *m_status = nullptr;
};
