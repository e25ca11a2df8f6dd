// What a locked vault leaves in this process's memory: nothing of a field value or of the
// master keyring's text may be found anywhere readable, freed blocks of the worker
// threads included, once a session that loaded the view has been locked.
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "application/data/repositories/keyring_codec.h"
#include "application/data/repositories/vault_repository.h"
#include "crypto/common/base64.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "domain/keys/key_types.h"
#include "tests/application/data/repositories/repository_fixture.h"
#include "tests/crypto/vault/fake_hardware_secret.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {
namespace {

// A secret the test looks for without holding it: kept XOR-masked, and compared byte by
// byte with the mask taken off in registers, so the only plain copies in the process are
// those the code under test made.
class MaskedNeedle {
public:
    static constexpr std::uint8_t kMask = 0xA5;

    // A random text of `length` letters and digits.
    static MaskedNeedle random(std::size_t length) {
        static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        MaskedNeedle needle;
        for (std::size_t i = 0; i < length; ++i) {
            needle.m_masked.push_back(static_cast<std::uint8_t>(kAlphabet[randombytes_uniform(62)] ^ kMask));
        }
        return needle;
    }
    // Masks `plain` and zeroes it.
    static MaskedNeedle taking(std::string& plain) {
        MaskedNeedle needle;
        for (char& c : plain) needle.m_masked.push_back(static_cast<std::uint8_t>(c ^ kMask));
        sodium_memzero(plain.data(), plain.size());
        return needle;
    }

    // The plain text, to hand to the code under test (which must zero it).
    std::string plain() const {
        std::string text(m_masked.size(), '\0');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(m_masked[i] ^ kMask);
        return text;
    }
    bool equals(std::string_view text) const { return text.size() == m_masked.size() && matchesAt(text.data(), 0, m_masked.size()); }

    // Whether `size` bytes at `at` hold the needle, or either half of it: a freed block
    // keeps its text behind the allocator's own first 16 bytes.
    bool foundIn(const char* at, std::size_t size) const {
        const std::size_t half = m_masked.size() / 2;
        return contains(at, size, 0, half) || contains(at, size, half, m_masked.size() - half);
    }

private:
    bool matchesAt(const char* at, std::size_t from, std::size_t count) const {
        for (std::size_t i = 0; i < count; ++i) {
            if (static_cast<std::uint8_t>(at[i]) != (m_masked[from + i] ^ kMask)) return false;
        }
        return true;
    }
    bool contains(const char* at, std::size_t size, std::size_t from, std::size_t count) const {
        if (size < count) return false;
        const int first = m_masked[from] ^ kMask;
        for (const char* p = at; p + count <= at + size;) {
            p = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(at + size - p)));
            if (p == nullptr || p + count > at + size) return false;
            if (matchesAt(p, from, count)) return true;
            ++p;
        }
        return false;
    }

    std::vector<std::uint8_t> m_masked;
};

// How many readable stretches of this process's memory hold the needle. Every readable
// mapping is read through /proc/self/mem (a page that cannot be read is skipped, never
// touched), a piece at a time into a buffer of its own, which is left out of the scan.
int stretchesHolding(const MaskedNeedle& needle) {
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    constexpr std::size_t kOverlap = 64;
    void* mapped = ::mmap(nullptr, kPiece + kOverlap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return -1;
    auto* buffer = static_cast<char*>(mapped);
    const auto own = reinterpret_cast<std::uintptr_t>(mapped);
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            std::istringstream fields(line);
            std::string span, perms;
            fields >> span >> perms;
            if (perms.empty() || perms[0] != 'r' || line.find("[vvar]") != std::string::npos ||
                line.find("[vsyscall]") != std::string::npos) {
                continue;
            }
            const std::size_t dash = span.find('-');
            const auto from = std::stoull(span.substr(0, dash), nullptr, 16);
            const auto to = std::stoull(span.substr(dash + 1), nullptr, 16);
            if (from == own) continue;
            ranges.emplace_back(from, to);
        }
    }
    const int mem = ::open("/proc/self/mem", O_RDONLY);
    int found = 0;
    for (const auto& [from, to] : ranges) {
        for (std::uintptr_t at = from; at < to; at += kPiece) {
            const std::size_t want = std::min<std::size_t>(kPiece + kOverlap, to - at);
            const ssize_t got = ::pread(mem, buffer, want, static_cast<off_t>(at));
            if (got > 0 && needle.foundIn(buffer, static_cast<std::size_t>(got))) ++found;
        }
    }
    ::close(mem);
    sodium_memzero(buffer, kPiece + kOverlap);
    ::munmap(mapped, kPiece + kOverlap);
    return found;
}

