/*
 * Keeps an on/off switch and calls apply only when it flips.
 */
#include "application/shell/lifecycle/screen_protection.h"

#include <utility>

namespace ostrel {

ScreenProtection::ScreenProtection(PlatformCapabilities capabilities)
    : m_capabilities(std::move(capabilities)) {}

QCoro::Task<> ScreenProtection::enable() {
    if (m_enabled) co_return;
    // Set before the wait, so a second call while apply is suspended returns at once.
    m_enabled = true;
    co_await apply(true);
}

QCoro::Task<> ScreenProtection::disable() {
    if (!m_enabled) co_return;
    m_enabled = false;
    co_await apply(false);
}

QCoro::Task<> ScreenProtection::apply(bool) {
    co_return;
}

}  // namespace ostrel
