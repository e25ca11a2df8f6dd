#pragma once

#include <string>

namespace ostrel::domain {

// Strength grades of an entropy estimate, weakest first.
enum class GeneratedStrength { weak, fair, strong, excellent };

// A generated secret and its entropy estimate in bits.
struct GeneratedValue {
    std::string value;
    double bits = 0;
};

}  // namespace ostrel::domain
