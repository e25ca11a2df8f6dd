/*
 * Runs PlatformHardwareSecret and the layers below it (DataProtectedStore, DataProtection,
 * KeystoreFolder) against real files in a temporary home. The device secret is 32 bytes, written
 * as base64 text and sealed under a protector key that here lies in a second file of the same
 * folder. Tests change those files, their modes or the environment between calls and check which
 * error comes back and what is left on disk. The last one goes through VaultCrypto to show which
 * unlock methods depend on the secret.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "crypto/hardware/data_protected_store.h"
#include "crypto/hardware/platform_hardware_secret.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/common/base64.h"
#include "crypto/vault/vault_crypto.h"
#include "tests/support/env_override.h"
#include "tests/support/temp_dir.h"

namespace ostrel::crypto {
namespace {

namespace fs = std::filesystem;
using ostrel::test::EnvOverride;

// The vault's creation stamp plays no part in what these tests look at.
constexpr std::int64_t kVaultMadeAt = 1700000000000;

Bytes copyOf(const SecureBytes& s) { return Bytes(s.bytes().begin(), s.bytes().end()); }

// lstat reports on a link itself and not on its target. The mask keeps the setuid, setgid and
// sticky bits, so a comparison with 0600 also fails if one of those is set. When lstat fails, the
// test is marked failed and the zeroed struct gives 0.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A file that cannot be opened gives empty bytes, the same as an empty file.
Bytes fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A private HOME with no XDG_DATA_HOME: the keystore lands in <home>/.local/share/Ostrel/keystore.
// No session bus is reachable, so no Secret Service either: the protector key is a file.
class KeystoreTest : public ::testing::Test {
protected:
    fs::path dataHome() const { return home.path() / ".local" / "share"; }
    fs::path folder() const { return dataHome() / "Ostrel" / "keystore"; }
    fs::path entry() const { return folder() / "ostrel.vault.hardware_secret.v1.bin"; }
    fs::path protector() const { return folder() / DataProtection::kProtectorFile; }

    // Comes first because the overrides below take their paths from it; `secret` comes last so
    // that it is built with the whole environment in place.
    test::TempDir home;
    EnvOverride homeEnv{"HOME", home.path().c_str()};
    EnvOverride xdgEnv{"XDG_DATA_HOME", nullptr};
    EnvOverride busEnv{"DBUS_SESSION_BUS_ADDRESS", nullptr};
    // Clearing the bus address is not enough: D-Bus clients may fall back to a socket named "bus"
    // in the runtime folder, so that folder is pointed at the temporary home, which has none.
    EnvOverride runtimeEnv{"XDG_RUNTIME_DIR", home.path().c_str()};
    DefaultCryptoBackend backend;
    PlatformHardwareSecret secret{backend};
};

TEST_F(KeystoreTest, LocatesThePrivateDataFolder) {
    EXPECT_EQ(KeystoreFolder::locateDataHome(), dataHome());
    {
        EnvOverride xdg("XDG_DATA_HOME", "/somewhere/data");
        EXPECT_EQ(KeystoreFolder::locateDataHome(), fs::path("/somewhere/data"));
    }
    // An empty or relative value counts as unset, and the folder under HOME is used.
    for (const char* ignored : {"", "relative/data"}) {
        EnvOverride xdg("XDG_DATA_HOME", ignored);
        EXPECT_EQ(KeystoreFolder::locateDataHome(), dataHome()) << ignored;
    }
    EXPECT_EQ(KeystoreFolder(dataHome()).path(), folder());

    // Without a usable HOME the account's home folder from the user database serves.
    const passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    const fs::path accountHome(account->pw_dir);
    // An account whose home is "/" or not absolute, as service accounts may have, yields no data
    // folder at all. The expected value follows the same rule, so the test holds whichever account
    // runs it.
    const std::optional<fs::path> fromAccount =
        accountHome.is_absolute() && accountHome != "/" ? std::optional(accountHome / ".local" / "share") : std::nullopt;
    // The cast gives all three list elements the type const char*; a bare nullptr would stop the
    // list's type from being deduced.
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        EnvOverride noHome("HOME", unusable);
        EXPECT_EQ(KeystoreFolder::locateDataHome(), fromAccount) << (unusable ? unusable : "(unset)");
    }
}

TEST_F(KeystoreTest, CreateKeepsImportReplacesDestroyRemoves) {
    const Bytes first = copyOf(secret.create());
    EXPECT_EQ(first.size(), 32u);
    // A second create() returns the stored secret. A fresh one would cut off whatever depends on
    // the first.
    EXPECT_EQ(copyOf(secret.create()), first);
    EXPECT_EQ(copyOf(secret.obtain()), first);
    EXPECT_EQ(copyOf(PlatformHardwareSecret(backend).obtain()), first);  // another instance reads the same file

    // Private folders and files, and no readable secret in the entry.
    EXPECT_EQ(modeOf(dataHome() / "Ostrel"), 0700u);
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(entry()), 0600u);
    EXPECT_EQ(modeOf(protector()), 0600u);
    const Bytes stored = fileBytes(entry());
    // Looks for the secret both as the base64 text that gets sealed and as raw bytes.
    for (const Bytes& needle : {toBytes(toBase64(first)), first}) {
        EXPECT_EQ(std::search(stored.begin(), stored.end(), needle.begin(), needle.end()), stored.end());
    }

    const Bytes other(32, 0x42);
    secret.import(SecureBytes::copyOf(other));
    EXPECT_EQ(copyOf(secret.obtain()), other);
    // create() also keeps a secret that came in through import().
    EXPECT_EQ(copyOf(secret.create()), other);
    SecureBytes dead = SecureBytes::copyOf(first);
    dead.destroy();
    // A destroyed key is refused before the entry is touched, so the earlier import still reads
    // back.
    EXPECT_THROW(secret.import(dead), KeyDestroyedError);
    EXPECT_EQ(copyOf(secret.obtain()), other);

    secret.destroy();
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_THROW(secret.obtain(), HardwareSecretMissing);
    EXPECT_NO_THROW(secret.destroy());
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), {}), 1);  // only the protector key
}

TEST_F(KeystoreTest, EmptyOrUnreadableEntriesAreMissing) {
    fs::create_directories(folder());
    // Leaves a file of zero bytes, which counts as no secret, so create() below may fill it.
    std::ofstream(entry()).close();
    EXPECT_THROW(secret.obtain(), HardwareSecretMissing);
    const Bytes made = copyOf(secret.create());
    EXPECT_EQ(copyOf(secret.obtain()), made);

    // Another protector key (another user, a copied file) cannot open the entry.
    std::ofstream(protector(), std::ios::binary | std::ios::trunc) << std::string(32, 'k');
    // The replaced key has the right length of 32 bytes and is merely the wrong one. The temporary
    // stream closed at the end of its statement, so the bytes are on disk by now.
    EXPECT_THROW(secret.obtain(), HardwareSecretMissing);
    // A damaged protector key opens nothing, and is not silently replaced.
    std::ofstream(protector(), std::ios::binary | std::ios::trunc) << "short";
    EXPECT_THROW(secret.obtain(), HardwareSecretMissing);
    // create() must fail here although obtain() reports the secret as missing: going on would need
    // a new protector key in place of the damaged one.
    EXPECT_THROW(secret.create(), std::runtime_error);
    EXPECT_EQ(fileBytes(protector()), toBytes("short"));
}

TEST_F(KeystoreTest, CorruptStoredTextIsAFormatError) {
    DataProtection protection(backend, KeystoreFolder(dataHome()));
    // Written through the store, so the seal is valid and only the text inside is bad. That
    // separates this error from an entry that cannot be opened, and create() must pass it on
    // instead of overwriting the entry.
    DataProtectedStore(protection, std::string(PlatformHardwareSecret::kEntryName)).write(toBytes("not base64!"));
    EXPECT_THROW(secret.obtain(), std::invalid_argument);
    EXPECT_THROW(secret.create(), std::invalid_argument);
}

TEST_F(KeystoreTest, AFailingWriteLeavesTheOldSecretIntact) {
    const Bytes original = copyOf(secret.create());
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with an error that the code under test can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old;
    // The 84 bytes are 44 characters of base64 and 40 bytes of sealing. A limit of 50 lets the
    // write begin and breaks it off partway. Only the soft limit is lowered, so the process may
    // raise it again afterwards.
    tiny.rlim_cur = 50;  // the protected entry is 84 bytes
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    EXPECT_THROW(secret.import(SecureBytes::copyOf(Bytes(32, 7))), std::system_error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Restored after the limit, so no write can meet the small limit while the signal is deadly
    // again.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(copyOf(secret.obtain()), original);
    // The two files are the entry and the protector key.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), {}), 2);  // no temporary file left
}

TEST_F(KeystoreTest, RefusesLinksAndTightensTheFolder) {
    fs::create_directories(folder());
    // Starts with a folder that others can read; create() must narrow it to 0700, not just accept
    // it.
    fs::permissions(folder(), fs::perms(0755));
    secret.create();
    EXPECT_EQ(modeOf(folder()), 0700u);

    // An entry that is a link is never read through.
    const fs::path elsewhere = home.path() / "elsewhere.bin";
    fs::copy_file(entry(), elsewhere);
    fs::remove(entry());
    fs::create_symlink(elsewhere, entry());
    // The link's target is a valid copy of the entry that would open if it were followed, so the
    // exception comes from the link alone.
    EXPECT_THROW(secret.obtain(), std::system_error);
    // Replacing or deleting it touches the link, never its target.
    secret.import(SecureBytes::copyOf(Bytes(32, 9)));
    EXPECT_FALSE(fs::is_symlink(entry()));
    EXPECT_EQ(copyOf(secret.obtain()), Bytes(32, 9));
    fs::remove(entry());
    fs::create_symlink(elsewhere, entry());
    const Bytes target = fileBytes(elsewhere);
    secret.destroy();
    // symlink_status looks at the link itself; a plain exists() would follow it and answer for the
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry())));
    EXPECT_EQ(fileBytes(elsewhere), target);

    // A keystore folder that is a link is refused.
    fs::remove_all(folder());
    fs::create_directories(home.path() / "decoy");
    fs::create_symlink(home.path() / "decoy", folder());
    EXPECT_THROW(secret.create(), std::system_error);
    // An empty decoy shows that neither the entry nor a protector key was written through the
    // link.
    EXPECT_TRUE(fs::is_empty(home.path() / "decoy"));
}

TEST_F(KeystoreTest, WithoutAPrivateFolderNothingIsStored) {
    // With no data folder, reading reports a missing secret, writing reports that the keystore is
    // unavailable, and destroy() has nothing to do.
    PlatformHardwareSecret nowhere(backend, std::nullopt);
    EXPECT_THROW(nowhere.obtain(), HardwareSecretMissing);
    EXPECT_THROW(nowhere.create(), KeystoreUnavailable);
    EXPECT_THROW(nowhere.import(SecureBytes::copyOf(Bytes(32, 1))), KeystoreUnavailable);
    EXPECT_NO_THROW(nowhere.destroy());
}

TEST_F(KeystoreTest, BlobsAreBoundToTheirEntry) {
    DataProtection protection(backend, KeystoreFolder(dataHome()));
    const Bytes seed(32, 0x77);
    const Bytes blob = protection.protect(seed, "entry.a");
    EXPECT_EQ(std::search(blob.begin(), blob.end(), seed.begin(), seed.end()), blob.end());
    EXPECT_EQ(copyOf(protection.unprotect(blob, "entry.a")->plain), seed);
    // The entry name is part of what the seal authenticates, so the right key with another name
    // yields an empty result, not an exception.
    EXPECT_FALSE(protection.unprotect(blob, "entry.b"));
    // An empty plaintext comes back as a result holding no bytes, which differs from the empty
    // result of a failed opening.
    EXPECT_EQ(copyOf(protection.unprotect(protection.protect({}, "e"), "e")->plain), Bytes{});
    Bytes flipped = blob;
    // One changed bit in the last byte is enough to make the opening fail.
    flipped.back() ^= 1;
    EXPECT_FALSE(protection.unprotect(flipped, "entry.a"));
    // Three bytes are fewer than the 40 that sealing adds, so such a blob has to be turned away by
    // its length.
    EXPECT_FALSE(protection.unprotect(Bytes(3, 0), "entry.a"));

    // The device secret's file put in place of another entry's opens as nothing there.
    const Bytes made = copyOf(secret.create());
    // The copy takes the file name the store derives from its entry name, so read() finds it and
    // fails on the binding, not on a missing file.
    fs::copy_file(entry(), folder() / "ostrel.other.v1.bin");
    EXPECT_FALSE(DataProtectedStore(protection, "ostrel.other.v1").read());
    EXPECT_EQ(copyOf(secret.obtain()), made);
}

TEST_F(KeystoreTest, AnEntrySealedBeforeNamesWereBoundIsSealedAgainOnFirstRead) {
    const Bytes made = copyOf(secret.create());
    // The entry as it was written before: the same box, bound only to the keystore's label.
    const SecureBytes protectorKey = SecureBytes::copyOf(fileBytes(protector()));
    const Bytes legacyAd = toBytes("ostrel/keystore");
    const Bytes legacy = backend.aeadEncrypt(toBytes(toBase64(made)), protectorKey, legacyAd);
    std::ofstream(entry(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(legacy.data()), static_cast<std::streamsize>(legacy.size()));

    // This read has to accept the old label, return the secret and write the entry again under its
    // own name.
    EXPECT_EQ(copyOf(PlatformHardwareSecret(backend).obtain()), made);
    const Bytes resealed = fileBytes(entry());
    EXPECT_NE(resealed, legacy);
    // Different bytes alone would not prove a new binding, since sealing the same text twice can
    // differ. That the old label no longer opens the entry does.
    EXPECT_THROW(backend.aeadDecrypt(resealed, protectorKey, legacyAd), DecryptionFailure);
    // Reads the entry in its new form, so the rewrite itself is checked too.
    EXPECT_EQ(copyOf(PlatformHardwareSecret(backend).obtain()), made);
}

TEST_F(KeystoreTest, VaultUnlockWithAndWithoutTheDeviceSecretFile) {
    VaultCrypto crypto(backend, secret, [] { return kVaultMadeAt; });
    CreatedVault vault = crypto.createVault("pw");
    ASSERT_TRUE(fs::exists(entry()));
    // The kek is exported while the vault session is open and serves as a way in that does not
    // need the device secret.
    const UnlockSecret raw{RawKeySecret{vault.session.exportKek()}};
    const std::vector<Identity> identities{vault.identity};
    const std::vector<UnlockMethod> methods{vault.method};

    fs::remove(entry());
    EXPECT_TRUE(std::holds_alternative<UnlockSuccess>(crypto.unlock(vault.header, identities, methods, raw)));
    // The password is correct, yet it needs the device secret as well. The loss must show as
    // HardwareSecretMissing, so that it is not taken for a wrong password.
    EXPECT_THROW(crypto.unlock(vault.header, identities, methods, PasswordSecret{"pw"}), HardwareSecretMissing);
}

}  // namespace
}  // namespace ostrel::crypto
