#pragma once

#include "application/core/provider_container.h"

#include <QObject>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace ostrel {

// What a builder gets: access to other handles and a place for its instance's
// clean-up. `watch` makes this handle depend on another one, so invalidating that one
// rebuilds this one too; `watchState` also rebuilds it whenever the other's holder
// says its state changed; `read` takes an instance without any link.
class ProviderRef {
public:
    explicit ProviderRef(std::weak_ptr<ProviderEntry> entry);
    ~ProviderRef();
    ProviderRef(const ProviderRef&) = delete;
    ProviderRef& operator=(const ProviderRef&) = delete;

    template <class T>
    std::shared_ptr<T> watch(const Provider<T>& handle) {
        container().link(*this, handle);
        return container().read(handle);
    }

    template <class T>
    QCoro::Task<std::shared_ptr<T>> watch(const FutureProvider<T>& handle) {
        container().link(*this, handle);
        return container().future(handle);
    }

    // Watches a state holder (a QObject with a `changed()` signal) and rebuilds this
    // handle after each of its changes: a tree built over the open session is rebuilt
    // whenever the session opens, changes or closes. The rebuild happens inside the
    // holder's signal, so nobody sees this instance paired with the new state.
    template <class T>
    std::shared_ptr<T> watchState(const Provider<T>& handle) {
        static_assert(std::is_base_of_v<QObject, T>, "a watched holder is a QObject with changed()");
        std::shared_ptr<T> holder = watch(handle);
        if (holder && !m_disposed) {
            m_connections.push_back(
                QObject::connect(holder.get(), &T::changed, holder.get(), [this] { rebuildNow(); }));
        }
        return holder;
    }

    template <class T>
    std::shared_ptr<T> read(const Provider<T>& handle) {
        return container().read(handle);
    }

    template <class T>
    QCoro::Task<std::shared_ptr<T>> read(const FutureProvider<T>& handle) {
        return container().future(handle);
    }

    // Runs when this build's instance is discarded (invalidation, auto-dispose, or the
    // container going away). Registered after the build was discarded, it runs at once.
    void onDispose(std::function<void()> cleanup);

    // True once this build's instance has been discarded.
    bool isDisposed() const { return m_disposed; }

    // The container (or scope) this build belongs to; throws std::logic_error once it is gone.
    ProviderContainer& container();

private:
    friend class ProviderContainer;
    void dispose();
    // Discards this build and everything built from it, as a holder it watches changed.
    void rebuildNow();

    std::weak_ptr<ProviderEntry> m_entry;
    std::vector<std::function<void()>> m_cleanups;
    // To the holders watched with watchState; cut on disposal.
    std::vector<QMetaObject::Connection> m_connections;
    bool m_disposed = false;
};

}  // namespace ostrel
