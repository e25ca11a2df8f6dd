#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace ostrel {

class ProviderRef;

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
    virtual bool isAsync() const = 0;
    virtual ErasedImmediateBuilder immediateBuilder() const { return {}; }
    virtual ErasedAsyncBuilder asyncBuilder() const { return {}; }

protected:
    ProviderBase(const char* name, ProviderLifetime lifetime) : m_name(name), m_lifetime(lifetime) {}

private:
    const char* m_name;
    ProviderLifetime m_lifetime;
};

// A handle whose builder returns the instance directly.
template <class T>
class Provider final : public ProviderBase {
public:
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

private:
    Builder m_builder;
};

// A handle whose builder is an asynchronous operation. Readers await its value or look
// at its state (loading, value or error).
template <class T>
class FutureProvider final : public ProviderBase {
public:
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

private:
    Builder m_builder;
};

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
