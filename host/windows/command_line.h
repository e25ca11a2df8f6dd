#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ostrel::host {

// The most UTF-16 units ToUtf8 reads of one text: as long as the longest command line
// Windows starts a program with. A longer text is cut there.
inline constexpr std::size_t kMaxConvertedUnits = 32767;

// The UTF-8 form of a UTF-16 text, read up to its terminator but at most kMaxConvertedUnits
// units. None, an empty text and one that is not valid UTF-16 (an unpaired surrogate, also
// one the cut leaves behind) give an empty string.
std::string ToUtf8(const wchar_t* text);

// The arguments after the program name on `commandLine`, split the way Windows splits a
// command line (quotes group, backslashes escape quotes), each passed through ToUtf8. A
// command line that cannot be split gives none.
std::vector<std::string> CommandLineArguments(const wchar_t* commandLine);

// The same for the command line this process was started with.
std::vector<std::string> CommandLineArguments();

}  // namespace ostrel::host
