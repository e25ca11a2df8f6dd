/*
 * Moves a node's wrapped file keys from its old key to its new one in two steps. rewrap reads the
 * rows and returns new wrappings without writing, and store later writes them back by media id.
 */
#include "application/data/media/media_key_rewrapper.h"

#include <SQLiteCpp/Statement.h>

#include "application/data/database/ostrel_database.h"
#include "crypto/model/aad.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/common/scope_exit.h"

namespace ostrel {

std::vector<MediaKeyRewrapper::Rewrapped> DatabaseMediaKeyRewrapper::rewrap(const std::string& nodeId,
                                                                            const crypto::SecureBytes& oldKey,
                                                                            const crypto::SecureBytes& newKey) {
    SQLite::Statement query(m_db.connection(),
                            "SELECT id, mime, wrapped_key FROM media WHERE node_id = ? ORDER BY rowid");
    query.bind(1, nodeId);
    std::vector<Rewrapped> out;
    while (query.executeStep()) {
        const SQLite::Column blob = query.getColumn(2);
        if (!blob.isBlob()) continue;
        const auto* data = static_cast<const std::uint8_t*>(blob.getBlob());
        // Copied because SQLite's blob pointer is only valid until the statement steps on or is
        // reset.
        const Bytes wrapped(data, data + blob.getBytes());
        const std::string mediaId = query.getColumn(0).getString();
        // The same id and MIME type bind both the old and the new wrapping, so the row must keep
        // them unchanged for the key to open.
        const Bytes aad = crypto::Aad::mediaKey(mediaId, query.getColumn(1).getString());
        crypto::SecureBytes fileKey;
        try {
            fileKey = crypto::SecureBytes::take(m_backend.aeadDecrypt(wrapped, oldKey, aad));
        } catch (const crypto::DecryptionFailure&) {
            // A row left out here is absent from the result, so store leaves its wrapping alone.
            continue;
        }
        // Destroys the plain file key even if the encryption below throws.
        crypto::ScopeExit destroyFileKey([&] { fileKey.destroy(); });
        out.push_back({mediaId, m_backend.aeadEncrypt(fileKey.bytes(), newKey, aad, std::nullopt)});
    }
    return out;
}

void DatabaseMediaKeyRewrapper::store(const std::vector<Rewrapped>& keys) {
    // Each row is a separate update, so only the caller's rollback undoes the earlier ones when a
    // later one throws.
    for (const Rewrapped& key : keys) {
        SQLite::Statement update(m_db.connection(), "UPDATE media SET wrapped_key = ? WHERE id = ?");
        update.bind(1, key.wrappedKey.data(), static_cast<int>(key.wrappedKey.size()));
        update.bind(2, key.mediaId);
        update.exec();
    }
}

}  // namespace ostrel
