#include "link/share/share_file.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "common/worker_outcome.h"
#include "crypto/common/scope_exit.h"
#include "crypto/common/utf8.h"
#include "crypto/common/wipe.h"
#include "crypto/primitives/crypto_errors.h"
#include "link/protocol_labels.h"
#include "link/link_error.h"

namespace ostrel::link {

namespace {

constexpr std::uint8_t kMagic[4] = {'O', 'S', 'T', 'L'};

// Runs `work` (given the password) on a worker thread over copies it owns and a share of
// the backend (which keeps no mutable state): whoever asked may be gone before it ends.
// The password's copy is zeroed when the work is done.
template <typename T, typename Work>
QCoro::Task<T> offLoop(std::string_view password, Work work) {
    // Straight from the text: a Bytes in between would go back to the heap unzeroed.
    const ByteView typed(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    auto secret = std::make_shared<crypto::SecureBytes>(crypto::SecureBytes::copyOf(typed));
    QFuture<std::shared_ptr<WorkerOutcome<T>>> future = QtConcurrent::run([secret, work = std::move(work)]() mutable {
        auto out = std::make_shared<WorkerOutcome<T>>();
        auto job = [&] { return work(secret->bytes()); };
        captureOutcome(job, *out);
        secret->destroy();
        return out;
    });
    std::shared_ptr<WorkerOutcome<T>> outcome = co_await future;
    T value = unwrapOutcome(*outcome);
    co_return value;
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
    Bytes payloadBytes = payload.encode();
    crypto::ScopeExit wipePayload([&] { crypto::wipe(payloadBytes); });
    // Each meta carries its file key.
    std::vector<Bytes> metas;
    metas.reserve(attachments.size());
    crypto::ScopeExit wipeMetas([&] {
        for (Bytes& meta : metas) crypto::wipe(meta);
    });
    // The whole bundle's room first: a buffer that grew would leave each shorter copy of
    // the items, in the clear, in freed memory.
    std::size_t size = 4 + payloadBytes.size() + 4;
    for (const ShareAttachment& a : attachments) {
        if (a.id.size() > 0xffff) throw std::invalid_argument("attachment id is longer than 65,535 bytes");
        metas.push_back(json::encode(a.meta));
        size += 2 + a.id.size() + 4 + metas.back().size() + 4 + a.bytes.size();
    }
    Bytes out;
    out.reserve(size);
    putU32(out, payloadBytes.size());
    putBytes(out, payloadBytes);
    putU32(out, attachments.size());
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        const ShareAttachment& a = attachments[i];
        putU16(out, a.id.size());
        putBytes(out, toBytes(a.id));
        putU32(out, metas[i].size());
        putBytes(out, metas[i]);
        putU32(out, a.bytes.size());
        putBytes(out, a.bytes);
    }
    return out;
}

AttachmentBytes::AttachmentBytes(Bytes bytes) {
    auto buffer = std::make_shared<const Bytes>(std::move(bytes));
    m_view = *buffer;
    m_buffer = std::move(buffer);
}

bool AttachmentBytes::operator==(const AttachmentBytes& other) const { return std::ranges::equal(m_view, other.m_view); }

ShareFileContents ShareFile::readBundle(ByteView bundle, const std::shared_ptr<const Bytes>& owner) {
    BundleReader reader(bundle);
    ShareFileContents contents;
    contents.payload = SharePayload::decode(reader.take(reader.u32()));
    const std::size_t count = reader.u32();
    // No room is reserved for the declared count: it is only believed as far as the
    // bytes behind it go.
    for (std::size_t i = 0; i < count; ++i) {
        ShareAttachment a;
        const ByteView id = reader.take(reader.u16());
        if (!crypto::isValidUtf8(id)) throw FormatError("attachment id is not UTF-8");
        a.id = toText(id);
        const ByteView meta = reader.take(reader.u32());
        if (meta.size() > ShareFile::kMaxMetaBytes) throw FormatError("attachment meta is too large");
        a.meta = json::parseOrderedObject(meta);
        const ByteView data = reader.take(reader.u32());
        a.bytes = owner ? AttachmentBytes(owner, data) : AttachmentBytes(Bytes(data.begin(), data.end()));
        contents.attachments.push_back(std::move(a));
    }
    return contents;
}

bool ShareFile::looksLikeShareFile(ByteView bytes) {
    return bytes.size() >= 5 && std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin()) && bytes[4] == kVersion;
}

QCoro::Task<Bytes> ShareFile::seal(std::vector<ShareAttachment> attachments,
                                   std::shared_ptr<crypto::CryptoBackend> backend, crypto::PasswordSecret password,
                                   SharePayload payload) {
    const Bytes salt = backend->randomBytes(kSaltBytes);
    // The bundle is the items in the clear: zeroed once sealed.
    const std::shared_ptr<Bytes> bundle = holdFile(writeBundle(payload, attachments));
    auto deriving = offLoop<crypto::SecureBytes>(
        password.text(), [backend, salt](ByteView secret) { return backend->argon2id(kdfParams(), secret, salt); });
    crypto::SecureBytes key = co_await deriving;
    const Bytes sealed = backend->aeadEncrypt(*bundle, key, toBytes(labels::kShareFile));
    key.destroy();
    Bytes file(std::begin(kMagic), std::end(kMagic));
    file.push_back(kVersion);
    putBytes(file, salt);
    putBytes(file, sealed);
    co_return file;
}

std::shared_ptr<Bytes> ShareFile::holdFile(Bytes file) {
    return std::shared_ptr<Bytes>(new Bytes(std::move(file)), [](Bytes* bytes) {
        crypto::wipe(*bytes);
        delete bytes;
    });
}

QCoro::Task<ShareFileContents> ShareFile::open(std::shared_ptr<crypto::CryptoBackend> backend, Bytes file,
                                               crypto::PasswordSecret password) {
    return open(std::move(backend), holdFile(std::move(file)), std::move(password));
}

QCoro::Task<ShareFileContents> ShareFile::open(std::shared_ptr<crypto::CryptoBackend> backend,
                                               std::shared_ptr<Bytes> file, crypto::PasswordSecret password) {
    if (!file || !looksLikeShareFile(*file) || file->size() < kSmallestFile) throw crypto::DecryptionFailure();
    auto opening = offLoop<ShareFileContents>(password.text(), [backend = std::move(backend), file](ByteView secret) {
        const ByteView bytes(*file);
        crypto::SecureBytes key =
            backend->argon2id(kdfParams(), secret, bytes.subspan(5, kSaltBytes));
        const std::span<std::uint8_t> box = std::span<std::uint8_t>(*file).subspan(kHeaderBytes);
        std::size_t opened = 0;
        try {
            // The tag is checked before the box is written: a wrong password leaves the
            // file as it was.
            opened = backend->aeadDecryptInPlace(box, key, toBytes(labels::kShareFile));
        } catch (...) {
            key.destroy();
            throw;
        }
        key.destroy();
        const ByteView bundle = ByteView(box).subspan(crypto::CryptoBackend::kNonceBytes, opened);
        try {
            return readBundle(bundle, file);
        } catch (const std::exception&) {
            // A receiver must not learn whether the password or the contents were wrong.
            throw crypto::DecryptionFailure();
        }
    });
    co_return co_await std::move(opening);
}

}  // namespace ostrel::link
