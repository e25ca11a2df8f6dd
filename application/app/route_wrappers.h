#pragma once

class QWidget;

namespace ostrel {

// Stands in for the view that pairing and sharing put around every screen until that
// subsystem exists: returns its child unchanged.
QWidget* incomingPairingListener(QWidget* child);

}  // namespace ostrel
