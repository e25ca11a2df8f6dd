#include "application/data/media/media_read_ahead.h"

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
      m_end(end) {
    m_workers.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) m_workers.emplace_back([this] { work(); });
}

MediaReadAhead::~MediaReadAhead() { stop(); }

void MediaReadAhead::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_room.notify_all();
    for (std::thread& worker : m_workers) worker.join();
    m_workers.clear();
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
    while (true) {
        if (!m_stopping && m_claim < m_end && !claimable()) {
            ++m_sleeping;
            m_room.wait(lock, [this] { return m_stopping || m_claim >= m_end || claimable(); });
            --m_sleeping;
        }
        if (m_stopping || m_claim >= m_end) return;
        const std::size_t index = claimAndOpen(lock);
        if (m_waiting && index == m_next) {
            m_waiting = false;
            lock.unlock();
            m_ready();
            lock.lock();
        }
    }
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
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        slotOf(m_next).state = State::Free;
        ++m_next;
        wake = m_sleeping > 0 && m_next + m_slots.size() - m_claim >= (m_slots.size() + 1) / 2;
    }
    if (wake) m_room.notify_all();
}

}  // namespace ostrel
