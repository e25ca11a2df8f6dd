#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include "application/core/clock.h"
#include "application/data/profiles/profile_registry.h"
#include "application/data/repositories/keyring_codec.h"
#include "application/data/repositories/method_form.h"
#include "application/data/repositories/session_closed.h"
#include "application/data/repositories/vault_repository.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "tests/crypto/vault/fake_hardware_secret.h"
#include "tests/support/qt/fake_clock.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {

// A commit hook (sqlite3_commit_hook) noting, in a std::vector<std::thread::id>, the thread
// each commit of the connection ran on, in order.
int noteCommitThread(void* threads);

// Every primitive passes through to the real backend; Argon2id calls are counted,
// because each costs tens of milliseconds and tests keep them few. X25519 calls are
// counted too (from any thread, and apart those on the thread that made the backend, the
// event loop's), with those running at this moment, and can be slowed down so that a test
// can catch worker jobs in the middle of their work.
class CountingBackend : public crypto::CryptoBackend {
public:
    int argon2Calls = 0;
    std::atomic<int> x25519Calls = 0;
    std::atomic<int> x25519OnLoop = 0;
    std::atomic<int> x25519Running = 0;
    std::atomic<int> x25519DelayMs = 0;
    // The same for AEAD opens, which opening a node's row costs, and AEAD seals, which
    // writing one costs.
    std::atomic<int> aeadOpenCalls = 0;
    std::atomic<int> aeadOpenRunning = 0;
    std::atomic<int> aeadOpenDelayMs = 0;
    std::atomic<int> aeadSealCalls = 0;
    std::atomic<int> aeadSealRunning = 0;
    std::atomic<int> aeadSealDelayMs = 0;
    // How many X25519s had been done when the first AEAD seal since the last reset came
    // (-1: none came).
    std::atomic<int> x25519CallsAtFirstSeal = -1;

