/*
 * Keeps per-account pools of storage attachments that requests borrow through a move-only Lease
 * and give back when the lease is released or destroyed. acquire hands out an idle attachment,
 * opens a new one while the total is below capacity, or waits until giveBack, invalidate or a
 * failed open frees a slot. m_total counts idle, leased and still-opening attachments under
 * m_mutex, while opening and detaching run outside the lock. A generation number stamped at
 * creation lets invalidate retire older attachments: idle ones are detached at once, leased ones
 * when they come back.
 */
#include "updateserver/AttachmentPool.h"

#include "updateserver/Schema.h"

namespace updateserver {

// Moving leaves the source with no pool and no entry, so its destructor gives nothing back and the
// attachment returns to the pool exactly once.
AttachmentPool::Lease::Lease(Lease &&other) noexcept
    : m_pool(std::exchange(other.m_pool, nullptr))
    , m_entry(std::move(other.m_entry))
    , m_discard(std::exchange(other.m_discard, false))
{
}

AttachmentPool::Lease &AttachmentPool::Lease::operator=(Lease &&other) noexcept
{
    // Self-move is skipped: releasing first would give the entry back and leave this lease empty.
    if (this != &other) {
        // The attachment this lease already held goes back before it takes over the other's.
        release();
        m_pool = std::exchange(other.m_pool, nullptr);
        m_entry = std::move(other.m_entry);
        m_discard = std::exchange(other.m_discard, false);
    }
    return *this;
}

void AttachmentPool::Lease::release()
{
    // An empty or moved-from lease gives nothing back, and calling release twice gives back only
    // once because the fields are cleared afterwards.
    if (m_entry && m_pool)
        m_pool->giveBack(std::move(m_entry), m_discard);
    m_entry.reset();
    m_pool = nullptr;
    m_discard = false;
}

AttachmentPool::AttachmentPool(Opener open, int capacity)
    : m_open(std::move(open))
    , m_capacity(std::max(1, capacity))
{
}

AttachmentPool::~AttachmentPool() = default;

AttachmentPool::Lease AttachmentPool::acquire()
{
    quint64 generation = 0;
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Rechecked after every wake-up, since another waiter may have taken the returned
            // attachment or the wake-up may be spurious.
            if (!m_idle.empty()) {
                auto entry = std::move(m_idle.back());
                m_idle.pop_back();
                return Lease(this, std::move(entry));
            }
            if (m_total < m_capacity)
                break;
            m_returned.wait(lock);
        }
        ++m_total; // this slot is being made, outside the lock
        // Read under the lock, so an invalidate that runs while the attachment is still opening
        // makes it stale, and it is detached when given back.
        generation = m_generation;
    }
    // Opening can take long, so others keep taking and returning attachments meanwhile; if it
    // throws, make uncounts the slot.
    auto entry = make(generation);
    return Lease(this, std::move(entry));
}

std::unique_ptr<PooledAttachment> AttachmentPool::make(quint64 generation)
{
    auto entry = std::make_unique<PooledAttachment>();
    try {
        entry->db = m_open();
    } catch (...) {
        // The slot counted for it is free again.
        std::lock_guard lock(m_mutex);
        --m_total;
        m_returned.notify_one();
        throw;
    }
    entry->generation = generation;
    return entry;
}

void AttachmentPool::fill(int count)
{
    // With count 3 and capacity 2, fill stops once two exist; attachments already in use count
    // toward the target.
    count = std::min(count, m_capacity);
    for (;;) {
        quint64 generation = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_total >= count)
                return;
            ++m_total;
            generation = m_generation;
        }
        auto entry = make(generation);
        // Each new attachment goes straight to the idle list, waking one waiter if any.
        giveBack(std::move(entry), false);
    }
}

void AttachmentPool::giveBack(std::unique_ptr<PooledAttachment> entry, bool discard)
{
    {
        std::lock_guard lock(m_mutex);
        // Reused only when not discarded, still open and of the current generation: one made at
        // generation 0 and returned after one invalidate (generation 1) is detached.
        if (!discard && entry->db.isOpen() && entry->generation == m_generation) {
            m_idle.push_back(std::move(entry));
            m_returned.notify_one();
            return;
        }
        --m_total;
        m_returned.notify_one();
    }
    // Closed outside the lock: detaching waits for the storage.
    try {
        entry->db.detach();
    } catch (...) {
        // A dead attachment cannot be detached cleanly; its handle is gone either way.
    }
}

void AttachmentPool::invalidate()
{
    std::vector<std::unique_ptr<PooledAttachment>> stale;
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        stale.swap(m_idle);
        // Only idle ones are uncounted here; leased ones stay counted until their lease gives them
        // back and the generation check detaches them.
        m_total -= static_cast<int>(stale.size());
        // Every waiter rechecks, since the slots freed here let several open new attachments.
        m_returned.notify_all();
    }
    for (auto &entry : stale) {
        try {
            entry->db.detach();
        } catch (...) {
        }
    }
}

int AttachmentPool::size() const
{
    std::lock_guard lock(m_mutex);
    return m_total;
}

int AttachmentPool::idle() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_idle.size());
}

// ---------------------------------------------------------------------------------------------

AttachmentPools::AttachmentPools(const ServerConfig &config, int capacity)
    : m_config(config)
    , m_capacity(capacity)
{
}

AttachmentPool &AttachmentPools::forAccount(const QString &account)
{
    std::lock_guard lock(m_mutex);
    // operator[] inserts an empty pointer for a new account, filled below; pools are never
    // removed, so the reference stays valid while this object lives.
    auto &pool = m_pools[account];
    if (!pool) {
        const ServerConfig &config = m_config;
        AttachmentPool::Opener open;
        // The empty account opens the storage as its owner; any other attaches with that
        // provider's settings. config is captured by reference, so the ServerConfig given to the
        // constructor must outlive every pool.
        if (account.isEmpty())
            open = [&config] { return attachStorage(config); };
        else
            open = [&config, account] {
                return fb::Attachment::attach(config.providerSettings(account));
            };
        pool = std::make_unique<AttachmentPool>(std::move(open), m_capacity);
    }
    return *pool;
}

void AttachmentPools::invalidateProviderAccounts()
{
    std::lock_guard lock(m_mutex);
    // The owner's pool, under the empty account, keeps its attachments.
    for (auto &[account, pool] : m_pools)
        if (!account.isEmpty())
            pool->invalidate();
}

void AttachmentPools::invalidateAll()
{
    std::lock_guard lock(m_mutex);
    for (auto &[account, pool] : m_pools)
        pool->invalidate();
}

} // namespace updateserver
