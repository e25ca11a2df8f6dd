#pragma once

#include <stdexcept>

namespace ostrel {

// The repository refuses a misuse; the message is a fixed English text.
class VaultStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ostrel
