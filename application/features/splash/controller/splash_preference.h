#pragma once

#include "application/core/provider.h"
#include "application/data/settings/app_settings.h"

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include <functional>

namespace ostrel {

// Whether the opening animation is wanted: the "Opening animation" preference, read
// once the settings have loaded.
class SplashPreference {
public:
    using SettingsSource = std::function<QCoro::Task<AppSettings>()>;

    explicit SplashPreference(SettingsSource settings) : m_settings(std::move(settings)) {}

    // Fails when the settings cannot be read.
    QCoro::Task<bool> value();

private:
    SettingsSource m_settings;
};

// Whether the opening animation is wanted, from the settings holder once it has loaded;
// dropped when nothing uses it.
extern const FutureProvider<bool> splashPreferenceProvider;

}  // namespace ostrel
