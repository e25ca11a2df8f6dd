/*
 * Zeroes the texts of an item's fields before they are replaced or freed, and converts items to
 * and from JSON trees. Both conversions pass through the text form in share_text, so a tree
 * follows the same key order, omissions and depth limit as a payload.
 */
#include "link/share/share_node.h"

#include <sodium.h>

#include "crypto/common/scope_exit.h"
#include "crypto/common/wipe.h"

#include "link/json_writer.h"
#include "link/share/share_text.h"

namespace ostrel::link {

namespace {

// Every text of the value, its spare room included (a short text lies inside the string
// itself, which the value keeps on the heap).
void wipeTexts(Json& value) noexcept {
    if (value.is_string()) {
        std::string& text = value.get_ref<std::string&>();
        sodium_memzero(text.data(), text.capacity());
        return;
    }
    if (value.is_structured()) {
        for (Json& item : value) wipeTexts(item);
    }
}

}  // namespace

ShareFields& ShareFields::operator=(const ShareFields& other) {
    if (this != &other) {
        // Assignment may free or overwrite the old elements, so they are zeroed first; without the
        // self check, `a = a` would wipe its own source.
        wipe();
        std::vector<Json>::operator=(other);
    }
    return *this;
}

ShareFields& ShareFields::operator=(ShareFields&& other) noexcept {
    if (this != &other) {
        wipe();
        std::vector<Json>::operator=(std::move(other));
    }
    return *this;
}

ShareFields::~ShareFields() { wipe(); }

void ShareFields::wipe() noexcept {
    for (Json& field : *this) wipeTexts(field);
}

std::size_t ShareNode::secretCount() const {
    // A folder holding two secrets and an empty folder gives 0 + 1 + 1 + 0 = 2.
    std::size_t count = isFolder() ? 0 : 1;
    for (const ShareNode& child : children) count += child.secretCount();
    return count;
}

Json ShareNode::toJson() const {
    Bytes text;
    share_text::appendNode(text, *this, 1, 0);
    json::Reader reader(text);
    Json json = json::readValue<Json>(reader, reader.next());
    crypto::wipe(text);
    return json;
}

ShareNode ShareNode::fromJson(const Json& json, std::size_t depth) {
    Bytes text;
    json::appendValue(text, json);
    // readNode may throw, and the text holds the field values: the guard zeroes it either way.
    crypto::ScopeExit wipeText([&] { crypto::wipe(text); });
    return share_text::readNode(text, depth);
}

}  // namespace ostrel::link
