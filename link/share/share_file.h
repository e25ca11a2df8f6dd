#pragma once

#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "crypto/model/kdf_params.h"
#include "crypto/primitives/bytes.h"
#include "crypto/primitives/crypto_backend.h"
#include "link/json_fields.h"
#include "link/share/share_payload.h"

namespace ostrel::link {

// One media file carried in a share file: the id the payload's fields refer to, its
// description (with the file key that opens it) and the encrypted container as stored.
struct ShareAttachment {
    std::string id;
    Json meta = Json::object();
    Bytes bytes;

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
// Argon2id runs on a worker thread, off the event loop, holding its own share of the
// backend.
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
                                   std::shared_ptr<crypto::CryptoBackend> backend, std::string password,
                                   SharePayload payload);
    // Every failure (foreign or damaged file, wrong password, a bundle that does not
    // read, an unsupported payload version) is DecryptionFailure "authentication failed".
    // A wrong header is refused before any key derivation.
    static QCoro::Task<ShareFileContents> open(std::shared_ptr<crypto::CryptoBackend> backend, Bytes file,
                                               std::string password);
    // The magic and the version byte: enough to ask for a password, and never true for
    // a media container, which starts with "OSTL1".
    static bool looksLikeShareFile(ByteView bytes);

    // The bundle alone, exposed for tests of the reading rules. readBundle raises
    // FormatError for anything that does not read.
    static Bytes writeBundle(const SharePayload& payload, const std::vector<ShareAttachment>& attachments);
    static ShareFileContents readBundle(ByteView bundle);
};

}  // namespace ostrel::link
