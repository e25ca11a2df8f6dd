// Vault hot paths beside their floors, measured in the same run: the media container on
// 64 MiB, sealed and opened through one reused buffer as the file store and the player do,
// beside raw XChaCha20-Poly1305 over the same 64 KiB chunks (goal: at least 0.9 times the
// raw rate both ways), and an unlock with three stored methods beside one bare Argon2id at
// the vault parameters.
#include <benchmark/benchmark.h>

#include "application/core/clock.h"
#include "crypto/hardware/hardware_secret_source.h"
#include "crypto/model/kdf_params.h"
#include "crypto/primitives/chunked_cipher.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/vault/vault_crypto.h"

namespace {

using namespace ostrel;
using namespace ostrel::crypto;

constexpr std::size_t kMedia = 64 * 1024 * 1024;
constexpr std::size_t kChunk = ChunkedCipher::kChunkSize;
const std::string kFileId = "0123456789abcdef0123456789abcdef";

const Bytes& media() {
    static const Bytes bytes = [] {
        Bytes b(kMedia);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 13));
        return b;
    }();
    return bytes;
}

class MemoryHardwareSecret : public HardwareSecretSource {
public:
    SecureBytes obtain() override { return SecureBytes::copyOf(m_secret); }
    SecureBytes create() override { return obtain(); }
    void import(const SecureBytes&) override {}
    void destroy() override {}

private:
    Bytes m_secret = Bytes(32, 0x5c);
};

void BM_RawSeal64MiB(benchmark::State& state) {
    DefaultCryptoBackend backend;
    const SecureBytes key(backend.randomBytes(32));
    const ByteView plain = media();
    for (auto _ : state) {
        for (std::size_t at = 0; at < plain.size(); at += kChunk) {
            benchmark::DoNotOptimize(backend.aeadEncrypt(plain.subspan(at, kChunk), key, {}));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMedia));
}
BENCHMARK(BM_RawSeal64MiB)->Unit(benchmark::kMillisecond);

void BM_RawOpen64MiB(benchmark::State& state) {
    DefaultCryptoBackend backend;
    const SecureBytes key(backend.randomBytes(32));
    std::vector<Bytes> boxes;
    for (std::size_t at = 0; at < kMedia; at += kChunk) {
        boxes.push_back(backend.aeadEncrypt(ByteView(media()).subspan(at, kChunk), key, {}));
    }
    for (auto _ : state) {
        for (const Bytes& box : boxes) benchmark::DoNotOptimize(backend.aeadDecrypt(box, key, {}));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMedia));
}
BENCHMARK(BM_RawOpen64MiB)->Unit(benchmark::kMillisecond);

// Sealed as the file store writes a container: a piece at a time through one reused frame,
// each piece handed on (here, kept from being optimised away) as a file write would take it.
void BM_ContainerSeal64MiB(benchmark::State& state) {
    DefaultCryptoBackend backend;
    const SecureBytes key(backend.randomBytes(32));
    for (auto _ : state) {
        ChunkedCipher::seal(backend, kFileId, key, media(),
                            [](ByteView piece) { benchmark::DoNotOptimize(piece.data()); });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMedia));
}
BENCHMARK(BM_ContainerSeal64MiB)->Unit(benchmark::kMillisecond);

// Opened as a player reads it: chunk after chunk through the reader.
void BM_ContainerOpen64MiB(benchmark::State& state) {
    DefaultCryptoBackend backend;
    const SecureBytes key(backend.randomBytes(32));
    ChunkedReader reader =
        ChunkedCipher::reader(backend, ChunkedCipher::encrypt(backend, kFileId, key, media()), kFileId, key);
    for (auto _ : state) {
        for (std::size_t i = 0; i < reader.chunkCount(); ++i) benchmark::DoNotOptimize(reader.chunk(i));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMedia));
}
BENCHMARK(BM_ContainerOpen64MiB)->Unit(benchmark::kMillisecond);

// The whole plaintext in one fresh buffer, as a carried file is opened before it is stored
// again: faulting in that buffer's pages is part of this one's cost.
void BM_ContainerOpenWhole64MiB(benchmark::State& state) {
    DefaultCryptoBackend backend;
    const SecureBytes key(backend.randomBytes(32));
    const Bytes container = ChunkedCipher::encrypt(backend, kFileId, key, media());
    for (auto _ : state) benchmark::DoNotOptimize(ChunkedCipher::decrypt(backend, container, kFileId, key));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMedia));
}
BENCHMARK(BM_ContainerOpenWhole64MiB)->Unit(benchmark::kMillisecond);

void BM_Argon2idVaultParameters(benchmark::State& state) {
    DefaultCryptoBackend backend;
    const Bytes salt = backend.randomBytes(16);
    const Bytes password = toBytes("correct horse battery staple");
    for (auto _ : state) {
        SecureBytes kek = backend.argon2id(KdfParams::vaultDefaults(), password, salt);
        benchmark::DoNotOptimize(kek.bytes().data());
    }
}
BENCHMARK(BM_Argon2idVaultParameters)->Unit(benchmark::kMillisecond);

// A vault with a master password, a PIN and a pattern; the unlock uses the password.
void BM_VaultUnlockThreeMethods(benchmark::State& state) {
    DefaultCryptoBackend backend;
    MemoryHardwareSecret hardware;
    VaultCrypto crypto(backend, hardware, wallClockOf(systemClock()));
    CreatedVault vault = crypto.createVault("correct horse battery staple");
    std::vector<UnlockMethod> methods{vault.method};
    methods.push_back(crypto.addMethod(vault.header, vault.identity.id, MethodKind::pin, 0, vault.session.payload(),
                                       PasswordSecret{"2468"}));
    methods.push_back(crypto.addMethod(vault.header, vault.identity.id, MethodKind::pattern, 0,
                                       vault.session.payload(), PasswordSecret{"01258"}));
    const std::vector<Identity> identities{vault.identity};
    const UnlockSecret secret{PasswordSecret{"correct horse battery staple"}};
    for (auto _ : state) {
        UnlockOutcome outcome = crypto.unlock(vault.header, identities, methods, secret);
        if (!std::holds_alternative<UnlockSuccess>(outcome)) state.SkipWithError("unlock failed");
    }
}
BENCHMARK(BM_VaultUnlockThreeMethods)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
