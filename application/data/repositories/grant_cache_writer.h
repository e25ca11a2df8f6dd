#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "application/data/repositories/grant_cache.h"

class QTimer;

namespace ostrel {

class OstrelDatabase;

// Writes this device's grant cache entries through the owner's connection, a few hundred
// rows per transaction, when the event loop has nothing else to do. A second writing
// connection made every one of its commits empty the owner's page cache (the next reads of
// the vault's rows went to the file again) and could leave an owner transaction's snapshot
// stale, failing its write at once; here a turn is one short transaction of the loop's own,
// between two of its events, and its rows count as no change of the vault
// (OstrelDatabase::uncountedTransaction): no read model refreshes and no sync looks again
// because of them.
//
// While a Hold lives (a sync round is under way) nothing is written: the entries wait for
// the last hold to go. Entries of a session closed meanwhile (its cancel flag set: the vault
// locked) are dropped, not written on the way out: their grants are opened the slow way at
// the next unlock, and their entries queued again then.
// On the event loop's thread only.
class GrantCacheWriter : public std::enable_shared_from_this<GrantCacheWriter> {
public:
    // Rows a transaction writes at most: well under two milliseconds on the loop, the
    // COMMIT included (its log reaches the disk later: a lost entry only costs one X25519).
    static constexpr std::size_t kRowsPerTurn = 256;
    // Rows let go of (written or dropped) since the queue last ran dry, from which the
    // writer asks for freed memory to be handed back once it runs dry again.
    static constexpr std::size_t kRowsWorthReturning = 1000;

    explicit GrantCacheWriter(OstrelDatabase& db);
    ~GrantCacheWriter();
    GrantCacheWriter(const GrantCacheWriter&) = delete;
    GrantCacheWriter& operator=(const GrantCacheWriter&) = delete;

    // Keeps writes back until destroyed (or released).
    class Hold {
    public:
        Hold() = default;
        explicit Hold(std::weak_ptr<GrantCacheWriter> writer) : m_writer(std::move(writer)) {}
        Hold(Hold&& other) noexcept = default;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold() { release(); }
        void release();

    private:
        std::weak_ptr<GrantCacheWriter> m_writer;
    };
    [[nodiscard]] Hold hold();
    bool held() const { return m_holds > 0; }

    // Queues the entries and schedules a turn for when the loop is idle (unless held).
    void add(std::vector<grant_cache::Entry> entries, std::shared_ptr<std::atomic<bool>> cancel);
    // Rows queued and not yet written.
    std::size_t pending() const;
    // Writes one turn now; false when nothing was left to write.
    bool writeTurn();
    // Writes every queued entry now, held or not (a caller about to open the vault again).
    void writeAll();

private:
    struct Queued {
        std::vector<grant_cache::Entry> rows;
        std::size_t next = 0;
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    void schedule();
    void dropCancelled();
    void returnMemoryOnceDry();

    OstrelDatabase& m_db;
    std::deque<Queued> m_queue;
    // Rows of batches let go of since the queue last ran dry.
    std::size_t m_rowsLetGo = 0;
    int m_holds = 0;
    std::unique_ptr<QTimer> m_timer;
};

}  // namespace ostrel
