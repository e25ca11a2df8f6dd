#pragma once

#include <string>

#include "crypto/primitives/bytes.h"

namespace ostrel {

// One row of the history table: the event id and the sealed event. The history
// recorder seals and opens the bytes; the database only keeps them.
struct HistoryRecord {
    std::string id;
    Bytes sealed;

    bool operator==(const HistoryRecord&) const = default;
};

}  // namespace ostrel
