// Data protection on Linux and the other Unix systems: boxes sealed under a protector key
// kept in the Secret Service, or in a private file where none can keep it.
#include "crypto/hardware/data_protection.h"

#include "crypto/hardware/secret_service_item.h"

#include <exception>
#include <stdexcept>
#include <vector>

#include <sodium.h>

#include "crypto/model/domain_labels.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel::crypto {

namespace {

// Every entry's box is bound to the entry's name, so one entry's file never opens as
// another's.
Bytes associatedData(std::string_view entry) {
    return toBytes(std::string(labels::kDomain) + "/" + std::string(labels::kKeystore) + "/" + std::string(entry));
}

// What boxes were bound to before the entry's name was: read once, then sealed again.
Bytes legacyAssociatedData() { return toBytes(std::string(labels::kDomain) + "/" + std::string(labels::kKeystore)); }

constexpr std::string_view kProtectorLabel = "Ostrel keystore protector key";

// A protector key of the wrong size: nothing it protected can be opened.
class DamagedProtectorKey : public std::runtime_error {
public:
    DamagedProtectorKey() : std::runtime_error("the keystore protector key is damaged") {}
};

SecureBytes checkedKey(SecureBytes key) {
    if (key.size() != CryptoBackend::kKeyBytes) {
        // Replacing it would silently orphan every entry; let the user see the damage.
        throw DamagedProtectorKey();
    }
    return key;
}

bool sameBytes(const SecureBytes& a, const SecureBytes& b) {
    return a.size() == b.size() && sodium_memcmp(a.bytes().data(), b.bytes().data(), a.size()) == 0;
}

}  // namespace

DataProtection::DataProtection(CryptoBackend& backend, KeystoreFolder folder)
    : m_backend(backend), m_folder(std::move(folder)) {}

// Looked for on every use: a keyring started (or restarted) after the program is found,
// and a session ended with it is not held on to.
std::unique_ptr<SecretServiceItem> DataProtection::service() {
    return SecretServiceItem::connect(std::string(kProtectorEntry), std::string(kProtectorLabel));
}

DataProtection::~DataProtection() = default;

std::optional<SecureBytes> DataProtection::readProtectorFile() {
    std::optional<Bytes> stored = m_folder.read(kProtectorFile);
    if (!stored) return std::nullopt;
    return checkedKey(SecureBytes::take(std::move(*stored)));
}

std::vector<SecureBytes> DataProtection::protectorKeys() {
    std::vector<SecureBytes> keys;
    if (const std::unique_ptr<SecretServiceItem> item = service()) {
        try {
            if (std::optional<SecureBytes> key = readProtectorKey(*item)) keys.push_back(std::move(*key));
        } catch (const SecretServiceError&) {
            // A locked or refusing keyring: only the file can serve now.
        } catch (const DamagedProtectorKey&) {
        }
    }
    // A key kept in the file while the keyring refused to store one protects the entries
    // written then, also once the keyring serves its own (older) key again.
    try {
        std::optional<SecureBytes> file = readProtectorFile();
        if (file && (keys.empty() || !sameBytes(*file, keys.front()))) keys.push_back(std::move(*file));
    } catch (const DamagedProtectorKey&) {
    }
    return keys;
}

std::optional<SecureBytes> DataProtection::readProtectorKey(SecretServiceItem& item) {
    if (std::optional<SecureBytes> held = item.read()) {
        SecureBytes key = checkedKey(std::move(*held));
        // A file left behind by a move that stopped halfway goes once the service is sure
        // to hold the same key.
        try {
            if (std::optional<SecureBytes> file = readProtectorFile(); file && sameBytes(*file, key)) {
                m_folder.remove(kProtectorFile);
            }
        } catch (const DamagedProtectorKey&) {
        }
        return key;
    }
    // A key that an earlier run kept in the file (no service ran then) moves into the
    // service once; the file goes only after the service has given the key back.
    std::optional<SecureBytes> file = readProtectorFile();
    if (!file) return std::nullopt;
    try {
        item.write(file->bytes());
        if (std::optional<SecureBytes> back = item.read(); back && sameBytes(*back, *file)) {
            m_folder.remove(kProtectorFile);
        }
    } catch (const SecretServiceError&) {
        // The file keeps serving, and the move is tried again on the next start.
    }
    return file;
}

SecureBytes DataProtection::protectorKey() {
    if (const std::unique_ptr<SecretServiceItem> item = service()) {
        try {
            if (std::optional<SecureBytes> key = readProtectorKey(*item)) return std::move(*key);
            SecureBytes fresh = SecureBytes::take(m_backend.randomBytes(CryptoBackend::kKeyBytes));
            try {
                item->write(fresh.bytes());
                return fresh;
            } catch (const SecretServiceError&) {
                fresh.destroy();
                throw;
            }
        } catch (const SecretServiceError&) {
            // A service that runs but cannot store (a locked keyring, a declined prompt):
            // the key goes to the private file, as where no service runs, and the caller
            // can tell the user so. It moves into the keyring once that stores it.
            m_keptInFile = true;
        }
    }
    if (std::optional<SecureBytes> key = readProtectorFile()) return std::move(*key);
    SecureBytes fresh = SecureBytes::take(m_backend.randomBytes(CryptoBackend::kKeyBytes));
    if (m_folder.writeNew(kProtectorFile, fresh.bytes())) return fresh;
    // Another process made one first: use that one.
    fresh.destroy();
    if (std::optional<SecureBytes> key = readProtectorFile()) return std::move(*key);
    throw std::runtime_error("the keystore protector key vanished");
}

void DataProtection::forgetProtectorKey() {
    std::exception_ptr refused;
    if (const std::unique_ptr<SecretServiceItem> item = service()) {
        try {
            item->remove();
        } catch (const SecretServiceError&) {
            refused = std::current_exception();
        }
    }
    m_folder.remove(kProtectorFile);
    if (refused) std::rethrow_exception(refused);
}

Bytes DataProtection::protect(ByteView plain, std::string_view entry) {
    SecureBytes key = protectorKey();
    Bytes blob = m_backend.aeadEncrypt(plain, key, associatedData(entry));
    key.destroy();
    return blob;
}

std::optional<DataProtection::Unprotected> DataProtection::unprotect(ByteView blob, std::string_view entry) {
    std::vector<SecureBytes> keys = protectorKeys();
    std::optional<Unprotected> opened;
    for (SecureBytes& key : keys) {
        for (const bool legacy : {false, true}) {
            if (opened) break;
            try {
                const Bytes ad = legacy ? legacyAssociatedData() : associatedData(entry);
                opened = Unprotected{SecureBytes::take(m_backend.aeadDecrypt(blob, key, ad)), legacy};
            } catch (const DecryptionFailure&) {
            }
        }
        key.destroy();
    }
    return opened;
}

}  // namespace ostrel::crypto
