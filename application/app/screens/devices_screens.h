#pragma once

namespace ostrel {

class DevicesScreen;
class ProviderContainer;

// The linked-devices screen over the program's own services.
DevicesScreen* makeDevicesScreen(ProviderContainer& container);

}  // namespace ostrel
