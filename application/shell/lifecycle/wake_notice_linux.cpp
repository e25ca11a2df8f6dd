// Wake notices on Linux: logind's PrepareForSleep on the system bus.
#include "application/shell/lifecycle/wake_notice.h"

#include <QDBusConnection>

namespace ostrel {

namespace {

class LogindWakeNotice final : public WakeNotice {
    Q_OBJECT

public:
    explicit LogindWakeNotice(QObject* parent) : WakeNotice(parent) {
        // Without a system bus (a container, a test) nothing is announced.
        QDBusConnection::systemBus().connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
            SLOT(onPrepareForSleep(bool)));
    }

private slots:
    void onPrepareForSleep(bool sleeping) {
        if (!sleeping) emit woke();
    }
};

}  // namespace

WakeNotice* WakeNotice::create(QObject* parent) {
    return new LogindWakeNotice(parent);
}

}  // namespace ostrel

#include "wake_notice_linux.moc"