    Bytes aeadEncrypt(ByteView plaintext, const crypto::SecureBytes& key, ByteView ad,
                      std::optional<ByteView> nonce) override {
        int none = -1;
        x25519CallsAtFirstSeal.compare_exchange_strong(none, x25519Calls.load());
        const Counted counted(aeadSealRunning, aeadSealCalls, aeadSealDelayMs);
        return m_real.aeadEncrypt(plaintext, key, ad, nonce);
    }
    Bytes aeadDecrypt(ByteView box, const crypto::SecureBytes& key, ByteView ad) override {
        const Counted counted(aeadOpenRunning, aeadOpenCalls, aeadOpenDelayMs);
        return m_real.aeadDecrypt(box, key, ad);
    }
    Bytes randomBytes(std::size_t n) override { return m_real.randomBytes(n); }
    Bytes blake2b(ByteView data, std::size_t length) override { return m_real.blake2b(data, length); }
    crypto::SecureBytes hkdf(ByteView info, ByteView ikm, ByteView salt) override {
        return m_real.hkdf(info, ikm, salt);
    }
    crypto::SecureBytes argon2id(const crypto::KdfParams& params, ByteView password, ByteView salt) override {
        ++argon2Calls;
        return m_real.argon2id(params, password, salt);
    }
    crypto::SecureBytes x25519(const crypto::SecureBytes& priv, ByteView peer) override {
        ++x25519Running;
        ++x25519Calls;
        if (std::this_thread::get_id() == m_loopThread) ++x25519OnLoop;
        if (const int delay = x25519DelayMs.load(); delay > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        crypto::SecureBytes shared = m_real.x25519(priv, peer);
        --x25519Running;
        return shared;
    }
    crypto::AsymmetricKeyPair generateX25519KeyPair() override { return m_real.generateX25519KeyPair(); }
    crypto::AsymmetricKeyPair generateEd25519KeyPair() override { return m_real.generateEd25519KeyPair(); }
    crypto::AsymmetricKeyPair ed25519FromSeed(ByteView seed) override { return m_real.ed25519FromSeed(seed); }
    Bytes sign(ByteView message, const crypto::SecureBytes& seed, ByteView publicKey) override {
        return m_real.sign(message, seed, publicKey);
    }
    bool verify(ByteView message, ByteView publicKey, ByteView signature) noexcept override {
        return m_real.verify(message, publicKey, signature);
    }

private:
    // One call counted while it runs, after the delay asked for.
    class Counted {
    public:
        Counted(std::atomic<int>& running, std::atomic<int>& calls, const std::atomic<int>& delayMs)
            : m_running(running) {
            ++m_running;
            ++calls;
            if (const int delay = delayMs.load(); delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        ~Counted() { --m_running; }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;

    private:
        std::atomic<int>& m_running;
    };

    crypto::DefaultCryptoBackend m_real;
    const std::thread::id m_loopThread = std::this_thread::get_id();
};

// Locks as the shell does (the read model closed first, then the session destroyed): the
// pool work counted by `running` / `calls` has stopped when the close returns, none starts
// after the keys go, and the job ends with SessionClosed.
template <class T>
void expectTheLockStopsTheJob(VaultRepository& repository, crypto::VaultSession& session,
                              const std::atomic<int>& running, const std::atomic<int>& calls, QCoro::Task<T> job) {
    repository.reads().closeSession(session);
    EXPECT_EQ(running.load(), 0);
    const int atClose = calls;
    session.destroy();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(calls.load(), atClose);
    EXPECT_THROW(runTask(std::move(job)), SessionClosed);
}

// Turns the event loop until the pool work counted by `running` is under way (or a while
// has passed).
inline void pumpUntilRunning(const std::atomic<int>& running) {
    for (int i = 0; i < 400 && running == 0; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A second device of the same account: a byte copy of a vault database as it stands, with
// its own connection, wall clock and repository.
struct PeerDevice {
    PeerDevice(OstrelDatabase& source, crypto::VaultCrypto& vaultCrypto, std::int64_t wallMs);

    TempDir dir;
    std::unique_ptr<OstrelDatabase> db;
    FakeClock wall;
    VaultDao dao{*db};
    std::unique_ptr<VaultRepository> repo;
};

// A repository over a fresh copy of a vault made once per test program (one Argon2id run
// in all), with a fake wall clock and the master session rebuilt without key derivation.
class RepositoryTest : public ::testing::Test {
public:
    static constexpr const char* kPassword = "correct horse battery staple";

protected:
    RepositoryTest();
    static std::unique_ptr<OstrelDatabase> openTemplateCopy(const TempDir& into);

    // The master session of the copied vault.
    crypto::VaultSession master();
    // A further credential (no unlock method): its identity row and an open session.
    crypto::VaultSession addCredential(const std::string& label,
                                       crypto::IdentityRole role = crypto::IdentityRole::unlock);
    // The master's "All secrets".
    OpenNode rootOf(const crypto::VaultSession& session);
    // The node as stored now, opened with the key in hand.
    crypto::NodePayload stored(const OpenNode& node);
    std::vector<crypto::GrantRecord> grantsOf(const std::string& credentialId);
    crypto::GrantMeta metaOf(const crypto::VaultSession& session, const std::string& nodeId);
    domain::SecretField field(const std::string& id, const std::string& kind, const std::string& value);
    // Stores a payload for the node under its own key, bypassing the repository.
    void rewrite(const OpenNode& node, const crypto::NodePayload& payload);
    // Writes a grant of the node to the credential (structural when content is false).
    void grant(const crypto::VaultSession& to, const OpenNode& node, const crypto::GrantMeta& meta,
               bool content = true);
    // An attachment of the node: a media row whose file key is wrapped under the node key,
    // and the container that file key opens. Returns the media id.
    static constexpr const char* kAttachmentMime = "image/png";
    std::string attach(const OpenNode& node, const Bytes& plaintext, Bytes& container);
    Bytes wrappedKeyOf(const std::string& mediaId);
    // The attachment's plaintext through the node key, or none when the key does not open it.
    std::optional<Bytes> openAttachment(const std::string& mediaId, const Bytes& container,
                                        const crypto::SecureBytes& nodeKey);
    // A node made by the master inside a folder, or at the top level when parent is null.
    OpenNode make(const crypto::VaultSession& session, const std::string& name, crypto::NodeType type,
                  const OpenNode* parent);

    TempDir dir;
    std::unique_ptr<OstrelDatabase> db = openTemplateCopy(dir);
    CountingBackend backend;
    crypto::test::FakeHardwareSecret hardwareSecret;
    crypto::VaultCrypto vaultCrypto{backend, hardwareSecret, wallClockOf(systemClock())};
    FakeClock wall{1'700'000'000'000};
    VaultDao dao{*db};
    std::unique_ptr<VaultRepository> repo;
};

}  // namespace ostrel::test

namespace ostrel {

// Steps of the repository's units that tests reach directly, through the units' own
// interfaces (repo.reads(), repo.registries()...).
class VaultRepositoryTestAccess {
public:
    static std::vector<OpenNode> pathTo(VaultRepository& repo, const std::string& id,
                                        const crypto::VaultSession& session) {
        return repo.reads().pathTo(id, session);
    }
    static bool locates(VaultRepository& repo, const std::string& id, const crypto::VaultSession& session) {
        return repo.reads().locate(id, session).has_value();
    }
    static std::optional<OpenNode> keyringNode(VaultRepository& repo, const crypto::VaultSession& session) {
        return repo.reads().masterKeyringNode(session);
    }
    static std::size_t collectedKeys(VaultRepository& repo, const crypto::VaultSession& session) {
        return repo.reads().collectNodeKeys(session).size();
    }
    static std::size_t keyringSize(VaultRepository& repo, const crypto::VaultSession& session) {
        std::optional<OpenNode> node = repo.reads().masterKeyringNode(session);
        if (!node) return 0;
        node->key.destroy();
        auto keyring = keyring_codec::decode(node->payload->registry);
        for (auto& [id, payload] : keyring) payload.destroy();
        return keyring.size();
    }

    // Credentials and profiles, for tests that need a profile before profile creation
    // itself is at hand.
    static void createCredRegistry(VaultRepository& repo, const crypto::BuiltIdentity& built,
                                   const crypto::VaultSession& session, const std::string& name) {
        repo.registries().createCredRegistry(built.identity, built.method, session, std::nullopt, "person", name);
    }
    static void listProfile(VaultRepository& repo, const crypto::VaultSession& session, const Profile& profile) {
        std::optional<OpenNode> node = repo.registries().profilesRegistryNode(session);
        std::vector<Profile> list = ProfileRegistry::decode(node->payload->registry);
        list.push_back(profile);
        repo.registries().writeProfiles(*node, list);
        node->key.destroy();
    }
};

}  // namespace ostrel
