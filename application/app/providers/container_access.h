#pragma once

#include <memory>
#include <stdexcept>

#include <QPointer>

#include "application/core/provider_container.h"

namespace ostrel {

// For the services objects the composition root hands to holders: reaches the container
// they were made in, which may be gone by the time a late call arrives.
class ContainerAccess {
public:
    explicit ContainerAccess(ProviderContainer& container) : m_container(&container) {}

protected:
    ProviderContainer& container() {
        if (!m_container) throw std::logic_error("the composition root is gone");
        return *m_container;
    }
    // The value of an asynchronous handle once it is built.
    template <class T>
    QCoro::Task<std::shared_ptr<T>> get(const FutureProvider<T>& handle) {
        ProviderContainer& scope = container();
        QCoro::Task<std::shared_ptr<T>> getting = scope.future(handle);
        std::shared_ptr<T> value = co_await std::move(getting);
        co_return value;
    }

    QPointer<ProviderContainer> m_container;
};

}  // namespace ostrel
