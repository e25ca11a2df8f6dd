#pragma once

#include <functional>

#include <QObject>
#include <QPointer>

#include "application/features/pairing/controller/pairing_state.h"

namespace ostrel {

// Decides when the "Add this device?" sheet opens over whatever screen is showing: when a
// joining device has reached this one and a code must be typed, once per run, never while
// the Add-a-device screen (which shows the same view) is open, and never a second sheet.
// The view opens the sheet on `openSheet` and reports `sheetClosed`; the sheet itself
// closes when `closesSheet` holds for the new state.
class IncomingPairingWatch final : public QObject {
    Q_OBJECT
public:
    // `canOpen`: the root navigator and its overlay exist.
    IncomingPairingWatch(PairingStateHolder& pairing, std::function<bool()> canOpen, QObject* parent = nullptr);

    bool isSheetOpen() const { return m_sheetOpen; }
    void sheetClosed() { m_sheetOpen = false; }

    static bool closesSheet(const PairingState& state) {
        return state.phase == PairingPhase::idle || state.phase == PairingPhase::done ||
               state.phase == PairingPhase::failed;
    }

signals:
    void openSheet();

private:
    void onChanged();

    QPointer<PairingStateHolder> m_pairing;
    std::function<bool()> m_canOpen;
    PairingPhase m_previous;
    bool m_sheetOpen = false;
};

}  // namespace ostrel
