#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "application/data/database/vault_dao.h"
#include "application/data/repositories/grant_boxes.h"
#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"
#include "crypto/vault/grant_record.h"

namespace ostrel {

namespace crypto {
class CryptoBackend;
}

// This device's cache of opened grants. Opening a grant costs an X25519 (tens of
// microseconds), and every grant of a credential is opened before the first row of the
// vault can be placed; a grant opened once is kept here, sealed with the session's grant
// cache key (an AEAD open, a microsecond or two), for the next time the vault opens.
//
// An entry binds the credential, the node and a digest of the grant's two sealed boxes:
// once sync or a write replaces the grant, the entry no longer opens and the grant is
// opened the slow way again (and its entry rewritten). The key comes from the identity's
// private key, so the cache protects what it holds exactly as well as the grants do.
//
// Pure functions of their arguments: safe on worker threads over owned copies.
namespace grant_cache {

// A stored entry is at most this long; a longer one is never opened (nor written).
inline constexpr std::size_t kBoxMost = 64 * 1024;
inline constexpr std::size_t kDigestBytes = 32;

// One row of the cache.
using Entry = VaultDao::GrantCacheRow;

// The digest of the grant's sealed boxes that an entry is bound to.
Bytes digestOf(crypto::CryptoBackend& backend, const crypto::GrantRecord& grant);

// The grant as its entry holds it, or none when the entry is absent, damaged, too long,
// for other boxes than the grant's own, or sealed with another key: the caller then opens
// the grant itself. Never throws for a bad entry.
std::optional<grant_boxes::Opened> open(crypto::CryptoBackend& backend, const crypto::SecureBytes& key,
                                        const crypto::GrantRecord& grant, ByteView storedDigest, ByteView box);

// An entry's plaintext read back: the grant's node key (for a content grant) and its
// metadata; none for anything else.
std::optional<grant_boxes::Opened> decode(ByteView plaintext, bool content);

// The entry for a grant opened the slow way; none when it would be too long to keep.
std::optional<Entry> seal(crypto::CryptoBackend& backend, const crypto::SecureBytes& key,
                          const crypto::GrantRecord& grant, const grant_boxes::Opened& opened);
// The same from the grant's opened meta and node key (none for a structural grant).
std::optional<Entry> seal(crypto::CryptoBackend& backend, const crypto::SecureBytes& key,
                          const crypto::GrantRecord& grant, const crypto::GrantMeta& meta,
                          const std::optional<crypto::SecureBytes>& nodeKey);

}  // namespace grant_cache

}  // namespace ostrel
