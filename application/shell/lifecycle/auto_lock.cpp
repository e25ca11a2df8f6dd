/*
 * Locks the vault when its idle deadline passes or the lifecycle calls for it, and starts and
 * stops the background services. An application-wide event filter turns input into activity, which
 * moves the deadline on unless it has already passed. `m_deadlineMs` is the authority and the idle
 * timer only an alarm for it, so the timer, input, wake and return paths compare it with the
 * clock. `lock` closes the session and then changes the lock state; leaving the unlocked state
 * triggers `end`, which drops timers, filter and services for good.
 */
#include "application/shell/lifecycle/auto_lock.h"

#include "application/core/log_categories.h"
#include "application/services/auto_sync.h"
#include "application/services/ble_gateway.h"
#include "application/services/pairing_beacon.h"
#include "application/services/sharing.h"
#include "application/shell/session/session.h"
#include "application/shell/settings/settings.h"
#include "application/shell/lifecycle/lock_deadline.h"
#include "application/core/clock.h"
#include "application/core/timers.h"
#include "common/current_failure.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QVBoxLayout>

namespace ostrel {

namespace {

using std::chrono::milliseconds;

// Starts auto-sync and wakes it once the start has completed; neither fails its caller.
QCoro::Task<> startThenWake(std::shared_ptr<AutoSync> autoSync) {
    // The caller drops the returned task, so a failure has to be caught and logged here. The
    // pointer taken by value keeps the service alive across the awaits.
    try {
        co_await autoSync->start();
        co_await autoSync->wake();
    } catch (...) {
        qCWarning(lcSync, "starting automatic sync failed: %s", currentFailure().c_str());
    }
}

// Tells a drag from hovering: mouse and tablet moves also arrive with nothing pressed, while a
// touch update implies a finger on the screen.
bool pointerDown(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove:
            return static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton;
        case QEvent::TouchUpdate:
            return true;
        case QEvent::TabletMove:
            return static_cast<QTabletEvent*>(event)->buttons() != Qt::NoButton;
        default:
            return false;
    }
}

}  // namespace

AutoLock::AutoLock(Inputs inputs, QWidget* child, QWidget* parent)
    : QWidget(parent),
      m_child(child),
      m_session(std::move(inputs.session)),
      m_lock(std::move(inputs.lock)),
      m_deadline(std::move(inputs.deadline)),
      m_lifecycle(std::move(inputs.lifecycle)),
      m_clock(std::move(inputs.clock)),
      m_timers(std::move(inputs.timers)),
      m_settings(inputs.settings),
      m_services(std::move(inputs.services)) {
    setObjectName(QStringLiteral("autoLock"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);

    m_lastCountedMoveMs = m_clock->nowMs();

    m_settings->setParent(this);
    m_autoLock = autoLockSelection();
    connect(m_settings, &HolderWatchBase::changed, this, [this] {
        const auto selection = autoLockSelection();
        // Other settings changing must not extend the countdown.
        if (selection == m_autoLock) return;
        m_autoLock = selection;
        if (!m_ended) restartIdleTimer();
    });
    // Every lock takes the router away from the vault: the guard ends there.
    connect(m_lock.get(), &Lock::changed, this, [this] {
        if (!std::holds_alternative<VaultUnlocked>(m_lock->state())) end();
    });

    // Start, in order: lifecycle, pointer route, idle timer, services after the first frame.
    connect(m_lifecycle.get(), &AppLifecycle::stateChanged, this, &AutoLock::onLifecycle);
    connect(m_lifecycle.get(), &AppLifecycle::woke, this, &AutoLock::onWake);
    qApp->installEventFilter(this);
    restartIdleTimer();
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A lock may have ended the guard before this queued call runs.
            if (!m_ended) startServices(false);
        },
        Qt::QueuedConnection);
}

void AutoLock::setChild(QWidget* child) {
    // One child at a time. `m_child` is a `QPointer`, so it turns null if that child is destroyed
    // and a new one is then accepted.
    if (m_child || !child) return;
    m_child = child;
    layout()->addWidget(child);
}

AutoLock::~AutoLock() {
    end();
}

void AutoLock::end() {
    if (m_ended) return;
    // Set first, since `end` is reached from a lock change and again from the destructor, and
    // queued calls test this flag before acting.
    m_ended = true;
    m_idleTimer.reset();
    m_backgroundTimer.reset();
    qApp->removeEventFilter(this);
    // Without this a later return to the front would reach `comeBack`, which does not test
    // `m_ended`, and start the services again.
    disconnect(m_lifecycle.get(), nullptr, this, nullptr);
    stopServices();
    // The published deadline stays; the next guard publishes its own.
}

