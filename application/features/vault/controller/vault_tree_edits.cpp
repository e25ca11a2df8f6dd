// The tree's edits. Each write goes to the repository with nodes read afresh from
// storage, then brings the cache and the published state up to date.
#include <algorithm>
#include <unordered_set>

#include "application/core/log_categories.h"
#include "application/data/repositories/vault_state_error.h"
#include "application/features/vault/controller/frame_slice.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/controller/vault_tree_edits.h"

namespace ostrel {

using crypto::ChildRef;
using crypto::NodeType;
using crypto::VaultSession;
using domain::HistoryAction;
using domain::HistoryEntry;
using domain::HistoryStamp;
using domain::SecretField;

namespace {

// Either sign is enough: a media id, or a key type with a media kind even where no id is set.
// Copying leaves such fields behind.
bool carriesAttachment(const SecretField& field) {
    return field.mediaId().has_value() || field.keyType().mediaKind.has_value();
}

}  // namespace

// ---- Shared steps ----

QCoro::Task<std::shared_ptr<VaultRepository>> VaultTree::repository() {
    QCoro::Task<std::shared_ptr<VaultRepository>> getting = m_services->repository();
    std::shared_ptr<VaultRepository> repository = co_await std::move(getting);
    co_return repository;
}

std::optional<HistoryStamp> VaultTree::stamp() const {
    // Read from the session open at the time of the call, so work that has waited stamps its
    // change with the credential open then, not the one open when it began.
    const auto session = openSession();
    if (!session) return std::nullopt;
    const bool master = isMaster(*session);
    return HistoryStamp{m_services->deviceName().value_or(HistoryStamp::kDefaultDeviceName),
                        master ? HistoryStamp::kMasterLabel : session->payload().label, session->identityId(),
                        master};
}

std::optional<OpenNode> VaultTree::stored(VaultRepository& repository, const VaultSession& session,
                                          const std::string& nodeId) {
    // No node has an empty id, so a caller without a parent gets none here and needs no test of
    // its own.
    if (nodeId.empty()) return std::nullopt;
    try {
        // The reference has no name and says secret even for a folder's id, as when a folder is
        // edited or moved. Callers take the real name and type from the payload of the opened
        // node.
        return repository.reads().openChild(ChildRef{nodeId, "", NodeType::secret}, session);
    } catch (const std::exception&) {
        // A failure to open reads the same as a missing grant. The caller decides what that means:
        // saving throws, copying skips the place, reopening drops the cached node.
        return std::nullopt;
    }
}

void VaultTreeEdits::publishEdited() {
    // The roots come from the cache, so an edit of a top-level node (its new name) shows.
    VaultTreeState::Roots roots = refreshedRoots();
    // The rows are made before the state, because building the state moves the roots away.
    std::vector<TreeRow> rows = flatten(roots);
    publish(VaultTreeState::loaded(std::move(rows), std::move(roots), m_homeRootId));
}

// Replaces cached nodes with what storage holds now, for items whose keys have changed. Ids that
// are not cached are skipped rather than added, and nothing is published, so the caller brings the
// rows up to date.
QCoro::Task<void> VaultTreeEdits::reopen(std::vector<std::string> nodeIds) {
    const Guard current = guard();
    const auto session = openSession();
    if (!session) co_return;
    std::shared_ptr<VaultRepository> repository = co_await this->repository();
    if (!current) co_return;
    FrameSlice slice;
    for (const std::string& id : nodeIds) {
        if (slice.spent()) {
            co_await slice.next();
            if (!current) co_return;
        }
        // Looked up after the wait above and not carried across it, since other work may replace
        // or erase the entry while the loop runs.
        const OpenNode* cached = m_cache.find(id);
        if (cached == nullptr) continue;
        std::optional<OpenNode> fresh = stored(*repository, *session, id);
        if (!fresh) {
            // This session can no longer open the node, so the copy held under its former key has
            // to go.
            m_cache.erase(id);
            continue;
        }
        // A cached folder keeps the children its view shows; only the key and content
        // are taken afresh.
        if (cached->payload->type == NodeType::folder && fresh->payload->children != cached->payload->children) {
            fresh->payload.mutate().children = cached->payload->children;
        }
        m_cache.put(std::move(*fresh));
    }
}

// ---- Creating ----

// Through the tree: a profile tab creates in its own way.
QCoro::Task<CreateResult> VaultTreeEdits::create(std::string name, std::string parentId, NodeType type,
                                                 NewNodeContent content) {
    return m_tree.create(std::move(name), std::move(parentId), type, std::move(content));
}

QCoro::Task<CreateResult> VaultTreeEdits::createInPlainTree(std::string name, std::string parentId, NodeType type,
                                                            NewNodeContent content) {
    const Guard current = guard();
    // The arguments are captured by value because the step may start many turns later, behind
    // others in the queue. A coroutine lambda's captures live in the function object, not in the
    // coroutine's frame; serialized holds that object until the step has finished.
    std::function<QCoro::Task<CreateResult>()> step =
        [this, current, name, parentId, type, content]() -> QCoro::Task<CreateResult> {
            // Tested when the step starts, not when it was queued: the session may have closed or
            // the tree been built again while earlier steps ran.
            if (!current || !openSession()) co_return CreateResult{TreeTexts::kSessionEnded, std::nullopt};
            const auto session = openSession();
            if (isMaster(*session)) {
                QCoro::Task<CreateResult> creating = createAsMaster(name, parentId, type, content);
                co_return co_await std::move(creating);
            }
            try {
                std::shared_ptr<VaultRepository> repository = co_await this->repository();
                if (!current) co_return CreateResult{TreeTexts::kSessionEnded, std::nullopt};
                OpenNode made = repository->treeWriter().createForProfile(stamp(), content.description, content.fields,
                                                                          content.icon, name, parentId, *session, type);
                // The id is copied out and the key destroyed, as this node is not put into the
                // cache; the reload brings it in as the view lists it.
                const std::string id = made.id;
                made.key.destroy();
                co_await reload();
                co_return CreateResult{std::nullopt, id};
            } catch (const std::exception&) {
                co_return CreateResult{TreeTexts::kCreateFailed, std::nullopt};
            }
        };
    QCoro::Task<CreateResult> queued = serialized<CreateResult>(std::move(step));
    co_return co_await std::move(queued);
}

// Creates under the given parent or, when that is not cached, under the home folder. It is run
// from the queued step, and its failures come back as texts in the result, not as exceptions. The
// guard here is taken when the step runs, so it covers only the waits below.
QCoro::Task<CreateResult> VaultTreeEdits::createAsMaster(std::string name, std::string parentId, NodeType type,
                                                    NewNodeContent content) {
    const Guard current = guard();
    const auto session = openSession();
    if (!session) co_return CreateResult{TreeTexts::kSessionEnded, std::nullopt};
    // A parent that is not open falls back to the home folder, so there is always a
    // place to create in while the home root stands.
    std::string placeId = parentId;
    if (!m_cache.contains(placeId) && m_homeRootId && m_cache.contains(*m_homeRootId)) placeId = *m_homeRootId;
    if (!m_cache.contains(placeId)) co_return CreateResult{TreeTexts::kParentNotOpen, std::nullopt};
    try {
        std::shared_ptr<VaultRepository> repository = co_await this->repository();
        if (!current) co_return CreateResult{TreeTexts::kSessionEnded, std::nullopt};
        // The cache only tells whether the place is open. The node that gets the child is read
        // from storage, as the cached one may list fewer children than are stored.
        std::optional<OpenNode> parent = stored(*repository, *session, placeId);
        if (!parent) co_return CreateResult{TreeTexts::kParentNotOpen, std::nullopt};
        OpenNode made = repository->treeWriter().createChild(
            name, *parent, *session, type,
            {.by = stamp(), .description = content.description, .fields = content.fields, .icon = content.icon});
        const std::string id = made.id;
        m_cache.put(std::move(made));
        co_await reload();
        // The node is stored by now, so its id is returned even when the tree has been built
        // again; only opening the folder and publishing are dropped.
        if (!current) co_return CreateResult{std::nullopt, id};
        // The reload has published rows with the folder as it was, perhaps closed. It is opened
        // now and the rows are published again, so the new node shows.
        m_expanded.insert(placeId);
        publishEdited();
        co_return CreateResult{std::nullopt, id};
    } catch (const std::exception&) {
        co_return CreateResult{TreeTexts::kCreateFailed, std::nullopt};
    }
}

// ---- Saving and renaming ----

QCoro::Task<void> VaultTreeEdits::updateSecret(std::string nodeId, std::string parentId, std::optional<std::string> name,
                                          std::optional<std::string> description, std::vector<SecretField> fields) {
    // A name is kept twice, in the node and in its parent's link to it, so a rename takes two
    // writes: the node first, then the link in the parent as stored.
    const Guard current = guard();
    const auto session = openSession();
    const OpenNode* cached = m_cache.find(nodeId);
    if (!session || cached == nullptr) co_return;
    // Copied out before the wait: the pointer may not outlive it, and the put below replaces the
    // entry whose old name the comparison needs.
    const std::string previousName = cached->payload->name;
    std::shared_ptr<VaultRepository> repository = co_await this->repository();
    if (!current) co_return;

    std::optional<OpenNode> node = stored(*repository, *session, nodeId);
    // Thrown rather than passed over, so that the caller learns that nothing was saved.
    if (!node) throw VaultStateError(TreeTexts::kCannotChange);
    OpenNode updated =
        repository->treeWriter().updateNode(fields, *node, {.by = stamp(), .description = description, .name = name});
    node->key.destroy();
    // The node has been moved into the cache, so the rename below works with the shared handle
    // that put returns.
    const auto saved = m_cache.put(std::move(updated));

    // A missing name, or one equal to the old, needs no link write and no reload: the cached node
    // has been replaced and publishing is enough.
    if (name && *name != previousName && m_cache.contains(parentId)) {
        // The folder as stored, not as this view lists it: its other children stay.
        // A folder this credential sees only by name keeps its old link text.
        if (std::optional<OpenNode> parent = stored(*repository, *session, parentId)) {
            repository->treeWriter().renameChild(*saved, *name, *parent);
            parent->key.destroy();
        }
        co_await reload();
        if (!current) co_return;
    }
    // A top-level node has no link to rename: its row shows the name of the cached node,
    // which the roots are refreshed from.
    publishEdited();
}

// Writes the folder's new name and icon through its parent's link, so both nodes have to be cached
// and open from storage. If either is not cached nothing happens; if either cannot be opened the
// edit throws.
QCoro::Task<void> VaultTreeEdits::editFolder(std::string icon, std::string name, std::string folderId,
                                        std::string parentId) {
    const Guard current = guard();
    const auto session = openSession();
    if (!session || !m_cache.contains(folderId) || !m_cache.contains(parentId)) co_return;
    std::shared_ptr<VaultRepository> repository = co_await this->repository();
    if (!current) co_return;
    std::optional<OpenNode> folder = stored(*repository, *session, folderId);
    std::optional<OpenNode> parent = stored(*repository, *session, parentId);
    if (!folder || !parent) {
        // One of the two may have opened. Its key is destroyed before the throw, since the lines
        // that do so after the write are not reached.
        if (folder) folder->key.destroy();
        if (parent) parent->key.destroy();
        throw VaultStateError(TreeTexts::kCannotChange);
    }
    repository->treeWriter().renameChild(*folder, name, *parent, icon);
    folder->key.destroy();
    parent->key.destroy();
    co_await reload();
    if (!current) co_return;
    publishEdited();
}

// ---- Moving ----

QCoro::Task<void> VaultTreeEdits::moveNode(std::string oldParentId, int position, std::string newParentId,
                                      std::string nodeId) {
    // Has two paths: within one folder the children are reordered and the cache is patched;
    // between folders the node is reparented and the tree reloaded. A negative position means the
    // end in both.
    const Guard current = guard();
    const auto session = openSession();
    const OpenNode* target = m_cache.find(newParentId);
    if (!session || target == nullptr) co_return;
    // The moved node shows where it was dropped.
    m_order = SortOrder::manual;
    try {
        std::shared_ptr<VaultRepository> repository = co_await this->repository();
        if (!current) co_return;
        // Found again after the wait, as the entry the first pointer led to may have been replaced
        // or erased meanwhile.
        target = m_cache.find(newParentId);
        if (target == nullptr) co_return;

        if (oldParentId == newParentId) {
            // The order this view shows, with the node at its new place.
            std::vector<std::string> shown;
            // The node is taken out first, so the position counts the others only. With A, B, C, D
            // shown and A dropped at 2, the list without A is B, C, D and the result is B, C, A,
            // D.
            for (const ChildRef& ref : target->payload->children) {
                if (ref.id != nodeId) shown.push_back(ref.id);
            }
            // A negative position or one past the end becomes the end, so the insert below stays
            // within the list.
            const std::size_t at =
                position < 0 || static_cast<std::size_t>(position) > shown.size() ? shown.size()
                                                                                    : static_cast<std::size_t>(position);
            shown.insert(shown.begin() + static_cast<std::ptrdiff_t>(at), nodeId);

            // Applied to the stored list: children this view does not show (archived,
            // not shared with this credential) keep their places.
            std::optional<OpenNode> folder = stored(*repository, *session, newParentId);
            if (!folder) co_return;
            const std::unordered_set<std::string> shownSet(shown.begin(), shown.end());
            std::vector<std::string> full;
            auto next = shown.begin();
            // Each stored place that held a shown child takes the next one in the new order; the
            // others stay put. Stored A, x, B, C with x not shown and a new order of C, A, B gives
            // C, x, A, B.
            for (const ChildRef& ref : folder->payload->children) {
                // The second test keeps the iterator from running past the end when the stored
                // list has more places for shown children than the view has children.
                if (shownSet.contains(ref.id) && next != shown.end()) {
                    full.push_back(*next++);
                } else if (!shownSet.contains(ref.id)) {
                    full.push_back(ref.id);
                }
            }
            OpenNode written = repository->treeWriter().reorderChildren(full, *folder);
            folder->key.destroy();

            // The cache keeps this view's children, in their new order.
            OpenNode reordered{newParentId, target->payload, std::move(written.key)};
            std::vector<ChildRef>& children = reordered.payload.mutate().children;
            std::stable_sort(children.begin(), children.end(),
                             [&](const ChildRef& a, const ChildRef& b) {
                                 // Children are compared by their place in the shown order: with
                                 // C, A, B shown, C has place 0 and sorts first, whatever its
                                 // place was in the cached list.
                                 const auto pa = std::find(shown.begin(), shown.end(), a.id);
                                 const auto pb = std::find(shown.begin(), shown.end(), b.id);
                                 return pa < pb;
                             });
            m_cache.put(std::move(reordered));
            publishEdited();
            co_return;
        }

        // The count covers the children this view has cached for the folder, not those it leaves
        // out.
        const int place = position < 0 ? static_cast<int>(target->payload->children.size()) : position;
        repository->treeWriter().reparent(*session, newParentId, nodeId, place);
        m_expanded.insert(nodeId);
        const std::optional<HistoryStamp> by = stamp();
        if (by && m_cache.contains(nodeId)) {
            // Read after the node has its new parent, so the history entry is added to the node as
            // the move left it.
            if (std::optional<OpenNode> moved = stored(*repository, *session, nodeId)) {
                OpenNode written = repository->treeWriter().appendHistory(
                    by->entry(HistoryAction::moved, m_services->nowMs()), *moved);
                moved->key.destroy();
                m_cache.put(std::move(written));
            }
        }
        co_await reload();
    } catch (const std::exception&) {
        // A move that fails leaves the tree as it was.
    }
}

// Moves the node behind the destination's last cached child: with three children the position is
// 3. A destination that is not cached gets 0, but moveNode then returns without moving. A move to
// the folder the node is already in does nothing, so its place there is kept.
QCoro::Task<void> VaultTreeEdits::moveTo(std::string destinationId, std::string oldParentId, std::string nodeId) {
    if (destinationId == oldParentId) co_return;
    const OpenNode* destination = m_cache.find(destinationId);
    const int position = destination == nullptr ? 0 : static_cast<int>(destination->payload->children.size());
    QCoro::Task<void> moving = moveNode(oldParentId, position, destinationId, nodeId);
    co_await std::move(moving);
}

// A node moves to one place only, the first id that is not its present parent. With B as the old
// parent and B, C, D as destinations it goes to C, and D plays no part.
QCoro::Task<void> VaultTreeEdits::moveToMany(std::vector<std::string> destinationIds, std::string oldParentId,
                                        std::string nodeId) {
    const auto first = std::find_if(destinationIds.begin(), destinationIds.end(),
                                    [&](const std::string& id) { return id != oldParentId; });
    if (first == destinationIds.end()) co_return;
    QCoro::Task<void> moving = moveTo(*first, oldParentId, nodeId);
    co_await std::move(moving);
}

QCoro::Task<void> VaultTreeEdits::dropInto(TreeRow dragged, TreeRow target) {
    const Guard current = guard();
    if (target.ref.id == dragged.ref.id) co_return;
    // A row can be shown before its node has been opened. The target is opened and cached here
    // first, because moveNode does nothing for a target that is not in the cache.
    if (!m_cache.contains(target.ref.id)) {
        const auto session = openSession();
        if (!session || !m_cache.contains(target.parentId)) co_return;
        std::shared_ptr<VaultRepository> repository = co_await this->repository();
        if (!current) co_return;
        std::optional<OpenNode> opened;
        try {
            opened = repository->reads().openChild(target.ref, *session);
        } catch (const std::exception&) {
            // Unopenable now (closed session, unreadable row): nothing to act on, as if ungranted.
        }
        if (!opened) co_return;
        m_cache.put(std::move(*opened));
    }
    // The entry is there: it was found above or has just been put, and nothing has waited since.
    // Its child count places the dragged node last.
    const int position = static_cast<int>(m_cache.find(target.ref.id)->payload->children.size());
    QCoro::Task<void> moving = moveNode(dragged.parentId, position, target.ref.id, dragged.ref.id);
    co_await std::move(moving);
}

// ---- Copying ----

QCoro::Task<CopyResult> VaultTreeEdits::copyTo(std::vector<std::string> destinationIds, std::string oldParentId,
                                          std::string nodeId) {
    const Guard current = guard();
    CopyResult result;
    const auto session = openSession();
    if (!session) co_return result;
    // Sources are taken from the cache alone, so everything has to be opened first; a child not
    // yet cached would be left out of the copy.
    co_await openAll();
    if (!current || !m_cache.contains(nodeId)) co_return result;
    std::shared_ptr<VaultRepository> repository = co_await this->repository();
    if (!current) co_return result;

    FrameSlice slice;
    for (const std::string& destinationId : destinationIds) {
        // The folder the node came from is passed over, so a copy is not put next to its original,
        // and so is a destination that is not cached.
        if (destinationId == oldParentId || !m_cache.contains(destinationId)) continue;
        // Depth first in stored order: each copied folder becomes the place of its
        // children's copies.
        struct Pending {
            std::string sourceId;
            std::string destinationId;
        };
        std::vector<Pending> stack{{nodeId, destinationId}};
        // Made afresh for each destination, so that every one of them gets the folder's contents.
        std::unordered_set<std::string> copiedFolders;
        while (!stack.empty()) {
            if (slice.spent()) {
                co_await slice.next();
                if (!current) co_return result;
            }
            const Pending step = stack.back();
            stack.pop_back();
            // The shared handle keeps the source alive through the puts below, while its children
            // are still being read.
            const auto source = m_cache.shared(step.sourceId);
            if (!source) continue;
            // Read again for each copy, so that a folder that gets several children is opened as
            // the write before left it. If it cannot be opened, this node and what is below it are
            // skipped.
            std::optional<OpenNode> place = stored(*repository, *session, step.destinationId);
            if (!place) continue;

            const bool folder = source->payload->type == NodeType::folder;
            std::vector<SecretField> fields;
            if (!folder) {
                for (SecretField& field : source->fields()) {
                    if (carriesAttachment(field)) {
                        // The field is left out of the copy, and the flag lets the caller say so.
                        result.leftAttachments = true;
                    } else {
                        fields.push_back(std::move(field));
                    }
                }
            }
            OpenNode made =
                repository->treeWriter().createChild(source->payload->name, *place, *session, source->payload->type,
                                                     {.by = stamp(),
                                                      .description = source->payload->description,
                                                      .fields = std::move(fields),
                                                      .icon = iconOf(source->id)});
            place->key.destroy();
            // Folders and secrets count alike: a folder with two secrets, copied to two
            // destinations, gives 6.
            ++result.copies;
            const std::string madeId = made.id;
            m_cache.put(std::move(made));
            // A folder met a second time is copied again but without its contents, so folders that
            // link back to each other cannot keep the walk going for ever.
            if (!folder || !copiedFolders.insert(source->id).second) continue;
            const auto& children = source->payload->children;
            // Pushed in reverse, because the stack hands out the last one first: of children A, B
            // it takes B, then A, and A is copied first. Archived links and nodes that are not
            // cached are passed over.
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                if (!it->archivedAt && m_cache.contains(it->id)) stack.push_back(Pending{it->id, madeId});
            }
        }
    }
    co_await reload();
    co_return result;
}

