#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::crypto {

// No device secret is stored (never created, destroyed, or unreadable). Stands outside
// the OstrelCryptoError family: callers tell the user the device key is gone rather than
// that a secret was wrong.
class HardwareSecretMissing : public std::runtime_error {
public:
    static constexpr const char* kMessage = "the device key is unavailable";
    HardwareSecretMissing() : std::runtime_error(kMessage) {}
    // "HardwareSecretMissing: the device key is unavailable"
    std::string toString() const { return std::string("HardwareSecretMissing: ") + what(); }
};

}  // namespace ostrel::crypto
