#pragma once

class QWidget;

namespace ostrel {

class ProviderContainer;

// Around every screen: answers a new device that reached this one with the incoming
// pairing sheet, over whatever is shown. Returns its child unchanged.
QWidget* incomingPairingListener(ProviderContainer& container, QWidget* child);

}  // namespace ostrel
