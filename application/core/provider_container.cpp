#include "application/core/provider_container.h"

#include "common/completer.h"
#include "application/core/provider_ref.h"

#include <QMetaObject>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>

namespace ostrel {

// One handle's slot in a container. Entries of kept handles live as long as the
// container (and as long as a running build or a waiter still refers to them); those of
// auto-disposed handles go once disposed. Disposal empties them.
struct ProviderEntry {
    enum class Status { Empty, Building, Ready, Failed };

    ProviderContainer* container = nullptr;
    const ProviderBase* handle = nullptr;
    std::weak_ptr<ProviderEntry> self;
    std::variant<ErasedImmediateBuilder, ErasedAsyncBuilder> builder;

    Status status = Status::Empty;
    std::uint64_t generation = 0;
    std::shared_ptr<void> value;
    std::exception_ptr error;
    std::shared_ptr<ProviderRef> ref;
    std::shared_ptr<Completer<std::shared_ptr<void>>> completion;

    // Dependencies may lie in a parent scope; dependents in this container or a child scope.
    std::set<ProviderEntry*> dependencies;
    std::set<ProviderEntry*> dependents;
    std::map<std::uint64_t, std::function<void()>> listeners;
    int waiting = 0;

    bool isAsync() const { return std::holds_alternative<ErasedAsyncBuilder>(builder); }
    bool held() const { return !listeners.empty() || waiting > 0 || !dependents.empty(); }
};

// Counts a coroutine waiting for an entry's value as a holder of that entry.
class ProviderContainer::WaitHold {
public:
    explicit WaitHold(std::shared_ptr<ProviderEntry> entry) : m_entry(std::move(entry)) { ++m_entry->waiting; }
    ~WaitHold() {
        --m_entry->waiting;
        if (m_entry->container && !m_entry->held()) m_entry->container->scheduleDisposeCheck();
    }
    WaitHold(const WaitHold&) = delete;
    WaitHold& operator=(const WaitHold&) = delete;

private:
    std::shared_ptr<ProviderEntry> m_entry;
};

// --- ProviderSubscription ---

ProviderSubscription::ProviderSubscription(std::weak_ptr<ProviderEntry> entry, std::uint64_t id)
    : m_entry(std::move(entry)), m_id(id) {}

ProviderSubscription::ProviderSubscription(ProviderSubscription&& other) noexcept
    : m_entry(std::move(other.m_entry)), m_id(std::exchange(other.m_id, 0)) {}

ProviderSubscription& ProviderSubscription::operator=(ProviderSubscription&& other) noexcept {
    if (this != &other) {
        close();
        m_entry = std::move(other.m_entry);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

ProviderSubscription::~ProviderSubscription() { close(); }

void ProviderSubscription::close() {
    auto entry = m_entry.lock();
    m_entry.reset();
    if (!entry || m_id == 0) return;
    entry->listeners.erase(m_id);
    m_id = 0;
    if (entry->container && !entry->held()) entry->container->scheduleDisposeCheck();
}

// --- ProviderRef ---

ProviderRef::ProviderRef(std::weak_ptr<ProviderEntry> entry) : m_entry(std::move(entry)) {}

ProviderRef::~ProviderRef() {
    for (const auto& connection : m_connections) QObject::disconnect(connection);
}

ProviderContainer& ProviderRef::container() {
    auto entry = m_entry.lock();
    if (!entry || !entry->container) throw std::logic_error("the provider container is gone");
    return *entry->container;
}

void ProviderRef::onDispose(std::function<void()> cleanup) {
    if (m_disposed) {
        cleanup();
        return;
    }
    m_cleanups.push_back(std::move(cleanup));
}

void ProviderRef::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    for (const auto& connection : std::exchange(m_connections, {})) QObject::disconnect(connection);
    // Clean-ups run newest first, like destructors.
    auto cleanups = std::exchange(m_cleanups, {});
    for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) (*it)();
}

void ProviderRef::rebuildNow() {
    if (m_disposed) return;
    auto entry = m_entry.lock();
    if (!entry || !entry->container || entry->ref.get() != this) return;
    if (entry->status == ProviderEntry::Status::Building && !entry->isAsync()) {
        // The holder changed while this very build reads it: rebuild once it is done.
        std::weak_ptr<ProviderRef> weak = entry->ref;
        QMetaObject::invokeMethod(
            entry->container,
            [weak] {
                if (auto ref = weak.lock()) ref->rebuildNow();
            },
            Qt::QueuedConnection);
        return;
    }
    entry->container->invalidateEntry(*entry);
}

// --- ProviderContainer ---

ProviderContainer::ProviderContainer(QObject* parent) : QObject(parent) {}

ProviderContainer::ProviderContainer(ProviderContainer& parentScope, QObject* parent)
    : QObject(parent), m_parentScope(&parentScope) {
    parentScope.m_scopes.push_back(this);
}

ProviderContainer::~ProviderContainer() {
    for (ProviderContainer* scope : std::exchange(m_scopes, {})) detachScope(*scope);
    if (m_parentScope) m_parentScope->detachScope(*this);
    for (auto& [handle, entry] : m_entries) {
        entry->listeners.clear();
        entry->dependents.clear();
        entry->dependencies.clear();
        entry->container = nullptr;
    }
    for (auto& [handle, entry] : m_entries) reset(*entry);
    failDiscardedBuilds();
}

void ProviderContainer::detachScope(ProviderContainer& scope) {
    // Cut every watch between the scope's entries and the ones outside it.
    for (auto& [handle, entry] : scope.m_entries) {
        for (auto it = entry->dependencies.begin(); it != entry->dependencies.end();) {
            ProviderEntry* dependency = *it;
            if (dependency->container == &scope) {
                ++it;
                continue;
            }
            dependency->dependents.erase(entry.get());
            if (dependency->container && !dependency->held()) dependency->container->scheduleDisposeCheck();
            it = entry->dependencies.erase(it);
        }
    }
    std::erase(m_scopes, &scope);
    scope.m_parentScope = nullptr;
}

bool ProviderContainer::isLocal(const ProviderBase& handle) const {
    if (!m_parentScope || m_entries.contains(&handle)) return true;
    if (m_immediateOverrides.contains(&handle) || m_asyncOverrides.contains(&handle) ||
        m_localHandles.contains(&handle)) {
        return true;
    }
    const ProviderFamilyBase* family = handle.family();
    return family && (m_familyOverrides.contains(family) || m_localFamilies.contains(family));
}

ProviderContainer& ProviderContainer::ownerOf(const ProviderBase& handle) {
    return isLocal(handle) ? *this : m_parentScope->ownerOf(handle);
}

const ProviderContainer& ProviderContainer::ownerOf(const ProviderBase& handle) const {
    return isLocal(handle) ? *this : m_parentScope->ownerOf(handle);
}

ProviderContainer::ErasedBuilder ProviderContainer::builderFor(const ProviderBase& handle) const {
    if (handle.isAsync()) {
        if (auto found = m_asyncOverrides.find(&handle); found != m_asyncOverrides.end()) return found->second;
    } else if (auto found = m_immediateOverrides.find(&handle); found != m_immediateOverrides.end()) {
        return found->second;
    }
    if (handle.family()) {
        auto found = m_familyOverrides.find(handle.family());
        if (found != m_familyOverrides.end()) return found->second(handle);
    }
    if (handle.isAsync()) return handle.asyncBuilder();
    return handle.immediateBuilder();
}

std::shared_ptr<ProviderEntry> ProviderContainer::entryFor(const ProviderBase& handle) {
    ProviderContainer& owner = ownerOf(handle);
    auto found = owner.m_entries.find(&handle);
    if (found != owner.m_entries.end()) return found->second;
    auto entry = std::make_shared<ProviderEntry>();
    entry->container = &owner;
    entry->handle = &handle;
    entry->self = entry;
    entry->builder = owner.builderFor(handle);
    owner.m_entries.emplace(&handle, entry);
    return entry;
}

void ProviderContainer::ensureStarted(ProviderEntry& entry) {
    if (entry.status == ProviderEntry::Status::Empty) {
        entry.container->build(entry);
    } else if (entry.status == ProviderEntry::Status::Building && !entry.isAsync()) {
        throw std::logic_error(std::string("dependency cycle through provider ") + entry.handle->name());
    }
}

void ProviderContainer::build(ProviderEntry& entry) {
    auto self = entry.self.lock();
    entry.ref = std::make_shared<ProviderRef>(self);
    entry.status = ProviderEntry::Status::Building;
    entry.value.reset();
    entry.error = nullptr;

    if (!entry.isAsync()) {
        const auto& builder = std::get<ErasedImmediateBuilder>(entry.builder);
        try {
            entry.value = builder(*entry.ref);
            entry.status = ProviderEntry::Status::Ready;
        } catch (...) {
            entry.error = std::current_exception();
            entry.status = ProviderEntry::Status::Failed;
        }
        notify(entry);
        return;
    }

    entry.completion = std::make_shared<Completer<std::shared_ptr<void>>>();
    const auto& builder = std::get<ErasedAsyncBuilder>(entry.builder);
    notify(entry);  // loading
    // Builders run on this loop; one that never suspends completes inside this call.
    drive(self, entry.generation, entry.ref, builder(entry.ref));
}

QCoro::Task<> ProviderContainer::drive(std::weak_ptr<ProviderEntry> weak, std::uint64_t generation,
                                       std::shared_ptr<ProviderRef> ref,
                                       QCoro::Task<std::shared_ptr<void>> build) {
    std::shared_ptr<void> value;
    std::exception_ptr error;
    try {
        value = co_await std::move(build);
    } catch (...) {
        error = std::current_exception();
    }

    auto entry = weak.lock();
    const bool current = entry && entry->container && entry->generation == generation;
    std::shared_ptr<Completer<std::shared_ptr<void>>> completion;
    if (current) {
        completion = entry->completion;
        entry->value = value;
        entry->error = error;
        entry->status = error ? ProviderEntry::Status::Failed : ProviderEntry::Status::Ready;
    } else {
        // The build was discarded while it ran: so is what it made. Its waiters were
        // told to look again and find the newer build.
        ref->dispose();
    }
    if (current) {
        if (error) completion->fail(error);
        else completion->complete(value);
        if (entry->container) notify(*entry);
    }
}

std::shared_ptr<void> ProviderContainer::readErased(const ProviderBase& handle) {
    auto entry = entryFor(handle);
    ensureStarted(*entry);
    if (entry->handle->lifetime() == ProviderLifetime::AutoDispose) entry->container->scheduleDisposeCheck();
    if (entry->status == ProviderEntry::Status::Failed) std::rethrow_exception(entry->error);
    return entry->value;
}

QCoro::Task<std::shared_ptr<void>> ProviderContainer::awaitErased(const ProviderBase& handle) {
    auto entry = entryFor(handle);
    WaitHold hold(entry);
    for (;;) {
        if (!entry->container) throw std::logic_error("the provider container is gone");
        ensureStarted(*entry);
        if (entry->status == ProviderEntry::Status::Failed) std::rethrow_exception(entry->error);
        // A copy: GCC 12 moves from an object named in co_return, which would empty the entry.
        if (entry->status == ProviderEntry::Status::Ready) co_return std::shared_ptr<void>(entry->value);
        const std::uint64_t generation = entry->generation;
        auto completion = entry->completion;
        std::shared_ptr<void> value;
        std::exception_ptr error;
        try {
            value = co_await *completion;
        } catch (...) {
            error = std::current_exception();
        }
        if (entry->generation != generation) continue;  // discarded meanwhile: wait for the new one
        if (error) std::rethrow_exception(error);
        co_return value;
    }
}

ProviderContainer::ErasedState ProviderContainer::stateErased(const ProviderBase& handle) {
    auto entry = entryFor(handle);
    ensureStarted(*entry);
    if (entry->handle->lifetime() == ProviderLifetime::AutoDispose) entry->container->scheduleDisposeCheck();
    switch (entry->status) {
    case ProviderEntry::Status::Ready: return {false, entry->value, nullptr};
    case ProviderEntry::Status::Failed: return {false, nullptr, entry->error};
    default: return {};
    }
}

void ProviderContainer::link(ProviderRef& dependent, const ProviderBase& dependency) {
    if (dependent.isDisposed()) return;
    auto from = dependent.m_entry.lock();
    if (!from) return;
    auto to = entryFor(dependency);
    if (to.get() == from.get()) {
        throw std::logic_error(std::string("provider watches itself: ") + dependency.name());
    }
    from->dependencies.insert(to.get());
    to->dependents.insert(from.get());
}

ProviderSubscription ProviderContainer::listen(const ProviderBase& handle, std::function<void()> onChange) {
    auto entry = entryFor(handle);
    // The listener hears of every change from now on; a build that completes within
    // this call is there to read at once.
    ensureStarted(*entry);
    const std::uint64_t id = entry->container->m_nextListenerId++;
    entry->listeners.emplace(id, std::move(onChange));
    return ProviderSubscription(entry, id);
}

void ProviderContainer::invalidate(const ProviderBase& handle) {
    ProviderContainer& owner = ownerOf(handle);
    auto found = owner.m_entries.find(&handle);
    if (found == owner.m_entries.end()) return;
    auto keep = found->second;
    owner.invalidateEntry(*keep);
}

void ProviderContainer::invalidateEntry(ProviderEntry& start) {
    // Every entry built from this one, dependents before what they depend on.
    std::vector<std::shared_ptr<ProviderEntry>> order;
    std::set<ProviderEntry*> seen;
    std::function<void(ProviderEntry*)> collect = [&](ProviderEntry* entry) {
        if (!seen.insert(entry).second) return;
        for (ProviderEntry* dependent : entry->dependents) collect(dependent);
        order.push_back(entry->self.lock());
    };
    collect(&start);

    for (auto& entry : order) reset(*entry);
    failDiscardedBuilds();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        ProviderEntry& entry = **it;
        if (!entry.container || entry.listeners.empty()) continue;
        if (entry.status == ProviderEntry::Status::Empty) entry.container->build(entry);
        // An immediate rebuild has told its listeners already; an async one told them
        // it is loading.
    }
    for (auto& entry : order) {
        if (entry->container) entry->container->scheduleDisposeCheck();
    }
}

