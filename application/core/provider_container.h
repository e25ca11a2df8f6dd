#pragma once

#include "common/completer.h"
#include "application/core/provider.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace ostrel {

class ProviderContainer;
struct ProviderEntry;

// Keeps a handle watched while it lives: the listener is called after each change of
// the handle's instance or state. Move-only; closing or destroying it stops listening.
class ProviderSubscription {
public:
    ProviderSubscription() = default;
    ProviderSubscription(ProviderSubscription&& other) noexcept;
    ProviderSubscription& operator=(ProviderSubscription&& other) noexcept;
    ProviderSubscription(const ProviderSubscription&) = delete;
    ProviderSubscription& operator=(const ProviderSubscription&) = delete;
    ~ProviderSubscription();

    void close();

private:
    friend class ProviderContainer;
    ProviderSubscription(std::weak_ptr<ProviderEntry> entry, std::uint64_t id);

    std::weak_ptr<ProviderEntry> m_entry;
    std::uint64_t m_id = 0;
};

// The state container: one lazily built instance per handle, built on first read,
// await or listen. A builder watches the handles it takes services from; invalidating a
// handle discards its instance and, along those watches, the instances of every handle
// built from it, and each is rebuilt on its next use (at once while someone listens).
// Concurrent first readers of an asynchronous handle share one build; a failed build
// stays failed, with the same error for every reader, until it is invalidated. Handles
// of the auto-dispose kind drop their instance once nothing holds them any more (checked
// on the next turn of the event loop, so a read followed by a watch keeps one instance).
// Everything runs on the one UI thread.
class ProviderContainer : public QObject {
public:
    explicit ProviderContainer(QObject* parent = nullptr);
    ~ProviderContainer() override;

    // Replaces a handle's builder in this container; call before the handle is first used.
    template <class T>
    void overrideWith(const Provider<T>& handle, typename Provider<T>::Builder builder) {
        m_immediateOverrides[&handle] = Provider<T>::erase(std::move(builder));
    }
    template <class T>
    void overrideWith(const FutureProvider<T>& handle, typename FutureProvider<T>::Builder builder) {
        m_asyncOverrides[&handle] = FutureProvider<T>::erase(std::move(builder));
    }

    // The instance of an immediate handle, built now if needed; rethrows a failed build.
    template <class T>
    std::shared_ptr<T> read(const Provider<T>& handle) {
        return std::static_pointer_cast<T>(readErased(handle));
    }

    // The value of an asynchronous handle once its build completes. A handle invalidated
    // while this waits is awaited again, so the result is never a discarded instance.
    template <class T>
    QCoro::Task<std::shared_ptr<T>> future(const FutureProvider<T>& handle) {
        std::shared_ptr<void> value = co_await awaitErased(handle);
        co_return std::static_pointer_cast<T>(std::move(value));
    }

    // The current state of an asynchronous handle, starting its build if none runs.
    template <class T>
    AsyncValue<T> state(const FutureProvider<T>& handle) {
        const ErasedState erased = stateErased(handle);
        return AsyncValue<T>{erased.loading, std::static_pointer_cast<T>(erased.value), erased.error};
    }

    ProviderSubscription listen(const ProviderBase& handle, std::function<void()> onChange);
    void invalidate(const ProviderBase& handle);

    // Whether the handle currently holds an instance, a failure or a running build.
    bool isAlive(const ProviderBase& handle) const;

private:
    friend class ProviderRef;
    friend class ProviderSubscription;

    struct ErasedState {
        bool loading = true;
        std::shared_ptr<void> value;
        std::exception_ptr error;
    };

    std::shared_ptr<ProviderEntry> entryFor(const ProviderBase& handle);
    std::shared_ptr<void> readErased(const ProviderBase& handle);
    QCoro::Task<std::shared_ptr<void>> awaitErased(const ProviderBase& handle);
    ErasedState stateErased(const ProviderBase& handle);
    void link(ProviderRef& dependent, const ProviderBase& dependency);

    void ensureStarted(ProviderEntry& entry);
    void build(ProviderEntry& entry);
    void reset(ProviderEntry& entry);
    void notify(ProviderEntry& entry);
    void scheduleDisposeCheck();
    void disposeUnheld();
    void failDiscardedBuilds();

    class WaitHold;

    static QCoro::Task<> drive(std::weak_ptr<ProviderEntry> weak, std::uint64_t generation,
                               std::shared_ptr<ProviderRef> ref, QCoro::Task<std::shared_ptr<void>> build);

    std::map<const ProviderBase*, std::shared_ptr<ProviderEntry>> m_entries;
    std::map<const ProviderBase*, ErasedImmediateBuilder> m_immediateOverrides;
    std::map<const ProviderBase*, ErasedAsyncBuilder> m_asyncOverrides;
    std::vector<std::shared_ptr<Completer<std::shared_ptr<void>>>> m_discardedBuilds;
    std::uint64_t m_nextListenerId = 1;
    bool m_disposeCheckPending = false;
};

}  // namespace ostrel
