/*
 * Keeps the current lifecycle state and relays state changes and wake-ups to observers as signals.
 */
#include "application/shell/lifecycle/app_lifecycle.h"

#include "application/core/provider_ref.h"

namespace ostrel {

const Provider<AppLifecycle> appLifecycleProvider("appLifecycleProvider", ProviderLifetime::Kept,
                                                  [](ProviderRef&) {
                                                      return std::make_shared<AppLifecycle>();
                                                  });

AppLifecycle::AppLifecycle(QObject* parent) : QObject(parent) {}

void AppLifecycle::setState(AppLifecycleState state) {
    if (state == m_state) return;
    // Stored before the signal, so an observer that calls `state()` already reads the new value.
    m_state = state;
    emit stateChanged(state);
}

void AppLifecycle::notifyWake() {
    // A wake is an event, not a state: `m_state` stays as it is, and repeated wakes are each
    // announced.
    emit woke();
}

bool isAway(AppLifecycleState state) {
    return state == AppLifecycleState::inactive || state == AppLifecycleState::hidden ||
           state == AppLifecycleState::paused;
}

}  // namespace ostrel
