#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <semaphore>
#include <thread>

#include "tests/link/fixed_backend.h"

namespace ostrel::link::testing {

// A backend whose next signature or key derivation, once armed, waits on its worker thread
// until the test lets it go, and which notes whether it was destroyed while that work
// was still running. What it notes lives apart from it, so the test can read it after the
// backend is gone.
class HeldBackend : public FixedBackend {
public:
    struct Record {
        std::atomic<bool> armed{false};
        std::binary_semaphore entered{0};
        std::binary_semaphore released{0};
        std::atomic<bool> working{false};
        std::atomic<bool> gone{false};
        std::atomic<bool> goneWhileWorking{false};

        // Whether the backend is destroyed within the limit (its last owner may be a job
        // still ending on a worker thread).
        bool waitUntilGone(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
            const auto until = std::chrono::steady_clock::now() + limit;
            while (!gone && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return gone;
        }
    };

    explicit HeldBackend(std::shared_ptr<Record> record) : m_record(std::move(record)) {}
    ~HeldBackend() override {
        if (m_record->working) m_record->goneWhileWorking = true;
        m_record->gone = true;
    }

    Bytes sign(ByteView message, const crypto::SecureBytes& privateSeed, ByteView publicKey) override {
        const bool held = hold();
        Bytes signature = FixedBackend::sign(message, privateSeed, publicKey);
        if (held) done();
        return signature;
    }
    crypto::SecureBytes argon2id(const crypto::KdfParams& params, ByteView password, ByteView salt) override {
        const bool held = hold();
        crypto::SecureBytes key = FixedBackend::argon2id(params, password, salt);
        if (held) done();
        return key;
    }

private:
    bool hold() {
        if (!m_record->armed.exchange(false)) return false;
        m_record->working = true;
        m_record->entered.release();
        m_record->released.acquire();
        return true;
    }
    // Touches the backend itself after the wait, as real work does.
    void done() {
        ++m_finished;
        m_record->working = false;
    }

    std::shared_ptr<Record> m_record;
    std::atomic<int> m_finished{0};
};

}  // namespace ostrel::link::testing
