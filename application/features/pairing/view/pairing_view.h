#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include "application/features/pairing/controller/pairing_state.h"

class QVBoxLayout;

namespace ostrel {

class Pairing;
class PairingStageBack;

// What the pairing screens may ask of a run, and of this device around it.
struct PairingActions {
    std::function<void()> joinAuto;
    std::function<void()> retry;
    std::function<void()> accept;
    std::function<void()> cancel;
    // Back to the start stage when the last run has ended (done or failed); nothing while
    // one is under way.
    std::function<void()> resetForNewSession;
    // The answer when the new device would replace one of the account's devices.
    std::function<void(bool replace)> answerReplace;
    std::function<void(bool joining)> showQr;
    // True when the code matched.
    std::function<QCoro::Task<bool>(QString code)> submitCode;
    // True when the password opened the full vault, which is then open in the session.
    std::function<QCoro::Task<bool>(QString password, QString name)> completeJoin;
    // The radio prompt before an automatic search; true when a radio is usable.
    std::function<QCoro::Task<bool>(QWidget* context)> ensureRadios;
    // This device's current name, for the new device's name field.
    std::function<QCoro::Task<QString>()> deviceName;
};

// The run's operations on the controller; the radio prompt and the device name are the
// caller's to add.
PairingActions pairingActionsOf(const std::shared_ptr<Pairing>& pairing);

// The one view of a pairing run on either device: it follows the run's state and shows
// the stage of its phase. It decides nothing itself; every control calls the run. Stages
// that hold typing (the code, the master password) and the start choices keep it while
// their phase lasts.
class PairingView : public QWidget {
    Q_OBJECT
public:
    static inline const QString kWaiting = QStringLiteral("Waiting for the other device\u2026");
    static inline const QString kLooking = QStringLiteral("Looking for your other device\u2026");
    static inline const QString kCopying = QStringLiteral("Copying your vault\u2026");

    // The busy line of a `connecting` run with no attempts to list.
    static QString connectingMessage(bool joining, std::optional<PairingTransport> transport);
    // "Wi-Fi Direct", "Wi-Fi", "Direct hotspot", "Bluetooth".
    static QString attemptLabel(PairingTransport transport);

    // `onDone`: adding, called as the run reaches `done`; joining, called once the master
    // password opened the vault. `stageBack`: handed to the start choices, for a screen
    // with a back control of its own; kept by the caller for as long as this view.
    PairingView(bool joining, std::function<void()> onDone, PairingStageBack* stageBack,
                std::shared_ptr<PairingStateHolder> state, PairingActions actions, QWidget* parent = nullptr);
    ~PairingView() override;

    // The stage on show.
    QWidget* stage() const { return m_stage; }
    const PairingState& state() const { return m_state->state(); }

private:
    void follow();
    QWidget* buildStage(const PairingState& state);

    bool m_joining;
    std::function<void()> m_onDone;
    PairingStageBack* m_stageBack;
    std::shared_ptr<PairingStateHolder> m_state;
    PairingActions m_actions;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_stage = nullptr;
    std::optional<PairingState> m_shown;
};

}  // namespace ostrel
