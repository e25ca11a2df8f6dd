/*
 * Turns a wide command line into UTF-8 arguments: Windows splits it, the shared helper drops the
 * program name, and ToUtf8 converts each remaining item.
 */
#include "command_line.h"

#include "common/entry_arguments.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

namespace ostrel::host {

std::string ToUtf8(const wchar_t* text) {
    if (!text) return {};
    const int length = static_cast<int>(wcsnlen(text, kMaxConvertedUnits));
    // Measures first; with an explicit length no terminator is counted, so L"é" has length 1 and
    // size 2.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0,
                                         nullptr, nullptr);
    if (size == 0) return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    const int converted = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length,
                                              utf8.data(), size, nullptr, nullptr);
    if (converted == 0) return {};
    return utf8;
}

std::vector<std::string> CommandLineArguments(const wchar_t* commandLine) {
    int count = 0;
    wchar_t** items = CommandLineToArgvW(commandLine, &count);
    if (!items) return {};
    auto arguments = argumentsAfterProgramName(count, items, ToUtf8);
    // The array and its strings are one block, freed only after each item has been copied.
    LocalFree(items);
    return arguments;
}

std::vector<std::string> CommandLineArguments() {
    return CommandLineArguments(GetCommandLineW());
}

}  // namespace ostrel::host