// ---- Deleting and archiving ----

QCoro::Task<void> VaultTreeEdits::deleteRow(TreeRow row) {
    // The master archives the node and, where it can, patches the cache; any other credential
    // deletes through its profile access and reloads.
    const Guard current = guard();
    const auto session = openSession();
    if (!session) co_return;
    if (isMaster(*session)) {
        if (!m_cache.contains(row.ref.id)) {
            // A secret the fill-in behind the first rows has not opened yet.
            co_await filledIn();
            // The id may still be missing after the wait, for instance when the node could not be
            // opened, and then there is nothing to delete.
            if (!current || !m_cache.contains(row.ref.id)) co_return;
        }
        std::shared_ptr<VaultRepository> repository = co_await this->repository();
        if (!current) co_return;
        std::optional<OpenNode> node = stored(*repository, *session, row.ref.id);
        if (!node) throw VaultStateError(TreeTexts::kCannotChange);
        // The write returns the node anew, but it is leaving the cache, so neither that key nor
        // the one read for the write is kept.
        repository->archive().archiveRootNode(stamp(), *node).key.destroy();
        node->key.destroy();
        // Taken out before anything is published, so the set of open folders does not keep the id
        // of a node that is gone.
        m_expanded.erase(row.ref.id);
        if (m_filled.isCompleted()) {
            // Only the node's own record changed: the rest of the tree stands as cached. A
            // reload read, opened and cached the whole vault again, which held the loop for
            // frames on ten thousand items. While the fill-in is under way, its view may
            // still hold the node, and the reload below waits for it.
            removeArchived(row.ref.id);
            co_return;
        }
        m_cache.erase(row.ref.id);
    } else {
        std::shared_ptr<VaultRepository> repository = co_await this->repository();
        if (!current) co_return;
        repository->profileAccess().profileDelete(row.ref.id, *session);
    }
    co_await reload();
}

