/*
 * Holds which nodes of a payload are picked, as a set of pointers into it. Secrets are stored
 * themselves; a folder is stored only when it has no secrets at any depth, and otherwise its state
 * is worked out from the secrets below it. secretsBelow() is the shared step by which the default
 * choice, toggling and the tick states agree on what a folder contains.
 */
#include "application/features/sharing/view/review_selection.h"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace ostrel {

namespace {

// Every name below the top level, at any depth. The payload's depth is capped when it is
// read, so the walk's depth is too.
void namesBelow(const link::ShareNode& node, std::unordered_set<std::string>& names) {
    // The starting node's own name is left out, so a top-level name gets into the set only if
    // something deeper has it too.
    for (const link::ShareNode& child : node.children) {
        names.insert(child.name);
        namesBelow(child, names);
    }
}

// Collects in payload order. A secret passed in yields itself, and a folder without secrets yields
// nothing.
void collectSecrets(const link::ShareNode& node, std::vector<const link::ShareNode*>& out) {
    if (!node.isFolder()) {
        out.push_back(&node);
        return;
    }
    for (const link::ShareNode& child : node.children) collectSecrets(child, out);
}

}  // namespace

std::vector<const link::ShareNode*> ReviewSelection::secretsBelow(const Node& node) {
    std::vector<const Node*> out;
    collectSecrets(node, out);
    return out;
}

// Gives "1 secret" but "0 secrets" and "3 secrets"; the noun must be one that takes a plain "s".
QString ReviewSelection::counted(std::size_t count, const QString& noun) {
    return QString::number(count) + QLatin1Char(' ') + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

// Leaves out top-level nodes whose name also occurs deeper down. With "Mail" and "Work" at the top
// and another "Mail" inside "Work", only the secrets under "Work" are picked, the inner "Mail"
// among them.
void ReviewSelection::selectDefault() {
    m_nodes.clear();
    if (!m_payload) return;
    std::unordered_set<std::string> deeper;
    for (const Node& top : m_payload->nodes) namesBelow(top, deeper);
    for (const Node& top : m_payload->nodes) {
        if (deeper.contains(top.name)) continue;
        const std::vector<const Node*> secrets = secretsBelow(top);
        if (secrets.empty()) {
            // A top-level folder without secrets has nothing below to stand for it, so it is
            // picked itself.
            m_nodes.insert(&top);
        } else {
            m_nodes.insert(secrets.begin(), secrets.end());
        }
    }
    // The name rule can leave out everything, as when a single top folder "A" contains another
    // "A"; then all secrets are picked instead.
    if (m_nodes.empty()) selectAll();
}

void ReviewSelection::selectAll() {
    m_nodes.clear();
    if (!m_payload) return;
    for (const Node& top : m_payload->nodes) {
        const std::vector<const Node*> secrets = secretsBelow(top);
        m_nodes.insert(secrets.begin(), secrets.end());
    }
}

void ReviewSelection::toggle(const Node& node) {
    // erase() returns how many entries it removed, so 0 means the node was not picked and has to
    // be added.
    if (!node.isFolder()) {
        if (!m_nodes.erase(&node)) m_nodes.insert(&node);
        return;
    }
    const std::vector<const Node*> secrets = secretsBelow(node);
    if (secrets.empty()) {
        if (!m_nodes.erase(&node)) m_nodes.insert(&node);
        return;
    }
    // A partly picked folder fills up before it empties: with 1 of 3 secrets picked, the first
    // toggle picks all 3 and the next drops them.
    const bool all = std::all_of(secrets.begin(), secrets.end(), [this](const Node* s) { return m_nodes.contains(s); });
    if (all) {
        for (const Node* secret : secrets) m_nodes.erase(secret);
        m_nodes.erase(&node);
    } else {
        m_nodes.insert(secrets.begin(), secrets.end());
    }
}

// For a folder with three secrets, 0 picked is unchecked, 1 or 2 partial and 3 checked. A folder
// without secrets is never partial, as only its own entry counts.
Qt::CheckState ReviewSelection::stateOf(const Node& node) const {
    if (!node.isFolder()) return contains(node) ? Qt::Checked : Qt::Unchecked;
    const std::vector<const Node*> secrets = secretsBelow(node);
    if (secrets.empty()) return contains(node) ? Qt::Checked : Qt::Unchecked;
    const auto picked = static_cast<std::size_t>(
        std::count_if(secrets.begin(), secrets.end(), [this](const Node* s) { return m_nodes.contains(s); }));
    if (picked == 0) return Qt::Unchecked;
    return picked == secrets.size() ? Qt::Checked : Qt::PartiallyChecked;
}

// Picked folders are passed over: two secrets and one empty folder count as 2.
std::size_t ReviewSelection::secretCount() const {
    return static_cast<std::size_t>(
        std::count_if(m_nodes.begin(), m_nodes.end(), [](const Node* node) { return !node->isFolder(); }));
}

}  // namespace ostrel
