/*
 * Moves one signal connection from each settings holder to its successor, so listeners need to
 * connect only to the watch.
 */
#include "application/shell/settings/settings_watch.h"

namespace ostrel {

SettingsWatch::SettingsWatch(ProviderContainer& container, QObject* parent)
    : QObject(parent), m_container(container) {
    m_subscription = m_container.listen(settingsProvider, [this] {
        bind();
        emit changed();
    });
    bind();
}

void SettingsWatch::bind() {
    auto holder = m_container.read(settingsProvider);
    if (holder == m_holder) return;
    // The old holder may live on elsewhere; without this its later changes would still be passed
    // on.
    disconnect(m_connection);
    m_holder = std::move(holder);
    m_connection = connect(m_holder.get(), &Settings::changed, this, &SettingsWatch::changed);
}

}  // namespace ostrel
