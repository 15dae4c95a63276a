// The update run of one registration and the execution of its script lines.

#include "access/uDMUsuario.h"
#include "access/uUsuario.h"
#include "platform/ui/Ui.h"
#include "server/uDMConexao.h"
#include "server/uProxy.h"
#include "update/ScriptLine.h"
#include "update/uDMCmdScript.h"
#include "update/uFrmAguarde.h"

#include <QProgressBar>

#include <memory>

namespace {

// Executes one script line on the open target connection, as its kind demands. `lineText` may
// be changed on the way (prepared text; the failing statement of a batch line), so that the
// caller's failure message quotes what was being executed.
class LineExecutor
{
public:
    LineExecutor(fb::Attachment &db, const script::LineInfo &info, QString &lineText,
                 QStringList &statements)
        : m_db(db)
        , m_info(info)
        , m_lineText(lineText)
        , m_statements(statements)
    {
    }

    void run()
    {
        switch (script::lineKind(m_lineText)) {
        case script::LineKind::Drop:
            prepare();
            runDrop();
            break;
        case script::LineKind::Batch:
            prepare();
            runBatch();
            break;
        case script::LineKind::Plain:
            runPlain();
            break;
        }
    }

private:
    void prepare()
    {
        m_statements.clear();
        m_lineText = script::joinCrLf(m_lineText);
        ui::processMessages();
        m_lineText = script::removeCommitWork(m_lineText);
        ui::processMessages();
        m_statements.append(script::splitStatements(m_lineText));
    }

    QString failure(const QString &text, const std::exception &e) const
    {
        return script::lineFailureMessage(m_info, text, kv::messageOf(e));
    }

    // One transaction per statement; the statements before a failing one stay committed.
    void runDrop()
    {
        for (const QString &statement : std::as_const(m_statements)) {
            fb::Transaction tr = m_db.startTransaction();
            try {
                m_db.execute(tr, statement);
                if (tr.isActive())
                    tr.commit();
            } catch (const std::exception &e) {
                const QString message = failure(m_lineText, e);
                rollbackQuietly(tr);
                throw kv::Error(message);
            }
            ui::processMessages();
        }
    }

    // One transaction for the whole line: nothing of it stays when anything fails.
    void runBatch()
    {
        fb::Transaction tr = m_db.startTransaction();
        const QString *failed = nullptr;
        try {
            for (const QString &statement : std::as_const(m_statements)) {
                try {
                    m_db.execute(tr, statement);
                } catch (const std::exception &e) {
                    failed = &statement;
                    throw kv::Error(failure(m_lineText, e));
                }
                ui::processMessages();
            }
            if (tr.isActive())
                tr.commit();
        } catch (const std::exception &e) {
            const QString message = kv::messageOf(e);
            rollbackQuietly(tr);
            if (failed)
                m_lineText = *failed;
            throw kv::Error(message);
        }
    }

    // The text as fetched, whole, in one transaction; the database's message unchanged.
    void runPlain()
    {
        fb::Transaction tr = m_db.startTransaction();
        try {
            m_db.execute(tr, m_lineText);
            if (tr.isActive())
                tr.commit();
        } catch (const std::exception &e) {
            const QString message = kv::messageOf(e);
            rollbackQuietly(tr);
            throw kv::Error(message);
        }
        ui::processMessages();
    }

    static void rollbackQuietly(fb::Transaction &tr) noexcept
    {
        try {
            tr.rollback();
        } catch (...) {
        }
    }

    fb::Attachment &m_db;
    const script::LineInfo &m_info;
    QString &m_lineText;
    QStringList &m_statements;
};

} // namespace

