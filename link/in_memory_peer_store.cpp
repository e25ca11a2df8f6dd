/*
 * Keeps peers in a vector of pairs, keyed by the base64 text of the public key. Lookups scan the
 * vector from the front, and remember replaces an existing entry instead of adding a second, so a
 * key occurs at most once.
 */
#include "link/in_memory_peer_store.h"

#include <algorithm>

#include "link/base64.h"

namespace ostrel::link {

QCoro::Task<std::vector<Peer>> InMemoryPeerStore::all() {
    std::vector<Peer> peers;
    peers.reserve(m_entries.size());
    // Peers are copied out, so later changes to the store do not reach a list already returned.
    for (const auto& [key, peer] : m_entries) peers.push_back(peer);
    co_return peers;
}

QCoro::Task<std::optional<Peer>> InMemoryPeerStore::find(Bytes publicKey) {
    const std::string key = toBase64(publicKey);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.first == key; });
    if (it == m_entries.end()) co_return std::nullopt;
    // A copy: QCoro's promise moves from an lvalue handed to co_return.
    co_return std::optional<Peer>(it->second);
}

QCoro::Task<void> InMemoryPeerStore::remember(Peer peer) {
    // The key is taken before peer is moved from below.
    const std::string key = toBase64(peer.publicKey);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.first == key; });
    if (it != m_entries.end()) {
        it->second = std::move(peer);
    } else {
        m_entries.emplace_back(key, std::move(peer));
    }
    co_return;
}

QCoro::Task<void> InMemoryPeerStore::forget(Bytes publicKey) {
    const std::string key = toBase64(publicKey);
    // Forgetting an unknown key changes nothing.
    std::erase_if(m_entries, [&](const auto& e) { return e.first == key; });
    co_return;
}

}  // namespace ostrel::link
