#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include "application/features/pairing/view/pairing_stage_back.h"
#include "application/features/pairing/view/pairing_view.h"
#include "common/completer.h"

class QToolButton;

namespace ostrel {

class Reachability;

// "Add a device": while it is open this device is as findable as it can be (the pairing
// beacon runs, and without a LAN the pairing hotspot with its proximity beacon is
// raised), the pairing view shows the run in adding mode, and the panel under it tells
// over which radios the device can be reached. A back request steps the start choices
// back before it leaves; a run under way goes on after the screen closes, and the
// incoming sheet then shows it.
class AddDeviceScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Add a device");
    static constexpr int kMaxWidth = 420;

    struct Inputs {
        std::shared_ptr<PairingStateHolder> state;
        PairingActions actions;
        // Only the master session may add a device; otherwise the screen says so and
        // starts nothing.
        std::function<bool()> canAdd;
        std::function<QString()> refusal;
        std::function<void()> resetForNewSession;
        std::function<void()> startPairingBeacon;
        std::function<void()> startHostBeacon;
        std::function<QCoro::Task<void>()> stopHostBeacon;
        // Marks the screen open or closed for the incoming sheet.
        std::function<void(bool open)> setActive;
        std::shared_ptr<Reachability> reachability;
        // Closes this screen; by default it pops its own page off the navigator.
        std::function<void()> close;
    };

    explicit AddDeviceScreen(Inputs inputs, QWidget* parent = nullptr);
    ~AddDeviceScreen() override;

    PairingView* pairingView() const { return m_view; }
    PairingStageBack& stageBack() { return m_stageBack; }
    // Whether the app bar's back button shows (only while no run is under way).
    bool offersBack() const;
    // What a back request does: steps the start choices back, or closes the screen.
    void goBack();
    // Completes when the radios, the beacons and the host beacon have been started.
    QCoro::Task<void> started() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> bringUp();
    void follow();
    void closeRoute();

    Inputs m_in;
    PairingStageBack m_stageBack;
    PairingView* m_view = nullptr;
    QToolButton* m_back = nullptr;
    bool m_vetoSet = false;
    bool m_broughtUp = false;
    Completer<bool> m_started;
};

}  // namespace ostrel
