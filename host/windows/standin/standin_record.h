#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace ostrel::standin {

// The stand-in engine writes down what the host gave it and did with it, one line per
// event, so that tests can check the host from outside: fields are separated by tabs, and
// bytes outside printable ASCII, tabs and '%' are written as %XX. Lines go to the file named
// by OSTREL_STANDIN_RECORD, appended at once; without it nothing is written.
void record(std::initializer_list<std::string_view> fields);

// The setting `name` of the stand-in's environment, as UTF-8; empty when unset.
std::string setting(const wchar_t* name);

std::string utf8(const wchar_t* text);

}  // namespace ostrel::standin
