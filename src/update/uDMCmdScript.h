#pragma once

#include "platform/dataset/DataSet.h"
#include "server/FirebirdConnection.h"

#include <QString>

class TDMConexao;
class TDMUsuario;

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
    // keeps the run log. Shows "Atualização concluida com sucesso!" on success; raises an error
    // with what failed otherwise.
    void Atualizar(int pIDUPD, int pIDSIS, int pUPDLinha, const QString &pSTRConexao);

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
    TDMConexao &m_conexao;
    TDMUsuario &m_usuario;
    IStatusPanel *m_status = nullptr;
};
