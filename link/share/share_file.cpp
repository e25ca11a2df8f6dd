#include "link/share/share_file.h"

#include <memory>
#include <stdexcept>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "crypto/primitives/crypto_errors.h"
#include "link/protocol_labels.h"
#include "link/link_error.h"
#include "link/utf8.h"

namespace ostrel::link {

namespace {

constexpr std::uint8_t kMagic[4] = {'O', 'S', 'T', 'L'};

struct DerivedKey {
    std::shared_ptr<crypto::SecureBytes> key;
    std::exception_ptr error;
};

// Argon2id on a worker thread over copies it owns and a share of the backend (which keeps
// no mutable state): whoever asked may be gone before it ends.
QCoro::Task<crypto::SecureBytes> deriveKey(std::shared_ptr<crypto::CryptoBackend> backend, const std::string& password,
                                           Bytes salt) {
    auto secret = std::make_shared<crypto::SecureBytes>(crypto::SecureBytes::copyOf(toBytes(password)));
    QFuture<DerivedKey> future = QtConcurrent::run([backend = std::move(backend), secret, salt = std::move(salt)]() {
        DerivedKey out;
        try {
            out.key = std::make_shared<crypto::SecureBytes>(
                backend->argon2id(ShareFile::kdfParams(), secret->bytes(), salt));
        } catch (...) {
            out.error = std::current_exception();
        }
        secret->destroy();
        return out;
    });
    DerivedKey derived = co_await future;
    if (derived.error) std::rethrow_exception(derived.error);
    crypto::SecureBytes key = std::move(*derived.key);
    co_return key;
}

void putU16(Bytes& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void putU32(Bytes& out, std::size_t v) {
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void putBytes(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Reads the bundle front to back; every length is checked against what is left.
class BundleReader {
public:
    explicit BundleReader(ByteView bytes) : m_bytes(bytes) {}

    std::size_t u16() { return number(2); }
    std::size_t u32() { return number(4); }
    ByteView take(std::size_t n) {
        if (n > m_bytes.size() - m_at) throw FormatError("bundle length runs past the end");
        const ByteView out = m_bytes.subspan(m_at, n);
        m_at += n;
        return out;
    }

private:
    std::size_t number(std::size_t width) {
        std::size_t v = 0;
        for (std::uint8_t b : take(width)) v = (v << 8) | b;
        return v;
    }

    ByteView m_bytes;
    std::size_t m_at = 0;
};

}  // namespace

Bytes ShareFile::writeBundle(const SharePayload& payload, const std::vector<ShareAttachment>& attachments) {
    Bytes out;
    const Bytes payloadBytes = payload.encode();
    putU32(out, payloadBytes.size());
    putBytes(out, payloadBytes);
    putU32(out, attachments.size());
    for (const ShareAttachment& a : attachments) {
        if (a.id.size() > 0xffff) throw std::invalid_argument("attachment id is longer than 65,535 bytes");
        putU16(out, a.id.size());
        putBytes(out, toBytes(a.id));
        const Bytes meta = json::encode(a.meta);
        putU32(out, meta.size());
        putBytes(out, meta);
        putU32(out, a.bytes.size());
        putBytes(out, a.bytes);
    }
    return out;
}

ShareFileContents ShareFile::readBundle(ByteView bundle) {
    BundleReader reader(bundle);
    ShareFileContents contents;
    contents.payload = SharePayload::decode(reader.take(reader.u32()));
    const std::size_t count = reader.u32();
    // No room is reserved for the declared count: it is only believed as far as the
    // bytes behind it go.
    for (std::size_t i = 0; i < count; ++i) {
        ShareAttachment a;
        const ByteView id = reader.take(reader.u16());
        if (!isValidUtf8(id)) throw FormatError("attachment id is not UTF-8");
        a.id = toText(id);
        const ByteView meta = reader.take(reader.u32());
        if (meta.size() > ShareFile::kMaxMetaBytes) throw FormatError("attachment meta is too large");
        a.meta = json::parseOrderedObject(meta);
        const ByteView data = reader.take(reader.u32());
        a.bytes.assign(data.begin(), data.end());
        contents.attachments.push_back(std::move(a));
    }
    return contents;
}

bool ShareFile::looksLikeShareFile(ByteView bytes) {
    return bytes.size() >= 5 && std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin()) && bytes[4] == kVersion;
}

QCoro::Task<Bytes> ShareFile::seal(std::vector<ShareAttachment> attachments,
                                   std::shared_ptr<crypto::CryptoBackend> backend, std::string password,
                                   SharePayload payload) {
    const Bytes salt = backend->randomBytes(kSaltBytes);
    const Bytes bundle = writeBundle(payload, attachments);
    auto deriving = deriveKey(backend, password, salt);
    crypto::SecureBytes key = co_await deriving;
    const Bytes sealed = backend->aeadEncrypt(bundle, key, toBytes(labels::kShareFile));
    key.destroy();
    Bytes file(std::begin(kMagic), std::end(kMagic));
    file.push_back(kVersion);
    putBytes(file, salt);
    putBytes(file, sealed);
    co_return file;
}

QCoro::Task<ShareFileContents> ShareFile::open(std::shared_ptr<crypto::CryptoBackend> backend, Bytes file,
                                               std::string password) {
    if (!looksLikeShareFile(file) || file.size() < kSmallestFile) throw crypto::DecryptionFailure();
    const ByteView bytes(file);
    auto deriving = deriveKey(backend, password, Bytes(bytes.begin() + 5, bytes.begin() + kHeaderBytes));
    crypto::SecureBytes key = co_await deriving;
    Bytes bundle;
    try {
        bundle = backend->aeadDecrypt(bytes.subspan(kHeaderBytes), key, toBytes(labels::kShareFile));
    } catch (const crypto::DecryptionFailure&) {
        key.destroy();
        throw;
    }
    key.destroy();
    try {
        co_return readBundle(bundle);
    } catch (const std::exception&) {
        // A receiver must not learn whether the password or the contents were wrong.
        throw crypto::DecryptionFailure();
    }
}

}  // namespace ostrel::link
