#include "crypto/hardware/data_protection.h"

#include <stdexcept>

#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"

#ifdef _WIN32
#include <windows.h>
#include <dpapi.h>
#pragma comment(lib, "crypt32.lib")
#else
#include "crypto/model/domain_labels.h"
#endif

namespace ostrel::crypto {

DataProtection::DataProtection(CryptoBackend& backend, KeystoreFolder folder)
    : m_backend(backend), m_folder(std::move(folder)) {}

#ifdef _WIN32

namespace {

// One call of CryptProtectData or CryptUnprotectData (through `call`) for the current
// user, without description, entropy or prompt. Nothing on refusal; the system's buffer is
// always freed.
template <typename Call>
std::optional<Bytes> dpapi(ByteView input, Call call, bool scrubOutput) {
    BYTE empty = 0;  // the input is never a null pointer, even when empty
    DATA_BLOB in{static_cast<DWORD>(input.size()),
                 input.empty() ? &empty : const_cast<BYTE*>(reinterpret_cast<const BYTE*>(input.data()))};
    DATA_BLOB out{0, nullptr};
    if (!call(&in, &out)) return std::nullopt;
    Bytes result(out.pbData, out.pbData + out.cbData);
    if (scrubOutput) ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return result;
}

}  // namespace

Bytes DataProtection::protect(ByteView plain) {
    std::optional<Bytes> blob = dpapi(
        plain,
        [](DATA_BLOB* in, DATA_BLOB* out) {
            return ::CryptProtectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
        },
        false);
    if (!blob) throw std::runtime_error("DPAPI encrypt failed");
    return std::move(*blob);
}

std::optional<SecureBytes> DataProtection::unprotect(ByteView blob) {
    std::optional<Bytes> plain = dpapi(
        blob,
        [](DATA_BLOB* in, DATA_BLOB* out) {
            return ::CryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
        },
        true);
    if (!plain) return std::nullopt;
    return SecureBytes::take(std::move(*plain));
}

#else  // Linux and other POSIX systems

namespace {

Bytes associatedData() { return toBytes(std::string(labels::kDomain) + "/" + std::string(labels::kKeystore)); }

// A protector key file of the wrong size: nothing it protected can be opened.
class DamagedProtectorKey : public std::runtime_error {
public:
    DamagedProtectorKey() : std::runtime_error("the keystore protector key is damaged") {}
};

}  // namespace

std::optional<SecureBytes> DataProtection::readProtectorKey() {
    std::optional<Bytes> stored = m_folder.read(kProtectorFile);
    if (!stored) return std::nullopt;
    SecureBytes key = SecureBytes::take(std::move(*stored));
    if (key.size() != CryptoBackend::kKeyBytes) {
        // Replacing it would silently orphan every entry; let the user see the damage.
        throw DamagedProtectorKey();
    }
    return key;
}

SecureBytes DataProtection::protectorKey() {
    if (std::optional<SecureBytes> key = readProtectorKey()) return std::move(*key);
    SecureBytes fresh = SecureBytes::take(m_backend.randomBytes(CryptoBackend::kKeyBytes));
    if (m_folder.writeNew(kProtectorFile, fresh.bytes())) return fresh;
    // Another process made one first: use that one.
    fresh.destroy();
    if (std::optional<SecureBytes> key = readProtectorKey()) return std::move(*key);
    throw std::runtime_error("the keystore protector key vanished");
}

Bytes DataProtection::protect(ByteView plain) {
    SecureBytes key = protectorKey();
    Bytes blob = m_backend.aeadEncrypt(plain, key, associatedData());
    key.destroy();
    return blob;
}

std::optional<SecureBytes> DataProtection::unprotect(ByteView blob) {
    std::optional<SecureBytes> key;
    try {
        key = readProtectorKey();
    } catch (const DamagedProtectorKey&) {
        return std::nullopt;
    }
    if (!key) return std::nullopt;
    std::optional<SecureBytes> plain;
    try {
        plain = SecureBytes::take(m_backend.aeadDecrypt(blob, *key, associatedData()));
    } catch (const DecryptionFailure&) {
    }
    key->destroy();
    return plain;
}

#endif

}  // namespace ostrel::crypto