std::optional<AutoLockTimeout> AutoLock::autoLockSelection() const {
    // Nothing until the settings have a value, so their arrival counts as a change and restarts
    // the timer even if the choice equals the default.
    if (!m_settings->holder()->state().hasValue()) return std::nullopt;
    return m_settings->holder()->valueOrDefaults().autoLock;
}

milliseconds AutoLock::idleTimeout() const {
    return autoLockDuration(m_settings->holder()->valueOrDefaults().autoLock);
}

bool AutoLock::deadlinePassed() const {
    return m_deadlineMs && m_clock->nowMs() >= *m_deadlineMs;
}

void AutoLock::restartIdleTimer() {
    m_idleTimer.reset();
    const milliseconds timeout = idleTimeout();
    if (timeout > milliseconds::zero()) {
        // For example, at 1,000,000 with a time-out of 300,000 the deadline is 1,300,000. A
        // time-out of zero leaves no deadline and so no idle lock.
        m_deadlineMs = m_clock->nowMs() + timeout.count();
        armIdleTimer(timeout);
        publishDeadline(QDateTime::fromMSecsSinceEpoch(*m_deadlineMs));
    } else {
        m_deadlineMs.reset();
        publishDeadline(std::nullopt);
    }
}

void AutoLock::armIdleTimer(milliseconds interval) {
    m_idleTimer = m_timers->once(interval, [this] { onIdleTimer(); });
}

void AutoLock::onIdleTimer() {
    if (!m_deadlineMs) return;
    // With a deadline of 1,300,000 and the clock set back to 1,240,000, 60,000 remain and the
    // timer is armed for those.
    const std::int64_t remaining = *m_deadlineMs - m_clock->nowMs();
    if (remaining > 0) {
        // The wall clock was set back: wait for the deadline it names.
        armIdleTimer(milliseconds(remaining));
        return;
    }
    lock(LockReasons::kInactivity, false);
}

void AutoLock::publishDeadline(std::optional<QDateTime> deadline) {
    // After the next frame: a watcher may see the previous deadline for one frame.
    QMetaObject::invokeMethod(
        this,
        [this, deadline = std::move(deadline)] {
            // An ended guard must not overwrite the deadline its successor publishes.
            if (!m_ended) m_deadline->set(deadline);
        },
        Qt::QueuedConnection);
}

void AutoLock::onActivity() {
    if (m_ended || !m_session->isOpen()) return;
    if (deadlinePassed()) {
        // The machine slept through the deadline: this touch comes too late.
        lock(LockReasons::kInactivity, false);
        return;
    }
    restartIdleTimer();
}

void AutoLock::onPointerMoveWithButton() {
    const std::int64_t now = m_clock->nowMs();
    // A move exactly at the gap is still dropped: after one counted at 10,000, 12,000 is ignored
    // and 12,001 counts.
    if (now - m_lastCountedMoveMs <= kDragGap.count()) return;
    m_lastCountedMoveMs = now;
    onActivity();
}

void AutoLock::lock(const QString& reason, bool offerBiometrics) {
    // Makes repeated requests harmless: a second reason to lock finds the session closed and does
    // nothing.
    if (!m_session->isOpen()) return;
    // Comes before the lock state changes, because that change sets off `end` and any other
    // listener.
    m_session->close();
    m_lock->lock(offerBiometrics, reason);
}

bool AutoLock::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
        case QEvent::Wheel:
        case QEvent::NativeGesture:
        case QEvent::Scroll:
            onActivity();
            break;
        case QEvent::MouseMove:
        case QEvent::TouchUpdate:
        case QEvent::TabletMove:
            if (pointerDown(event)) onPointerMoveWithButton();
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            // Only keys whose focus lies inside the vault screen count.
            auto* widget = qobject_cast<QWidget*>(watched);
            // `isAncestorOf` holds only within one window, so keys typed in a separate dialog do
            // not count, whereas presses anywhere in the application do.
            if (widget && (widget == this || isAncestorOf(widget))) onActivity();
            break;
        }
        default:
            break;
    }
    // The filter only watches; each event goes on to its receiver.
    return false;
}

