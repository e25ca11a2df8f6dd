// Reading the tree: top-level nodes, single nodes, the views of a credential and of a
// profile as the master sees it, the walks over the stored children lists and the
// gathering of every node key a session can reach. Nothing here writes.
#include <algorithm>
#include <exception>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "application/core/async/worker_pool.h"
#include "application/data/repositories/account_node_ids.h"
#include "application/data/repositories/keyring_codec.h"
#include "application/data/repositories/stored_tree_walk.h"
#include "application/data/repositories/vault_reads.h"
#include "application/data/repositories/view_assembly.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/common/scope_exit.h"

namespace ostrel {

using crypto::ChildRef;
using crypto::GrantKind;
using crypto::GrantRecord;
using crypto::NodeType;
using crypto::SecureBytes;
using crypto::VaultSession;

namespace {

// Answers reads from entries a session's read model has already opened, and decrypts directly
// where a single-node lookup finds no held entry that matches the stored grant and row. Views and
// tree walks run over the model's entries alone, while single-node lookups read the current rows
// first and compare. Payloads are shared with the model, but keys are handed out as clones, so the
// receiver owns its copy and has to destroy it. Most lookups report failure as nullopt;
// openGrantedNode is the one that lets a failed decryption through as an exception.
constexpr const char* kPathSeparator = " / ";

}  // namespace

VaultReads::VaultReads(const RepositoryContext& context)
    : m_crypto(context.crypto),
      m_dao(context.dao),
      m_models(context.crypto, context.dao, context.db,
               [](const std::vector<OpenedGrantPtr>& entries, const std::atomic<bool>* cancel) {
                   // The lambda captures nothing, so viewOfEntries must get by with its arguments
                   // and without the object's state. When cancel is set the result is an empty
                   // view, which then does not mean that the session sees nothing.
                   return std::make_shared<ProfileView>(viewOfEntries(entries, false, nullptr, cancel));
               }) {}

QCoro::Task<ProfileView> VaultReads::loadProfileView(const VaultSession& session) {
    return m_models.loadView(session, RefreshFor::window, vaultPool());
}

// The same load as loadProfileView, but with the first-view refresh and on the foreground pool.
QCoro::Task<ProfileView> VaultReads::loadFirstView(const VaultSession& session) {
    return m_models.loadView(session, RefreshFor::firstView, foregroundPool());
}

// ---- Single nodes ----
//
// One node is found by the grant's primary key (credential, node). What the read model
// already opened is taken from it when the rows are still the ones it opened; otherwise
// the grant and the node are opened here.

const OpenedGrant* VaultReads::heldGrant(const VaultSession& session, const GrantRecord& grant) const {
    // A destroyed session reads nothing, not even what was opened for it before.
    if (session.isDestroyed()) return nullptr;
    const SessionReadModel* model = m_models.find(session);
    if (model == nullptr) return nullptr;
    const OpenedGrant* held = model->find(grant.nodeId);
    // The held entry counts only if it opened and its grant matches the one just read. After a
    // re-key the stored grant differs, so the entry is ignored and the caller opens the new grant
    // itself. The pointer belongs to the model and must not be kept.
    return held != nullptr && held->opened && held->grant.matches(grant) ? held : nullptr;
}

// Compares the sealed content of the stored row with the one the entry was opened from. An edit
// made since then gives null, so an outdated payload is not returned.
SharedPayload::Pointer VaultReads::heldPayload(const OpenedGrant* held, const crypto::NodeRecord& row) {
    if (held == nullptr || !held->payload || !held->row || !held->row->matches(row.sealed)) return nullptr;
    return held->payload;
}

// Looks only at the session's own identity. The key returned is the caller's to destroy.
std::optional<SecureBytes> VaultReads::keyForNode(const std::string& nodeId, const VaultSession& session) {
    const std::optional<GrantRecord> grant = m_dao.readGrant(session.identityId(), nodeId);
    if (!grant) return std::nullopt;
    return keyOfGrant(*grant, session);
}

std::optional<SecureBytes> VaultReads::keyOfGrant(const GrantRecord& grant, const VaultSession& session) {
    if (grant.kind != GrantKind::content) return std::nullopt;
    if (const OpenedGrant* held = heldGrant(session, grant)) {
        // The entry stands for this very grant, so its missing key is taken as the answer and the
        // grant is not opened a second time.
        if (!held->key) return std::nullopt;
        // A clone, so that the caller can destroy its key without wiping the one the model goes on
        // using.
        return held->key->clone();
    }
    try {
        return session.openGrant(grant);
    } catch (const std::exception&) {
        // A grant that fails to open looks the same to the caller as one that carries no key.
        return std::nullopt;
    }
}

// Takes payload and key from the model when both still match the stored rows, and decrypts
// otherwise. throwOnFailure covers only the decryption of the node: a missing row, grant or key
// gives nullopt either way.
std::optional<OpenNode> VaultReads::openWithKey(const std::string& nodeId, const VaultSession& session,
                                                     bool throwOnFailure) {
    const auto row = m_dao.readNode(nodeId);
    if (!row) return std::nullopt;
    const std::optional<GrantRecord> grant = m_dao.readGrant(session.identityId(), nodeId);
    if (!grant || grant->kind != GrantKind::content) return std::nullopt;
    const OpenedGrant* held = heldGrant(session, *grant);
    // held is dereferenced only once payload is known to be non-null, and heldPayload returns null
    // for a null entry.
    if (SharedPayload::Pointer payload = heldPayload(held, *row); payload != nullptr && held->key) {
        return OpenNode{row->id, std::move(payload), held->key->clone()};
    }
    std::optional<SecureBytes> key = keyForNode(nodeId, session);
    if (!key) return std::nullopt;
    try {
        crypto::NodePayload payload = m_crypto.openNode(*key, *row);
        return OpenNode{row->id, std::move(payload), std::move(*key)};
    } catch (...) {
        // Destroyed before the rethrow as well, so that the key does not outlive a failed
        // decryption.
        key->destroy();
        if (throwOnFailure) throw;
        return std::nullopt;
    }
}

// Being listed by a folder is not enough: the session needs its own content grant on the child. A
// child that fails to open gives nullopt, so one damaged node need not stop work on its siblings.
std::optional<OpenNode> VaultReads::openChild(const ChildRef& ref, const VaultSession& session) {
    return openWithKey(ref.id, session, false);
}

// Does not check the grant's kind; openOwnNode and openRootNode do that before they call. With
// topLevelOnly set, a node whose grant meta names a parent gives nullopt even though the session
// could read it.
std::optional<OpenNode> VaultReads::openThroughGrant(const GrantRecord& grant, const VaultSession& session,
                                                          bool topLevelOnly) {
    const auto row = m_dao.readNode(grant.nodeId);
    if (!row) return std::nullopt;
    const OpenedGrant* held = heldGrant(session, grant);
    if (SharedPayload::Pointer payload = heldPayload(held, *row); payload != nullptr && held->key) {
        if (topLevelOnly && !held->meta.parentId.empty()) return std::nullopt;
        return OpenNode{row->id, std::move(payload), held->key->clone()};
    }
    // Declared outside the try block so that the handler can still reach and destroy it when
    // openNode throws.
    std::optional<SecureBytes> key;
    try {
        // The meta alone settles the top-level question, so a nested node is turned away before
        // its key or payload is opened.
        if (topLevelOnly && !session.openGrantMeta(grant).parentId.empty()) return std::nullopt;
        key = session.openGrant(grant);
        if (!key) return std::nullopt;
        crypto::NodePayload payload = m_crypto.openNode(*key, *row);
        return OpenNode{row->id, std::move(payload), std::move(*key)};
    } catch (const std::exception&) {
        if (key) key->destroy();
        return std::nullopt;
    }
}

std::optional<OpenNode> VaultReads::openOwnNode(const std::string& nodeId, const VaultSession& session) {
    const std::optional<GrantRecord> grant = m_dao.readGrant(session.identityId(), nodeId);
    if (!grant || grant->kind != GrantKind::content) return std::nullopt;
    return openThroughGrant(*grant, session, false);
}

// Differs from openOwnNode only in the top-level test, so nullopt here may also mean a readable
// node inside a folder.
std::optional<OpenNode> VaultReads::openRootNode(const std::string& nodeId, const VaultSession& session) {
    const std::optional<GrantRecord> grant = m_dao.readGrant(session.identityId(), nodeId);
    if (!grant || grant->kind != GrantKind::content) return std::nullopt;
    return openThroughGrant(*grant, session, true);
}

// Entries the session cannot read are left out silently. Each node returned comes with its own key
// clone to destroy.
std::vector<OpenNode> VaultReads::openGranted(const VaultSession& session) {
    std::vector<OpenNode> opened;
    for (const OpenedGrantPtr& entry : readModel(session).grants()) {
        if (entry->readable()) opened.push_back(OpenNode{entry->grant.nodeId, entry->payload, entry->key->clone()});
    }
    return opened;
}

// Asks openWithKey to throw, so that a node that no longer decrypts is not mistaken for one the
// session does not have.
std::optional<OpenNode> VaultReads::openGrantedNode(const std::string& nodeId, const VaultSession& session) {
    return openWithKey(nodeId, session, true);
}

std::optional<OpenNode> VaultReads::masterKeyringNode(const VaultSession& session) {
    return openGrantedNode(account_node_ids::kKeyring, session);
}

// The payloads returned contain secret keys, and the caller has to destroy them as collectNodeKeys
// does. A session that is not the master's, or one without a keyring node, gets an empty map.
std::map<std::string, crypto::IdentityPayload> VaultReads::keyringIdentities(const VaultSession& session) {
    if (!session.payload().isMaster) return {};
    std::optional<OpenNode> keyring = masterKeyringNode(session);
    if (!keyring) return {};
    keyring->key.destroy();
    return keyring_codec::decode(keyring->payload->registry);
}

std::optional<crypto::Identity> VaultReads::identityById(const std::string& id) {
    for (crypto::Identity& identity : m_dao.readIdentities()) {
        if (identity.id == id) return std::move(identity);
    }
    return std::nullopt;
}

// Gathers keys from two sources: first the session's own entries, then, if there is a master
// keyring, the grants of other identities opened with their key pairs. If the session holds a and
// another identity holds a and b, a's key comes from the session and b's from that identity. The
// caller owns the keys returned.
std::map<std::string, SecureBytes> VaultReads::collectNodeKeys(const VaultSession& session) {
    std::map<std::string, SecureBytes> keys;
    const auto consider = [&](const GrantRecord& grant, const auto& obtainKey) {
        if (grant.kind != GrantKind::content || keys.contains(grant.nodeId)) return;
        const auto row = m_dao.readNode(grant.nodeId);
        if (!row) return;
        std::optional<SecureBytes> key;
        try {
            key = obtainKey(grant);
        } catch (const std::exception&) {
            return;
        }
        if (!key) return;
        // A grant can open and still carry a key the node is no longer sealed under. Such a key is
        // destroyed and not recorded, which leaves the node open to a later grant with the right
        // key.
        if (m_crypto.opensNode(*key, *row)) {
            keys.emplace(grant.nodeId, std::move(*key));
        } else {
            key->destroy();
        }
    };

    // The session's own keys: those the read model opened and checked against the row.
    for (const OpenedGrantPtr& entry : readModel(session).grants()) {
        if (entry->readable() && !keys.contains(entry->grant.nodeId)) keys.emplace(entry->grant.nodeId, entry->key->clone());
    }

    std::map<std::string, crypto::IdentityPayload> keyring = keyringIdentities(session);
    if (!keyring.empty()) {
        const std::vector<crypto::Identity> identities = m_dao.readIdentities();
        for (const GrantRecord& grant : m_dao.readAllGrants()) {
            // Tested here as well as in consider, so that no secret key is cloned for a grant that
            // would be skipped anyway.
            if (grant.kind != GrantKind::content || keys.contains(grant.nodeId)) continue;
            const auto holder = keyring.find(grant.credentialId);
            const auto identity = std::find_if(identities.begin(), identities.end(),
                                               [&](const crypto::Identity& i) { return i.id == grant.credentialId; });
            // A pair needs both halves: the secret key from the keyring and the public key from
            // the identity row.
            if (holder == keyring.end() || identity == identities.end()) continue;
            crypto::AsymmetricKeyPair pair{holder->second.secretKey.clone(), identity->publicKey};
            crypto::ScopeExit destroyPair([&] { pair.destroy(); });
            consider(grant, [&](const GrantRecord& g) { return m_crypto.openGrantWithKeyPair(pair, g); });
        }
        // The decoded keyring still holds the secret keys after the last pair is gone, so they are
        // wiped here.
        for (auto& [id, payload] : keyring) payload.destroy();
    }
    return keys;
}

// ---- Top level and views ----

std::vector<OpenNode> VaultReads::roots(const VaultSession& session) {
    return rootsOf(readModel(session).grants());
}

// Goes by the grant meta alone: a node that names a parent is not a root here, even when the
// session cannot see that parent. viewChangeOf decides differently and moves such a node to the
// top.
std::vector<OpenNode> VaultReads::rootsOf(const std::vector<OpenedGrantPtr>& entries) {
    std::vector<OpenNode> out;
    for (const OpenedGrantPtr& entry : entries) {
        if (!entry->readable() || !entry->meta.parentId.empty() || hiddenFromViews(*entry->payload)) continue;
        out.push_back(OpenNode{entry->grant.nodeId, entry->payload, entry->key->clone()});
    }
    return out;
}

ProfileView VaultReads::viewOfEntries(const std::vector<OpenedGrantPtr>& entries, bool contentOnly,
                                           const std::set<std::string>* only, const std::atomic<bool>* cancel) {
    // Pointers into the entries, which stay alive and unchanged while the view is made.
    std::vector<view_assembly::Entry> viewEntries;
    viewEntries.reserve(entries.size());
    for (const OpenedGrantPtr& held : entries) {
        // Relaxed order is enough because the flag only asks for a stop and publishes no other
        // data.
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return {};
        const OpenedGrant& entry = *held;
        if (only != nullptr && !only->contains(entry.grant.nodeId)) continue;
        if (contentOnly && !entry.isContent()) continue;
        if (!entry.row || !entry.opened) continue;
        // A grant without content has no payload or key to offer, so the entry brings just its id
        // and meta, enough to give the node a place.
        if (!entry.isContent()) {
            viewEntries.push_back({&entry.grant.nodeId, &entry.meta, nullptr, nullptr});
            continue;
        }
        // Tested before readable(), so that a deferred node is placed whether or not its payload
        // has been opened.
        if (entry.deferred) {
            viewEntries.push_back({&entry.grant.nodeId, &entry.meta, nullptr, nullptr, true});
            continue;
        }
        if (!entry.readable() || hiddenFromViews(*entry.payload)) continue;
        viewEntries.push_back({&entry.grant.nodeId, &entry.meta, &entry.payload, &*entry.key});
    }
    return view_assembly::assemble(viewEntries);
}

ProfileView VaultReads::buildProfileView(const VaultSession& session) {
    return viewOfEntries(readModel(session).grants(), false, nullptr, nullptr);
}

// The profile's grants choose the nodes, but what is shown comes from the master's own entries. A
// node the profile holds and the master cannot read is therefore missing from this view.
ProfileView VaultReads::masterViewOfProfile(const std::string& profileId, const VaultSession& session) {
    if (!session.payload().isMaster) return {};
    if (profileId == session.identityId()) return buildProfileView(session);
    std::set<std::string> profileNodes;
    for (const GrantRecord& grant : m_dao.readGrantsFor(profileId)) profileNodes.insert(grant.nodeId);
    if (profileNodes.empty()) return {};
    return viewOfEntries(readModel(session).grants(), true, &profileNodes, nullptr);
}

// Works out what a set of writes does to the view by assembling just the neighbourhood of the
// written nodes. If x in folder F was written, both are in focus and their children are gathered:
// each focus node then goes to nodes with its new children or to gone, and the top level is listed
// anew from the given roots and the placed nodes nearby.
VaultReads::ViewChange VaultReads::viewChangeOf(const std::vector<std::string>& written,
                                                const std::vector<std::string>& roots, const VaultSession& session) {
    const std::vector<OpenedGrantPtr>& entries = readModel(session).grants();
    // As viewOfEntries takes them: what the assembly places (deferred nodes included, as
    // children of their folders), and which of those the view shows.
    const auto placed = [](const OpenedGrant* entry) {
        if (entry == nullptr || !entry->row || !entry->opened) return false;
        if (!entry->isContent() || entry->deferred) return true;
        return entry->readable() && !hiddenFromViews(*entry->payload);
    };
    // placed() is false for a null entry, so the second test does not dereference one.
    const auto shown = [&](const OpenedGrant* entry) { return placed(entry) && !entry->deferred; };
    const auto entryOf = [&](std::string_view id) { return SessionReadModel::findIn(entries, id); };

    // The nodes whose shown children or place may change: the written ones and their
    // parents by grant meta.
    std::unordered_set<std::string_view> focus;
    for (const std::string& id : written) {
        focus.insert(id);
        // An empty parentId must stay out of focus, or the test in the pass below would match
        // every top-level node. A written id without an entry brings in no parent, so for a
        // deleted node the caller has to name the old folder in written too.
        if (const OpenedGrant* entry = entryOf(id); entry != nullptr && !entry->meta.parentId.empty()) {
            focus.insert(entry->meta.parentId);
        }
    }
    // One pass: the placed nodes among them and under them, and where every node asked
    // about stands in the view's order.
    std::unordered_set<std::string_view> candidates(roots.begin(), roots.end());
    std::vector<view_assembly::Entry> near;
    std::unordered_map<std::string_view, std::size_t> order;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const OpenedGrant& entry = *entries[i];
        const std::string_view id = entry.grant.nodeId;
        const bool inFocus = focus.contains(id) || focus.contains(entry.meta.parentId);
        if (inFocus && placed(&entry)) {
            candidates.insert(id);
            if (!entry.isContent()) {
                near.push_back({&entry.grant.nodeId, &entry.meta, nullptr, nullptr});
            } else if (entry.deferred) {
                near.push_back({&entry.grant.nodeId, &entry.meta, nullptr, nullptr, true});
            } else {
                near.push_back({&entry.grant.nodeId, &entry.meta, &entry.payload, &*entry.key});
            }
        }
        // The index in entries is the node's rank in the view. Recorded during the same pass, it
        // spares a second search when the top level is sorted.
        if (inFocus || candidates.contains(id)) order.emplace(id, i);
    }
    // The focus nodes come out of this with every child the whole view gives them; the
    // nodes under them are there only to be placed.
    const ProfileView part = view_assembly::assemble(near);
    ViewChange change;
    for (const std::string_view id : focus) {
        const OpenNode* node = part.find(std::string(id));
        if (node != nullptr && shown(entryOf(id))) {
            change.nodes.push_back(OpenNode{node->id, node->payload, node->key.clone()});
        } else {
            // Covers nodes that no longer exist as well as those that are unreadable, hidden or
            // still deferred: for the view they are all not shown.
            change.gone.emplace_back(id);
        }
    }
    // A node stands at the top when the view shows it and not the node its meta names.
    std::vector<std::pair<std::size_t, std::string_view>> top;
    for (const std::string_view id : candidates) {
        const OpenedGrant* entry = entryOf(id);
        // With x in folder F, x is passed over while F is placed, even if F is deferred. Once F is
        // gone, x moves to the top.
        if (!shown(entry) || placed(entryOf(entry->meta.parentId))) continue;
        const auto at = order.find(id);
        top.emplace_back(at == order.end() ? entries.size() : at->second, id);
    }
    // Pairs compare by position first, so the ids come out in the order of the entries.
    std::sort(top.begin(), top.end());
    for (const auto& [at, id] : top) change.roots.emplace_back(id);
    return change;
}

