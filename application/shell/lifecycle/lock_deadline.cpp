/*
 * Holds the moment of the next automatic lock and announces it only when the value differs, so
 * setting the same deadline again wakes no listener.
 */
#include "application/shell/lifecycle/lock_deadline.h"

#include "application/core/provider_ref.h"

namespace ostrel {

const Provider<LockDeadline> lockDeadlineProvider("lockDeadlineProvider", ProviderLifetime::Kept,
                                                  [](ProviderRef&) {
                                                      return std::make_shared<LockDeadline>();
                                                  });

LockDeadline::LockDeadline(QObject* parent) : QObject(parent) {}

void LockDeadline::set(std::optional<QDateTime> deadline) {
    // Two empty optionals compare equal, so clearing an empty deadline emits nothing.
    if (deadline == m_state) return;
    m_state = std::move(deadline);
    emit changed();
}

}  // namespace ostrel
