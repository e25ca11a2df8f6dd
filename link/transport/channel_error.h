#pragma once

#include "link/link_error.h"

namespace ostrel::link {

// A failure of a message channel or of dialling: the channel's own state errors
// ("socket is closed", "message exceeds the maximum size", "peer declared an invalid
// message length") and the socket layer's errors, whose text it carries. Prints as its
// message alone, so callers can put their own words before it.
class ChannelError : public LinkError {
public:
    using LinkError::LinkError;
};

}  // namespace ostrel::link
