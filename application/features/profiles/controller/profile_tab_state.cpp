/*
 * Stores the two shared tab states and emits changed() only after an update; an equal profile id,
 * or end() without a drag, emits nothing.
 */
#include "application/features/profiles/controller/profile_tab_state.h"

namespace ostrel {

void ActiveProfileTab::set(std::optional<std::string> profileId) {
    if (profileId == m_state) return;
    m_state = std::move(profileId);
    emit changed();
}

void TabDragNotifier::begin(std::optional<std::string> source) {
    m_state = Drag{std::move(source)};
    emit changed();
}

void TabDragNotifier::end() {
    if (!m_state) return;
    m_state.reset();
    emit changed();
}

}  // namespace ostrel
