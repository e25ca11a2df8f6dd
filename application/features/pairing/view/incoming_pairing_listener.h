#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "application/features/pairing/controller/incoming_pairing_watch.h"
#include "application/features/pairing/controller/pairing_state.h"
#include "application/features/pairing/view/incoming_pairing_sheet.h"
#include "application/features/pairing/view/pairing_view.h"

class QWidget;

namespace ostrel {


// Answers a new device that reached this one wherever the user is: it opens the "Add this
// device?" sheet over the window when the incoming-sheet rule says so (a run come to code
// entry, no sheet open, the add-device screen closed), and closes it once the run is back
// at the start, done or failed.
class IncomingPairingListener : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        std::shared_ptr<PairingStateHolder> state;
        PairingActions actions;
    };

    // `anchor`: a widget of the window the sheet opens over; the listener lives as long.
    IncomingPairingListener(Inputs inputs, QWidget* anchor);
    ~IncomingPairingListener() override;

    IncomingPairingSheet* openSheet() const { return m_sheet; }

private:
    void open();
    void follow();

    Inputs m_in;
    QPointer<QWidget> m_anchor;
    IncomingPairingWatch* m_watch = nullptr;
    QPointer<IncomingPairingSheet> m_sheet;
};

}  // namespace ostrel
