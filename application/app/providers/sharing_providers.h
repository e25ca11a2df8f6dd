#pragma once

#include "application/core/provider.h"

namespace ostrel {

class SharingController;

// The one sharing holder of the program: the background sharing presence the auto-lock
// guard starts and stops (`sharingProvider` is the same object), and the state behind
// the send sheet, the incoming-share sheet, the review sheet and the QR receive screen.
extern const Provider<SharingController> sharingControllerProvider;

}  // namespace ostrel
