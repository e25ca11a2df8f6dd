#pragma once

#include "application/shared/sheet_host.h"

#include <QString>

#include <functional>

namespace ostrel {

// "Add this device?": the adding device's code entry over whatever screen is showing,
// when a new device reached this one. It holds the pairing view it is given and stays
// until the run leaves code entry (`runEnded`); a click beside it does not close it,
// and closing it otherwise (Esc) backs out of the run, so no run is left waiting for a
// code nobody can type.
class IncomingPairingSheet final : public Sheet {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Add this device?");
    static constexpr int kTitleSize = 18;
    static constexpr int kPadding = 24;

    IncomingPairingSheet(QWidget* pairingView, std::function<void()> backOut, QWidget* parent = nullptr);

    // The run is over (back at the start, done or failed): the sheet closes.
    void runEnded();

private:
    bool m_ended = false;
};

}  // namespace ostrel