void TDMCmdScript::Atualizar(int pIDUPD, int pIDSIS, int pUPDLinha, const QString &pSTRConexao)
{
    // 1. The proxies and the progress form live for the run; cleanup runs in every case.
    TDSCMDScriptClient cmdScript(&m_conexao.SQLCUpdate);
    TDSFuncoesClient funcoes(&m_conexao.SQLCUpdate);
    // The program-wide reference never outlives the form, even if the log proxy cannot be made.
    struct ProgressForm
    {
        std::unique_ptr<TfrmAguarde> form = std::make_unique<TfrmAguarde>();
        ProgressForm() { frmAguarde = form.get(); }
        ~ProgressForm() { release(); }
        void release()
        {
            form.reset();
            frmAguarde = nullptr;
        }
    } progress;
    TfrmAguarde *aguarde = progress.form.get();
    TClientLogClient log(&m_conexao.SQLCUpdate);
    struct Cleanup
    {
        TDMCmdScript *dm;
        ProgressForm &progress;
        ~Cleanup()
        {
            if (dm->SQLConExecuta.connected())
                dm->SQLConExecuta.close();
            progress.release();
        }
    } cleanup{this, progress};

    // 2. The run log, for the logged-in user and the registration.
    const TUsuario *ativo = m_usuario.UserControl1.UsuarioAtivo();
    log.Iniciar(ativo ? ativo->USUCOD : 0, pIDUPD);

    // 3. From here on a failure is logged.
    const int primeiraLinha = pUPDLinha;
    int ultimaLinha = 0;
    try {
        // 4. Nothing to execute unless the script goes beyond the registration's line.
        if (cmdScript.GetUltimaLinha(pIDSIS) > pUPDLinha) {
            // 5. The target database.
            SQLConExecuta.close();
            SQLConExecuta.setDatabase(pSTRConexao);
            try {
                SQLConExecuta.open();
            } catch (const std::exception &e) {
                throw kv::Error(
                    QStringLiteral("DBExpress Error ao conectar com a String de conecao ") +
                    pSTRConexao + QLatin1Char('\r') + kv::messageOf(e));
            }
            fb::Attachment &db = SQLConExecuta.attachment();

            // 6. The lines after the registration's one, in order.
            cdsUpdate.close();
            cdsUpdate.setParamValue(QStringLiteral("IDSIS"), pIDSIS);
            cdsUpdate.setParamValue(QStringLiteral("ULTIMALINHA"), pUPDLinha);
            cdsUpdate.open();
            cdsUpdate.first();
            QProgressBar *bar = aguarde->ProgressBar1();
            bar->setMaximum(cdsUpdate.recordCount());
            bar->setValue(0);
            aguarde->show();
            QStringList statements;

            // 7. Each line: execute, COMMIT WORK, record; stop at the first failure.
            const ds::Field cmdSeq = cdsUpdate.fieldByName(QStringLiteral("CMDSEQ"));
            while (!cdsUpdate.eof()) {
                QString lineText = cdsUpdate.fieldByName(QStringLiteral("CMDTEXT")).toString();
                const script::LineInfo info{
                    cmdSeq.toInt(), cdsUpdate.fieldByName(QStringLiteral("USUNOME")).toString(),
                    cdsUpdate.fieldByName(QStringLiteral("CMDDATA")).toDate(),
                    cdsUpdate.fieldByName(QStringLiteral("CMDHORA")).toTime()};
                QString failure;
                try {
                    LineExecutor(db, info, lineText, statements).run();
                    // Outside any transaction of the run, in one of its own, as a connection
                    // without an open transaction runs a statement; its failure never fails a
                    // run.
                    try {
                        db.executeInOwnTransaction(QStringLiteral("COMMIT WORK;"));
                    } catch (...) {
                    }
                    cmdScript.ExecutouLinha(pIDUPD, info.cmdSeq);
                    ultimaLinha = info.cmdSeq;
                } catch (const std::exception &e) {
                    failure = script::lineFailureMessage(info, lineText, kv::messageOf(e));
                }
                ui::processMessages();
                cdsUpdate.next();
                lineText.clear();
                bar->setValue(bar->value() + 1);
                if (!failure.isNull())
                    throw kv::Error(failure);
            }

            // 8. Stamp the registration with the server's date and time.
            cdsUPDClient.close();
            cdsUPDClient.setParamValue(QStringLiteral("IDUPD"), pIDUPD);
            cdsUPDClient.open();
            cdsUPDClient.edit();
            cdsUPDClient.fieldByName(QStringLiteral("UPDDATA")).setValue(funcoes.GetData().date());
            cdsUPDClient.fieldByName(QStringLiteral("UPDHORA")).setValue(funcoes.GetHora().time());
            cdsUPDClient.post();
            cdsUPDClient.applyUpdates(0);
            cdsUPDClient.close();
        }

        // 9. The registration open again, and the run log ended.
        if (!cdsUPDClient.isActive()) {
            cdsUPDClient.close();
            cdsUPDClient.setParamValue(QStringLiteral("IDUPD"), pIDUPD);
            cdsUPDClient.open();
        }
        log.Finaliza(primeiraLinha, ultimaLinha, QString());
    } catch (const std::exception &e) {
        const QString message = kv::messageOf(e);
        try {
            log.Finaliza(primeiraLinha, ultimaLinha, message);
        } catch (...) {
            // The run's own failure is what the user must see.
        }
        throw kv::Error(message);
    }

    // 10. Success, with the progress form still on screen.
    ui::messageBox(QStringLiteral("Atualização concluida com sucesso!"), QStringLiteral("PARABÉNS"),
                   ui::Icon::Information);
}
