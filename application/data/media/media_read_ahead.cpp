#include "application/data/media/media_read_ahead.h"

#include "application/core/async/worker_pool.h"
#include "application/data/media/media_file_reader.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {

MediaReadAhead::MediaReadAhead(std::shared_ptr<MediaFileReader> reader, std::size_t first, std::size_t end,
                               std::size_t workers, std::size_t depth, std::function<void()> ready)
    : m_reader(std::move(reader)),
      m_ready(std::move(ready)),
      m_slots(depth == 0 ? 1 : depth),
      m_next(first),
      m_claim(first),
      m_end(end),
      m_workers(workers) {
    std::unique_lock lock(m_mutex);
    startJobs(lock);
}

MediaReadAhead::~MediaReadAhead() { stop(); }

void MediaReadAhead::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // A job the pool has not started yet runs here and ends at once.
    for (QFuture<void>& job : m_jobs) job.waitForFinished();
    m_jobs.clear();
}

void MediaReadAhead::startJobs(std::unique_lock<std::mutex>& lock) {
    std::size_t starting = 0;
    while (!m_stopping && m_running < m_workers && claimable() && m_running < m_end - m_claim) {
        ++m_running;
        ++starting;
    }
    if (starting == 0) return;
    lock.unlock();
    std::erase_if(m_jobs, [](const QFuture<void>& job) { return job.isFinished(); });
    for (std::size_t i = 0; i < starting; ++i) {
        m_jobs.push_back(runOnVaultPool([this] { callWipingStack([this] { work(); }); }));
    }
    lock.lock();
}

std::size_t MediaReadAhead::claimAndOpen(std::unique_lock<std::mutex>& lock) {
    const std::size_t index = m_claim++;
    Slot& slot = slotOf(index);
    slot.state = State::Opening;
    lock.unlock();
    State done = State::Ready;
    try {
        // The slot is this thread's alone while it is Opening.
        slot.plain = m_reader->openInto(index, slot.box);
        ++m_opened;
    } catch (const crypto::DecryptionFailure&) {
        done = State::Failed;
    }
    lock.lock();
    slot.state = done;
    return index;
}

void MediaReadAhead::work() {
    std::unique_lock lock(m_mutex);
    // Until the ring is full or every chunk is claimed: then the worker goes back to the
    // pool, and the taker starts a job again when the ring has room.
    while (!m_stopping && claimable()) {
        const std::size_t index = claimAndOpen(lock);
        if (m_waiting && index == m_next) {
            m_waiting = false;
            lock.unlock();
            m_ready();
            lock.lock();
        }
    }
    --m_running;
}

std::optional<ByteView> MediaReadAhead::front() {
    std::unique_lock lock(m_mutex);
    while (true) {
        Slot& slot = slotOf(m_next);
        if (slot.state == State::Ready) return ByteView(slot.box.data() + MediaFileReader::kPlainOffset, slot.plain);
        if (slot.state == State::Failed) throw crypto::DecryptionFailure();
        if (!claimable()) break;
        // Rather than wait for a worker to be scheduled, open the next unstarted chunk here
        // (the front one itself when no worker has reached it).
        claimAndOpen(lock);
    }
    m_waiting = true;
    return std::nullopt;
}

std::size_t MediaReadAhead::openAfterFront(std::span<ByteView> into) {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    // Only chunks already claimed are in the ring; the ring holds at most its size of them.
    for (std::size_t index = m_next + 1; n < into.size() && index < m_claim; ++index, ++n) {
        const Slot& slot = slotOf(index);
        if (slot.state != State::Ready) break;
        into[n] = ByteView(slot.box.data() + MediaFileReader::kPlainOffset, slot.plain);
    }
    return n;
}

void MediaReadAhead::pop() {
    std::unique_lock lock(m_mutex);
    slotOf(m_next).state = State::Free;
    ++m_next;
    if (m_running < m_workers && m_next + m_slots.size() - m_claim >= (m_slots.size() + 1) / 2) startJobs(lock);
}

}  // namespace ostrel
