/*
 * Publishes state changes and writes history entries for the parts.
 */
#include "application/features/sharing/controller/sharing_context.h"

#include "application/features/sharing/controller/sharing.h"

namespace ostrel {

void SharingContext::setState(SharingState next) {
    // Replaced before the signal, so a slot that reads state() already sees the new one.
    SharingState previous = std::exchange(m_state, std::move(next));
    emit m_holder.changed(previous);
}

void SharingContext::recordHistory(HistoryKind kind, std::size_t count) {
    // Gives "1 item", but "0 items" and "2 items".
    const std::string detail = std::to_string(count) + (count == 1 ? " item" : " items");
    m_services.recordHistory(kind, m_state.peerName.value_or(""), detail);
}

}  // namespace ostrel
