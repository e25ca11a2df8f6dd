#pragma once

#include <exception>
#include <string>

namespace ostrel {

// What the exception being handled says, for a log line written inside a catch block: a
// standard exception's message, else "unknown error". Only for failures whose messages
// name no secret (storage, network, radio); outside a catch block, "no failure".
inline std::string currentFailure() {
    if (!std::current_exception()) return "no failure";
    try {
        throw;
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace ostrel
