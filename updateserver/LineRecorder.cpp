#include "updateserver/LineRecorder.h"

#include "platform/core/Error.h"

#include <utility>

namespace updateserver {

namespace {

// The registration's line and its system's last, and the line recorded when it follows the one
// recorded and the script has it: one statement, run as a singleton select, so a recording
// costs the storage one call.
const QString kRecordLine = QStringLiteral(
    "EXECUTE BLOCK (IDUPD INTEGER = ?, CMDSEQ BIGINT = ?) "
    "RETURNS (ATUAL BIGINT, ULTIMA BIGINT, GRAVADAS INTEGER) AS "
    "BEGIN "
    "  ATUAL = NULL; "
    "  ULTIMA = NULL; "
    "  GRAVADAS = 0; "
    "  SELECT U.UPDLINHA, (SELECT COALESCE(MAX(L.CMDSEQ), 0) FROM CMDSCRIPT L "
    "                      WHERE L.IDSIS = U.IDSIS) "
    "    FROM UPDCLIENT U WHERE U.IDUPD = :IDUPD INTO :ATUAL, :ULTIMA; "
    "  IF (ATUAL IS NOT NULL AND CMDSEQ > ATUAL AND CMDSEQ <= ULTIMA) THEN "
    "  BEGIN "
    "    UPDATE UPDCLIENT SET UPDLINHA = :CMDSEQ WHERE IDUPD = :IDUPD AND UPDLINHA = :ATUAL; "
    "    GRAVADAS = ROW_COUNT; "
    "  END "
    "  SUSPEND; "
    "END");

} // namespace

void recordLine(fb::Attachment &db, fb::Transaction &tr, int idupd, qint64 cmdseq)
{
    fb::Statement &st = db.prepared(tr, kRecordLine);
    st.execute({idupd, cmdseq});
    if (st.value(0).isNull())
        throw kv::Error(QStringLiteral("Registro de atualização %1 não encontrado").arg(idupd));
    const qint64 current = st.value(0).toLongLong();
    const qint64 last = st.value(1).toLongLong();
    if (cmdseq == current)
        return;
    if (cmdseq < current)
        throw kv::Error(QStringLiteral("Linha %1 recusada: o registro %2 já está na linha %3")
                            .arg(cmdseq)
                            .arg(idupd)
                            .arg(current));
    if (cmdseq > last)
        throw kv::Error(QStringLiteral("Linha %1 recusada: o script do sistema do registro %2 "
                                       "termina na linha %3")
                            .arg(cmdseq)
                            .arg(idupd)
                            .arg(last));
    // Only from the line just read: a recording that raced another one is refused, not mixed.
    if (st.value(2).toInt() != 1)
        throw kv::Error(QStringLiteral("Linha %1 recusada: o registro %2 foi alterado ao mesmo "
                                       "tempo por outra conexão")
                            .arg(cmdseq)
                            .arg(idupd));
}

void recordLine(fb::Attachment &db, int idupd, qint64 cmdseq)
{
    fb::Transaction tr = db.startTransaction();
    recordLine(db, tr, idupd, cmdseq);
    tr.commit();
}

void LineRecorder::record(fb::Attachment &db, int idupd, qint64 cmdseq)
{
    Entry entry;
    entry.idupd = idupd;
    entry.cmdseq = cmdseq;
    std::unique_lock lock(m_mutex);
    m_queue.push_back(&entry);
    while (!entry.done) {
        if (m_writing) {
            m_written.wait(lock);
            continue;
        }
        // Nobody is writing: this request writes every recording queued by now, its own among
        // them.
        m_writing = true;
        const std::vector<Entry *> group = std::exchange(m_queue, {});
        lock.unlock();
        write(db, group);
        lock.lock();
        for (Entry *e : group)
            e->done = true;
        m_writing = false;
        m_written.notify_all();
    }
    lock.unlock();
    if (entry.alone) {
        recordLine(db, idupd, cmdseq);
        return;
    }
    if (entry.error)
        std::rethrow_exception(entry.error);
}

void LineRecorder::write(fb::Attachment &db, const std::vector<Entry *> &group) noexcept
{
    try {
        fb::Transaction tr = db.startTransaction(false, false);
        // A refused recording changes nothing, and a statement that fails is undone alone: the
        // others of the group are still committed. What the storage raised for a recording (a
        // row locked by another transaction, this attachment's request cancelled because its
        // own client left) is not that recording's answer: its own request makes it again.
        for (Entry *e : group) {
            try {
                recordLine(db, tr, e->idupd, e->cmdseq);
            } catch (const fb::Error &) {
                e->alone = true;
            } catch (...) {
                e->error = std::current_exception();
            }
        }
        tr.commit();
        return;
    } catch (...) {
        if (group.size() == 1) {
            group.front()->alone = false;
            group.front()->error = std::current_exception();
            return;
        }
    }
    // The group's transaction did not start or did not commit: none of it is known to be kept.
    // Each recording is made again by its own request, so that a fault is only its own; one the
    // failed commit kept after all is then found recorded and answered as such.
    for (Entry *e : group) {
        e->error = nullptr;
        e->alone = true;
    }
}

} // namespace updateserver
