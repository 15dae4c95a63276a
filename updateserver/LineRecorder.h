#pragma once

#include "platform/firebird/Firebird.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

namespace updateserver {

// Records the lines update runs have executed (ExecutouLinha). A recording is answered only once
// it is committed, and with forced writes every commit waits for the storage's disk; so the
// recordings of the connections that ask together share one transaction and one commit. The
// first request to find nobody writing writes, on its own attachment, every recording queued by
// then, commits them at once and wakes the others with their own outcomes; whatever arrives
// meanwhile is the next group. A lone run waits for nobody: its group is its own recording.
// The group does not wait on locks: a registration whose row another transaction holds would
// stall every run of the process behind it. Such a recording, and any other the storage raised
// an error for, leaves the group and is made again by its own request on its own attachment,
// in a transaction of its own that waits as long as a lock is held.
class LineRecorder
{
public:
    // Registration `idupd` has executed line `cmdseq`: returns once that is committed on the
    // storage (or when it already was); raises kv::Error with the refusal or the storage's error.
    void record(fb::Attachment &db, int idupd, qint64 cmdseq);

private:
    struct Entry
    {
        int idupd = 0;
        qint64 cmdseq = 0;
        std::exception_ptr error;
        bool alone = false; // to be made again by its own request, in its own transaction
        bool done = false;
    };
    // Never raises: each entry gets its own outcome.
    static void write(fb::Attachment &db, const std::vector<Entry *> &group) noexcept;

    std::mutex m_mutex;
    std::condition_variable m_written;
    std::vector<Entry *> m_queue;
    bool m_writing = false;
};

// Records one line inside `tr`, which the caller commits. Raises kv::Error when the line is
// refused: an unknown registration, a line behind the one recorded, a line beyond the end of the
// system's script, or a registration changed meanwhile by another connection. Recording the
// line already recorded changes nothing and is no error, so a recording sent again after a lost
// answer is answered as the first was.
void recordLine(fb::Attachment &db, fb::Transaction &tr, int idupd, qint64 cmdseq);
// The same in a transaction of its own, which waits on locks and is committed here.
void recordLine(fb::Attachment &db, int idupd, qint64 cmdseq);

} // namespace updateserver
