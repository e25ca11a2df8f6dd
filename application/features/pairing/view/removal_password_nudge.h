#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include "application/core/timers.h"
#include "application/features/pairing/controller/pairing_state.h"

class QWidget;

namespace ostrel {

// Once a pairing has added a device, the account has two devices, and removing one of
// them should be guarded: when no removal password is set, the screen that shows the
// vault offers the sheet that sets one, a moment after the run reached `done`.
class RemovalPasswordNudge : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDelay{350};

    struct Inputs {
        std::shared_ptr<PairingStateHolder> state;
        std::function<QCoro::Task<bool>()> removalPasswordSet;
        // Opens the sheet over `anchor`; completes when it closes.
        std::function<QCoro::Task<void>(QWidget* anchor)> openSheet;
        std::shared_ptr<Timers> timers;
    };

    // Lives as long as `screen`, over which the sheet opens while it is shown.
    RemovalPasswordNudge(Inputs inputs, QWidget* screen);
    ~RemovalPasswordNudge() override;

private:
    void follow();
    QCoro::Task<void> nudge();

    Inputs m_in;
    QPointer<QWidget> m_screen;
    std::optional<PairingPhase> m_phase;
    std::unique_ptr<Timer> m_wait;
};

}  // namespace ostrel
