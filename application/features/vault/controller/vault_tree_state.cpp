/*
 * Builds the tree's immutable states. The factories start from a default state and fill in what
 * their case needs, so nothing of an earlier state can leak in; the two copying methods start from
 * this state and swap single parts behind shared pointers.
 */
#include "application/features/vault/controller/vault_tree_state.h"

namespace ostrel {

VaultTreeState VaultTreeState::loadingState() {
    VaultTreeState state;
    state.m_loading = true;
    return state;
}

VaultTreeState VaultTreeState::loaded(Rows rows, Roots roots, std::optional<std::string> homeRootId) {
    VaultTreeState state;
    state.m_rows = std::make_shared<const Rows>(std::move(rows));
    state.m_roots = std::make_shared<const Roots>(std::move(roots));
    state.m_homeRootId = std::move(homeRootId);
    return state;
}

VaultTreeState VaultTreeState::failed(std::string error) {
    VaultTreeState state;
    state.m_error = std::move(error);
    return state;
}

// Rows or a selection not given keep their old pointer, so a change of selection alone leaves
// rowList() identical. The clearing of the reveal target comes last, which is why it wins over a
// new one.
VaultTreeState VaultTreeState::copyWith(Changes changes) const {
    VaultTreeState copy = *this;
    if (changes.rows) copy.m_rows = std::make_shared<const Rows>(std::move(*changes.rows));
    if (changes.loading) copy.m_loading = *changes.loading;
    if (changes.selection) copy.m_selection = std::make_shared<const OrderedIdSet>(std::move(*changes.selection));
    if (changes.selectionMode) copy.m_selectionMode = *changes.selectionMode;
    if (changes.revealTarget) copy.m_revealTarget = std::move(changes.revealTarget);
    if (changes.clearReveal) copy.m_revealTarget.reset();
    return copy;
}

VaultTreeState VaultTreeState::withRoots(Roots roots) const {
    VaultTreeState copy = *this;
    copy.m_roots = std::make_shared<const Roots>(std::move(roots));
    return copy;
}

}  // namespace ostrel
