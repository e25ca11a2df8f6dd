#include "application/data/repositories/grant_cache.h"

#include <algorithm>
#include <array>
#include <exception>

#include "crypto/model/domain_labels.h"
#include "crypto/primitives/crypto_backend.h"

namespace ostrel::grant_cache {

namespace {

using crypto::SecureBytes;

// The plaintext: the node key's length (0 for a structural grant), the key, then the
// grant's metadata as its sealed box holds it.
constexpr std::size_t kNodeKeyBytes = 32;
constexpr std::size_t kOverhead = crypto::CryptoBackend::kNonceBytes + crypto::CryptoBackend::kTagBytes;

Bytes associatedData(std::string_view credentialId, std::string_view nodeId, ByteView digest) {
    Bytes out = toBytes(std::string(crypto::labels::kDomain) + "/" + std::string(crypto::labels::kGrantCache) + "/" +
                        std::string(credentialId) + "/" + std::string(nodeId) + "/");
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

}  // namespace

Bytes digestOf(crypto::CryptoBackend& backend, const crypto::GrantRecord& grant) {
    // Each box after its length (none for the key box of a structural grant), so that no
    // two different pairs of boxes feed the same bytes.
    const auto lengthOf = [](std::size_t size) {
        std::array<std::uint8_t, 8> little{};
        for (std::size_t i = 0; i < little.size(); ++i) little[i] = static_cast<std::uint8_t>(std::uint64_t{size} >> (8 * i));
        return little;
    };
    const auto metaLength = lengthOf(grant.sealedMeta.size());
    const std::array<std::uint8_t, 1> hasKey{static_cast<std::uint8_t>(grant.sealedKey ? 1 : 0)};
    const auto keyLength = lengthOf(grant.sealedKey ? grant.sealedKey->size() : 0);
    const ByteView parts[] = {metaLength, grant.sealedMeta, hasKey, keyLength,
                              grant.sealedKey ? ByteView(*grant.sealedKey) : ByteView()};
    return backend.blake2bOfParts(parts, kDigestBytes);
}

std::optional<grant_boxes::Opened> open(crypto::CryptoBackend& backend, const SecureBytes& key,
                                        const crypto::GrantRecord& grant, ByteView storedDigest, ByteView box) {
    // Sizes first: nothing is allocated for an entry that cannot be one.
    if (key.destroyed() || key.size() == 0 || box.size() <= kOverhead || box.size() > kBoxMost ||
        storedDigest.size() != kDigestBytes || grant.version >= crypto::GrantRecord::kVersionHybrid) {
        return std::nullopt;
    }
    const Bytes digest = digestOf(backend, grant);
    // The stored digest only spares an AEAD open for an entry of replaced boxes: what binds
    // the entry to the boxes is the digest computed here, in the associated data.
    if (!std::ranges::equal(digest, storedDigest)) return std::nullopt;
    try {
        SecureBytes plain = SecureBytes::take(
            backend.aeadDecrypt(box, key, associatedData(grant.credentialId, grant.nodeId, digest)));
        std::optional<grant_boxes::Opened> opened = decode(plain.bytes(), grant.sealedKey.has_value());
        plain.destroy();
        return opened;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<grant_boxes::Opened> decode(ByteView plaintext, bool content) {
    if (plaintext.empty()) return std::nullopt;
    const std::size_t keyLength = plaintext[0];
    if (keyLength != (content ? kNodeKeyBytes : 0) || plaintext.size() < 1 + keyLength) return std::nullopt;
    try {
        grant_boxes::Opened opened{crypto::GrantMeta::decode(plaintext.subspan(1 + keyLength)), std::nullopt};
        if (content) opened.key = SecureBytes::copyOf(plaintext.subspan(1, keyLength));
        return opened;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Entry> seal(crypto::CryptoBackend& backend, const SecureBytes& key, const crypto::GrantRecord& grant,
                          const grant_boxes::Opened& opened) {
    return seal(backend, key, grant, opened.meta, opened.key);
}

std::optional<Entry> seal(crypto::CryptoBackend& backend, const SecureBytes& key,
                          const crypto::GrantRecord& grant, const crypto::GrantMeta& grantMeta,
                          const std::optional<SecureBytes>& nodeKey) {
    if (key.destroyed() || key.size() == 0) return std::nullopt;
    const std::size_t keyLength = nodeKey ? nodeKey->size() : 0;
    if (nodeKey.has_value() != grant.sealedKey.has_value() ||
        (nodeKey && keyLength != kNodeKeyBytes)) {
        return std::nullopt;
    }
    const Bytes meta = grantMeta.encode();
    if (1 + keyLength + meta.size() + kOverhead > kBoxMost) return std::nullopt;
    SecureBytes plain = SecureBytes::zeros(1 + keyLength + meta.size());
    std::uint8_t* at = plain.mutableData();
    *at++ = static_cast<std::uint8_t>(keyLength);
    if (nodeKey) at = std::ranges::copy(nodeKey->bytes(), at).out;
    std::ranges::copy(meta, at);
    Entry entry{grant.credentialId, grant.nodeId, digestOf(backend, grant), {}};
    entry.box = backend.aeadEncrypt(plain.bytes(), key, associatedData(grant.credentialId, grant.nodeId, entry.digest));
    plain.destroy();
    return entry;
}

}  // namespace ostrel::grant_cache
