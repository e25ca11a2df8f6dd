#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "domain/keys/key_group.h"
#include "domain/keys/key_input.h"
#include "domain/keys/media_kind.h"
#include "domain/keys/validators.h"

namespace ostrel::domain {

// Catalogue entries are compared by identity, so an entry can be neither copied nor
// moved: every reference to one points at the object itself.
struct PinnedEntry {
    constexpr PinnedEntry() = default;
    PinnedEntry(const PinnedEntry&) = delete;
    PinnedEntry& operator=(const PinnedEntry&) = delete;
};

// One kind of field value in the key-type catalogue (KeyTypes). Fields store only the
// entry's id.
struct SecretKeyType {
    std::string_view id;
    std::string_view label;
    KeyGroup group = KeyGroup::other;
    KeyInput input = KeyInput::text;
    Validator validator = nullptr;  // none when null
    Formatter formatter = nullptr;  // none when null
    std::optional<MediaKind> mediaKind;
    std::optional<std::span<const std::string_view>> choices;
    // Passwords, PINs, identity and card numbers, CVV, attachments.
    bool sensitive = false;
    // An example value shown as the input's hint.
    std::optional<std::string_view> hint;

    [[no_unique_address]] PinnedEntry pinned{};

    // "SecretKeyType(<id>)"
    std::string toString() const;
};

}  // namespace ostrel::domain
