/*
 * Turns window events, application state changes, the end of the event loop and wake notices into
 * calls on the AppLifecycle. Window events and application state changes both lead to report,
 * which works out the state afresh from the window and not from the event that came.
 */
#include "application/shell/lifecycle/window_lifecycle.h"

#include "application/shell/lifecycle/app_lifecycle.h"
#include "application/shell/lifecycle/wake_notice.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

namespace ostrel {

WindowLifecycle::WindowLifecycle(std::shared_ptr<AppLifecycle> lifecycle, QWidget* window,
                                 QObject* parent)
    : QObject(parent), m_lifecycle(std::move(lifecycle)), m_window(window) {
    if (m_window) m_window->installEventFilter(this);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &WindowLifecycle::report);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { m_lifecycle->setState(AppLifecycleState::detached); });
    connect(WakeNotice::create(this), &WakeNotice::woke, this, [this] { m_lifecycle->notifyWake(); });
}

WindowLifecycle::~WindowLifecycle() {
    // The window may have been destroyed first; the QPointer is null then.
    if (m_window) m_window->removeEventFilter(this);
}

bool WindowLifecycle::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        switch (event->type()) {
            case QEvent::WindowStateChange:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::WindowActivate:
            case QEvent::WindowDeactivate:
                report();
                break;
            default:
                break;
        }
    }
    // The filter only watches: returning false lets the window handle the event as usual.
    return false;
}

void WindowLifecycle::report() {
    // Detached is final. Without this check, a window hidden during shutdown would overwrite it
    // with hidden.
    if (m_lifecycle->state() == AppLifecycleState::detached) return;
    if (!m_window || m_window->isHidden() || m_window->isMinimized()) {
        m_lifecycle->setState(AppLifecycleState::hidden);
        return;
    }
    // When another window of the program has the focus, the main window may not be the active one,
    // yet the application is; that still counts as resumed.
    const bool active =
        m_window->isActiveWindow() || QGuiApplication::applicationState() == Qt::ApplicationActive;
    m_lifecycle->setState(active ? AppLifecycleState::resumed : AppLifecycleState::inactive);
}

}  // namespace ostrel