// Builds the row that deleteRow needs from two ids, for callers that have none at hand. Opening
// everything first makes sure that the node and its parent can be looked up in the cache.
QCoro::Task<void> VaultTreeEdits::deleteSecret(std::string nodeId, std::string parentId) {
    const Guard current = guard();
    co_await openAll();
    if (!current) co_return;
    std::optional<ChildRef> ref;
    if (const OpenNode* parent = m_cache.find(parentId)) {
        for (const ChildRef& child : parent->payload->children) {
            if (child.id == nodeId) ref = child;
        }
    }
    if (!ref) {
        const OpenNode* node = m_cache.find(nodeId);
        if (node == nullptr) co_return;
        // Reached when the parent is not cached or does not list the node, as for a top-level one;
        // the link is then made up from the node itself.
        ref = ChildRef{node->id, node->payload->name, node->payload->type, "", std::nullopt, 0};
    }
    // The depth of 0 and the flag are fillers: deleteRow reads nothing but the id in the
    // reference.
    QCoro::Task<void> deleting = deleteRow(TreeRow{*ref, 0, parentId, false});
    co_await std::move(deleting);
}

// Through the tree: a profile tab only takes the folder away from its profile.
QCoro::Task<void> VaultTreeEdits::deleteFolder(std::string nodeId, std::string parentId) {
    return m_tree.deleteFolder(std::move(nodeId), std::move(parentId));
}

