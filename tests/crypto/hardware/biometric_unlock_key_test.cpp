/*
 * Checks PlatformBiometricUnlockKey, which splits a 32-byte kek over two text entries: one opened
 * only after a biometric prompt, and one holding the wrapped kek without a prompt. FakeStorage
 * replaces the platform's storage and keeps its data in a State that the fixture owns, so a test
 * can edit entries, plant failures or count prompts between calls on `key`. Most cases start with
 * store() and then look at what unlock() or forget() makes of a spoiled State. The last test drops
 * the fake and uses the storage this build really has.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "crypto/hardware/platform_biometric_unlock_key.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/common/base64.h"

namespace ostrel::crypto {
namespace {

using Key = PlatformBiometricUnlockKey;

Bytes copyOf(const SecureBytes& s) { return Bytes(s.bytes().begin(), s.bytes().end()); }

// Text entries in memory. An entry that needs authentication "prompts" on every read,
// write and delete: `promptAnswer` decides whether it passes.
class FakeStorage : public BiometricStorage {
public:
    // Shared by reference between the fixture, the storage and the entries it opens, so a change
    // made here by a test takes effect on the next call.
    struct State {
        std::map<std::string, std::string> entries;
        std::map<std::string, BiometricEntryOptions> options;
        BiometricCapability capability = BiometricCapability::success;
        bool capabilityThrows = false;
        bool promptPasses = true;
        int prompts = 0;
        // Thrown by remove() of the named entry.
        std::map<std::string, std::function<void()>> removeFailures;
    };

    explicit FakeStorage(State& state) : m_state(state) {}

    BiometricCapability canAuthenticate() override {
        if (m_state.capabilityThrows) throw std::runtime_error("platform error");
        return m_state.capability;
    }

    std::unique_ptr<BiometricEntry> open(std::string_view name, const BiometricEntryOptions& options) override {
        // Options are recorded per name and the latest opening wins. Opening alone neither prompts
        // nor creates the entry.
        m_state.options[std::string(name)] = options;
        return std::make_unique<Entry>(m_state, std::string(name), options.authenticationRequired);
    }

private:
    class Entry : public BiometricEntry {
    public:
        Entry(State& state, std::string name, bool guarded) : m_state(state), m_name(std::move(name)), m_guarded(guarded) {}
        std::optional<SecureBytes> read() override {
            // The prompt comes before the lookup, so reading a guarded entry that does not exist
            // still counts one.
            authenticate();
            const auto it = m_state.entries.find(m_name);
            // A missing entry gives nullopt, while one stored as "" gives empty bytes; unlock()
            // has to cope with both.
            if (it == m_state.entries.end()) return std::nullopt;
            return SecureBytes::copyOf(toBytes(it->second));
        }
        void write(ByteView text) override {
            authenticate();
            m_state.entries[m_name] = toText(text);
        }
        void remove() override {
            // A planted failure runs before the prompt: it adds nothing to `prompts` and wins over
            // a cancelled one.
            if (const auto failure = m_state.removeFailures.find(m_name); failure != m_state.removeFailures.end()) {
                failure->second();
            }
            authenticate();
            m_state.entries.erase(m_name);
        }

    private:
        void authenticate() {
            if (!m_guarded) return;
            // Counted before the outcome is decided, so a cancelled prompt counts too.
            ++m_state.prompts;
            if (!m_state.promptPasses) throw BiometricAuthenticationError("cancelled");
        }
        State& m_state;
        std::string m_name;
        bool m_guarded;
    };

    State& m_state;
};

class BiometricUnlockKeyTest : public ::testing::Test {
protected:
    // at() throws when the entry is absent, so a test that expects stored text fails here instead
    // of comparing with an empty string.
    std::string keyEntry() { return state.entries.at(std::string(Key::kKeyEntry)); }
    std::string wrapEntry() { return state.entries.at(std::string(Key::kWrapEntry)); }

    DefaultCryptoBackend backend;
    // Must be declared before `key`, whose storage keeps a reference to it; members are destroyed
    // in reverse order, so the state outlives its user.
    FakeStorage::State state;
    Key key{backend, std::make_unique<FakeStorage>(state)};
    SecureBytes kek = SecureBytes::take(backend.randomBytes(32));
};

TEST_F(BiometricUnlockKeyTest, StoresTheKekWrappedAndReleasesItAfterTheCheck) {
    key.store(kek);
    EXPECT_FALSE(kek.destroyed());
    // Base64 turns 32 bytes into 11 groups of 4 characters, 44 in all.
    EXPECT_EQ(keyEntry().size(), 44u);
    // 72 bytes are the 32 of the kek plus 40 that the wrapping adds.
    EXPECT_EQ(fromBase64(wrapEntry()).size(), 72u);
    const std::string kekText = toBase64(copyOf(kek));
    EXPECT_EQ(keyEntry().find(kekText), std::string::npos);
    EXPECT_EQ(wrapEntry().find(kekText), std::string::npos);

    const BiometricEntryOptions& guarded = state.options.at(std::string(Key::kKeyEntry));
    EXPECT_TRUE(guarded.authenticationRequired);
    EXPECT_EQ(guarded.authenticationValiditySeconds, -1);
    EXPECT_TRUE(guarded.biometricOnly);
    ASSERT_TRUE(guarded.prompt);
    EXPECT_EQ(guarded.prompt->title, "Unlock Ostrel");
    EXPECT_EQ(guarded.prompt->subtitle, "Confirm it is you");
    EXPECT_EQ(guarded.prompt->cancel, "Use password");
    const BiometricEntryOptions& open = state.options.at(std::string(Key::kWrapEntry));
    EXPECT_FALSE(open.authenticationRequired);
    EXPECT_FALSE(open.prompt);

    // store() wrote the guarded entry and so has prompted already; the count restarts to measure
    // unlock() alone.
    state.prompts = 0;
    std::optional<SecureBytes> released = key.unlock();
    ASSERT_TRUE(released);
    EXPECT_EQ(copyOf(*released), copyOf(kek));
    EXPECT_EQ(state.prompts, 1);

    // A clone is destroyed so that `kek` itself stays usable. The entries are cleared first, so
    // finding them empty afterwards shows that store() refused the dead key before writing either
    // one.
    SecureBytes dead = kek.clone();
    dead.destroy();
    state.entries.clear();
    EXPECT_THROW(key.store(dead), KeyDestroyedError);
    EXPECT_TRUE(state.entries.empty());
}

TEST_F(BiometricUnlockKeyTest, EveryFailureToReleaseIsAbsent) {
    key.store(kek);
    // The same kek stored through a separate State. Its wrap entry is well formed but does not
    // belong to the key entry in `state`, so only the unwrapping can reject it.
    const std::string otherWrap = [&] {
        FakeStorage::State other;
        Key(backend, std::make_unique<FakeStorage>(other)).store(kek);
        return other.entries.at(std::string(Key::kWrapEntry));
    }();
    const auto saved = state.entries;
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    // The last two cases break the text at different depths: "%%%" does not decode at all, while
    // "AAAA" decodes to 3 bytes, far short of the 72 a wrapped kek takes.
    const Case cases[] = {
        {"key entry deleted", [&] { state.entries.erase(std::string(Key::kKeyEntry)); }},
        {"wrap entry deleted", [&] { state.entries.erase(std::string(Key::kWrapEntry)); }},
        {"key entry empty", [&] { state.entries[std::string(Key::kKeyEntry)] = ""; }},
        {"prompt cancelled", [&] { state.promptPasses = false; }},
        {"wrapped under another wrap key", [&] { state.entries[std::string(Key::kWrapEntry)] = otherWrap; }},
        {"key entry not base64", [&] { state.entries[std::string(Key::kKeyEntry)] = "%%%"; }},
        {"wrap entry damaged", [&] { state.entries[std::string(Key::kWrapEntry)] = "AAAA"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Entries and prompt go back to a working state before each case, so every failure comes
        // from one fault only.
        state.entries = saved;
        state.promptPasses = true;
        c.spoil();
        // An empty result is required, not an exception: one that escaped unlock() would fail the
        // test.
        EXPECT_FALSE(key.unlock());
    }
    // No wrap entry: nothing to release, so no prompt either.
    state.entries = {};
    state.prompts = 0;
    EXPECT_FALSE(key.unlock());
    // The fake prompts even for a missing guarded entry, so a count of zero shows that the key
    // entry was not read at all.
    EXPECT_EQ(state.prompts, 0);
}

TEST_F(BiometricUnlockKeyTest, ForgetRemovesBothAndSwallowsOnlyWhatItMay) {
    key.store(kek);
    key.forget();
    EXPECT_TRUE(state.entries.empty());
    EXPECT_FALSE(key.unlock());

    key.store(kek);
    // Both deletes now fail at once, each in a way forget() tolerates: an I/O error on the wrap
    // entry and a cancelled prompt on the key entry.
    state.removeFailures[std::string(Key::kWrapEntry)] = [] { throw std::runtime_error("io"); };
    state.promptPasses = false;  // the key entry's delete is cancelled
    EXPECT_NO_THROW(key.forget());

    state.promptPasses = true;
    // The same exception type that is swallowed for the wrap entry must get out for the key entry.
    // The wrap entry's failure is still planted, so it must not hide this one.
    state.removeFailures[std::string(Key::kKeyEntry)] = [] { throw std::runtime_error("keychain locked"); };
    EXPECT_THROW(key.forget(), std::runtime_error);
}

TEST_F(BiometricUnlockKeyTest, AvailabilityFollowsTheStorage) {
    // An unknown capability is reported as missing hardware, and so is a platform call that
    // throws.
    const std::pair<BiometricCapability, BiometricAvailability> table[] = {
        {BiometricCapability::success, BiometricAvailability::available},
        {BiometricCapability::notEnrolled, BiometricAvailability::notEnrolled},
        {BiometricCapability::noHardware, BiometricAvailability::noHardware},
        {BiometricCapability::unsupported, BiometricAvailability::unsupportedPlatform},
        {BiometricCapability::unknown, BiometricAvailability::noHardware},
    };
    for (auto [capability, availability] : table) {
        state.capability = capability;
        EXPECT_EQ(key.availability(), availability);
    }
    state.capabilityThrows = true;
    EXPECT_EQ(key.availability(), BiometricAvailability::noHardware);
}

TEST_F(BiometricUnlockKeyTest, ThePlatformStorageHereIsUnsupported) {
    // Built without a storage argument, the key picks the platform's own. Only store() reports the
    // lack of support by throwing; the other calls answer as if nothing were stored.
    Key platform(backend);
    EXPECT_EQ(platform.availability(), BiometricAvailability::unsupportedPlatform);
    EXPECT_FALSE(platform.unlock());
    EXPECT_NO_THROW(platform.forget());  // nothing to forget: a wipe runs on
    EXPECT_THROW(platform.store(kek), BiometricStorageUnsupported);
}

}  // namespace
}  // namespace ostrel::crypto
