#pragma once

#include "application/shell/lifecycle/app_lifecycle.h"
#include "application/router/lock.h"
#ifndef Q_MOC_RUN  // moc cannot parse the standard headers behind these
#include "application/core/holder_watch.h"
#include "application/data/settings/auto_lock_timeout.h"
#endif

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace ostrel {

class AutoSync;
class BleGateway;
class Clock;
class LockDeadline;
class Timer;
class PairingBeacon;
class Session;
class Settings;
class Sharing;
class Timers;

// The guard around the vault screen. While it exists (while the vault is unlocked) it
// locks after the idle time-out without activity, in the background when the user asked
// for it, on exit, and on return after a long absence; it publishes the moment of the
// next automatic lock; and it runs the four background services (Bluetooth gateway,
// sharing presence, auto-sync, pairing beacon) while the application is in front.
//
// The idle deadline is kept on the wall clock as well as in a timer: the event loop's
// timers stand still while the machine sleeps, so the deadline is checked again when
// the timer fires, on every activity and when the machine wakes, and a deadline that
// passed meanwhile locks instead of being extended.
class AutoLock : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kBackgroundStop{6000};
    // A drag counts as activity at most once per this gap.
    static constexpr std::chrono::milliseconds kDragGap{2000};

    // What it starts while the vault is open and the window in front.
    struct BackgroundServices {
        std::shared_ptr<BleGateway> bleGateway;
        std::shared_ptr<Sharing> sharing;
        std::shared_ptr<AutoSync> autoSync;
        std::shared_ptr<PairingBeacon> pairingBeacon;
    };

    // What it follows and drives.
    struct Inputs {
        std::shared_ptr<Session> session;
        std::shared_ptr<Lock> lock;
        // Taken as its own.
        HolderWatch<Settings>* settings = nullptr;
        std::shared_ptr<LockDeadline> deadline;
        std::shared_ptr<AppLifecycle> lifecycle;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<Timers> timers;
        BackgroundServices services;
    };

    // Takes `child` (the vault screen) as its own; starts guarding at once.
    AutoLock(Inputs inputs, QWidget* child, QWidget* parent = nullptr);
    ~AutoLock() override;

    QWidget* child() const { return m_child; }
    // Takes `child`, made inside this guard, as what it holds (when none was given).
    void setChild(QWidget* child);
    // The wall-clock moment of the next idle lock, or nothing when none is armed.
    std::optional<std::int64_t> deadlineMs() const { return m_deadlineMs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void end();
    std::chrono::milliseconds idleTimeout() const;
    std::optional<AutoLockTimeout> autoLockSelection() const;
    bool deadlinePassed() const;

    void restartIdleTimer();
    void armIdleTimer(std::chrono::milliseconds interval);
    void onIdleTimer();
    void publishDeadline(std::optional<QDateTime> deadline);
    void onActivity();
    void onPointerMoveWithButton();
    void lock(const QString& reason, bool offerBiometrics = true);

    void onLifecycle(AppLifecycleState state);
    void onWake();
    void goAway();
    void comeBack();

    // On a return to the front, auto-sync is also woken once its start has completed.
    void startServices(bool wakeAutoSync);
    // Starts the service numbered `service` (in the order above) and queues the next.
    void startServicesFrom(int service, std::uint64_t generation, bool wakeAutoSync);
    void stopServices();

    QPointer<QWidget> m_child;
    std::shared_ptr<Session> m_session;
    std::shared_ptr<Lock> m_lock;
    std::shared_ptr<LockDeadline> m_deadline;
    std::shared_ptr<AppLifecycle> m_lifecycle;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Timers> m_timers;
    HolderWatch<Settings>* m_settings = nullptr;
    std::optional<AutoLockTimeout> m_autoLock;

    BackgroundServices m_services;

    std::unique_ptr<Timer> m_idleTimer;
    std::unique_ptr<Timer> m_backgroundTimer;
    std::optional<std::int64_t> m_deadlineMs;
    std::optional<std::int64_t> m_awaySinceMs;
    std::int64_t m_lastCountedMoveMs = 0;
    // Counts starts and stops: a start's later services come only while it is the latest.
    std::uint64_t m_servicesGeneration = 0;
    bool m_ended = false;
};

}  // namespace ostrel
