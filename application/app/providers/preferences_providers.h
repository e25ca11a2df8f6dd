#pragma once

#include "application/core/provider.h"

namespace ostrel {

class AccessController;
class DeviceNameController;
class ProviderContainer;
struct FactoryResetServices;

// This device's name; dropped when nothing watches it and read again on the next watch.
extern const Provider<DeviceNameController> deviceNameControllerProvider;

// The access screen's holder: the unlock methods of every profile the open session can
// see (none without a session); built anew when the session changes and dropped when
// nothing watches it.
extern const Provider<AccessController> accessControllerProvider;

// What the factory reset reaches over the composition root: the unlock screen's
// lock-out, the repository's unlock, the one device wipe, the background photos and the
// media folder, the session, the vault-exists handle and the lock state.
FactoryResetServices factoryResetServices(ProviderContainer& container);

}  // namespace ostrel
