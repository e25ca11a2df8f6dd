#pragma once

#include "application/core/provider.h"
#include "application/router/ostrel_router.h"

namespace ostrel {

class ProviderContainer;

// The five routes of the application, built over the container: the splash ("/") hands
// over to the lock state through the vault-exists check; "/vault" is the vault screen
// inside the auto-lock guard.
std::vector<RouteSpec> ostrelRoutes(ProviderContainer& container);

// The one router; it watches the lock state for its whole life. Disposed when nothing
// watches it, which the root view never lets happen.
extern const Provider<OstrelRouter> ostrelRouterProvider;

}  // namespace ostrel
