#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace ostrel::link {

// Root of the errors this library raises itself. Each carries one message text; its
// printed form (toString) is what callers show after their own prefix.
class LinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string message() const { return what(); }
    virtual std::string toString() const { return what(); }
};

// A record or message body that does not read: malformed JSON, a key of the wrong type,
// invalid base64.
class FormatError : public LinkError {
public:
    using LinkError::LinkError;
    std::string toString() const override { return std::string("FormatError: ") + what(); }
};

// The printed form of any error: the library's and the crypto library's own texts with
// their class prefix, anything else as its message.
std::string printedForm(const std::exception& error);
std::string printedForm(const std::exception_ptr& error);

}  // namespace ostrel::link
