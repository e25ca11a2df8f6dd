// A vault repository over a fresh database in a private folder, with a fixed device
// secret: what the benchmarks that fill a vault start from.
#pragma once

#include <memory>

#include "application/core/clock.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/repositories/vault_repository.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "tests/crypto/vault/fake_hardware_secret.h"
#include "tests/support/temp_dir.h"

namespace ostrel::bench {

struct BenchRepository {
    ostrel::test::TempDir dir;
    std::unique_ptr<OstrelDatabase> db = OstrelDatabase::open(dir.path());
    crypto::DefaultCryptoBackend backend;
    crypto::test::FakeHardwareSecret hardwareSecret;
    crypto::VaultCrypto vaultCrypto{backend, hardwareSecret, wallClockOf(systemClock())};
    VaultRepository repo{vaultCrypto, VaultDao(*db), *db};
};

}  // namespace ostrel::bench
