// The update run of one registration and the execution of its script lines.

#include "access/uDMUsuario.h"
#include "access/uUsuario.h"
#include "platform/wire/Client.h"
#include "server/uDMConexao.h"
#include "server/uProxy.h"
#include "update/RunObserver.h"
#include "update/ScriptLine.h"
#include "update/uDMCmdScript.h"

#include <algorithm>

namespace {

// What happened to a line once it was executed, when that is not a plain failure of the line:
// told to the user as it is, without the line failure's frame.
class LineOutcome : public kv::Error
{
public:
    using kv::Error::Error;
};

void rollbackQuietly(fb::Transaction &tr) noexcept
{
    try {
        tr.rollback();
    } catch (...) {
    }
}

// Executes one script line on the open target connection, as its kind demands. `lineText` may
// be changed on the way (prepared text; the failing statement of a batch line), so that the
// caller's failure message quotes what was being executed.
class LineExecutor
{
public:
    LineExecutor(fb::Attachment &db, const script::LineInfo &info, QString &lineText,
                 QStringList &statements, IRunObserver &observer)
        : m_db(db)
        , m_info(info)
        , m_lineText(lineText)
        , m_statements(statements)
        , m_observer(observer)
    {
    }

    // Executes the line and returns its last transaction still open, to be prepared and
    // committed by the caller once the line is recorded. Every other transaction of the line
    // is committed here.
    fb::Transaction run()
    {
        switch (script::lineKind(m_lineText)) {
        case script::LineKind::Drop:
            prepareText();
            return runDrop();
        case script::LineKind::Batch:
            prepareText();
            return runBatch();
        case script::LineKind::Plain:
            return runPlain();
        }
        return {};
    }

private:
    // A call that may wait on a lock of the target, through the observer.
    void onTarget(const std::function<void()> &call) { m_observer.onTarget(call); }

    void prepareText()
    {
        m_statements.clear();
        m_lineText = script::joinCrLf(m_lineText);
        m_observer.keepAlive();
        m_lineText = script::removeCommitWork(m_lineText);
        m_observer.keepAlive();
        m_statements.append(script::splitStatements(m_lineText));
    }

    QString failure(const QString &text, const std::exception &e) const
    {
        return script::lineFailureMessage(m_info, text, kv::messageOf(e));
    }

    // A character the target's code page cannot hold would reach it as another byte, silently.
    void checkCodePage(const QString &text) const
    {
        if (const QChar c = script::firstCharOutsideCp1252(text); !c.isNull())
            throw kv::Error(script::charOutsideCp1252Message(c));
    }

    // One transaction per statement; the statements before a failing one stay committed.
    fb::Transaction runDrop()
    {
        for (qsizetype i = 0; i < m_statements.size(); ++i) {
            const QString &statement = m_statements[i];
            fb::Transaction tr = m_db.startTransaction();
            try {
                checkCodePage(statement);
                onTarget([&] { m_db.execute(tr, statement); });
                if (i + 1 == m_statements.size())
                    return tr;
                if (tr.isActive())
                    onTarget([&] { tr.commit(); });
            } catch (const std::exception &e) {
                const QString message = failure(m_lineText, e);
                rollbackQuietly(tr);
                throw kv::Error(message);
            }
            m_observer.keepAlive();
        }
        return {};
    }

    // One transaction for the whole line: nothing of it stays when anything fails. A COMMIT
    // between its statements commits what came before and the rest goes on in a new
    // transaction; a COMMIT at its end is the line's own commit.
    fb::Transaction runBatch()
    {
        fb::Transaction tr = m_db.startTransaction();
        const QString *failed = nullptr;
        try {
            for (const QString &statement : std::as_const(m_statements)) {
                if (script::isCommitStatement(statement)) {
                    if (&statement != &m_statements.constLast()) {
                        onTarget([&] { tr.commit(); });
                        tr = m_db.startTransaction();
                    }
                    continue;
                }
                try {
                    checkCodePage(statement);
                    onTarget([&] { m_db.execute(tr, statement); });
                } catch (const std::exception &e) {
                    failed = &statement;
                    throw kv::Error(failure(m_lineText, e));
                }
                m_observer.keepAlive();
            }
            return tr;
        } catch (const std::exception &e) {
            const QString message = kv::messageOf(e);
            rollbackQuietly(tr);
            if (failed)
                m_lineText = *failed;
            throw kv::Error(message);
        }
    }

