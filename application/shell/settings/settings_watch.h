#pragma once

#include "application/shell/settings/settings.h"
#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include "application/core/provider_container.h"
#endif

#include <QMetaObject>
#include <QObject>

#include <memory>

namespace ostrel {

// Follows the current `Settings` holder of a container, also across a rebuild of the
// holder (after a wipe), and tells of every change. Keeps the holder alive while it lives.
class SettingsWatch : public QObject {
    Q_OBJECT

public:
    explicit SettingsWatch(ProviderContainer& container, QObject* parent = nullptr);

    // The holder in use now.
    const std::shared_ptr<Settings>& holder() const { return m_holder; }
    // The current preferences, or the defaults while they are loading or failed.
    const AppSettings& value() const { return m_holder->valueOrDefaults(); }

signals:
    // A new value was published, or the holder was replaced.
    void changed();

private:
    void bind();

    ProviderContainer& m_container;
    ProviderSubscription m_subscription;
    std::shared_ptr<Settings> m_holder;
    QMetaObject::Connection m_connection;
};

}  // namespace ostrel
