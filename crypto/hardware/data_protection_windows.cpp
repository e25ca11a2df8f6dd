// Data protection on Windows: the system's own, for the current user (DPAPI).
#include "crypto/hardware/data_protection.h"

#include <stdexcept>

#include <windows.h>
#include <dpapi.h>

namespace ostrel::crypto {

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

DataProtection::DataProtection(CryptoBackend& backend, KeystoreFolder folder)
    : m_backend(backend), m_folder(std::move(folder)) {}

DataProtection::~DataProtection() = default;

// The system binds a blob to the user; the entry's name is not part of it, because blobs
// made without it must keep opening.
Bytes DataProtection::protect(ByteView plain, std::string_view) {
    std::optional<Bytes> blob = dpapi(
        plain,
        [](DATA_BLOB* in, DATA_BLOB* out) {
            return ::CryptProtectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
        },
        false);
    if (!blob) throw std::runtime_error("DPAPI encrypt failed");
    return std::move(*blob);
}

std::optional<DataProtection::Unprotected> DataProtection::unprotect(ByteView blob, std::string_view) {
    std::optional<Bytes> plain = dpapi(
        blob,
        [](DATA_BLOB* in, DATA_BLOB* out) {
            return ::CryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
        },
        true);
    if (!plain) return std::nullopt;
    return Unprotected{SecureBytes::take(std::move(*plain)), false};
}

// The system's own key belongs to the user's account; nothing of the program's is kept.
void DataProtection::forgetProtectorKey() {}

}  // namespace ostrel::crypto
