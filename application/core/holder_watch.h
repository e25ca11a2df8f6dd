#pragma once

#include "application/core/provider.h"
#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include "application/core/provider_container.h"
#endif

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <memory>

namespace ostrel {

// The signal side of HolderWatch (a template cannot declare signals).
class HolderWatchBase : public QObject {
    Q_OBJECT

signals:
    // The holder's state changed, or the holder was replaced by a rebuild of its handle.
    void changed();

protected:
    explicit HolderWatchBase(QObject* owner) : QObject(owner) {}
};

// How a view follows a state holder: the one watcher between a handle and a widget. It
// keeps the handle's current holder (following it across a rebuild of the handle, which
// replaces the holder: after a wipe, say) and tells of every change of the holder's state
// (its `changed()` signal, when it has one). It keeps the handle alive while it exists,
// and it is a child of the widget it serves, so it dies with that widget and no callback
// outlives the view.
//
// The composition root's factories make the watcher; the view takes it and reads the
// holder through it, never the container:
//
//     inputs.settings = new HolderWatch<Settings>(container, settingsProvider);  // a factory
//     auto* guard = new AutoLock(std::move(inputs), screen);
//     // in the guard: m_settings->setParent(this);
//     //               connect(m_settings, &HolderWatchBase::changed, this, &AutoLock::refresh);
//     //               m_settings->holder()->valueOrDefaults() ...
template <class T>
class HolderWatch final : public HolderWatchBase {
public:
    HolderWatch(ProviderContainer& container, const Provider<T>& handle, QObject* owner = nullptr)
        : HolderWatchBase(owner), m_container(&container), m_handle(handle) {
        m_subscription = container.listen(handle, [this] {
            bind();
            emit changed();
        });
        bind();
    }

    // The holder in use now.
    const std::shared_ptr<T>& holder() const { return m_holder; }
    T* operator->() const { return m_holder.get(); }
    T& operator*() const { return *m_holder; }

private:
    void bind() {
        if (!m_container) return;
        std::shared_ptr<T> holder = m_container->read(m_handle);
        if (holder == m_holder) return;
        QObject::disconnect(m_connection);
        m_holder = std::move(holder);
        if constexpr (requires { &T::changed; }) {
            if (m_holder) {
                m_connection = connect(m_holder.get(), &T::changed, this, &HolderWatchBase::changed);
            }
        }
    }

    QPointer<ProviderContainer> m_container;
    const Provider<T>& m_handle;
    ProviderSubscription m_subscription;
    std::shared_ptr<T> m_holder;
    QMetaObject::Connection m_connection;
};

}  // namespace ostrel
