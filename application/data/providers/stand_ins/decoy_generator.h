#pragma once

#include "application/data/repositories/decoy_content.h"

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <cstdint>

namespace ostrel {

class VaultRepository;

namespace crypto {
class CryptoBackend;
class VaultSession;
}  // namespace crypto

// Stands in for the generator of decoy vaults until the settings subsystem brings the
// full one: a plausible small vault drawn from the backend's randomness. 3 or 4 service
// folders with one login each, then "Cards" with one card and "Wi-Fi" with one network.
class DecoyGenerator {
public:
    explicit DecoyGenerator(crypto::CryptoBackend& backend) : m_backend(backend) {}

    DecoyContent generate();

private:
    // A uniform number in [0, bound).
    std::uint32_t below(std::uint32_t bound);
    std::string digits(int count);

    crypto::CryptoBackend& m_backend;
    std::uint64_t m_serial = 0;
};

// Writes generated content under the session's first top-level folder: each folder, and
// in it each secret with its fields, made `ageDays` before `nowMs`. Repository errors
// propagate.
void seedDecoyVault(VaultRepository& repository, const crypto::VaultSession& session,
                    const DecoyContent& content, std::int64_t nowMs);

}  // namespace ostrel
