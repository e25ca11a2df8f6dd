#pragma once

#include <string>

#include "crypto/primitives/bytes.h"

namespace ostrel::crypto {

// A node row: the AEAD box of the node's padded payload JSON under its node key.
struct NodeRecord {
    std::string id;
    Bytes sealed;

    bool operator==(const NodeRecord&) const = default;
};

}  // namespace ostrel::crypto
