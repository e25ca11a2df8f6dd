#include "application/shell/lifecycle/window_lifecycle.h"

#include "application/shell/lifecycle/app_lifecycle.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

namespace ostrel {

namespace {

int gSignalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: the event loop reads the pipe.
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
}

}  // namespace

WindowLifecycle::WindowLifecycle(std::shared_ptr<AppLifecycle> lifecycle, QWidget* window,
                                 QObject* parent)
    : QObject(parent), m_lifecycle(std::move(lifecycle)), m_window(window) {
    if (m_window) m_window->installEventFilter(this);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &WindowLifecycle::report);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { m_lifecycle->setState(AppLifecycleState::detached); });
    // Without a system bus (a container, a test) there is no wake notice; the deadline is
    // still checked on the next activity and when the timer fires.
    QDBusConnection::systemBus().connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(onPrepareForSleep(bool)));
}

WindowLifecycle::~WindowLifecycle() {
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
    return false;
}

void WindowLifecycle::report() {
    if (m_lifecycle->state() == AppLifecycleState::detached) return;
    if (!m_window || m_window->isHidden() || m_window->isMinimized()) {
        m_lifecycle->setState(AppLifecycleState::hidden);
        return;
    }
    const bool active =
        m_window->isActiveWindow() || QGuiApplication::applicationState() == Qt::ApplicationActive;
    m_lifecycle->setState(active ? AppLifecycleState::resumed : AppLifecycleState::inactive);
}

void WindowLifecycle::onPrepareForSleep(bool sleeping) {
    if (!sleeping) m_lifecycle->notifyWake();
}

void WindowLifecycle::quitOnTerminationSignals() {
    if (gSignalPipe[0] >= 0) return;
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier =
        new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        while (::read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace ostrel
