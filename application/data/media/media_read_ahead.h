#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <QFuture>

#include "crypto/primitives/bytes.h"

namespace ostrel {

class MediaFileReader;

// Opens a run of a container's chunks, [first, end), ahead of the thread that sends them:
// up to `workers` jobs on the vault's worker pool take the next unopened chunk each, so
// neighbouring chunks open at once, into a ring of `depth` reused buffers. At most `depth`
// chunks are open or opening at any time, so memory stays at `depth` boxes whatever the
// run's length. A job that finds the ring full ends, leaving its worker to the pool's other
// work, and the taker starts jobs again once it has drained half the ring, so that each
// start is paid for by several chunks. Each job zero-fills the stack it used as it ends
// (the plaintext passed through it). When the taker finds its next chunk not yet open, it
// opens the next unstarted chunk itself instead of waiting: on a machine too busy to run
// the jobs it streams no slower than with none, and it waits only while every chunk the
// ring allows is already being opened.
//
// The taker's side (`front`, `pop`) belongs to one thread. `ready` is called on a worker
// when the chunk the taker waits for has been opened (or failed); it must only post to the
// taker's thread. Destroying the read-ahead stops the jobs and waits for them, so the
// reader (and its key) may go right after.
class MediaReadAhead {
public:
    MediaReadAhead(std::shared_ptr<MediaFileReader> reader, std::size_t first, std::size_t end, std::size_t workers,
                   std::size_t depth, std::function<void()> ready);
    ~MediaReadAhead();
    MediaReadAhead(const MediaReadAhead&) = delete;
    MediaReadAhead& operator=(const MediaReadAhead&) = delete;

    // The plaintext of the next chunk in order, valid until `pop`; none while a worker is
    // still opening it (`ready` follows). Throws crypto::DecryptionFailure for a damaged
    // chunk, after every chunk before it has been taken.
    std::optional<ByteView> front();
    // The plaintexts of the chunks right after the front one that are already open, in
    // order, as many as fit in `into` (none is opened here); each valid until it is popped.
    // Lets the taker hand several chunks to one write.
    std::size_t openAfterFront(std::span<ByteView> into);
    // Hands the front chunk's buffer back to the ring.
    void pop();
    // Stops the jobs and waits for them; harmless when repeated.
    void stop();
    // How many chunks have been opened so far, by the workers and the taker.
    std::uint64_t opened() const noexcept { return m_opened.load(); }

private:
    enum class State { Free, Opening, Ready, Failed };
    struct Slot {
        Bytes box;
        std::size_t plain = 0;
        State state = State::Free;
    };

    void work();
    // Starts jobs on the pool up to `workers` running, while chunks are left to claim.
    // Taker's thread only (and the constructor).
    void startJobs(std::unique_lock<std::mutex>& lock);
    // Claims the next unstarted chunk and opens it into its slot, letting the lock go
    // meanwhile; returns the chunk's index.
    std::size_t claimAndOpen(std::unique_lock<std::mutex>& lock);
    Slot& slotOf(std::size_t index) { return m_slots[index % m_slots.size()]; }
    // A chunk is left to start and the ring has room for it.
    bool claimable() const { return m_claim < m_end && m_claim < m_next + m_slots.size(); }

    std::shared_ptr<MediaFileReader> m_reader;
    std::function<void()> m_ready;
    std::mutex m_mutex;
    std::condition_variable m_room;
    std::vector<Slot> m_slots;
    std::size_t m_next;   // the taker's next chunk
    std::size_t m_claim;  // the next chunk nobody has started
    std::size_t m_end;
    std::size_t m_workers;
    std::size_t m_running = 0;  // jobs started and not yet ended
    bool m_waiting = false;     // the taker waits for chunk m_next
    bool m_stopping = false;
    std::atomic<std::uint64_t> m_opened = 0;
    std::vector<QFuture<void>> m_jobs;
};

}  // namespace ostrel
