#pragma once

#include "platform/firebird/Firebird.h"
#include "updateserver/ServerConfig.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace updateserver {

// One attachment of a pool, and the pool's generation when it was made.
struct PooledAttachment
{
    fb::Attachment db;
    quint64 generation = 0;
};

// Attachments to the storage as one account, shared by every connection of a server: a request
// takes one, runs on it and gives it back, so a connection holds no attachment between its
// requests. At most `capacity` exist at once; a request that finds them all in use waits for one.
// An attachment that failed (the storage went away) or was made before invalidate() is closed
// when given back instead of being reused.
class AttachmentPool
{
public:
    using Opener = std::function<fb::Attachment()>;

    AttachmentPool(Opener open, int capacity);
    ~AttachmentPool();
    AttachmentPool(const AttachmentPool &) = delete;
    AttachmentPool &operator=(const AttachmentPool &) = delete;

    class Lease
    {
    public:
        Lease() = default;
        ~Lease() { release(); }
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&other) noexcept;
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;

        explicit operator bool() const { return m_entry != nullptr; }
        fb::Attachment &db() const { return m_entry->db; }
        // The attachment is not to be reused (it failed).
        void discard() { m_discard = true; }
        void release();

    private:
        friend class AttachmentPool;
        Lease(AttachmentPool *pool, std::unique_ptr<PooledAttachment> entry)
            : m_pool(pool)
            , m_entry(std::move(entry))
        {
        }
        AttachmentPool *m_pool = nullptr;
        std::unique_ptr<PooledAttachment> m_entry;
        bool m_discard = false;
    };

    // An attachment for one request: an idle one, a new one while fewer than the capacity
    // exist, or the next one given back. Raises what attaching raises.
    Lease acquire();
    // Makes attachments until `count` (at most the capacity) exist, so the first requests find
    // them ready.
    void fill(int count);
    // Attachments made so far are not reused (they may not see grants given since).
    void invalidate();

    int capacity() const { return m_capacity; }
    int size() const;  // attachments open now
    int idle() const;  // of which not in use

private:
    void giveBack(std::unique_ptr<PooledAttachment> entry, bool discard);
    // Opens an attachment for a slot already counted in m_total.
    std::unique_ptr<PooledAttachment> make(quint64 generation);

    Opener m_open;
    const int m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<PooledAttachment>> m_idle;
    int m_total = 0; // idle, in use and being made
    quint64 m_generation = 0;
};

// One pool per account the requests run as: the storage's owner ("") and each provider user.
class AttachmentPools
{
public:
    AttachmentPools(const ServerConfig &config, int capacity);

    AttachmentPool &forAccount(const QString &account);
    // After grants changed: no attachment of a provider user made before is reused.
    void invalidateProviderAccounts();
    // The storage went away (a Firebird server restarted, the database was shut down): no
    // attachment made before is reused.
    void invalidateAll();

private:
    const ServerConfig &m_config;
    const int m_capacity;
    std::mutex m_mutex;
    std::map<QString, std::unique_ptr<AttachmentPool>> m_pools;
};

} // namespace updateserver
