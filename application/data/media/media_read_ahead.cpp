#include "application/data/media/media_read_ahead.h"

#include "application/data/media/media_file_reader.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {

MediaReadAhead::MediaReadAhead(std::shared_ptr<MediaFileReader> reader, std::size_t first, std::size_t end,
                               std::size_t depth, std::shared_ptr<std::atomic<std::uint64_t>> counter,
                               std::function<void()> ready)
    : m_reader(std::move(reader)),
      m_depth(depth == 0 ? 1 : depth),
      m_counter(std::move(counter)),
      m_ready(std::move(ready)) {
    m_worker = std::thread([this, first, end] { run(first, end); });
}

MediaReadAhead::~MediaReadAhead() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_roomMade.notify_all();
    m_worker.join();
}

std::optional<Bytes> MediaReadAhead::take() {
    std::optional<Bytes> out;
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty()) {
            if (m_failed) throw crypto::DecryptionFailure();
            m_waiting = true;
            return std::nullopt;
        }
        out = std::move(m_queue.front());
        m_queue.pop_front();
    }
    m_roomMade.notify_one();
    return out;
}

void MediaReadAhead::run(std::size_t first, std::size_t end) {
    for (std::size_t index = first; index < end; ++index) {
        {
            std::unique_lock lock(m_mutex);
            m_roomMade.wait(lock, [this] { return m_stopping || m_queue.size() < m_depth; });
            if (m_stopping) return;
        }
        Bytes plain;
        bool failed = false;
        try {
            plain = m_reader->chunk(index);
            ++*m_counter;
        } catch (const crypto::DecryptionFailure&) {
            failed = true;
        }
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            if (failed) {
                m_failed = true;
            } else {
                m_queue.push_back(std::move(plain));
            }
            wake = m_waiting;
            m_waiting = false;
        }
        if (wake) m_ready();
        if (failed) return;
    }
}

}  // namespace ostrel
