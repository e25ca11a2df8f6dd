#pragma once

#include "application/core/provider.h"
#include "link/rendezvous/rendezvous.h"

namespace ostrel {

class MediaSyncStatus;
class RemovalPassword;
class PeerLinkStatuses;
class SyncStatusIndicator;
class VaultAutoSync;

// What the screens watch of vault sync; each keeps its last value for the process.
extern const Provider<SyncStatusIndicator> syncStatusIndicatorProvider;
extern const Provider<PeerLinkStatuses> peerLinkStatusesProvider;
extern const Provider<MediaSyncStatus> mediaSyncStatusProvider;
// The background sync holder behind autoSyncProvider, for those that need more than
// starting and stopping it.
extern const Provider<VaultAutoSync> vaultAutoSyncProvider;
// Sets the account's removal password.
extern const Provider<RemovalPassword> removalPasswordProvider;
// Whether a removal password is set; dropped when nothing watches it.
extern const FutureProvider<bool> removalPasswordSetProvider;
// How background sync finds the account's devices on the LAN and is found by them: the
// platform's rendezvous (tests hand out their own).
extern const Provider<link::RendezvousFactory> syncRendezvousFactoryProvider;

}  // namespace ostrel
