// Tree writes: creating nodes, saving edits with per-field stamps, renaming, moving in
// one's own view, reordering, handing nodes to a profile and the items' own history.
// Every write of several rows is one transaction, opened only after all sealing is done.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "application/data/history/item_history.h"
#include "application/data/repositories/account_node_ids.h"
#include "application/data/repositories/grant_boxes.h"
#include "application/data/repositories/grant_stamps.h"
#include "application/data/repositories/repository_clock.h"
#include "application/data/repositories/tree_reader.h"
#include "application/data/repositories/tree_writer.h"
#include "application/data/repositories/vault_state_error.h"
#include "crypto/model/ids.h"
#include "crypto/common/scope_exit.h"

namespace ostrel {

using crypto::ChildRef;
using crypto::GrantKind;
using crypto::GrantMeta;
using crypto::GrantRecord;
using crypto::NodeType;
using crypto::SecureBytes;
using crypto::VaultSession;
using domain::HistoryAction;
using domain::SecretField;

namespace {

// Keys of a field's stored map. They must stay the ones SecretField's JSON uses, since stampFields
// matches stored maps to fields through them.
constexpr const char* kFieldId = "i";
constexpr const char* kFieldStamp = "u";
constexpr const char* kFieldDeleted = "x";

// A missing or non-string id gives an empty string instead of throwing.
std::string fieldIdOf(const crypto::SecureJson& map) {
    const auto it = map.find(kFieldId);
    if (it == map.end() || !it->is_string()) return std::string();
    const auto& id = it->get_ref<const crypto::SecureString&>();
    return std::string(id.data(), id.size());
}

// Only a boolean true counts as deleted; an absent key or a value of another type reads as live.
bool markedDeleted(const crypto::SecureJson& map) {
    const auto it = map.find(kFieldDeleted);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// ---- Creating ----

TreeWriter::NewNode TreeWriter::prepareNode(const std::string& name, NodeType type,
                                                      const std::optional<std::string>& description,
                                                      const std::vector<SecretField>& fields,
                                                      const std::optional<domain::HistoryStamp>& by,
                                                      std::optional<std::int64_t> createdAt,
                                                      const VaultSession& session) {
    // Nothing is written here. The caller commits the sealed record together with the grants, and
    // takes over the key.
    NewNode made;
    made.id = crypto::Ids::generate(session.backend());
    made.key = m_crypto.newNodeKey();
    // One order value stamps the payload and its fields alike. The creation time is separate: the
    // caller's when given, else the wall clock.
    made.stamp = m_clock.order();
    made.createdAt = createdAt.value_or(m_clock.wallNow());

    std::vector<Json> fieldMaps;
    fieldMaps.reserve(fields.size());
    for (const SecretField& field : fields) fieldMaps.push_back(field.copyWith({.updatedAt = made.stamp}).toSecureJson());

    made.payload.name = name;
    made.payload.type = type;
    made.payload.description = description;
    if (by) {
        // The history entry takes its own copy of the field maps, so it has to be built before
        // they are moved into the payload below.
        made.payload.history.push_back(
            by->entry(HistoryAction::created, made.createdAt,
                      {.description = description, .name = name, .fields = fieldMaps})
                .toSecureJson());
    }
    made.payload.fields = std::move(fieldMaps);
    made.payload.updatedAt = made.stamp;
    made.payload.createdAt = made.createdAt;
    // Sealed last, because the record must hold the finished payload, history and stamps included.
    made.record = m_crypto.sealNode(made.id, made.key, made.payload);
    return made;
}

// Seals the node key for the master credentials and for the session's own identity, so that
// whoever creates a node can open it and so can the masters. Ids without a stored identity are
// skipped. The grants are returned for the caller to write in the same commit as the node.
std::vector<GrantRecord> TreeWriter::contentGrantsFor(std::int64_t updatedAt, const GrantMeta& meta,
                                                           const std::string& nodeId, const SecureBytes& key,
                                                           const VaultSession& session) {
    std::unordered_map<std::string, crypto::Identity> identities;
    for (crypto::Identity& identity : m_dao.readIdentities()) identities.emplace(identity.id, std::move(identity));
    // Points into the identities map, which must not lose entries while these are in use.
    std::vector<const crypto::Identity*> recipients;
    const auto add = [&](const std::string& id) {
        const auto it = identities.find(id);
        if (it == identities.end()) return;
        // A master session is met twice, as an authority holder and as the session itself; this
        // keeps it to one grant. Comparing addresses is enough, as the map holds each id once.
        if (std::find(recipients.begin(), recipients.end(), &it->second) == recipients.end()) {
            recipients.push_back(&it->second);
        }
    };
    // The holders of the authority grant are the master credentials.
    for (const GrantRecord& grant : m_dao.readGrantsOn(account_node_ids::kAuthority)) add(grant.credentialId);
    add(session.identityId());

    std::vector<GrantRecord> grants;
    for (const crypto::Identity* recipient : recipients) {
        grants.push_back(grantNode(*recipient, meta, nodeId, &key, updatedAt));
    }
    return grants;
}

// Adds a node under a folder: the node, the folder's new reference and the grants go into one
// commit, so that neither a listed child without a row nor an unlisted child is left behind. The
// returned node owns its key; the parent's key stays with the caller.
OpenNode TreeWriter::createChild(const std::string& name, const OpenNode& parent, const VaultSession& session,
                                      NodeType type, const CreateOptions& options) {
    NewNode made = prepareNode(name, type, options.description, options.fields, options.by, options.createdAt, session);

    // Read the folder again: a child added since the caller opened it must survive. Only a
    // missing row falls back to the caller's copy; a row that no longer opens under this
    // key (a peer re-keyed the folder) must not be overwritten with older content.
    crypto::NodePayload parentPayload;
    if (const auto row = m_dao.readNode(parent.id)) {
        parentPayload = m_crypto.openNode(parent.key, *row);
    } else {
        parentPayload = parent.payload;
    }
    // The reference repeats the child's name and type, so lookups such as liveChildByName can
    // filter children without opening them. The new child goes last, and its empty archive time
    // makes it live.
    parentPayload.children.push_back(ChildRef{made.id, name, type, options.icon, std::nullopt, made.stamp});
    // Child, reference and folder share one stamp, as they are one change.
    parentPayload.updatedAt = made.stamp;
    const crypto::NodeRecord parentRecord = m_crypto.sealNode(parent.id, parent.key, parentPayload);

    // The meta places the child for those who hold a grant; it must name the same parent as the
    // folder that lists it.
    const GrantMeta meta{parent.id, name, type, 0};
    // Grants are stamped with the creation time, in wall clock terms, and not with the order value
    // used in the payloads.
    const std::vector<GrantRecord> grants = contentGrantsFor(made.createdAt, meta, made.id, made.key, session);

    m_clock.commit([&] {
        m_dao.writeNode(made.record);
        m_dao.writeNode(parentRecord);
        for (const GrantRecord& grant : grants) m_dao.writeGrant(grant);
    });
    return OpenNode{made.id, std::move(made.payload), std::move(made.key)};
}

// Creates a node that no folder lists. It differs from createChild in writing no parent row.
OpenNode TreeWriter::createLoose(const std::optional<domain::HistoryStamp>& by,
                                      const std::optional<std::string>& description,
                                      const std::vector<SecretField>& fields, const std::string& name,
                                      const VaultSession& session, NodeType type) {
    NewNode made = prepareNode(name, type, description, fields, by, std::nullopt, session);
    // The empty parent id is what places the node at the top level; readableRoots selects by it.
    const GrantMeta meta{"", name, type, 0};
    const std::vector<GrantRecord> grants = contentGrantsFor(made.createdAt, meta, made.id, made.key, session);
    m_clock.commit([&] {
        m_dao.writeNode(made.record);
        for (const GrantRecord& grant : grants) m_dao.writeGrant(grant);
    });
    return OpenNode{made.id, std::move(made.payload), std::move(made.key)};
}

// Creates the node inside the given folder when the session holds its key, its row exists and it
// is a folder. When one of these does not hold, or no parent is named, the node is still created,
// but at the top level, so callers must not assume the parent they asked for.
OpenNode TreeWriter::createForProfile(const std::optional<domain::HistoryStamp>& by,
                                           const std::optional<std::string>& description,
                                           const std::vector<SecretField>& fields, const std::string& icon,
                                           const std::string& name, const std::string& parentId,
                                           const VaultSession& session, NodeType type) {
    if (!parentId.empty()) {
        std::optional<SecureBytes> key = m_reads.keyForNode(parentId, session);
        if (key) {
            // Covers the ways out before the key is moved into parent, such as a missing row or a
            // failure to open it.
            crypto::ScopeExit destroyKey([&] { key->destroy(); });
            if (const auto row = m_dao.readNode(parentId)) {
                // Braced initializers run left to right, so openNode has used the key before it is
                // moved away.
                OpenNode parent{parentId, m_crypto.openNode(*key, *row), std::move(*key)};
                crypto::ScopeExit destroyParentKey([&] { parent.key.destroy(); });
                if (parent.payload->type == NodeType::folder) {
                    return createChild(name, parent, session, type,
                                       {.by = by, .description = description, .fields = fields, .icon = icon});
                }
            }
        }
    }
    return createLoose(by, description, fields, name, session, type);
}

// Finds the first child with this name and type that is archived neither in the folder's reference
// nor in its own payload. The caller owns the returned node and destroys its key.
std::optional<OpenNode> TreeWriter::liveChildByName(const std::string& name, const OpenNode& folder,
                                                         const VaultSession& session, NodeType type) {
    std::vector<ChildRef> children = folder.payload->children;
    try {
        // The stored row is preferred, since children may have been added or renamed after the
        // folder was opened. With no row the list in hand is kept.
        if (const auto row = m_dao.readNode(folder.id)) children = m_crypto.openNode(folder.key, *row).children;
    } catch (const std::exception&) {
        // The copy in hand will do.
    }
    for (const ChildRef& ref : children) {
        // The reference is checked first, so only likely matches are opened.
        if (ref.archivedAt || ref.type != type || ref.name != name) continue;
        std::optional<OpenNode> child = m_reads.openChild(ref, session);
        if (!child) continue;
        // The reference can be live while the child's own payload is archived. Such a child is
        // passed over, its key destroyed, and the search goes on to the next one with that name.
        if (!child->payload->archivedAt) return child;
        child->key.destroy();
    }
    return std::nullopt;
}

// ---- Editing ----

std::vector<TreeWriter::Json> TreeWriter::stampFields(const std::vector<Json>& stored,
                                                                 const std::vector<SecretField>& fields,
                                                                 std::int64_t stamp) {
    // Merges the edited fields with the stored maps. With stamp 50, an unchanged field stamped 10
    // keeps 10, a changed one gets 50, a stored live field missing from the edit becomes a
    // deletion marker at 50, and a marker from 30 stays at 30. Live fields come first, in the
    // edit's order, then the markers.
    std::unordered_map<std::string, const Json*> storedById;
    // Holds pointers into stored, which must stay unchanged until the merge is done.
    for (const Json& map : stored) storedById[fieldIdOf(map)] = &map;

    std::vector<Json> out;
    std::unordered_set<std::string> liveIds;
    for (const SecretField& field : fields) {
        liveIds.insert(field.id());
        std::int64_t fieldStamp = stamp;
        if (const auto it = storedById.find(field.id()); it != storedById.end()) {
            const SecretField before = SecretField::fromJson(*it->second);
            // An unchanged field keeps its stamp, so that saving one field does not make the
            // others look newly edited.
            if (!before.differsInContent(field)) fieldStamp = before.updatedAt();
        }
        out.push_back(field.copyWith({.deleted = false, .updatedAt = fieldStamp}).toSecureJson());
    }
    for (const Json& map : stored) {
        if (liveIds.contains(fieldIdOf(map))) continue;
        // An old marker is copied as it is; stamping it again would make each save look like a new
        // deletion.
        if (markedDeleted(map)) {
            out.push_back(map);
        } else {
            // A removed field is kept as a marker instead of dropped, so that the deletion carries
            // a stamp of its own.
            out.push_back(SecretField::fromJson(map).copyWith({.deleted = true, .updatedAt = stamp}).toSecureJson());
        }
    }
    return out;
}

OpenNode TreeWriter::updateNode(const std::vector<SecretField>& fields, const OpenNode& node,
                                     const UpdateOptions& options) {
    // The order value stamps the payload and the changed fields, while the wall time dates the
    // history entry.
    const std::int64_t stamp = m_clock.order();
    const std::int64_t wall = m_clock.wallNow();
    std::vector<Json> newFields = stampFields(node.payload->fields, fields, stamp);

    crypto::NodePayload::Changes changes;
    changes.name = options.name;
    changes.description = options.description;
    changes.updatedAt = stamp;
    if (options.by) {
        // The history entry records only live fields. They are copied out here, before newFields
        // is moved into the changes.
        std::vector<Json> live;
        for (const Json& map : newFields) {
            if (!markedDeleted(map)) live.push_back(map);
        }
        // An option left unset falls back to the stored value, so the entry describes the whole
        // node after the edit and not just what was changed.
        const std::optional<std::string> description = options.description ? options.description
                                                                            : node.payload->description;
        changes.history = item_history::push(node.payload->history,
                                      options.by->entry(HistoryAction::edited, wall,
                                                        {.description = description,
                                                         .name = options.name.value_or(node.payload->name),
                                                         .fields = std::move(live)}));
    }
    changes.fields = std::move(newFields);
    crypto::NodePayload payload = node.payload->copyWith(changes);
    const crypto::NodeRecord record = m_crypto.sealNode(node.id, node.key, payload);
    m_clock.commit([&] { m_dao.writeNode(record); });
    // The result has its own copy of the key: both it and the node passed in need their keys
    // destroyed.
    return OpenNode{node.id, std::move(payload), node.key.clone()};
}

// A name is stored in the child's payload and again in the parent's reference. Both rows are
// sealed first and then written in one commit, so the folder's list and the node agree.
void TreeWriter::renameChild(const OpenNode& node, const std::string& newName, const OpenNode& parent,
                                  const std::optional<std::string>& icon) {
    const crypto::NodeRecord nodeRecord =
        m_crypto.sealNode(node.id, node.key, node.payload->copyWith({.name = newName, .updatedAt = m_clock.order()}));

    const std::int64_t linkStamp = m_clock.order();
    std::vector<ChildRef> children = parent.payload->children;
    // No break at the first match: should the folder list the node more than once, each reference
    // gets the new name.
    for (ChildRef& ref : children) {
        if (ref.id != node.id) continue;
        ref.name = newName;
        // Without an icon argument the reference keeps the one it has.
        if (icon) ref.icon = *icon;
        ref.updatedAt = linkStamp;
    }
    const crypto::NodeRecord parentRecord = m_crypto.sealNode(
        parent.id, parent.key, parent.payload->copyWith({.children = std::move(children), .updatedAt = linkStamp}));

    m_clock.commit([&] {
        m_dao.writeNode(nodeRecord);
        m_dao.writeNode(parentRecord);
    });
}

// ---- Moving and ordering ----

bool TreeWriter::isInOwnSubtree(const std::string& candidateId, const std::string& nodeId,
                                     const VaultSession& session) {
    // Climbs from the candidate through the parent ids in the session's own grants, looking for
    // nodeId. If c lies in b and b in a, then candidate c with node a passes c, b, a and gives
    // true. A candidate equal to the node is true at once, and an empty candidate, the top level,
    // is false.
    std::unordered_map<std::string, const GrantRecord*> grantOn;
    const std::vector<GrantRecord> grants = m_dao.readGrantsFor(session.identityId());
    // Points into the grants vector; when a node has several grants the first one read is used.
    for (const GrantRecord& grant : grants) grantOn.emplace(grant.nodeId, &grant);
    std::unordered_set<std::string> passed;
    std::string current = candidateId;
    // The passed set ends the climb if the metas form a loop, which would otherwise never reach an
    // empty parent.
    while (!current.empty() && passed.insert(current).second) {
        if (current == nodeId) return true;
        const auto it = grantOn.find(current);
        if (it == grantOn.end()) return false;
        try {
            current = session.openGrantMeta(*it->second).parentId;
        } catch (const std::exception&) {
            // A meta that does not open gives no parent to follow, so the climb ends as not found.
            return false;
        }
    }
    return false;
}

// Moves a node in the session's own view by replacing the session's grant on it. The folders'
// children lists and other credentials' grants are untouched. Without an own grant or a stored
// identity it returns silently; a move into the node's own subtree throws before anything is
// written.
void TreeWriter::reparent(const VaultSession& session, const std::string& newParentId, const std::string& nodeId,
                               std::optional<std::int64_t> order) {
    std::optional<GrantRecord> own;
    for (GrantRecord& grant : m_dao.readGrantsOn(nodeId)) {
        if (grant.credentialId == session.identityId()) {
            own = std::move(grant);
            break;
        }
    }
    if (!own) return;
    const std::optional<crypto::Identity> identity = m_reads.identityById(session.identityId());
    if (!identity) return;
    // Views place nodes by these metas: a node under its own descendant would take the
    // whole branch out of the view.
    if (isInOwnSubtree(newParentId, nodeId, session)) throw VaultStateError("Cannot move a folder into itself");

    const GrantMeta old = session.openGrantMeta(*own);
    std::optional<SecureBytes> key;
    // A content grant carries the node key, so the replacement must be sealed with it again;
    // without it the move would cost the session its access. Other kinds are sealed with no key.
    if (own->kind == GrantKind::content) key = session.openGrant(*own);
    crypto::ScopeExit destroyKey([&] {
        if (key) key->destroy();
    });
    // Name and type are carried over from the old meta, and so is the position unless the caller
    // gives one.
    const GrantMeta meta{newParentId, old.name, old.type, order.value_or(old.order)};
    // Above the grant it replaces, so the move wins on every peer.
    const GrantRecord grant =
        grantNode(*identity, meta, nodeId, key ? &*key : nullptr, grant_stamps::above(m_clock.wallNow(), {*own}));
    m_clock.commit([&] { m_dao.writeGrant(grant); });
}

// Puts the named children first, in the given order, and the rest after them. Children A, B, C, D
// with ids C, X, A, C become C, A, B, D: the unknown X and the second C are ignored.
OpenNode TreeWriter::reorderChildren(const std::vector<std::string>& childIds, const OpenNode& folder) {
    std::unordered_map<std::string, const ChildRef*> byId;
    // If an id is listed twice, the last reference is the one kept when that id is named.
    for (const ChildRef& ref : folder.payload->children) byId[ref.id] = &ref;
    std::vector<ChildRef> ordered;
    std::unordered_set<std::string> taken;
    for (const std::string& id : childIds) {
        const auto it = byId.find(id);
        if (it == byId.end()) continue;
        ordered.push_back(*it->second);
        taken.insert(id);
        // Erased once used, so an id repeated in childIds adds no second reference.
        byId.erase(it);
    }
    // Children the caller did not name keep their relative order, so a partial list of ids loses
    // none of them.
    for (const ChildRef& ref : folder.payload->children) {
        if (!taken.contains(ref.id)) ordered.push_back(ref);
    }
    crypto::NodePayload payload =
        folder.payload->copyWith({.children = std::move(ordered), .updatedAt = m_clock.order()});
    const crypto::NodeRecord record = m_crypto.sealNode(folder.id, folder.key, payload);
    m_clock.commit([&] { m_dao.writeNode(record); });
    return OpenNode{folder.id, std::move(payload), folder.key.clone()};
}

// ---- Item history ----

OpenNode TreeWriter::appendHistory(const domain::HistoryEntry& entry, const OpenNode& node) {
    // The changes hold the history alone, so fields, name and the payload's update stamp are
    // passed over, unlike in updateNode.
    crypto::NodePayload payload = node.payload->copyWith({.history = item_history::push(node.payload->history, entry)});
    const crypto::NodeRecord record = m_crypto.sealNode(node.id, node.key, payload);
    m_clock.commit([&] { m_dao.writeNode(record); });
    return OpenNode{node.id, std::move(payload), node.key.clone()};
}

// Prepares, but does not write, the row of a restored child: it adds a history entry if there is
// an author stamp and clears the archive time if one is set. The caller writes the record, which
// lets it join a larger commit. No value means the child could not be opened or there is nothing
// to change.
std::optional<crypto::NodeRecord> TreeWriter::historyRecord(std::int64_t at,
                                                                 const std::optional<domain::HistoryStamp>& by,
                                                                 const crypto::ChildRef& ref,
                                                                 const VaultSession& session) {
    std::optional<OpenNode> item = m_reads.openChild(ref, session);
    if (!item) return std::nullopt;
    crypto::ScopeExit destroyKey([&] { item->key.destroy(); });
    crypto::NodePayload::Changes changes;
    if (by) changes.history = item_history::push(item->payload->history, by->entry(domain::HistoryAction::restored, at));
    // Set only when the payload is really archived, so that the next check can tell a restore with
    // no effect and spare the write.
    changes.clearArchivedAt = item->payload->archivedAt.has_value();
    if (!changes.history && !changes.clearArchivedAt) return std::nullopt;
    return m_crypto.sealNode(item->id, item->key, item->payload->copyWith(changes));
}

// ---- Sharing with a profile ----

void TreeWriter::shareIntoFolder(const std::string& nodeId, const std::string& folderId,
                                      const VaultSession& session, const std::string& profileId) {
    // Gives the profile a content grant that places the node under the folder, then moves the node
    // there in the session's own view. Like the checks below, this one ends the call silently, so
    // the caller gets no sign that nothing was shared.
    if (!session.payload().isMaster) return;
    const std::optional<crypto::Identity> profile = m_reads.identityById(profileId);
    if (!profile) return;
    std::optional<OpenNode> node = m_reads.openOwnNode(nodeId, session);
    if (!node) return;
    GrantRecord grant;
    {
        // The block ends before the commit, so the plain key is gone by the time the sealed grant
        // is written.
        crypto::ScopeExit destroyKey([&] { node->key.destroy(); });
        const GrantMeta meta{folderId, node->payload->name, node->payload->type, 0};
        grant = grantNode(*profile, meta, nodeId, &node->key, grantStampFor(profileId, nodeId));
    }
    m_clock.commit([&] { m_dao.writeGrant(grant); });
    // No order is passed, so the node keeps the position value of the session's old grant.
    reparent(session, folderId, nodeId);
}

// Gives a profile the nodes with their keys, and the folders on the way to them without keys, so
// that it can place the nodes. For a path R, F, G above a node it makes a content grant under G,
// then keyless grants for F under R and G under F; R, the first on the path, gets none.
void TreeWriter::shareNodes(const std::vector<std::string>& nodeIds, const VaultSession& session,
                                 const std::string& profileId,
                                 const std::optional<std::set<std::string>>& includeFolders) {
    // Sharing hands node keys to another credential: only a master may do it.
    if (!session.payload().isMaster) return;
    const std::optional<crypto::Identity> profile = m_reads.identityById(profileId);
    if (!profile) return;

    std::vector<GrantRecord> grants;
    // Folders already granted in this call: two nodes under one folder need a single grant for it.
    std::unordered_set<std::string> structural;
    const auto grantContent = [&](OpenNode& node, const std::string& parentId) {
        // The key is destroyed when the lambda ends, so a node passed to it must not be used for
        // its key afterwards.
        crypto::ScopeExit destroyKey([&] { node.key.destroy(); });
        const GrantMeta meta{parentId, node.payload->name, node.payload->type, 0};
        grants.push_back(grantNode(*profile, meta, node.id, &node.key, grantStampFor(profileId, node.id)));
    };

    for (const std::string& nodeId : nodeIds) {
        std::vector<OpenNode> path = m_reads.pathTo(nodeId, session);
        if (path.empty()) {
            // No folder lists this node, so the profile gets it at the top level, with an empty
            // parent id.
            if (std::optional<OpenNode> node = m_reads.openOwnNode(nodeId, session)) grantContent(*node, "");
            continue;
        }
        const OpenNode& parent = path.back();
        // Searched from the end, so with several references to the node the last one is used, the
        // same one reorderChildren keeps.
        const auto ref = std::find_if(parent.payload->children.rbegin(), parent.payload->children.rend(),
                                      [&](const ChildRef& r) { return r.id == nodeId; });
        if (ref == parent.payload->children.rend()) continue;
        std::optional<OpenNode> node = m_reads.openChild(*ref, session);
        if (!node) continue;
        grantContent(*node, parent.id);
        for (std::size_t i = 1; i < path.size(); ++i) {
            const OpenNode& folder = path[i];
            // No set at all lets each folder through, while an empty set lets none through.
            if (includeFolders && !includeFolders->contains(folder.id)) continue;
            if (!structural.insert(folder.id).second) continue;
            const GrantMeta meta{path[i - 1].id, folder.payload->name, NodeType::folder, 0};
            // The null key is what makes this grant structural: it tells the profile the folder's
            // name and place, but not the key to its content.
            grants.push_back(grantNode(*profile, meta, folder.id, nullptr, grantStampFor(profileId, folder.id)));
        }
        for (OpenNode& folder : path) folder.key.destroy();
    }
    // The grants are gathered first and written together, so an exception while opening or sealing
    // leaves nothing half shared.
    m_clock.commit([&] {
        for (const GrantRecord& grant : grants) m_dao.writeGrant(grant);
    });
}

std::int64_t TreeWriter::grantStampFor(const std::string& credentialId, const std::string& nodeId) {
    return grant_stamps::forCredential(m_dao, m_clock.wallNow(), credentialId, nodeId);
}

// The grants made in this class are sealed here. A null nodeKey gives a grant that only places the
// node. The key is borrowed, so destroying it remains the caller's task.
crypto::GrantRecord TreeWriter::grantNode(const crypto::Identity& identity, const GrantMeta& meta,
                                      const std::string& nodeId, const SecureBytes* nodeKey, std::int64_t updatedAt) {
    return grant_boxes::seal(m_crypto.backend(), identity, meta, nodeId, nodeKey, updatedAt);
}

}  // namespace ostrel
