#pragma once

#include <string>
#include <utility>
#include <vector>

#include "link/peer_store.h"

namespace ostrel::link {

// A PeerStore that keeps nothing beyond its own life: one per share session. Entries
// keep their insertion order; replacing an entry keeps its place. Each operation runs
// whole without suspending.
class InMemoryPeerStore final : public PeerStore {
public:
    QCoro::Task<std::vector<Peer>> all() override;
    QCoro::Task<std::optional<Peer>> find(Bytes publicKey) override;
    QCoro::Task<void> remember(Peer peer) override;
    QCoro::Task<void> forget(Bytes publicKey) override;

private:
    std::vector<std::pair<std::string, Peer>> m_entries;
};

}  // namespace ostrel::link
