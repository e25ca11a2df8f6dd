#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "link/json_fields.h"

namespace ostrel::link {

// A shared item's fields, values included. Their texts are zeroed before their memory goes
// back to the heap, on whichever thread that happens: a payload is read on a worker and
// let go of on the event loop, and neither heap may keep a value after the vault locks.
class ShareFields : public std::vector<Json> {
public:
    using std::vector<Json>::vector;
    ShareFields() = default;
    // Takes over a list of fields as they are.
    ShareFields(std::vector<Json> fields) noexcept  // NOLINT(google-explicit-constructor): fields are fields
        : std::vector<Json>(std::move(fields)) {}
    ShareFields(const ShareFields&) = default;
    ShareFields(ShareFields&&) noexcept = default;
    ShareFields& operator=(const ShareFields& other);
    ShareFields& operator=(ShareFields&& other) noexcept;
    ~ShareFields();

private:
    void wipe() noexcept;
};

// One shared item: a folder with its contents or a secret with its fields.
struct ShareNode {
    static constexpr const char* kFolder = "folder";
    static constexpr const char* kSecret = "secret";
    // Nesting arrives from any nearby device; deeper trees are refused while they are
    // read, and never written.
    static constexpr std::size_t kMaxDepth = 64;

    std::string name;                        // "n"
    std::string type;                        // "t": "folder" or "secret"
    std::string icon;                        // "i": written only when not empty
    std::optional<std::string> description;  // "d": written only when present and not empty
    ShareFields fields;                      // "f": secret fields as JSON objects, passed through
    std::vector<ShareNode> children;         // "c": a folder's contents

    bool isFolder() const { return type == kFolder; }
    // 1 for anything that is not a folder, plus its children's counts.
    std::size_t secretCount() const;

    // {"n", "t", "i"?, "d"?, "f"?, "c"?}, keys in this order.
    Json toJson() const;
    // FormatError when "n" or "t" is no text, another key has the wrong type, a field is
    // no object, or the nesting exceeds kMaxDepth (depth 1 = a top-level node).
    static ShareNode fromJson(const Json& json, std::size_t depth = 1);

    bool operator==(const ShareNode&) const = default;
};

}  // namespace ostrel::link
