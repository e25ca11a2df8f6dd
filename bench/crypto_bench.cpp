// The two floors every later benchmark is measured against: raw XChaCha20-Poly1305 on
// 64 KiB chunks, and one Argon2id at the vault parameters.
#include <benchmark/benchmark.h>

#include "crypto/model/kdf_params.h"
#include "crypto/primitives/default_crypto_backend.h"

namespace {

using ostrel::Bytes;
using ostrel::crypto::DefaultCryptoBackend;
using ostrel::crypto::KdfParams;
using ostrel::crypto::SecureBytes;

// Plaintext bytes per operation, 65,536; both throughput figures multiply it by the iteration
// count.
constexpr std::size_t kChunk = 64 * 1024;

void BM_XChaCha20Poly1305Seal64KiB(benchmark::State& state) {
    DefaultCryptoBackend backend;
    SecureBytes key(backend.randomBytes(32));
    const Bytes chunk(kChunk, 0x5a);
    for (auto _ : state) benchmark::DoNotOptimize(backend.aeadEncrypt(chunk, key, {}));
    // Counts plaintext only, so the nonce and tag in each box don't raise the rate: 1,000
    // iterations report 65,536,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_XChaCha20Poly1305Seal64KiB);

void BM_XChaCha20Poly1305Open64KiB(benchmark::State& state) {
    DefaultCryptoBackend backend;
    SecureBytes key(backend.randomBytes(32));
    // Sealed once, outside the timed loop, so only opening is measured. Key and associated data
    // (empty here) must match those given to aeadDecrypt, or authentication fails.
    const Bytes box = backend.aeadEncrypt(Bytes(kChunk, 0x5a), key, {});
    for (auto _ : state) benchmark::DoNotOptimize(backend.aeadDecrypt(box, key, {}));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_XChaCha20Poly1305Open64KiB);

void BM_Argon2idVaultParameters(benchmark::State& state) {
    DefaultCryptoBackend backend;
    const Bytes salt = backend.randomBytes(16);
    const Bytes password = ostrel::toBytes("correct horse battery staple");
    for (auto _ : state) {
        // Salt and password stay fixed across iterations; the derived key is created and destroyed
        // inside the timed body.
        SecureBytes kek = backend.argon2id(KdfParams::vaultDefaults(), password, salt);
        benchmark::DoNotOptimize(kek.bytes().data());
    }
}
BENCHMARK(BM_Argon2idVaultParameters)->Unit(benchmark::kMillisecond);

}  // namespace

// Nothing here needs a Qt event loop, so the library's stock main is enough.
BENCHMARK_MAIN();
