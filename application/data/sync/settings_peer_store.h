#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "application/data/database/vault_dao.h"
#include "link/peer_store.h"

namespace ostrel {

// The stored peer list cannot be read, so it is not rewritten (which would lose every
// paired device in it).
class PeerListUnreadable : public std::runtime_error {
public:
    static constexpr const char* kMessage = "the stored list of paired devices cannot be read";
    PeerListUnreadable() : std::runtime_error(kMessage) {}
};

// The paired peers of this device, as the JSON array in the settings row "sync.peers"
// (one Peer::toJson object per peer, in the order they were remembered).
//
// An element that does not read as a peer is left out of `all` and `find`, and written
// back unchanged by `remember` and `forget`: one damaged entry neither hides nor loses the
// others. A row that is not a JSON array at all reads as no peers, and is never
// overwritten: `remember` and `forget` then fail with PeerListUnreadable.
class SettingsPeerStore final : public link::PeerStore {
public:
    static constexpr const char* kSetting = "sync.peers";
    // Far beyond any real list; a larger row is refused before it is parsed.
    static constexpr std::size_t kMaxRowBytes = 4 * 1024 * 1024;

    explicit SettingsPeerStore(VaultDao dao) : m_dao(std::move(dao)) {}

    // The peers a stored row holds, the unreadable elements left out; nothing when the row
    // is not a JSON array at all.
    static std::optional<std::vector<link::Peer>> peersIn(std::string_view row);

    QCoro::Task<std::vector<link::Peer>> all() override;
    QCoro::Task<std::optional<link::Peer>> find(Bytes publicKey) override;
    QCoro::Task<void> remember(link::Peer peer) override;
    QCoro::Task<void> forget(Bytes publicKey) override;

private:
    struct Element {
        // As read, members in their order, so that it is written back byte for byte.
        link::Json raw;
        std::optional<link::Peer> peer;
    };
    // Nothing when the row cannot be read as an array.
    static std::optional<std::vector<Element>> parse(std::string_view row);
    std::optional<std::vector<Element>> read();
    std::vector<Element> readForWriting();
    void write(const std::vector<Element>& elements);

    VaultDao m_dao;
};

}  // namespace ostrel
