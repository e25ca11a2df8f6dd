#include "application/app/route_wrappers.h"

namespace ostrel {

QWidget* incomingPairingListener(QWidget* child) {
    return child;
}

}  // namespace ostrel
