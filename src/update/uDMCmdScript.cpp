/*
 * Sets up the update engine's data module. The constructor names every dataset, then builds the
 * local file table, points each remote dataset at the connection module's provider with its
 * parameters declared, and wires dataset events to this module's handlers. The destructor deals
 * with a line still held prepared on the target: it asks the server to settle it, and if that
 * throws, the transaction is abandoned rather than committed or rolled back. fileNameOf feeds the
 * calculated FILENAME column of the local table.
 */
#include "update/uDMCmdScript.h"

#include "update/ScriptLine.h"

#include "access/uDMUsuario.h"
#include "server/uDMConexao.h"
#include "server/uProxy.h"

#include <QDate>
#include <QTime>

using ds::FieldType;

TDMCmdScript::TDMCmdScript(TDMConexao &conexao, TDMUsuario &usuario)
    : cdsGridUpdate(QStringLiteral("cdsGridUpdate"))
    , cdsUpdate(QStringLiteral("cdsUpdate"))
    , cdsUPDClient(QStringLiteral("cdsUPDClient"))
    , cdsUltimaLinha(QStringLiteral("cdsUltimaLinha"))
    , cdsComboCadSis(QStringLiteral("cdsComboCadSis"))
    , cdsCadSisDownload(QStringLiteral("cdsCadSisDownload"))
    , cdsLinhaPorData(QStringLiteral("cdsLinhaPorData"))
    , cdsCadDownloadEDIT(QStringLiteral("cdsCadDownloadEDIT"))
    , SQLConExecuta(QStringLiteral("SQLConExecuta"))
    , m_conexao(conexao)
    , m_usuario(usuario)
{
    DataModuleCreate();
}

TDMCmdScript::~TDMCmdScript()
{
    // Only a run that could not confirm a line's recording leaves m_pendente active; otherwise
    // there is nothing to settle.
    if (!m_pendente.isActive())
        return;
    // No exception may leave a destructor, so any failure while asking the server ends in abandon.
    try {
        settlePending();
    } catch (...) {
        // The server cannot say. Left prepared: a target used in this process keeps it in limbo
        // for the next run to settle.
        m_pendente.abandon();
    }
}

void TDMCmdScript::DataModuleCreate()
{
    // The local table of system files, created empty.
    cdsCadDownloadEDIT.addField({QStringLiteral("DOWLOCAL"), FieldType::Text, 500, false});
    cdsCadDownloadEDIT.addField({QStringLiteral("BAIXAR"), FieldType::Text, 1, false});
    // FILENAME is not stored: it is computed for each record from DOWLOCAL by
    // cdsCadDownloadEDITCalcFields.
    cdsCadDownloadEDIT.addCalculatedField(QStringLiteral("FILENAME"), FieldType::Text, 50);
    cdsCadDownloadEDIT.onCalcFields = [this](ds::DataSet &d) { cdsCadDownloadEDITCalcFields(d); };
    // The fields and the calculation handler must be in place before the table is created.
    cdsCadDownloadEDIT.createDataSet();

    // The remote datasets reach the provider class TDSCmdScript through the connection module,
    // which therefore exists before this module.
    const struct
    {
        ds::DataSet *dataSet;
        const char *provider;
    } remotos[] = {{&cdsGridUpdate, "dspGridUpdate"},    {&cdsUpdate, "dspUpdate"},
                   {&cdsUPDClient, "DSPUPDClient"},      {&cdsUltimaLinha, "dspUPDUltimaLinha"},
                   {&cdsComboCadSis, "dspComboCadSis"},  {&cdsCadSisDownload, "dspCadSisDownload"},
                   {&cdsLinhaPorData, "dspLinhaPorData"}};
    // All seven remote datasets share one provider object and differ only by provider name, which
    // selects the provider on the server.
    for (const auto &r : remotos) {
        r.dataSet->setProvider(&m_conexao.DSPCmdScript);
        r.dataSet->setProviderName(QString::fromLatin1(r.provider));
    }
    // The parameters are declared with 0, and DATA with null, so each one exists before a caller
    // sets its value and opens the dataset.
    cdsGridUpdate.setParam(QStringLiteral("CLICOD"), FieldType::Integer, 0);
    cdsUpdate.setParam(QStringLiteral("IDSIS"), FieldType::Integer, 0);
    cdsUpdate.setParam(QStringLiteral("ULTIMALINHA"), FieldType::Integer, 0);
    cdsUPDClient.setParam(QStringLiteral("IDUPD"), FieldType::Integer, 0);
    cdsUltimaLinha.setParam(QStringLiteral("idupd"), FieldType::Integer, 0);
    cdsCadSisDownload.setParam(QStringLiteral("IDSIS"), FieldType::Integer, 0);
    cdsLinhaPorData.setParam(QStringLiteral("IDSIS"), FieldType::Integer, 0);
    cdsLinhaPorData.setParam(QStringLiteral("DATA"), FieldType::Date, QVariant());

    cdsGridUpdate.afterScroll = [this](ds::DataSet &d) { cdsGridUpdateAfterScroll(d); };
    cdsUPDClient.afterInsert = [this](ds::DataSet &d) { cdsUPDClientAfterInsert(d); };
    cdsUPDClient.onReconcileError = [this](ds::DataSet &d, const ds::ReconcileError &e) {
        cdsUPDClientReconcileError(d, e);
    };
}

