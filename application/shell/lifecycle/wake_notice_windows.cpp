// Wake notices on Windows: the power broadcast every top-level window receives when the
// machine resumes.
#include "application/shell/lifecycle/wake_notice.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <windows.h>

namespace ostrel {

namespace {

class PowerBroadcastWakeNotice final : public WakeNotice, public QAbstractNativeEventFilter {
public:
    explicit PowerBroadcastWakeNotice(QObject* parent) : WakeNotice(parent) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~PowerBroadcastWakeNotice() override {
        if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "windows_generic_MSG") return false;
        const MSG* msg = static_cast<const MSG*>(message);
        // Sent once for every resume, whether or not someone is at the machine.
        if (msg->message == WM_POWERBROADCAST && msg->wParam == PBT_APMRESUMEAUTOMATIC) emit woke();
        return false;
    }
};

}  // namespace

WakeNotice* WakeNotice::create(QObject* parent) {
    return new PowerBroadcastWakeNotice(parent);
}

}  // namespace ostrel
