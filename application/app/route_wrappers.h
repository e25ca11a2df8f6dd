#pragma once

class QWidget;

namespace ostrel {

// Stand in for the views that pairing and sharing and the autofill approval put around
// every screen until those subsystems exist: each returns its child unchanged.
QWidget* incomingPairingListener(QWidget* child);
QWidget* autofillApprovalHost(QWidget* child);

}  // namespace ostrel
