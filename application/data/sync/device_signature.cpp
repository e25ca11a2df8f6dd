/*
 * Hashes the machine's identifier file into a signature: compute() reads the file through
 * readMachineId(), passes the text to of() and keeps the result for later calls.
 */
#include "application/data/sync/device_signature.h"

#include <fstream>

#include <QByteArray>

namespace ostrel {

namespace {

constexpr const char* kLabel = "ostrel-device-signature-v1";
// The identifier is one short line; anything longer is not one.
constexpr std::size_t kMaxMachineIdBytes = 256;

}  // namespace

std::string DeviceSignature::compute() {
    if (!m_value) {
        try {
            // A failure is kept too, as an empty text, so one instance never tries twice.
            m_value = of(m_backend, readMachineId());
        } catch (...) {
            m_value = std::string();
        }
    }
    return *m_value;
}

std::string DeviceSignature::of(crypto::CryptoBackend& backend, const std::string& machineId) {
    // Hashing an empty identifier would give one shared signature to every machine without one.
    if (machineId.empty()) return {};
    const std::string input = std::string(kLabel) + ":" + machineId;
    const Bytes digest = backend.blake2b(ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 64);
    // Half of the 64-byte digest: 32 bytes make 44 base64 characters, padding included.
    const QByteArray first(reinterpret_cast<const char*>(digest.data()), 32);
    return first.toBase64(QByteArray::Base64UrlEncoding).toStdString();
}

std::string DeviceSignature::readMachineId() const {
#ifdef _WIN32
    return {};
#else
    std::ifstream in(m_machineIdFile, std::ios::binary);
    if (!in) return {};
    // The extra byte tells a 257-byte file from one of exactly 256.
    std::string text(kMaxMachineIdBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxMachineIdBytes) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
#endif
}

}  // namespace ostrel
