/*
 * Builds the holder that stores a picked background photo and finds the photo file the preferences
 * name. Both use applicationSupportDirectory(), so the two must keep pointing at the same folder
 * for a stored photo to be found again.
 */
#include "application/app/providers/appearance_providers.h"

#include "application/app/providers/providers.h"
#include "application/core/provider_container.h"
#include "application/core/provider_ref.h"
#include "application/features/appearance/controller/appearance.h"
#include "application/core/time_providers.h"
#include "application/shell/settings/settings.h"

namespace ostrel {

const Provider<Appearance> appearanceProvider(
    "appearanceProvider", ProviderLifetime::Kept, [](ProviderRef& ref) {
        Appearance::Services services;
        services.media = ref.watch(mediaSourceProvider);
        // Watched, so that new settings rebuild the holder; the clock below is only read and does
        // not cause a rebuild.
        services.settings = ref.watch(settingsProvider);
        services.folder = applicationSupportDirectory();
        services.nowMs = wallClockOf(ref.read(clockProvider));
        return std::make_shared<Appearance>(std::move(services));
    });

std::optional<std::filesystem::path> backgroundImage(ProviderContainer& container) {
    const std::shared_ptr<Settings> settings = container.read(settingsProvider);
    // Settings without a value give no image; the defaults are not consulted here.
    if (!settings || !settings->state().hasValue() || !settings->state().value) return std::nullopt;
    return backgroundPhotoFile(*settings->state().value, applicationSupportDirectory());
}

}  // namespace ostrel