bool ProviderContainer::isAlive(const ProviderBase& handle) const {
    const ProviderContainer& owner = ownerOf(handle);
    auto found = owner.m_entries.find(&handle);
    return found != owner.m_entries.end() && found->second->status != ProviderEntry::Status::Empty;
}

void ProviderContainer::reset(ProviderEntry& entry) {
    for (ProviderEntry* dependency : entry.dependencies) {
        dependency->dependents.erase(&entry);
        if (dependency->container && dependency->container != this && !dependency->held()) {
            dependency->container->scheduleDisposeCheck();
        }
    }
    entry.dependencies.clear();
    if (entry.status == ProviderEntry::Status::Empty) return;
    ++entry.generation;
    auto ref = std::exchange(entry.ref, nullptr);
    auto completion = std::exchange(entry.completion, nullptr);
    entry.value.reset();
    entry.error = nullptr;
    entry.status = ProviderEntry::Status::Empty;
    if (ref) ref->dispose();
    if (completion && !completion->isCompleted()) m_discardedBuilds.push_back(std::move(completion));
}

void ProviderContainer::failDiscardedBuilds() {
    // Waiters of a build that was still running go round again and meet the next build.
    // Done only after every entry of one invalidation has been reset, so no waiter starts
    // a rebuild over an instance that is about to be discarded.
    auto discarded = std::exchange(m_discardedBuilds, {});
    for (auto& completion : discarded) {
        completion->fail(std::make_exception_ptr(std::logic_error("build discarded")));
    }
}

