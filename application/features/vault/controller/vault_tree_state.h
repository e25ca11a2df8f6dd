#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/data/repositories/open_node.h"
#include "application/features/vault/controller/ordered_id_set.h"
#include "application/features/vault/controller/tree_row.h"

namespace ostrel {

// What the vault tree publishes: the visible rows and the selection. Immutable; a new
// value replaces the whole state on every change. The row list, the roots and the
// selection are shared between copies, so a copy that changes only the selection or the
// reveal target costs nothing for a large tree, and a viewer can tell unchanged rows by
// the identity of rowList().
class VaultTreeState {
public:
    using Rows = std::vector<TreeRow>;
    using Roots = std::vector<std::shared_ptr<const OpenNode>>;

    VaultTreeState() = default;

    // The empty state: no rows, nothing loading, nothing selected.
    static VaultTreeState empty() { return VaultTreeState(); }
    // The same with loading set.
    static VaultTreeState loadingState();

    // What a load, or an edit that publishes the edited tree, produces: selection mode
    // off, nothing selected, no reveal target.
    static VaultTreeState loaded(Rows rows, Roots roots, std::optional<std::string> homeRootId);
    // A failed load: no rows, no roots, no home root, the failure's text.
    static VaultTreeState failed(std::string error);

    const Rows& rows() const { return *m_rows; }
    const std::shared_ptr<const Rows>& rowList() const { return m_rows; }
    const Roots& roots() const { return *m_roots; }
    const std::optional<std::string>& homeRootId() const { return m_homeRootId; }
    bool loading() const { return m_loading; }
    const std::optional<std::string>& error() const { return m_error; }
    const OrderedIdSet& selection() const { return *m_selection; }
    bool selectionMode() const { return m_selectionMode; }
    const std::optional<std::string>& revealTarget() const { return m_revealTarget; }

    // False while loading; otherwise true exactly when there are no rows.
    bool isEmpty() const { return !m_loading && m_rows->empty(); }

    // What copyWith replaces; roots, home root and error always carry over. A reveal
    // target not given keeps the old one; clearReveal drops it even when one is given.
    struct Changes {
        std::optional<Rows> rows;
        std::optional<bool> loading;
        std::optional<OrderedIdSet> selection;
        std::optional<bool> selectionMode;
        std::optional<std::string> revealTarget;
        bool clearReveal = false;
    };
    VaultTreeState copyWith(Changes changes) const;
    // The same with new roots as well (edits that refresh the roots from the cache).
    VaultTreeState withRoots(Roots roots) const;

private:
    std::shared_ptr<const Rows> m_rows = std::make_shared<const Rows>();
    std::shared_ptr<const Roots> m_roots = std::make_shared<const Roots>();
    std::optional<std::string> m_homeRootId;
    bool m_loading = false;
    std::optional<std::string> m_error;
    std::shared_ptr<const OrderedIdSet> m_selection = std::make_shared<const OrderedIdSet>();
    bool m_selectionMode = false;
    std::optional<std::string> m_revealTarget;
};

}  // namespace ostrel
