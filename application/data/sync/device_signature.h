#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "crypto/primitives/crypto_backend.h"

namespace ostrel {

// An opaque text that stays the same for one machine across reinstallations, so that the
// account can tell a reinstalled device from a new one. Derived by hashing the machine
// identifier under a label of its own, so the identifier itself never leaves the device.
class DeviceSignature {
public:
    // Where the machine identifier is read on Linux.
    static constexpr const char* kMachineIdFile = "/etc/machine-id";

    explicit DeviceSignature(crypto::CryptoBackend& backend, std::filesystem::path machineIdFile = kMachineIdFile)
        : m_backend(backend), m_machineIdFile(std::move(machineIdFile)) {}

    // 44 characters of base64url (with padding), or "" when the machine has no readable
    // identifier. Never fails; computed once per instance.
    std::string compute();

    // The signature of a raw identifier ("" for "").
    static std::string of(crypto::CryptoBackend& backend, const std::string& machineId);

private:
    std::string readMachineId() const;

    crypto::CryptoBackend& m_backend;
    std::filesystem::path m_machineIdFile;
    std::optional<std::string> m_value;
};

}  // namespace ostrel
