#pragma once

#include <string>
#include <string_view>

#include "link/link_error.h"

namespace ostrel::link {

// The error of the pairing protocol, also raised by envelopes, transfer frames and the
// session runner. Prints as "HandshakeFailure: <message>".
class HandshakeFailure : public LinkError {
public:
    static constexpr std::string_view kPrefix = "HandshakeFailure: ";

    // A message that already carries the prefix (a failure re-raised from its own
    // printed form) keeps it only once.
    explicit HandshakeFailure(std::string_view message) : LinkError(withoutPrefix(message)) {}
    std::string toString() const override { return std::string(kPrefix) + what(); }

private:
    static std::string withoutPrefix(std::string_view message) {
        while (message.starts_with(kPrefix)) message.remove_prefix(kPrefix.size());
        return std::string(message);
    }
};

}  // namespace ostrel::link