TEST(SecretsAfterLock, NoFieldValueOrKeyringTextIsLeftInMemory) {
    TempDir dir;
    std::unique_ptr<OstrelDatabase> db = OstrelDatabase::open(dir.path());
    crypto::DefaultCryptoBackend backend;
    crypto::test::FakeHardwareSecret hardwareSecret;
    crypto::VaultCrypto vaultCrypto(backend, hardwareSecret);
    VaultRepository repo(vaultCrypto, VaultDao(*db), *db);
    const std::string password = "the master's own password";
    const MaskedNeedle value = MaskedNeedle::random(48);
    std::optional<MaskedNeedle> keyringText;
    std::string secretId;
    const domain::HistoryStamp by{"Desk", domain::HistoryStamp::kMasterLabel, "", true};

    {
        // Create: the vault, a profile (whose identity goes into the master keyring) and
        // an item with the field, written with a history entry that snapshots it.
        crypto::VaultSession made = runTask(repo.createVault(password));
        runTask(repo.profileAccess().createProfile(made, "Kid", "child_care", "", "the kid's password"));
        const std::vector<OpenNode> roots = repo.reads().roots(made);
        const OpenNode& root = roots.front();
        TreeWriter::CreateOptions options;
        options.by = by;
        options.fields.emplace_back("f1", domain::KeyTypes::byId("password"), value.plain());
        secretId = repo.treeWriter().createChild("Bank", root, made, crypto::NodeType::secret, options).id;
        options.fields.clear();

        // The keyring's text holds the profile's private key as base64: that text is the
        // needle.
        std::optional<OpenNode> keyring = VaultRepositoryTestAccess::keyringNode(repo, made);
        ASSERT_TRUE(keyring && keyring->payload.registry);
        keyring->key.destroy();
        std::map<std::string, crypto::IdentityPayload> identities = keyring_codec::decode(keyring->payload.registry);
        ASSERT_EQ(identities.size(), 1U);
        std::string text = crypto::toBase64(identities.begin()->second.secretKey.bytes());
        keyringText = MaskedNeedle::taking(text);
        for (auto& [id, identity] : identities) identity.destroy();
        repo.reads().closeSession(made);
        made.destroy();
    }
    {
        // Unlock, load the view, lock.
        crypto::UnlockOutcome outcome = runTask(repo.unlock(crypto::PasswordSecret(std::string(password))));
        auto* success = std::get_if<crypto::UnlockSuccess>(&outcome);
        ASSERT_NE(success, nullptr);
        {
            const ProfileView view = runTask(repo.reads().loadProfileView(success->session));
            const OpenNode* item = view.find(secretId);
            ASSERT_NE(item, nullptr);
            ASSERT_EQ(item->payload.fields.size(), 1U);
            EXPECT_TRUE(value.equals(item->payload.fields.front()["v"].get_ref<const crypto::SecureString&>()));
        }
        repo.reads().closeSession(success->session);
        success->session.destroy();
    }

    EXPECT_EQ(stretchesHolding(value), 0) << "the field value";
    EXPECT_EQ(stretchesHolding(*keyringText), 0) << "the keyring's text";
}

}  // namespace
}  // namespace ostrel::test