// ---- Walks over the stored children lists ----
//
// The walks follow the payloads the read model holds (a child the session cannot open is
// not entered), so each costs one pass over the tree and opens nothing.

std::optional<std::pair<std::vector<OpenNode>, ChildRef>> VaultReads::findListing(const std::string& nodeId,
                                                                                       const VaultSession& session) {
    // Searches depth first from the readable roots, in stored order, for the first folder that
    // lists nodeId. The result is the way down to that folder plus the reference itself: for Mail
    // in Root > Work it is Root, Work and the reference to Mail. A node that no reachable folder
    // lists, such as a root, gives nullopt.
    const SessionReadModel& model = readModel(session);
    // A damaged children list may lead back to a folder already on the way; each folder
    // is walked once, which on a well-formed tree changes nothing.
    std::unordered_set<std::string> visited;
    std::vector<const OpenedGrant*> path;
    std::optional<ChildRef> found;
    const std::function<void(const OpenedGrant*)> walk = [&](const OpenedGrant* node) {
        if (found || !visited.insert(node->grant.nodeId).second) return;
        path.push_back(node);
        for (const ChildRef& ref : node->payload->children) {
            if (ref.id == nodeId) {
                found = ref;
                // Returns without pop_back, as do the callers further up, so path is left holding
                // exactly the folders from the root to the listing one.
                return;
            }
            // Only folders are entered, but the id was compared before this, so a secret can still
            // be found.
            if (ref.type != NodeType::folder) continue;
            const OpenedGrant* child = model.find(ref.id);
            if (child != nullptr && child->readable()) walk(child);
            if (found) return;
        }
        // Reached only when nothing below this folder matched, which takes it off the path again.
        path.pop_back();
    };
    for (const OpenedGrant* root : ostrel::readableRoots(model.grants())) {
        if (found) break;
        walk(root);
    }
    if (!found) return std::nullopt;
    std::vector<OpenNode> opened;
    opened.reserve(path.size());
    for (const OpenedGrant* node : path) opened.push_back(OpenNode{node->grant.nodeId, node->payload, node->key->clone()});
    return std::make_pair(std::move(opened), std::move(*found));
}

