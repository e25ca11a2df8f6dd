#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "crypto/hardware/keystore_folder.h"
#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel::crypto {

class CryptoBackend;
class SecretServiceItem;

// Protects small secrets for the signed-in user, so that the files holding them are of no
// use elsewhere.
//
// On Windows this is the system's data protection (CryptProtectData / CryptUnprotectData
// for the current user, no prompt), whose blobs only that user on that machine can open.
//
// On Linux blobs are sealed (XChaCha20-Poly1305, bound to the entry's name) under a random
// per-user protector key. Where the session offers a Secret Service (GNOME Keyring,
// KWallet) the protector key lives there, outside every folder of the program, so a copy
// of the data folder (a backup, a synced home) opens nothing. Where no service runs, or one
// runs but cannot store (a locked keyring), the key is kept in its own 0600 file in the
// keystore folder, and the protection is only the file permissions; a key kept that way
// moves into the service once it stores it.
class DataProtection {
public:
    // The protector key's file in the keystore folder, where no Secret Service runs (Linux).
    static constexpr const char* kProtectorFile = "ostrel.keystore.protector.v1.key";
    // The protector key's item name in the Secret Service (Linux).
    static constexpr std::string_view kProtectorEntry = "ostrel.keystore.protector.v1";

    // An opened blob. `resealNeeded`: it was sealed before entries were bound to their
    // names, and should be protected again.
    struct Unprotected {
        SecureBytes plain;
        bool resealNeeded = false;
    };

    DataProtection(CryptoBackend& backend, KeystoreFolder folder);
    ~DataProtection();
    DataProtection(const DataProtection&) = delete;
    DataProtection& operator=(const DataProtection&) = delete;

    // The protected blob of `plain` for the entry `entry`. Linux creates the protector key
    // on first use (in the private file when the Secret Service refuses it: see
    // keptInFile); Windows fails with std::runtime_error "DPAPI encrypt failed".
    Bytes protect(ByteView plain, std::string_view entry);
    // The bytes a blob of `entry` protects; nothing when it cannot be opened (another user
    // or key, another entry's blob, a damaged blob, no protector key).
    std::optional<Unprotected> unprotect(ByteView blob, std::string_view entry);

    // Whether a Secret Service ran but refused to store the protector key, so that it was
    // kept in the private file instead (Linux): the user should hear of it.
    bool keptInFile() const { return m_keptInFile; }

    // Deletes the protector key: its Secret Service item and its file. Whatever it
    // protected can no longer be opened. SecretServiceError when the service refuses (the
    // file is deleted all the same); std::system_error when the file cannot be.
    void forgetProtectorKey();

    const KeystoreFolder& folder() const { return m_folder; }

private:
    // Linux and the other Unix systems. The protector key's item where the session offers a Secret Service; nullptr otherwise.
    static std::unique_ptr<SecretServiceItem> service();
    std::optional<SecureBytes> readProtectorFile();
    // Every key that may open an entry: the service's, then the file's when it differs.
    std::vector<SecureBytes> protectorKeys();
    std::optional<SecureBytes> readProtectorKey(SecretServiceItem& item);
    SecureBytes protectorKey();

    CryptoBackend& m_backend;
    KeystoreFolder m_folder;
    bool m_keptInFile = false;
};

}  // namespace ostrel::crypto
