#pragma once

namespace ostrel::domain {

// How a value of a key type is entered and shown.
enum class KeyInput {
    text,       // one line
    multiline,  // several lines
    secret,     // password-like; the editor offers the generator for it
    number,     // digits keyboard
    date,
    monthYear,
    choice,  // one of the entry's choices
    media,   // an attachment of the entry's media kind
};

}  // namespace ostrel::domain