// Gives the folder that lists the node, which is the last one on the path. back() is valid because
// a found path contains at least that folder.
std::optional<std::pair<OpenNode, ChildRef>> VaultReads::locate(const std::string& nodeId,
                                                                     const VaultSession& session) {
    auto found = findListing(nodeId, session);
    if (!found) return std::nullopt;
    return std::make_pair(std::move(found->first.back()), std::move(found->second));
}

// The node itself is not part of the path. An empty result can mean a top-level node or one that
// cannot be reached, and the caller cannot tell which.
std::vector<OpenNode> VaultReads::pathTo(const std::string& nodeId, const VaultSession& session) {
    auto found = findListing(nodeId, session);
    if (!found) return {};
    return std::move(found->first);
}

// Nearest folder first and without the top-level one: the path Root, Work, Mail gives Mail, then
// Work. Counting down while i > 1 keeps the unsigned index from wrapping when the path is empty.
std::vector<VaultReads::AncestorFolder> VaultReads::ancestorFolders(const std::string& nodeId,
                                                                              const VaultSession& session) {
    std::vector<OpenNode> path = pathTo(nodeId, session);
    std::vector<AncestorFolder> out;
    for (std::size_t i = path.size(); i > 1; --i) out.push_back({path[i - 1].id, path[i - 1].payload->name});
    return out;
}

