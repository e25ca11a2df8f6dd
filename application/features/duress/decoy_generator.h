#pragma once

#include <cstdint>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/core/clock.h"
#include "application/data/repositories/decoy_content.h"

namespace ostrel {

class VaultRepository;

namespace crypto {
class CryptoBackend;
class VaultSession;
}  // namespace crypto

// Content for a vault that must look real and lived-in: a few folders of ordinary web
// logins, one payment card and one Wi-Fi network, with believable values and creation
// dates spread over the past years, every choice drawn from the backend's secure random
// source. Field ids are "d0", "d1", ... in order of creation, unique within one vault.
class DecoyGenerator {
public:
    // The folders logins go into, each with its services.
    struct ServiceFolder {
        const char* name;
        std::vector<const char*> services;
    };
    static const std::vector<ServiceFolder>& folderTable();

    explicit DecoyGenerator(crypto::CryptoBackend& backend) : m_backend(backend) {}

    DecoyContent generate();

    // low when low >= high (no draw); else low + (a big-endian 16-bit draw mod the span).
    int between(int low, int high);
    // An index into a list of that length.
    std::size_t pick(std::size_t length);
    // Up to min(n, wanted) distinct indexes below n in the order first drawn; gives up
    // after 8 × n draws.
    std::vector<std::size_t> pickDistinct(std::size_t n, std::size_t wanted);

private:
    domain::SecretField field(const char* keyType, std::string value);
    DecoySecret login(const std::string& service);
    DecoySecret card();
    DecoySecret wifi();

    crypto::CryptoBackend& m_backend;
    int m_serial = 0;
};

// A fresh generator's content, in the form the repository's decoy credential takes.
DecoyContent decoyContentFor(crypto::CryptoBackend& backend);

// Stores `content` in a freshly created vault under the session's first root: each folder,
// then its secrets, back-dated by their age from `now`. Each item is its own transaction; a failure
// leaves what was stored so far and goes to the caller. No history entries are written.
QCoro::Task<> seedDecoyVault(VaultRepository& repository, const crypto::VaultSession& session, DecoyContent content,
                             std::int64_t now = systemClock().nowMs());

}  // namespace ostrel
