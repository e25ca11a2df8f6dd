#pragma once

#include <QString>
#include <Qt>

#include <cstddef>
#include <set>
#include <vector>

#include "link/share/share_payload.h"

namespace ostrel {

// What the receiving user picked of an offered payload: share nodes held by their
// address in the payload, which the review keeps alive and never changes. A secret is
// imported when it is picked; a folder is kept when anything below it is, or when it is
// picked itself (an empty folder can only be picked that way).
class ReviewSelection {
public:
    using Node = link::ShareNode;

    ReviewSelection() = default;
    explicit ReviewSelection(const link::SharePayload* payload) : m_payload(payload) {}

    // What is picked at first: the secrets of each top-level item whose name does not
    // occur deeper in the payload (an empty folder picks itself); when that picks
    // nothing, every secret. A top-level copy of something already inside a sent folder
    // so starts unpicked.
    void selectDefault();
    void selectAll();
    void clear() { m_nodes.clear(); }
    // A secret flips; a folder with secrets picks them all, or drops them and itself
    // when all were picked; an empty folder flips itself.
    void toggle(const Node& node);

    // Checked when every secret below a folder is picked, unchecked when none is, partly
    // otherwise; a folder without secrets, and a secret, by whether it is picked itself.
    Qt::CheckState stateOf(const Node& node) const;
    bool contains(const Node& node) const { return m_nodes.contains(&node); }
    bool empty() const { return m_nodes.empty(); }
    // The picked nodes that are not folders.
    std::size_t secretCount() const;
    const std::set<const Node*>& nodes() const { return m_nodes; }

    // The secrets below a folder, depth first; a secret is its own.
    static std::vector<const Node*> secretsBelow(const Node& node);
    // "3 secrets", "1 field".
    static QString counted(std::size_t count, const QString& noun);

private:
    const link::SharePayload* m_payload = nullptr;
    std::set<const Node*> m_nodes;
};

}  // namespace ostrel
