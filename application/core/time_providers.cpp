/*
 * Defines the two kept handles through which other builders obtain a Clock and a Timers; neither
 * builder uses its ProviderRef, so these handles depend on no other handle and can be read first.
 */
#include "application/core/time_providers.h"

#include "application/core/provider_ref.h"

namespace ostrel {

const Provider<Clock> clockProvider("clockProvider", ProviderLifetime::Kept,
                                    [](ProviderRef&) -> std::shared_ptr<Clock> {
                                        return std::make_shared<SystemClock>();
                                    });

const Provider<Timers> timersProvider("timersProvider", ProviderLifetime::Kept,
                                      [](ProviderRef&) -> std::shared_ptr<Timers> {
                                          return std::make_shared<QtTimers>();
                                      });

}  // namespace ostrel