    // The text as fetched, whole, in one transaction; the database's message unchanged.
    fb::Transaction runPlain()
    {
        fb::Transaction tr = m_db.startTransaction();
        try {
            checkCodePage(m_lineText);
            onTarget([&] { m_db.execute(tr, m_lineText); });
        } catch (const std::exception &e) {
            const QString message = kv::messageOf(e);
            rollbackQuietly(tr);
            throw kv::Error(message);
        }
        m_observer.keepAlive();
        return tr;
    }

    fb::Attachment &m_db;
    const script::LineInfo &m_info;
    QString &m_lineText;
    QStringList &m_statements;
    IRunObserver &m_observer;
};

} // namespace

void TDMCmdScript::reach(RunPoint point, int cmdSeq)
{
    if (onRunPoint)
        onRunPoint(point, cmdSeq);
}

int TDMCmdScript::registeredLine(int pIDUPD, int fallback)
{
    cdsUltimaLinha.close();
    cdsUltimaLinha.setParamValue(QStringLiteral("idupd"), pIDUPD);
    cdsUltimaLinha.open();
    const int line = cdsUltimaLinha.isEmpty()
                         ? fallback
                         : cdsUltimaLinha.fieldByName(QStringLiteral("UPDLINHA")).toInt();
    cdsUltimaLinha.close();
    return line;
}

void TDMCmdScript::settlePrepared(fb::Attachment &db, int pIDUPD, int registrada,
                                  IRunObserver &observer)
{
    QStringList foreign;
    for (const fb::Attachment::LimboTransaction &t : db.limboTransactions()) {
        int idupd = 0;
        int cmdSeq = 0;
        if (!script::parsePreparedDescription(t.description, idupd, cmdSeq)) {
            foreign << QString::number(t.id);
            continue;
        }
        // Another registration's line on the same database: its own run settles it.
        if (idupd != pIDUPD)
            continue;
        fb::Transaction tr = db.reconnectTransaction(t.id);
        if (cmdSeq <= registrada)
            tr.commit();
        else
            tr.rollback();
    }
    if (!foreign.isEmpty())
        observer.warning(QStringLiteral("O banco de dados tem transações pendentes (em limbo) que não "
                                      "são desta atualização: %1.\rElas não foram alteradas; "
                                      "peça ao administrador do banco de dados que as resolva.")
                             .arg(foreign.join(QStringLiteral(", "))));
}

void TDMCmdScript::recordLine(TDSCMDScriptClient &cmdScript, fb::Transaction &last, int pIDUPD,
                              int cmdSeq)
{
    // Whether the server recorded the line is unknown: its prepared transaction is kept until
    // the server can say.
    const auto keepPending = [&](const QString &reason) {
        const bool prepared = last.isPrepared();
        if (prepared) {
            m_pendente = std::move(last);
            m_pendenteIDUPD = pIDUPD;
            m_pendenteCMDSEQ = cmdSeq;
        } else {
            last.abandon();
        }
        QString text = QStringLiteral("A linha %1 foi executada no banco de dados, mas não pôde ser "
                                      "registrada no servidor: %2")
                           .arg(cmdSeq)
                           .arg(reason);
        if (prepared)
            text += QStringLiteral("\rEla será confirmada ou desfeita no início da próxima "
                                   "atualização desta base.");
        throw LineOutcome(text);
    };
    try {
        cmdScript.ExecutouLinha(pIDUPD, cmdSeq);
    } catch (const wire::TransportError &e) {
        // The connection was made again and the recording sent again, and still no answer.
        keepPending(e.message());
    } catch (const std::exception &e) {
        // The server answered with an error. Mostly it refused and recorded nothing; but when
        // its storage went away while it committed (shut down, its Firebird server stopped), the
        // record may be there all the same. Its record says which, when it can be read.
        if (last.isPrepared()) {
            bool recorded = false;
            try {
                recorded = registeredLine(pIDUPD, -1) >= cmdSeq;
            } catch (...) {
                keepPending(kv::messageOf(e));
            }
            if (recorded)
                return;
        }
        // Not recorded: the line is undone.
        rollbackQuietly(last);
        throw;
    }
}

