#pragma once

#include "application/core/provider_container.h"

#include <functional>
#include <memory>
#include <vector>

namespace ostrel {

// What a builder gets: access to other handles and a place for its instance's
// clean-up. `watch` makes this handle depend on another one, so invalidating that one
// rebuilds this one too; `read` takes an instance without that link.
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

    // The container this build belongs to; throws std::logic_error once it is gone.
    ProviderContainer& container();

private:
    friend class ProviderContainer;
    void dispose();

    std::weak_ptr<ProviderEntry> m_entry;
    std::vector<std::function<void()>> m_cleanups;
    bool m_disposed = false;
};

}  // namespace ostrel
