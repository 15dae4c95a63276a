/*
 * Tracks, under one mutex, which connection of this process holds each update run, and keeps the
 * long-lived holder attachment whose id the UPDRUN rows carry. The id is read once when the holder
 * is built and changes only when ensureAlive attaches anew and moves the rows to the new id.
 */
#include "updateserver/RunHolder.h"

#include "updateserver/Schema.h"

namespace updateserver {

namespace {

qint64 attachmentId(fb::Attachment &db)
{
    // A read-only transaction is enough to read CURRENT_CONNECTION; an empty result would give 0.
    fb::Transaction tr = db.startTransaction(true);
    const auto rows =
        fb::selectAll(db, tr, QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
    tr.commit();
    return rows.value(0).value(0).toLongLong();
}

} // namespace

RunHolder::RunHolder(fb::Attachment holder)
    : m_holder(std::move(holder))
    , m_id(attachmentId(m_holder))
{
}

qint64 RunHolder::id() const
{
    QMutexLocker lock(&m_mutex);
    return m_id;
}

void RunHolder::claim(int idlog, const void *owner)
{
    QMutexLocker lock(&m_mutex);
    m_runs.insert(idlog, owner);
}

void RunHolder::release(int idlog)
{
    QMutexLocker lock(&m_mutex);
    m_runs.remove(idlog);
}

void RunHolder::releaseAll(const void *owner)
{
    QMutexLocker lock(&m_mutex);
    m_runs.removeIf([owner](const auto &it) { return it.value() == owner; });
}

bool RunHolder::heldByOther(int idlog, const void *asker) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_runs.constFind(idlog);
    // False both when no connection claims the run and when the asker itself claims it.
    return it != m_runs.constEnd() && it.value() != asker;
}

void RunHolder::ensureAlive(const ServerConfig &config)
{
    QMutexLocker lock(&m_mutex);
    try {
        // If a read-only transaction can start and roll back, the holder is alive and nothing
        // changes.
        m_holder.startTransaction(true).rollback();
        return;
    } catch (const std::exception &) {
    }
    try {
        fb::Attachment fresh = attachStorage(config);
        const qint64 id = attachmentId(fresh);
        fb::Transaction tr = fresh.startTransaction();
        // The rows move to the new id before the holder and id are swapped, so a failure here
        // leaves both as they were.
        fb::Statement(fresh, tr,
                      QStringLiteral("UPDATE UPDRUN SET ATTACHMENT = ? WHERE ATTACHMENT = ?"))
            .execute({id, m_id});
        tr.commit();
        m_holder = std::move(fresh);
        m_id = id;
    } catch (const std::exception &) {
        // The storage is still away; the next failed request tries again.
    }
}

} // namespace updateserver