void ProviderContainer::notify(ProviderEntry& entry) {
    // Kept alive for the round: a listener may close the last subscription, or drop the
    // instance, while later ones are still to be told.
    const std::shared_ptr<ProviderEntry> keep = entry.self.lock();
    std::vector<std::uint64_t> ids;
    ids.reserve(entry.listeners.size());
    for (const auto& [id, listener] : entry.listeners) ids.push_back(id);
    for (std::uint64_t id : ids) {
        // A listener closed by an earlier one in this round is not called: its owner may
        // be gone already.
        auto found = entry.listeners.find(id);
        if (found == entry.listeners.end()) continue;
        // A copy: the listener may close its own subscription while it runs.
        const std::function<void()> listener = found->second;
        listener();
    }
}

void ProviderContainer::scheduleDisposeCheck() {
    if (m_disposeCheckPending) return;
    m_disposeCheckPending = true;
    QMetaObject::invokeMethod(this, [this] { disposeUnheld(); }, Qt::QueuedConnection);
}

void ProviderContainer::disposeUnheld() {
    m_disposeCheckPending = false;
    bool changed = true;
    while (changed) {
        changed = false;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            ProviderEntry& entry = *it->second;
            if (it->first->lifetime() != ProviderLifetime::AutoDispose || entry.held()) {
                ++it;
                continue;
            }
            reset(entry);
            // Gone with its instance, so the members of a family leave nothing behind.
            it = m_entries.erase(it);
            changed = true;
        }
    }
    failDiscardedBuilds();
}

}  // namespace ostrel
