#pragma once

#include "application/shell/lifecycle/platform_capabilities.h"

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

namespace ostrel {

// The switch for the operating system's screen-capture protection, on while the vault is
// unlocked. Each call acts only on a change of the switch. This desktop offers no such
// protection, so telling the platform does nothing.
class ScreenProtection {
public:
    explicit ScreenProtection(PlatformCapabilities capabilities);
    virtual ~ScreenProtection() = default;

    bool enabled() const { return m_enabled; }
    const PlatformCapabilities& capabilities() const { return m_capabilities; }

    QCoro::Task<> enable();
    QCoro::Task<> disable();

protected:
    // Tells the platform; completes at once here.
    virtual QCoro::Task<> apply(bool on);

private:
    PlatformCapabilities m_capabilities;
    bool m_enabled = false;
};

}  // namespace ostrel
