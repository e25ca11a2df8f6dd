/*
 * Keeps the remembered key as plain bytes in memory, where a test can read or replace it, while
 * the test's switches decide whether storing throws and whether unlocking yields a key.
 */
#include "tests/application/features/support/fake_biometric_key.h"

#include <stdexcept>

namespace ostrel::test {

void FakeBiometricKey::store(const crypto::SecureBytes& kek) {
    // Thrown before the assignment, so a refused store leaves the earlier entry as it was.
    if (storeFails) throw std::runtime_error("the key store refused the entry");
    stored = Bytes(kek.bytes().begin(), kek.bytes().end());
}

std::optional<crypto::SecureBytes> FakeBiometricKey::unlock() {
    if (!releases || !stored) return std::nullopt;
    return crypto::SecureBytes::copyOf(*stored);
}

void FakeBiometricKey::forget() {
    ++forgotten;
    stored.reset();
}

}  // namespace ostrel::test
