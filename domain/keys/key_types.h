#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "domain/keys/secret_key_type.h"

namespace ostrel::domain {

// The fixed catalogue of key types. Stored fields name their kind by id only, so the ids,
// not the order, are the stored contract. Entries live for the whole program and are
// handed out by reference; comparing them by address is sound.
class KeyTypes {
public:
    static constexpr std::size_t kCount = 35;

    // Every entry, in catalogue order.
    static std::span<const SecretKeyType, kCount> all();
    // The entry with that id; the one shared Other entry for an unknown id.
    static const SecretKeyType& byId(std::string_view id);
    // The entries of one group, in catalogue order.
    static std::vector<const SecretKeyType*> inGroup(KeyGroup group);
};

}  // namespace ostrel::domain