// A folder goes the same way as a secret, as a single node. What a folder archived by the master
// held is not archived with it and can turn up among the roots, as removeArchived shows.
QCoro::Task<void> VaultTreeEdits::deleteFolderInPlainTree(std::string nodeId, std::string parentId) {
    QCoro::Task<void> deleting = deleteSecret(std::move(nodeId), std::move(parentId));
    co_await std::move(deleting);
}

// Takes the node from the given profiles and tells the other trees before this one reloads.
// Without a session nothing is written and only the reload runs.
QCoro::Task<void> VaultTreeEdits::deleteScoped(std::set<std::string> profileIds, std::string nodeId) {
    const Guard current = guard();
    const auto session = openSession();
    if (session) {
        std::shared_ptr<VaultRepository> repository = co_await this->repository();
        if (!current) co_return;
        repository->archive().deleteScoped(false, nodeId, *session, profileIds);
        // The profiles lost access and the items have new keys: other trees reopen them.
        emit m_tree.accessChanged();
    }
    co_await reload();
}

// Carries out the choices made for each secret and removes the folders they leave empty. The order
// matters: list what each folder holds, decide which folders go, archive all of that at once, then
// take the remaining items from single profiles, and last bring the cache and rows up to date.
QCoro::Task<void> VaultTreeEdits::applyDeletions(std::vector<std::string> folderIds, DeletionChoices choices) {
    const Guard current = guard();
    const auto session = openSession();
    if (!session || !isMaster(*session)) co_return;
    // The walk below reads the cache alone. A folder not yet opened would seem to hold nothing,
    // and one above it could then count as empty and be archived with secrets still inside.
    co_await openAll();
    if (!current) co_return;
    std::shared_ptr<VaultRepository> repository = co_await this->repository();
    if (!current) co_return;

    // The home root is never removed: it is where everything is created.
    std::erase_if(folderIds, [&](const std::string& id) { return m_homeRootId == id; });

    // Runs parallel to the folder ids, index by index, so it is filled only after the home root
    // has been taken out of them.
    std::vector<std::vector<std::string>> secretsOf;
    for (const std::string& folderId : folderIds) {
        std::vector<std::string> secrets;
        std::unordered_set<std::string> walked;
        std::vector<std::string> stack{folderId};
        while (!stack.empty()) {
            const std::string id = stack.back();
            stack.pop_back();
            // Each folder is walked once, even if two folders link to it or links form a loop.
            if (!walked.insert(id).second) continue;
            const OpenNode* folder = m_cache.find(id);
            if (folder == nullptr) continue;
            for (const ChildRef& ref : folder->payload->children) {
                // An archived item does not hold its folder back: a folder with nothing but
                // archived links counts as empty.
                if (ref.archivedAt) continue;
                if (ref.type == NodeType::folder) {
                    stack.push_back(ref.id);
                } else {
                    secrets.push_back(ref.id);
                }
            }
        }
        secretsOf.push_back(std::move(secrets));
    }

    std::set<std::string> removed;
    std::vector<std::string> revoked;
    std::vector<std::string> archived;
    for (const auto& [secretId, choice] : choices) {
        // Going everywhere wins over a list of profiles. A secret with neither is left alone, and
        // it keeps the folders above it.
        if (choice.everywhere) {
            archived.push_back(secretId);
            removed.insert(secretId);
        } else if (!choice.profileIds.empty()) {
            revoked.push_back(secretId);
        }
    }
    // A folder goes when every secret below it goes everywhere (or it holds none).
    for (std::size_t i = 0; i < folderIds.size(); ++i) {
        // With secrets S1 and S2 below the folder and only S1 going everywhere, the folder stays.
        // For a folder without secrets the test is true, so it goes.
        const bool allGone = std::all_of(secretsOf[i].begin(), secretsOf[i].end(),
                                         [&](const std::string& id) { return removed.contains(id); });
        if (!allGone) continue;
        archived.push_back(folderIds[i]);
        removed.insert(folderIds[i]);
    }
    // Everything that goes everywhere in one transaction, worked out and written off the
    // loop: one commit per item held it for a second on a folder of fifty.
    QCoro::Task<void> archiving = repository->archive().archiveEverywhereAsync(*session, std::move(archived), false);
    co_await std::move(archiving);
    if (!current) co_return;
    FrameSlice slice;
    for (const auto& [secretId, choice] : choices) {
        // Those that went everywhere were archived above, so only the ones taken from single
        // profiles are left for this loop.
        if (choice.everywhere || choice.profileIds.empty()) continue;
        if (slice.spent()) {
            co_await slice.next();
            if (!current) co_return;
        }
        repository->archive().deleteScoped(false, secretId, *session, choice.profileIds);
    }

    if (isProfileTab()) {
        co_await reload();
        co_return;
    }
    // Taking an item from a profile gives it a new key: the cached one is dead.
    if (!revoked.empty()) {
        // Sent after all the writes, so that whoever reopens the items on this signal reads their
        // new keys.
        emit m_tree.accessChanged();
        QCoro::Task<void> reopening = reopen(revoked);
        co_await std::move(reopening);
        if (!current) co_return;
    }
    // Returns at once when nothing was removed, so if items were only taken from profiles, their
    // fresh copies go into the cache and no new state is published.
    applyLocalRemoval(removed);
}