void TDMCmdScript::cdsGridUpdateAfterScroll(ds::DataSet &dataSet)
{
    // Until a status panel is set, grid moves are not shown. Example: on the third of 12 rows the
    // text is "(3 / 12) Registros".
    if (m_status)
        m_status->setStatusText(QStringLiteral("(") + QString::number(dataSet.recNo()) +
                                QStringLiteral(" / ") + QString::number(dataSet.recordCount()) +
                                QStringLiteral(") Registros"));
}

void TDMCmdScript::cdsUPDClientAfterInsert(ds::DataSet &dataSet)
{
    {
        // The key comes from the server at once, even if the insertion is cancelled later.
        TDSFuncoesClient funcoes(&m_conexao.SQLCUpdate);
        // The funcoes client lives only for this call; the new key comes from RetornaID for table
        // UPDCLIENT, column IDUPD.
        dataSet.fieldByName(QStringLiteral("IDUPD"))
            .setValue(funcoes.RetornaID(QStringLiteral("UPDCLIENT"), QStringLiteral("IDUPD")));
    }
    dataSet.fieldByName(QStringLiteral("CLICOD")).setValue(m_conexao.clientCode());
    dataSet.fieldByName(QStringLiteral("UPDLINHA")).setValue(0);
    dataSet.fieldByName(QStringLiteral("UPDDATA")).setValue(QDate::currentDate());
    dataSet.fieldByName(QStringLiteral("UPDHORA")).setValue(QTime::currentTime());
}

void TDMCmdScript::cdsUPDClientReconcileError(ds::DataSet &, const ds::ReconcileError &error)
{
    // Throwing turns a reconcile error into a failure that carries the server's message to whoever
    // applied the updates.
    throw kv::Error(error.message);
}

QString TDMCmdScript::fileNameOf(const QString &dowLocal)
{
    // A location with no parts gives an empty name. Example: "C:/sis/app.exe" splits into "C:",
    // "sis" and "app.exe", and the name is "app.exe".
    const QStringList parts = script::splitQuoted(dowLocal, u"/");
    return parts.isEmpty() ? QString() : parts.last().left(50);
}

void TDMCmdScript::cdsCadDownloadEDITCalcFields(ds::DataSet &dataSet)
{
    dataSet.fieldByName(QStringLiteral("FILENAME"))
        .setValue(fileNameOf(dataSet.fieldByName(QStringLiteral("DOWLOCAL")).toString()));
}