// Collects the node and what can be read below it, parents before children, with an explicit stack
// in place of recursion. Ids already in seen are skipped together with what lies below them, so a
// caller may share one set between several calls.
void VaultReads::collectReachable(OpenNode node, std::vector<OpenNode>& collected, std::set<std::string>& seen,
                                       const VaultSession& session) {
    const SessionReadModel& model = readModel(session);
    std::vector<OpenNode> stack;
    stack.push_back(std::move(node));
    while (!stack.empty()) {
        OpenNode current = std::move(stack.back());
        stack.pop_back();
        // Two folders may list the same node and both push it before it is taken off, so the test
        // is needed here as well as before the push. It also ends the walk when a children list
        // leads back to a folder above.
        if (!seen.insert(current.id).second) continue;
        // The payload is shared: holding it keeps the list readable once the node moves on.
        const SharedPayload::Pointer payload = current.payload.shared();
        const std::vector<ChildRef>& children = payload->children;
        collected.push_back(std::move(current));
        // Pushed in reverse so that they come off in stored order: for a folder listing a and b, b
        // is pushed first and a is collected first.
        for (auto ref = children.rbegin(); ref != children.rend(); ++ref) {
            if (seen.contains(ref->id)) continue;
            const OpenedGrant* child = model.find(ref->id);
            if (child != nullptr && child->readable()) {
                stack.push_back(OpenNode{ref->id, child->payload, child->key->clone()});
            }
        }
    }
}

