#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/entities/secret_field.h"

namespace ostrel {

// One generated secret of a decoy vault.
struct DecoySecret {
    // How many whole days before now the secret appears to have been made.
    std::int64_t ageDays = 0;
    std::vector<domain::SecretField> fields;
    std::string name;
};

// One top-level folder of a decoy vault with its secrets.
struct DecoyFolder {
    std::string folder;
    std::vector<DecoySecret> secrets;
};

using DecoyContent = std::vector<DecoyFolder>;

}  // namespace ostrel
