#pragma once

#include "common/completer.h"
#include "application/core/provider.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <type_traits>
#include <variant>
#include <vector>

namespace ostrel {

class ProviderContainer;
struct ProviderEntry;

// Keeps a handle watched while it lives: the listener is called after each change of
// the handle's instance or state. Move-only; closing or destroying it stops listening,
// also in the middle of a round of notifications (a closed listener is not called).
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
// built from it, and each is rebuilt on its next use (at once while someone listens). A
// builder may also watch a state holder's changes (`ProviderRef::watchState`): its
// instance is then rebuilt whenever the holder says its state changed.
// Concurrent first readers of an asynchronous handle share one build; a failed build
// stays failed, with the same error for every reader, until it is invalidated. Handles
// of the auto-dispose kind drop their instance once nothing holds them any more (checked
// on the next turn of the event loop, so a read followed by a watch keeps one instance).
//
// Scopes: a container made over a parent holds its own instances only of the handles
// overridden or kept local in it, and takes every other handle from its parent (and so
// on up). A builder running in a scope reads through the scope, so a local handle built
// from an overridden one sees the override. A profile tab, say, makes a scope that
// overrides the tree handle with its profile's tree, and everything the tab shows reads
// through that scope. A scope must not outlive its parent (make it a child of a widget
// that does not).
//
// Everything runs on the one UI thread.
class ProviderContainer : public QObject {
public:
    explicit ProviderContainer(QObject* parent = nullptr);
    // A scope over `parentScope`.
    explicit ProviderContainer(ProviderContainer& parentScope, QObject* parent = nullptr);
    ~ProviderContainer() override;

    // Replaces a handle's builder in this container (and makes it local to this scope);
    // call before the handle is first used here.
    template <class T>
    void overrideWith(const Provider<T>& handle, typename Provider<T>::Builder builder) {
        m_immediateOverrides[&handle] = Provider<T>::erase(std::move(builder));
    }
    template <class T>
    void overrideWith(const FutureProvider<T>& handle, typename FutureProvider<T>::Builder builder) {
        m_asyncOverrides[&handle] = FutureProvider<T>::erase(std::move(builder));
    }
    // Replaces the builder of every member of a family in this container.
    template <class T, class Key, template <class> class Kind>
    void overrideWith(const BasicProviderFamily<T, Key, Kind>& family,
                      typename BasicProviderFamily<T, Key, Kind>::Builder builder) {
        using Family = BasicProviderFamily<T, Key, Kind>;
        m_familyOverrides[&family] = [builder = std::move(builder)](const ProviderBase& member) -> ErasedBuilder {
            auto bound = Family::bind(builder, Family::keyOf(member));
            if constexpr (std::is_same_v<Kind<T>, Provider<T>>) {
                return Provider<T>::erase(std::move(bound));
            } else {
                return FutureProvider<T>::erase(std::move(bound));
            }
        };
    }
    // Builds the handle (or every member of the family) afresh in this scope, with its own
    // builder, instead of taking the parent's instance.
    void keepLocal(const ProviderBase& handle) { m_localHandles.insert(&handle); }
    void keepLocal(const ProviderFamilyBase& family) { m_localFamilies.insert(&family); }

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

    // Whether the handle currently holds an instance, a failure or a running build, in
    // the scope that provides it.
    bool isAlive(const ProviderBase& handle) const;

private:
    friend class ProviderRef;
    friend class ProviderSubscription;

    using ErasedBuilder = std::variant<ErasedImmediateBuilder, ErasedAsyncBuilder>;

    struct ErasedState {
        bool loading = true;
        std::shared_ptr<void> value;
        std::exception_ptr error;
    };

    // The container in this scope chain that holds the handle's instance.
    ProviderContainer& ownerOf(const ProviderBase& handle);
    const ProviderContainer& ownerOf(const ProviderBase& handle) const;
    bool isLocal(const ProviderBase& handle) const;
    ErasedBuilder builderFor(const ProviderBase& handle) const;

    std::shared_ptr<ProviderEntry> entryFor(const ProviderBase& handle);
    std::shared_ptr<void> readErased(const ProviderBase& handle);
    QCoro::Task<std::shared_ptr<void>> awaitErased(const ProviderBase& handle);
    ErasedState stateErased(const ProviderBase& handle);
    void link(ProviderRef& dependent, const ProviderBase& dependency);

    void ensureStarted(ProviderEntry& entry);
    void build(ProviderEntry& entry);
    void reset(ProviderEntry& entry);
    void invalidateEntry(ProviderEntry& entry);
    static void notify(ProviderEntry& entry);
    void scheduleDisposeCheck();
    void disposeUnheld();
    void failDiscardedBuilds();
    void detachScope(ProviderContainer& scope);

    class WaitHold;

    static QCoro::Task<> drive(std::weak_ptr<ProviderEntry> weak, std::uint64_t generation,
                               std::shared_ptr<ProviderRef> ref, QCoro::Task<std::shared_ptr<void>> build);

    ProviderContainer* m_parentScope = nullptr;
    std::vector<ProviderContainer*> m_scopes;
    std::map<const ProviderBase*, std::shared_ptr<ProviderEntry>> m_entries;
    std::map<const ProviderBase*, ErasedImmediateBuilder> m_immediateOverrides;
    std::map<const ProviderBase*, ErasedAsyncBuilder> m_asyncOverrides;
    std::map<const ProviderFamilyBase*, std::function<ErasedBuilder(const ProviderBase&)>> m_familyOverrides;
    std::set<const ProviderBase*> m_localHandles;
    std::set<const ProviderFamilyBase*> m_localFamilies;
    std::vector<std::shared_ptr<Completer<std::shared_ptr<void>>>> m_discardedBuilds;
    std::uint64_t m_nextListenerId = 1;
    bool m_disposeCheckPending = false;
};

}  // namespace ostrel
