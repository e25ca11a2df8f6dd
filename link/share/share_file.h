#pragma once

#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "crypto/model/kdf_params.h"
#include "crypto/primitives/bytes.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/vault/unlock_secret.h"
#include "link/json_fields.h"
#include "link/share/share_payload.h"

namespace ostrel::link {

// The bytes of one carried media file: a buffer of their own, or a slice of the buffer a
// share file was opened in. Every attachment of an opened file points into that one
// buffer, so a large file is held once, however many attachments it has or copies of
// them are taken. Copies share the bytes; they compare by content.
class AttachmentBytes {
public:
    AttachmentBytes() = default;
    AttachmentBytes(Bytes bytes);  // NOLINT(google-explicit-constructor): bytes are attachment bytes
    // `slice` lies within `buffer`, which is kept alive as long as any copy is.
    AttachmentBytes(std::shared_ptr<const Bytes> buffer, ByteView slice)
        : m_buffer(std::move(buffer)), m_view(slice) {}

    ByteView view() const { return m_view; }
    operator ByteView() const { return m_view; }  // NOLINT(google-explicit-constructor)
    std::size_t size() const { return m_view.size(); }
    bool empty() const { return m_view.empty(); }
    const std::uint8_t* data() const { return m_view.data(); }
    auto begin() const { return m_view.begin(); }
    auto end() const { return m_view.end(); }

    bool operator==(const AttachmentBytes& other) const;

private:
    std::shared_ptr<const Bytes> m_buffer;
    ByteView m_view;
};

// One media file carried in a share file: the id the payload's fields refer to, its
// description (with the file key that opens it) and the encrypted container as stored.
struct ShareAttachment {
    std::string id;
    Json meta = Json::object();
    AttachmentBytes bytes;

    bool operator==(const ShareAttachment&) const = default;
};

struct ShareFileContents {
    SharePayload payload;
    std::vector<ShareAttachment> attachments;
};

// A password-protected file of shared items and their media.
//
// Layout: "OSTL", version byte 1, 16-byte salt, then the sealed bundle (XChaCha20-
// Poly1305 nonce ‖ ciphertext ‖ tag) under Argon2id(password, salt) at 19,456 KiB,
// 2 passes, 1 lane. The bundle: u32 payload length and payload JSON, u32 attachment
// count, then per attachment u16 id length and id, u32 meta length and meta JSON, u32
// data length and data (all big-endian); bytes after the last attachment are ignored.
// Opening runs on a worker thread, off the event loop, holding its own share of the
// backend and of the file: Argon2id, the check of the tag, the decryption and the reading
// of the bundle. A file is opened where it lies: the tag is checked before anything is
// written, so a wrong password leaves the file as it was for the next attempt, and the
// opened attachments are slices of it. Opening costs one copy of the file and Argon2id's
// memory.
class ShareFile {
public:
    static constexpr std::size_t kSaltBytes = 16;
    static constexpr std::size_t kHeaderBytes = 21;
    static constexpr std::uint8_t kVersion = 1;
    // Header, nonce and tag around an empty ciphertext: nothing shorter can open.
    static constexpr std::size_t kSmallestFile = kHeaderBytes + 40;
    // An attachment's meta describes one media file in a few short keys; larger ones are
    // refused before they are read.
    static constexpr std::size_t kMaxMetaBytes = 64 * 1024;

    static crypto::KdfParams kdfParams() { return crypto::KdfParams{19456, 2, 1}; }

    static QCoro::Task<Bytes> seal(std::vector<ShareAttachment> attachments,
                                   std::shared_ptr<crypto::CryptoBackend> backend, crypto::PasswordSecret password,
                                   SharePayload payload);
    // Every failure (foreign or damaged file, wrong password, a bundle that does not
    // read, an unsupported payload version) is DecryptionFailure "authentication failed".
    // A wrong header is refused before any key derivation.
    // `file` is shared, not copied, with the worker and then with the attachments opened
    // from it; it holds the plaintext once opened, so make it with holdFile.
    // The typed password travels as the self-wiping secret, never as a plain string into
    // the coroutine: each holder zeroes its text as it lets go.
    static QCoro::Task<ShareFileContents> open(std::shared_ptr<crypto::CryptoBackend> backend,
                                               std::shared_ptr<Bytes> file, crypto::PasswordSecret password);
    static QCoro::Task<ShareFileContents> open(std::shared_ptr<crypto::CryptoBackend> backend, Bytes file,
                                               crypto::PasswordSecret password);
    // The file's bytes in a buffer that is zeroed when the last of its holders lets go.
    static std::shared_ptr<Bytes> holdFile(Bytes file);
    // The magic and the version byte: enough to ask for a password, and never true for
    // a media container, which starts with "OSTL1".
    static bool looksLikeShareFile(ByteView bytes);

    // The bundle alone, exposed for tests of the reading rules. readBundle raises
    // FormatError for anything that does not read.
    static Bytes writeBundle(const SharePayload& payload, const std::vector<ShareAttachment>& attachments);
    // With an `owner` (the buffer the bundle lies in), the attachments are slices of it;
    // without, copies.
    static ShareFileContents readBundle(ByteView bundle, const std::shared_ptr<const Bytes>& owner = nullptr);
};

}  // namespace ostrel::link
