#pragma once

#include <optional>

#include "crypto/hardware/hardware_secret_source.h"
#include "crypto/primitives/bytes.h"
#include "crypto/vault/vault_header.h"

namespace ostrel::crypto::test {

// An in-memory device secret that counts how often it is read.
class FakeHardwareSecret : public HardwareSecretSource {
public:
    explicit FakeHardwareSecret(Bytes secret = Bytes(32, 0x5c)) : m_secret(std::move(secret)) {}

    SecureBytes obtain() override {
        ++obtainCalls;
        if (!m_secret) throw HardwareSecretMissing();
        return SecureBytes::copyOf(*m_secret);
    }
    SecureBytes create() override {
        if (!m_secret) m_secret = Bytes(32, 0x3a);
        return SecureBytes::copyOf(*m_secret);
    }
    void import(const SecureBytes& secret) override {
        const ByteView bytes = secret.bytes();
        m_secret = Bytes(bytes.begin(), bytes.end());
    }
    void destroy() override { m_secret.reset(); }

    const std::optional<Bytes>& stored() const { return m_secret; }
    int obtainCalls = 0;

private:
    std::optional<Bytes> m_secret;
};

// The header of a test vault: fixed id and salt, the default parameters, created at `now`.
inline VaultHeader testHeader(std::int64_t now) {
    VaultHeader h;
    h.vaultId = "0123456789abcdef0123456789abcdef";
    h.salt = Bytes(16, 0x11);
    h.createdAt = now;
    return h;
}

}  // namespace ostrel::crypto::test
