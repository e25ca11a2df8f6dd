#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "application/data/repositories/open_node.h"
#include "link/share/share_payload.h"

namespace ostrel {

namespace crypto {
class VaultSession;
}
class VaultRepository;
class VaultTree;

// What was built from a selection: the payload (none when nothing could be read) and
// how many of the chosen items could not be opened at all.
struct BuiltShare {
    std::optional<link::SharePayload> payload;
    std::size_t unreadable = 0;
};

// Turns selected vault items into one share payload. Nodes come from the vault tree's
// cache when it holds them and are opened from storage otherwise. Archived items and
// archived links are left out everywhere, deleted fields are never carried, and each
// node is written at most once, so a folder that (through a damaged or hostile synced
// tree) contains itself still ends.
class ShareBuilder {
public:
    ShareBuilder(VaultRepository& repository, const crypto::VaultSession& session, const VaultTree* tree)
        : m_repository(repository), m_session(session), m_tree(tree) {}

    BuiltShare build(const std::vector<std::string>& nodeIds, std::string senderName, std::int64_t sentAt);

private:
    std::optional<OpenNode> open(const std::string& nodeId, crypto::NodeType type);
    std::string iconOf(const std::string& nodeId) const;
    void collectDescendants(const OpenNode& node, std::set<std::string>& descendants, const std::string& startId);
    link::ShareNode toShareNode(const OpenNode& node, std::string icon, std::size_t depth);

    VaultRepository& m_repository;
    const crypto::VaultSession& m_session;
    const VaultTree* m_tree;
    std::set<std::string> m_written;
};

}  // namespace ostrel