void AutoLock::onLifecycle(AppLifecycleState state) {
    switch (state) {
        case AppLifecycleState::hidden:
        case AppLifecycleState::paused:
            goAway();
            break;
        case AppLifecycleState::resumed:
            comeBack();
            break;
        case AppLifecycleState::detached:
            lock(LockReasons::kExit);
            break;
        // Losing focus alone changes nothing: the countdown and the services go on.
        case AppLifecycleState::inactive:
            break;
    }
}

void AutoLock::goAway() {
    m_awaySinceMs = m_clock->nowMs();
    // The delay lets a brief switch away pass without stopping the services.
    m_backgroundTimer = m_timers->once(kBackgroundStop, [this] { stopServices(); });
    // Locking comes last because it can end the guard, and `end` must find the timer set above to
    // clear it.
    if (m_settings->holder()->valueOrDefaults().lockOnBackground) lock(LockReasons::kBackground);
}

void AutoLock::comeBack() {
    // Read and cleared together, so one absence is judged once. It is empty when the window only
    // lost focus.
    const std::optional<std::int64_t> away = std::exchange(m_awaySinceMs, std::nullopt);
    m_backgroundTimer.reset();
    const milliseconds timeout = idleTimeout();
    // With a time-out of 60,000, leaving at 1,000,000 and returning at 1,060,000 is already long
    // enough to lock.
    const bool longAbsence =
        away && timeout > milliseconds::zero() && m_clock->nowMs() - *away >= timeout.count();
    if (longAbsence || deadlinePassed()) {
        lock(LockReasons::kInactivity, false);
        return;
    }
    // A shorter absence counts as activity and starts a full new countdown.
    restartIdleTimer();
    startServices(true);
}

void AutoLock::onWake() {
    if (m_ended) return;
    if (deadlinePassed()) {
        lock(LockReasons::kInactivity, false);
        return;
    }
    // Sleep froze the timers: aim them at what is left on the wall clock.
    const std::int64_t now = m_clock->nowMs();
    // The deadline has not passed here, so the interval is above zero.
    if (m_deadlineMs) armIdleTimer(milliseconds(*m_deadlineMs - now));
    if (m_awaySinceMs && m_backgroundTimer && m_backgroundTimer->isActive()) {
        // Away since 1,000,000 and awake at 1,004,000 leaves 2,000 to wait; awake at 1,010,000
        // gives -4,000, so the services stop at once.
        const std::int64_t left = kBackgroundStop.count() - (now - *m_awaySinceMs);
        if (left <= 0) {
            m_backgroundTimer.reset();
            stopServices();
        } else {
            m_backgroundTimer = m_timers->once(milliseconds(left), [this] { stopServices(); });
        }
    }
}

void AutoLock::startServices(bool wakeAutoSync) {
    // The new generation also cancels the queued steps of an earlier start, so two chains do not
    // run side by side.
    startServicesFrom(0, ++m_servicesGeneration, wakeAutoSync);
}

void AutoLock::startServicesFrom(int service, std::uint64_t generation, bool wakeAutoSync) {
    // A stop, the end of the guard or a newer start since drops the services left.
    if (m_ended || generation != m_servicesGeneration) return;
    // One service per turn of the loop, in this order: each binds sockets or reads stored
    // keys, and all four in one turn held the loop for a frame while the vault screen was
    // painting its first rows.
    switch (service) {
        case 0:
            m_services.bleGateway->start();
            break;
        case 1:
            m_services.sharing->goOnline();
            break;
        case 2:
            if (wakeAutoSync) {
                startThenWake(m_services.autoSync);
            } else {
                m_services.autoSync->start();
            }
            break;
        case 3:
            m_services.pairingBeacon->start();
            // The last service returns instead of breaking, so no further step is queued.
            return;
        default:
            return;
    }
    // Bound to this object, so Qt drops the step if the guard is destroyed; otherwise the
    // generation is compared again when it runs.
    QMetaObject::invokeMethod(
        this, [this, service, generation, wakeAutoSync] { startServicesFrom(service + 1, generation, wakeAutoSync); },
        Qt::QueuedConnection);
}

void AutoLock::stopServices() {
    // Must change here too, or a step still queued would start a service after the stop: a step
    // carrying 1 finds 2 and returns. All four are stopped even if the start got only part of the
    // way.
    ++m_servicesGeneration;
    m_services.sharing->goOffline();
    m_services.autoSync->stop();
    m_services.pairingBeacon->stop();
    m_services.bleGateway->stop();
}

}  // namespace ostrel
