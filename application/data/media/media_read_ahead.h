#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "crypto/primitives/bytes.h"

namespace ostrel {

class MediaFileReader;

// Decrypts a run of a container's chunks in order on a thread of its own, a bounded number
// ahead of the one who takes them, so that a response's decryption overlaps its writing
// instead of holding the event loop. At most `depth` chunks wait decrypted at any time.
//
// Each chunk opened raises `counter`. `ready` is called on the worker thread whenever a chunk (or a failure) lands while the
// taker is waiting for one; it must only post to the taker's thread. Destroying the
// read-ahead stops the worker and waits for it.
class MediaReadAhead {
public:
    MediaReadAhead(std::shared_ptr<MediaFileReader> reader, std::size_t first, std::size_t end, std::size_t depth,
                   std::shared_ptr<std::atomic<std::uint64_t>> counter, std::function<void()> ready);
    ~MediaReadAhead();
    MediaReadAhead(const MediaReadAhead&) = delete;
    MediaReadAhead& operator=(const MediaReadAhead&) = delete;

    // The next chunk's plaintext, or none when it is not decrypted yet (then `ready` follows
    // once it is). Throws crypto::DecryptionFailure once the worker met a defect.
    std::optional<Bytes> take();

private:
    void run(std::size_t first, std::size_t end);

    std::shared_ptr<MediaFileReader> m_reader;
    std::size_t m_depth;
    std::shared_ptr<std::atomic<std::uint64_t>> m_counter;
    std::function<void()> m_ready;
    std::mutex m_mutex;
    std::condition_variable m_roomMade;
    std::deque<Bytes> m_queue;
    bool m_failed = false;
    bool m_waiting = false;
    bool m_stopping = false;
    std::thread m_worker;
};

}  // namespace ostrel
