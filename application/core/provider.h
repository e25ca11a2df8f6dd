#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace ostrel {

class ProviderRef;
class ProviderFamilyBase;

// Whether a handle keeps its instance for the life of the container, or drops it once
// nothing listens to it, awaits it or watches it from another handle's build.
enum class ProviderLifetime { Kept, AutoDispose };

// The builders of a handle with the instance type erased, as the container stores them.
using ErasedImmediateBuilder = std::function<std::shared_ptr<void>(ProviderRef&)>;
using ErasedAsyncBuilder =
    std::function<QCoro::Task<std::shared_ptr<void>>(std::shared_ptr<ProviderRef>)>;

namespace detail {

// Runs a typed asynchronous builder. The builder and the ref live in this frame, so a
// builder that is a capturing lambda stays valid until its build completes, whoever
// else drops it meanwhile.
template <class T, class Builder>
QCoro::Task<std::shared_ptr<void>> runErased(Builder builder, std::shared_ptr<ProviderRef> ref) {
    std::shared_ptr<T> value = co_await builder(*ref);
    co_return std::shared_ptr<void>(std::move(value));
}

}  // namespace detail

// A named handle: the key under which a container holds one instance, and how to build
// it. Handles are defined once (usually as program-wide constants) and must outlive
// every container that uses them.
class ProviderBase {
public:
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;
    virtual ~ProviderBase() = default;

    const char* name() const { return m_name; }
    ProviderLifetime lifetime() const { return m_lifetime; }
    // The family this handle is a member of, or null.
    const ProviderFamilyBase* family() const { return m_family; }
    virtual bool isAsync() const = 0;
    virtual ErasedImmediateBuilder immediateBuilder() const { return {}; }
    virtual ErasedAsyncBuilder asyncBuilder() const { return {}; }

protected:
    ProviderBase(const char* name, ProviderLifetime lifetime, const ProviderFamilyBase* family = nullptr)
        : m_name(name), m_lifetime(lifetime), m_family(family) {}

private:
    const char* m_name;
    ProviderLifetime m_lifetime;
    const ProviderFamilyBase* m_family;
};

// A handle whose builder returns the instance directly.
template <class T>
class Provider : public ProviderBase {
public:
    using Value = T;
    using Builder = std::function<std::shared_ptr<T>(ProviderRef&)>;

    Provider(const char* name, ProviderLifetime lifetime, Builder builder)
        : ProviderBase(name, lifetime), m_builder(std::move(builder)) {}

    bool isAsync() const override { return false; }
    ErasedImmediateBuilder immediateBuilder() const override { return erase(m_builder); }

    static ErasedImmediateBuilder erase(Builder builder) {
        return [builder = std::move(builder)](ProviderRef& ref) {
            return std::shared_ptr<void>(builder(ref));
        };
    }

protected:
    Provider(const char* name, ProviderLifetime lifetime, const ProviderFamilyBase* family, Builder builder)
        : ProviderBase(name, lifetime, family), m_builder(std::move(builder)) {}

private:
    Builder m_builder;
};

// A handle whose builder is an asynchronous operation. Readers await its value or look
// at its state (loading, value or error).
template <class T>
class FutureProvider : public ProviderBase {
public:
    using Value = T;
    using Builder = std::function<QCoro::Task<std::shared_ptr<T>>(ProviderRef&)>;

    FutureProvider(const char* name, ProviderLifetime lifetime, Builder builder)
        : ProviderBase(name, lifetime), m_builder(std::move(builder)) {}

    bool isAsync() const override { return true; }
    ErasedAsyncBuilder asyncBuilder() const override { return erase(m_builder); }

    static ErasedAsyncBuilder erase(Builder builder) {
        return [builder = std::move(builder)](std::shared_ptr<ProviderRef> ref) {
            return detail::runErased<T>(builder, std::move(ref));
        };
    }

protected:
    FutureProvider(const char* name, ProviderLifetime lifetime, const ProviderFamilyBase* family,
                   Builder builder)
        : ProviderBase(name, lifetime, family), m_builder(std::move(builder)) {}

private:
    Builder m_builder;
};

// What every family shares, so a container can replace a whole family's builder.
class ProviderFamilyBase {
public:
    ProviderFamilyBase(const ProviderFamilyBase&) = delete;
    ProviderFamilyBase& operator=(const ProviderFamilyBase&) = delete;
    virtual ~ProviderFamilyBase() = default;

protected:
    ProviderFamilyBase() = default;
};

// A family of handles keyed by an id: one member handle per key, each with its own
// instance built from the key ("the history of item <id>", "the tree of profile <id>").
// Members are of the auto-dispose kind unless asked otherwise, so an instance lives only
// while something holds it; the member handle itself is a few dozen bytes and stays with
// the family, which, like every handle, must outlive the containers using it.
//
//     const ProviderFamily<NodeHistory, std::string> nodeHistoryProvider(
//         "nodeHistoryProvider", [](ProviderRef& ref, const std::string& id) { ... });
//     container.read(nodeHistoryProvider(id));
template <class T, class Key, template <class> class Kind = Provider>
class BasicProviderFamily final : public ProviderFamilyBase {
public:
    using Member = Kind<T>;
    using Builder = std::function<std::invoke_result_t<typename Member::Builder, ProviderRef&>(
        ProviderRef&, const Key&)>;

    BasicProviderFamily(const char* name, Builder builder,
                        ProviderLifetime lifetime = ProviderLifetime::AutoDispose)
        : m_name(name), m_lifetime(lifetime), m_builder(std::move(builder)) {}

    // The member handle of `key`, made on first use; the same object for equal keys.
    const Member& operator()(const Key& key) const {
        auto found = m_members.find(key);
        if (found == m_members.end()) {
            found = m_members.emplace(key, std::make_unique<KeyedMember>(*this, key)).first;
        }
        return *found->second;
    }

    // The key of one of this family's members.
    static const Key& keyOf(const ProviderBase& member) {
        return static_cast<const KeyedMember&>(member).key();
    }

    // The member builder over `builder` for `key`, as a container keeps it.
    static typename Member::Builder bind(Builder builder, Key key) {
        return [builder = std::move(builder), key = std::move(key)](ProviderRef& ref) {
            return builder(ref, key);
        };
    }

private:
    class KeyedMember final : public Member {
    public:
        KeyedMember(const BasicProviderFamily& family, Key key)
            : Member(family.m_name, family.m_lifetime, &family, bind(family.m_builder, key)),
              m_key(std::move(key)) {}
        const Key& key() const { return m_key; }

    private:
        Key m_key;
    };

    const char* m_name;
    ProviderLifetime m_lifetime;
    Builder m_builder;
    mutable std::map<Key, std::unique_ptr<KeyedMember>> m_members;
};

template <class T, class Key>
using ProviderFamily = BasicProviderFamily<T, Key, Provider>;
template <class T, class Key>
using FutureProviderFamily = BasicProviderFamily<T, Key, FutureProvider>;

// The state of an asynchronous handle as seen at one moment.
template <class T>
struct AsyncValue {
    bool loading = true;
    std::shared_ptr<T> value;
    std::exception_ptr error;

    bool isLoading() const { return loading; }
    bool hasValue() const { return !loading && !error; }
    bool hasError() const { return error != nullptr; }
};

}  // namespace ostrel