// Does in memory what a reload would show after the removal: links to the ids go, then the nodes,
// then the roots among them. Folders that lost a child get a new cache entry.
void VaultTreeEdits::applyLocalRemoval(const std::set<std::string>& ids) {
    if (ids.empty()) return;
    dropCachedLinks([&](const ChildRef& ref) { return ids.contains(ref.id); });
    for (const std::string& id : ids) m_cache.erase(id);
    VaultTreeState::Roots roots;
    for (const auto& root : refreshedRoots()) {
        // The filter is needed although the nodes are erased: for a root without a cache entry
        // refreshedRoots hands back the node last published, which would put the removed row back.
        if (!ids.contains(root->id)) roots.push_back(root);
    }
    std::vector<TreeRow> rows = flatten(roots);
    publish(VaultTreeState::loaded(std::move(rows), std::move(roots), m_homeRootId));
}

void VaultTreeEdits::removeArchived(const std::string& id) {
    // The view places each node under its parent by its grant; the children of an archived
    // folder have none shown and a view read afresh lists them among its roots, all of
    // them in node id order.
    VaultTreeState::Roots roots;
    // The children are collected before the erase below, after which the folder's list could no
    // longer be read.
    if (const OpenNode* node = m_cache.find(id)) {
        for (const ChildRef& ref : node->payload->children) {
            if (auto child = m_cache.shared(ref.id)) roots.push_back(std::move(child));
        }
    }
    dropCachedLinks([&](const ChildRef& ref) { return ref.id == id; });
    m_cache.erase(id);
    for (const auto& root : refreshedRoots()) {
        // The archived node may be a root itself, and refreshedRoots would still return the
        // published copy of it.
        if (root->id != id) roots.push_back(root);
    }
    // Sorting by id also puts equal ids side by side, which the next step needs to drop repeats.
    // If x held c and e and the roots were a, e and x, the list c, a, e becomes a, c, e.
    std::sort(roots.begin(), roots.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
    roots.erase(std::unique(roots.begin(), roots.end(), [](const auto& a, const auto& b) { return a->id == b->id; }),
                roots.end());
    std::vector<TreeRow> rows = flatten(roots);
    publish(VaultTreeState::loaded(std::move(rows), std::move(roots), m_homeRootId));
}

// The master archives the whole selection in one call and leaves selection mode; any other
// credential deletes item by item through its profile access, and only the selected ids are
// cleared.
QCoro::Task<void> VaultTreeEdits::deleteSelected() {
    const Guard current = guard();
    const auto session = openSession();
    if (!session) co_return;
    // Copied out of the state, which other work may replace during the waits below.
    const std::vector<std::string> ids = m_state.selection().toVector();
    if (isMaster(*session)) {
        QCoro::Task<void> deleting = deleteEverywhere(ids);
        co_await std::move(deleting);
        if (!current) co_return;
        publish(m_state.copyWith({.selection = OrderedIdSet(), .selectionMode = false}));
        co_return;
    }
    std::shared_ptr<VaultRepository> repository = co_await this->repository();
    if (!current) co_return;
    FrameSlice slice;
    for (const std::string& id : ids) {
        if (slice.spent()) {
            co_await slice.next();
            if (!current) co_return;
        }
        repository->profileAccess().profileDelete(id, *session);
    }
    co_await reload();
    if (!current) co_return;
    // Built on the state as it stands after the reload, so the new rows are kept and only the
    // selection changes.
    publish(m_state.copyWith({.selection = OrderedIdSet()}));
}

// Archives the ids as given, without looking at what a folder among them still holds, which is
// where it differs from applyDeletions. It does nothing for a credential other than the master.
QCoro::Task<void> VaultTreeEdits::deleteEverywhere(std::vector<std::string> nodeIds) {
    const Guard current = guard();
    const auto session = openSession();
    if (!session || !isMaster(*session)) co_return;
    std::shared_ptr<VaultRepository> repository = co_await this->repository();
    if (!current) co_return;
    // The home root is never removed: it is where everything is created.
    std::erase_if(nodeIds, [&](const std::string& id) { return m_homeRootId == id; });
    QCoro::Task<void> archiving = repository->archive().archiveEverywhereAsync(*session, std::move(nodeIds), true);
    co_await std::move(archiving);
    if (!current) co_return;
    co_await reload();
}

// ---- Archive ----

QCoro::Task<std::vector<VaultRepository::ArchivedEntry>> VaultTreeEdits::listArchived() {
    // No guard is taken, because the entries go to the caller and the tree's state is not touched.
    // Without a session the list is empty.
    const auto session = openSession();
    if (!session) co_return {};
    std::shared_ptr<VaultRepository> repository = co_await this->repository();
    // Off the loop: a select-all delete leaves ten thousand entries to list. The session is
    // held until it is done.
    QCoro::Task<std::vector<VaultRepository::ArchivedEntry>> listing = repository->archive().listArchivedAsync(*session);
    co_return co_await std::move(listing);
}

// Writes the restore, then takes in only the rows it touched instead of reloading a plain tree.
QCoro::Task<void> VaultTreeEdits::restoreArchived(std::string nodeId) {
    const Guard current = guard();
    const auto session = openSession();
    if (!session) co_return;
    std::shared_ptr<VaultRepository> repository = co_await this->repository();
    if (!current) co_return;
    std::vector<std::string> written = writtenWith(*repository, *session, nodeId);
    repository->archive().restoreArchived(*session, nodeId, stamp());
    co_await takeWritten(std::move(written), false);
}

QCoro::Task<void> VaultTreeEdits::permanentlyDeleteArchived(std::string nodeId) {
    const Guard current = guard();
    const auto session = openSession();
    if (!session) co_return;
    std::shared_ptr<VaultRepository> repository = co_await this->repository();
    if (!current) co_return;
    // Asked before the deletion, because afterwards there is no node left to find the folder of.
    // It also has to come before the id is moved into the call below.
    std::vector<std::string> written = writtenWith(*repository, *session, nodeId);
    // Off the loop: on a large vault the walks over it would hold the loop for frames. The
    // session is held until it is done.
    QCoro::Task<void> deleting = repository->archive().permanentlyDeleteArchivedAsync(*session, std::move(nodeId));
    co_await std::move(deleting);
    if (!current) co_return;
    co_await takeWritten(std::move(written), true);
}

std::vector<std::string> VaultTreeEdits::writtenWith(VaultRepository& repository, const VaultSession& session,
                                                     const std::string& nodeId) {
    // A restore and a permanent deletion write the item and the first folder found to list it.
    std::vector<std::string> written{nodeId};
    // When no folder lists the node, the result is its own id alone. Of the folder found only the
    // id is used, so its key is destroyed at once.
    if (auto found = repository.reads().locate(nodeId, session)) {
        written.push_back(found->first.id);
        found->first.key.destroy();
    }
    return written;
}

// Patches the plain tree after a write from the ids it touched: waits for the fill-in, refreshes
// the read model, drops what is gone, puts in what changed, then works out the roots and publishes
// once. The guard is tested after each wait, since a build in between makes the ids and roots
// worthless.
QCoro::Task<void> VaultTreeEdits::takeWritten(std::vector<std::string> written, bool removals) {
    const Guard current = guard();
    const auto session = openSession();
    if (!session) co_return;
    // A profile tab shows the master's view of its profile, which it assembles its own way.
    if (isProfileTab()) {
        co_await reload();
        co_return;
    }
    // After the fill-in, which would otherwise put the old picture back.
    co_await filledIn();
    if (!current) co_return;
    std::shared_ptr<VaultRepository> repository = co_await this->repository();
    if (!current) co_return;
    // The few rows written are read again here; more are read off the loop.
    QCoro::Task<void> refreshing = repository->reads().refreshReadModel(*session);
    co_await std::move(refreshing);
    if (!current) co_return;
    // The rows are taken in on a turn of their own, not after the write's.
    FrameSlice slice;
    // Called without asking whether the slice is spent, because the new turn is wanted in any
    // case.
    co_await slice.next();
    if (!current) co_return;
    if (removals) {
        // What the deletion took with it leaves the cache and every cached folder's list;
        // what it held is placed again below, as the written nodes' are.
        const SessionReadModel& model = repository->reads().readModel(*session);
        std::unordered_set<std::string> removed;
        // Ids are only gathered here, as erasing would change the cache during the walk over it. A
        // cached node that the refreshed model no longer knows has been deleted.
        m_cache.forEach([&](const OpenNode& node) {
            if (model.find(node.id) == nullptr) removed.insert(node.id);
        });
        if (!removed.empty()) {
            dropCachedLinks([&](const ChildRef& ref) { return removed.contains(ref.id); });
            for (const std::string& id : removed) {
                m_cache.erase(id);
                // Added to the written ids, so that the change asked for below also covers what
                // the deleted nodes held.
                written.push_back(id);
            }
        }
    }
    std::vector<std::string> rootIds;
    // The change is worked out against the roots now published, so their ids go along with the
    // written ones.
    for (const auto& root : m_state.roots()) rootIds.push_back(root->id);
    VaultReads::ViewChange change = repository->reads().viewChangeOf(written, rootIds, *session);
    for (const std::string& id : change.gone) m_cache.erase(id);
    std::vector<std::string> folders;
    for (OpenNode& node : change.nodes) {
        // The type and id are read first, because the put below moves the node away.
        if (node.payload->type == NodeType::folder) folders.push_back(node.id);
        m_cache.put(std::move(node));
    }
    VaultTreeState::Roots roots;
    for (const std::string& id : change.roots) {
        // Keeps the order the change gives. A root that is not in the cache has nothing to show
        // and is left out.
        if (auto root = m_cache.shared(id)) roots.push_back(std::move(root));
    }
    // Runs after the puts and before flattening, since the rows depend on the home root and the
    // open folders. The master gets its home root opened, any other credential the folders among
    // the changed nodes.
    chooseHomeAndOpenFolders(isMaster(*session), roots, folders);
    std::vector<TreeRow> rows = flatten(roots);
    publish(VaultTreeState::loaded(std::move(rows), std::move(roots), m_homeRootId));
}

// ---- History ----

QCoro::Task<void> VaultTreeEdits::recordCopy(std::string detail, std::string nodeId) {
    // Adds an entry to the history of the node as stored and caches the result, so historyFor
    // shows it at once. No new state is published.
    const Guard current = guard();
    const auto session = openSession();
    // Taken before the wait, so the entry names the credential that was open when the copy was
    // made.
    const std::optional<HistoryStamp> by = stamp();
    if (!session || !by || !m_cache.contains(nodeId)) co_return;
    std::shared_ptr<VaultRepository> repository = co_await this->repository();
    if (!current) co_return;
    std::optional<OpenNode> node = stored(*repository, *session, nodeId);
    // The caller learns that the copy is not on record; with no session or a node that is not
    // cached, the call ends quietly instead.
    if (!node) throw VaultStateError(TreeTexts::kCannotChange);
    OpenNode written = repository->treeWriter().appendHistory(
        by->entry(HistoryAction::copied, m_services->nowMs(), {.detail = detail}), *node);
    node->key.destroy();
    m_cache.put(std::move(written));
}

// Reads the cached node only, so it neither waits nor touches storage, and gives an empty list
// when the node is not cached or no session is open.
std::vector<HistoryEntry> VaultTreeEdits::historyFor(const std::string& nodeId) const {
    const auto session = openSession();
    const OpenNode* node = m_cache.find(nodeId);
    if (!session || node == nullptr) return {};
    std::vector<HistoryEntry> entries;
    // Walked backwards, so the entry stored last comes first: stored 1, 2, 3 is returned as 3, 2,
    // 1.
    for (auto it = node->payload->history.rbegin(); it != node->payload->history.rend(); ++it) {
        HistoryEntry entry;
        try {
            entry = HistoryEntry::fromJson(*it);
        } catch (const std::exception&) {
            // One entry that cannot be read is left out and the rest of the history still shows.
            continue;
        }
        // A profile sees what the master did and what it did itself, not other profiles.
        if (!isMaster(*session) && !entry.isMaster && entry.credentialId != session->identityId()) continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Puts an old version back by saving it as an ordinary edit, so a changed name also reaches the
// parent's link and the rows.
QCoro::Task<void> VaultTreeEdits::restoreVersion(HistoryEntry entry, std::string nodeId, std::string parentId) {
    // An entry without a name holds no version to go back to, so nothing is written.
    if (!entry.name) co_return;
    std::vector<SecretField> fields;
    for (const crypto::SecureJson& map : entry.fields) {
        try {
            // Read one at a time, so a field that fails is logged and left out while the others
            // are still restored.
            fields.push_back(SecretField::fromJson(map));
        } catch (const std::exception&) {
            qCWarning(lcVault, "a field of the version could not be read; it is not restored");
        }
    }
    QCoro::Task<void> saving =
        updateSecret(std::move(nodeId), std::move(parentId), entry.name, entry.description, std::move(fields));
    co_await std::move(saving);
}

}  // namespace ostrel
