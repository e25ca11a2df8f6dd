#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "application/features/pairing/controller/pairing_state.h"
#include "application/features/pairing/view/incoming_pairing_sheet.h"
#include "application/features/pairing/view/pairing_view.h"

class QWidget;

namespace ostrel {


// Answers a new device that reached this one wherever the user is: when a run comes to
// code entry it opens the "Add this device?" sheet over the window, unless the add-device
// screen is open (it shows the run itself) or a sheet of this listener is already open.
// The sheet closes by itself once the run is back at the start, done or failed.
class IncomingPairingListener : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        std::shared_ptr<PairingStateHolder> state;
        PairingActions actions;
        // Whether the add-device screen is open.
        std::function<bool()> addDeviceActive;
    };

    // `anchor`: a widget of the window the sheet opens over; the listener lives as long.
    IncomingPairingListener(Inputs inputs, QWidget* anchor);
    ~IncomingPairingListener() override;

    IncomingPairingSheet* openSheet() const { return m_sheet; }

private:
    void follow();

    Inputs m_in;
    QPointer<QWidget> m_anchor;
    std::optional<PairingPhase> m_phase;
    QPointer<IncomingPairingSheet> m_sheet;
    bool m_sheetOpen = false;
};

}  // namespace ostrel
