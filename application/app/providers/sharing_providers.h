#pragma once

#include "application/core/provider.h"
#include "link/rendezvous/rendezvous.h"

namespace ostrel {

class SharingController;

// The one sharing holder of the program: the background sharing presence the auto-lock
// guard starts and stops (`sharingProvider` is the same object), and the state behind
// the send sheet, the incoming-share sheet, the review sheet and the QR receive screen.
extern const Provider<SharingController> sharingControllerProvider;
// Makes the rendezvous of the background sharing presence; kept. The platform's by
// default, which advertises, multicasts and sweeps on every interface; a test hands out
// one that stays on loopback.
extern const Provider<link::RendezvousFactory> sharingRendezvousFactoryProvider;

}  // namespace ostrel
