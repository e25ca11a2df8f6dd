#pragma once

#include "application/core/provider.h"

#include <QObject>

namespace ostrel {

// Where the application stands: in front and focused (resumed), in front without focus
// (inactive), out of sight (hidden, then paused), or on its way out (detached).
enum class AppLifecycleState { detached, resumed, inactive, hidden, paused };

// The application's lifecycle notifications. The platform layer (`WindowLifecycle`)
// reports what the desktop does; tests set the state themselves.
class AppLifecycle : public QObject {
    Q_OBJECT

public:
    explicit AppLifecycle(QObject* parent = nullptr);

    AppLifecycleState state() const { return m_state; }
    // Tells every observer of a new state; an unchanged state tells nobody.
    void setState(AppLifecycleState state);
    // The machine woke from suspend. Timers of the event loop stood still meanwhile, so
    // whoever keeps a deadline checks it against the wall clock now.
    void notifyWake();

signals:
    void stateChanged(ostrel::AppLifecycleState state);
    void woke();

private:
    AppLifecycleState m_state = AppLifecycleState::resumed;
};

// Inactive, hidden or paused: not in front with focus, and not leaving.
bool isAway(AppLifecycleState state);

// The handle of the one `AppLifecycle`; kept for the life of the process.
extern const Provider<AppLifecycle> appLifecycleProvider;

}  // namespace ostrel
