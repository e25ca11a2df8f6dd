/*
 * Attaches the incoming pairing listener to a screen and hands the same screen back.
 */
#include "application/app/route_wrappers.h"

#include "application/app/providers/pairing_view_providers.h"

namespace ostrel {

QWidget* incomingPairingListener(ProviderContainer& container, QWidget* child) {
    attachIncomingPairingListener(container, child);
    return child;
}

}  // namespace ostrel
