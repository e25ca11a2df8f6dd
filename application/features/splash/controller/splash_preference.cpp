#include "application/features/splash/controller/splash_preference.h"

namespace ostrel {

QCoro::Task<bool> SplashPreference::value() {
    const AppSettings settings = co_await m_settings();
    co_return settings.splashEnabled;
}

}  // namespace ostrel
