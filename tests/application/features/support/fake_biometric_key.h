#pragma once

#include "crypto/hardware/biometric_unlock_key.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

// A biometric key whose check the test decides; `stored` holds what was remembered.
class FakeBiometricKey final : public crypto::BiometricUnlockKey {
public:
    crypto::BiometricAvailability available = crypto::BiometricAvailability::unsupportedPlatform;
    bool releases = false;
    bool storeFails = false;
    std::optional<Bytes> stored;
    int forgotten = 0;

    void store(const crypto::SecureBytes& kek) override;
    std::optional<crypto::SecureBytes> unlock() override;
    void forget() override;
    crypto::BiometricAvailability availability() override { return available; }
};

}  // namespace ostrel::test
