#pragma once

#include <memory>
#include <tuple>
#include <utility>

namespace ostrel {

// Hands out a service that refers to others by reference (a DAO to its database, a
// recorder to the hardware secret) together with those others: whoever still holds
// the service after its handle was rebuilt keeps what it refers to alive as well.
template <class T, class... Dependencies>
std::shared_ptr<T> keepAlongside(std::unique_ptr<T> service,
                                 std::shared_ptr<Dependencies>... dependencies) {
    return std::shared_ptr<T>(
        service.release(),
        [held = std::make_tuple(std::move(dependencies)...)](T* instance) { delete instance; });
}

}  // namespace ostrel
