#pragma once

#include "application/core/provider.h"
#include "application/data/repositories/profile_credentials.h"

#include <vector>

namespace ostrel {

class DeviceNameController;
class ProviderContainer;
struct FactoryResetServices;

// This device's name; dropped when nothing watches it and read again on the next watch.
extern const Provider<DeviceNameController> deviceNameControllerProvider;

// The unlock methods of every profile the open session can see (empty without a
// session); read again when the session changes and dropped when nothing watches it.
extern const FutureProvider<std::vector<ProfileCredentials>> accessMethodsProvider;

// What the factory reset reaches over the composition root: the unlock screen's
// lock-out, the repository's unlock, the one device wipe, the background photos and the
// media folder, the session, the vault-exists handle and the lock state.
FactoryResetServices factoryResetServices(ProviderContainer& container);

}  // namespace ostrel