void TDMCmdScript::settlePending()
{
    if (!m_pendente.isActive())
        return;
    const bool registrada = registeredLine(m_pendenteIDUPD, -1) >= m_pendenteCMDSEQ;
    if (registrada)
        m_pendente.commit();
    else
        m_pendente.rollback();
    SQLConExecuta.close();
}

void TDMCmdScript::Atualizar(int pIDUPD, int pIDSIS, int pUPDLinha, const QString &pSTRConexao,
                             IRunObserver &observer)
{
    // 1. The proxies live for the run, and the observer is told of it; cleanup runs in every
    // case.
    TDSCMDScriptClient cmdScript(&m_conexao.SQLCUpdate);
    TDSFuncoesClient funcoes(&m_conexao.SQLCUpdate);
    TClientLogClient log(&m_conexao.SQLCUpdate);
    observer.runBegins();
    struct Cleanup
    {
        TDMCmdScript *dm;
        IRunObserver &observer;
        ~Cleanup()
        {
            if (dm->SQLConExecuta.connected() && !dm->m_pendente.isActive())
                dm->SQLConExecuta.close();
            observer.runEnds();
        }
    } cleanup{this, observer};

    wire::Client &wireClient = m_conexao.SQLCUpdate.client();
    // The observer hears of every wait for the server's answer while the run lasts.
    struct WaitHook
    {
        wire::Client &client;
        wire::Client::WaitHook previous;
        ~WaitHook() { client.setWaitHook(std::move(previous)); }
    } waitHook{wireClient, wireClient.setWaitHook([&observer](qint64 waitedMs, bool over) {
                   if (over)
                       observer.waitOver(IRunObserver::Wait::Server);
                   else
                       observer.waiting(IRunObserver::Wait::Server, waitedMs);
               })};

    // 2. The run log, for the logged-in user and the registration.
    const TUsuario *ativo = m_usuario.UserControl1.UsuarioAtivo();
    log.Iniciar(ativo ? ativo->USUCOD : 0, pIDUPD);

    // The run belongs to this connection: the server releases it when the connection drops.
    const int reconnections = wireClient.reconnections();

    // 3. From here on a failure is logged.
    const int primeiraLinha = pUPDLinha;
    int ultimaLinha = 0;
    try {
        // A line an earlier run could not have recorded is settled first.
        settlePending();

        // 4. The server's record of the registration is where the run goes on from, even when
        // the grid's copy is older (a line recorded by a run that did not end well).
        const int registrada = registeredLine(pIDUPD, pUPDLinha);
        const int inicio = std::max(pUPDLinha, registrada);
        const bool haLinhas = cmdScript.GetUltimaLinha(pIDSIS) > inicio;

        // 5. The target database. Lines to execute need it; without them it is still visited,
        // when it can be, to settle what a run that did not end well left prepared on it.
        SQLConExecuta.close();
        SQLConExecuta.setDatabase(pSTRConexao);
        try {
            SQLConExecuta.open();
        } catch (const std::exception &e) {
            if (haLinhas)
                throw kv::Error(
                    QStringLiteral("DBExpress Error ao conectar com a String de conecao ") +
                    pSTRConexao + QLatin1Char('\r') + kv::messageOf(e));
        }
        if (SQLConExecuta.connected())
            settlePrepared(SQLConExecuta.attachment(), pIDUPD, registrada, observer);

        if (haLinhas) {
            fb::Attachment &db = SQLConExecuta.attachment();

            // 6. The lines after the registration's one, in order.
            cdsUpdate.close();
            cdsUpdate.setParamValue(QStringLiteral("IDSIS"), pIDSIS);
            cdsUpdate.setParamValue(QStringLiteral("ULTIMALINHA"), inicio);
            cdsUpdate.open();
            cdsUpdate.first();
            const int total = cdsUpdate.recordCount();
            int posicao = 0;
            observer.linesFound(total);
            QStringList statements;

            // 7. Each line: execute, prepare its last transaction, record it on the server,
            // commit it; stop at the first failure. A crash anywhere leaves either nothing, or
            // a prepared transaction the next run settles from the server's record.
            const ds::Field cmdSeq = cdsUpdate.fieldByName(QStringLiteral("CMDSEQ"));
            while (!cdsUpdate.eof()) {
                QString lineText = cdsUpdate.fieldByName(QStringLiteral("CMDTEXT")).toString();
                const script::LineInfo info{
                    cmdSeq.toInt(), cdsUpdate.fieldByName(QStringLiteral("USUNOME")).toString(),
                    cdsUpdate.fieldByName(QStringLiteral("CMDDATA")).toDate(),
                    cdsUpdate.fieldByName(QStringLiteral("CMDHORA")).toTime()};
                QString failure;
                observer.lineStarting(++posicao, total, info);
                try {
                    fb::Transaction last =
                        LineExecutor(db, info, lineText, statements, observer).run();
                    reach(RunPoint::BeforePrepare, info.cmdSeq);
                    if (last.isActive() && prepareLines)
                        observer.onTarget([&] {
                            last.prepare(script::preparedDescription(pIDUPD, info.cmdSeq));
                        });
                    reach(RunPoint::AfterPrepare, info.cmdSeq);
                    recordLine(cmdScript, last, pIDUPD, info.cmdSeq);
                    reach(RunPoint::AfterRecord, info.cmdSeq);
                    ultimaLinha = info.cmdSeq;
                    if (last.isActive()) {
                        try {
                            observer.onTarget([&] { last.commit(); });
                        } catch (const std::exception &e) {
                            throw LineOutcome(
                                QStringLiteral("A linha %1 foi registrada no servidor, mas não "
                                               "pôde ser confirmada no banco de dados: %2\rEla "
                                               "será confirmada no início da próxima atualização "
                                               "desta base.")
                                    .arg(info.cmdSeq)
                                    .arg(kv::messageOf(e)));
                        }
                    }
                    reach(RunPoint::AfterCommit, info.cmdSeq);
                    // Outside any transaction of the run, in one of its own, as a connection
                    // without an open transaction runs a statement; its failure never fails a
                    // run. That transaction has nothing to commit, so it is read-only: the
                    // database is not written for its start.
                    try {
                        db.executeInOwnTransaction(QStringLiteral("COMMIT WORK;"), true);
                    } catch (...) {
                    }
                    if (wireClient.reconnections() != reconnections)
                        throw LineOutcome(
                            QStringLiteral("A conexão com o servidor caiu e foi refeita durante a "
                                           "atualização; a linha %1 foi executada e registrada. "
                                           "Execute a atualização novamente para continuar.")
                                .arg(info.cmdSeq));
                } catch (const LineOutcome &) {
                    throw;
                } catch (const std::exception &e) {
                    failure = script::lineFailureMessage(info, lineText, kv::messageOf(e));
                }
                observer.keepAlive();
                cdsUpdate.next();
                lineText.clear();
                observer.lineFinished(posicao, total);
                if (!failure.isNull())
                    throw kv::Error(failure);
                if (!cdsUpdate.eof() && observer.stopRequested())
                    throw LineOutcome(QStringLiteral("A atualização foi interrompida a pedido do "
                                                     "usuário depois da linha %1, que foi "
                                                     "executada e registrada.")
                                          .arg(info.cmdSeq));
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

    // 10. Success, told while the run is still on (the progress form still on screen).
    observer.runSucceeded();
}