// Gives, for each secret, the paths of the folders that list it, one path per listing. Secrets
// without a live listing are left out, so the result can be shorter than secretIds.
std::vector<VaultReads::Placements> VaultReads::linkedPlacements(const std::set<std::string>& secretIds,
                                                                           const VaultSession& session) {
    if (session.isDestroyed()) return {};
    const StoredTreeIndex& index = treeIndex(session);
    const auto pathOf = [&](const OpenedGrant* folder) {
        std::vector<std::string_view> names;
        // Ends the climb if damaged lists make a folder its own ancestor.
        std::unordered_set<std::string_view> passed;
        const OpenedGrant* current = folder;
        while (current != nullptr && passed.insert(current->grant.nodeId).second) {
            const OpenedGrant* parent = index.firstParent(current->grant.nodeId);
            // Stops before the name is added, which keeps the top-level folder out of the path. A
            // secret in Root > Work > Mail gets "Work / Mail", and one directly in Root has no
            // names and gets kTopLevel.
            if (parent == nullptr) break;
            names.push_back(current->payload->name);
            current = parent;
        }
        if (names.empty()) return std::string(kTopLevel);
        std::string joined;
        // The names were gathered from the folder upwards, so they are joined from the back.
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            if (!joined.empty()) joined += kPathSeparator;
            joined += *it;
        }
        return joined;
    };

    // In the order the walk first meets each secret in a folder's children list.
    std::vector<std::pair<StoredTreeIndex::Listing, const std::string*>> met;
    for (const std::string& id : secretIds) {
        const auto& listings = index.liveListings(id);
        if (!listings.empty()) met.emplace_back(listings.front(), &id);
    }
    std::sort(met.begin(), met.end(), [](const auto& a, const auto& b) {
        // Folder position decides first, then the place in its children list: folder 2 index 3
        // comes before folder 5 index 0.
        return std::pair(a.first.folder, a.first.index) < std::pair(b.first.folder, b.first.index);
    });
    std::vector<Placements> out;
    out.reserve(met.size());
    for (const auto& [first, id] : met) {
        Placements placements{*id, {}};
        for (const StoredTreeIndex::Listing& listing : index.liveListings(*id)) {
            // listing.folder is a position in walkOrder(), not a node id, so it has to be looked
            // up in the same index that produced the listing.
            placements.paths.push_back(pathOf(index.walkOrder()[listing.folder]));
        }
        out.push_back(std::move(placements));
    }
    return out;
}

}  // namespace ostrel
