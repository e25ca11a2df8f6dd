/*
 * Turns each event into one escaped, tab-separated line and appends it to a file named by the
 * environment. The path is read and the file opened and closed on every call, so no state is kept
 * between events.
 */
#include "standin_record.h"

#include <windows.h>

#include <cstdio>

namespace ostrel::standin {

namespace {

// Works byte by byte: a UTF-8 é becomes %C3%A9 and a tab inside a field %09, which leaves tabs and
// line ends free as separators.
void appendEscaped(std::string& line, std::string_view field) {
    for (const char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '%') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            line += escaped;
        } else {
            line += c;
        }
    }
}

}  // namespace

std::string utf8(const wchar_t* text) {
    if (!text) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The size includes the terminator, as the length was given as -1: 1 means empty text and 0 a
    // failure.
    if (size <= 1) return {};
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.pop_back();
    return result;
}

std::string setting(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    // A value too long for the buffer counts as unset.
    if (length == 0 || length >= 1024) return {};
    return utf8(value);
}

void record(std::initializer_list<std::string_view> fields) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"OSTREL_STANDIN_RECORD", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    std::string line;
    bool first = true;
    for (const std::string_view field : fields) {
        if (!first) line += '\t';
        first = false;
        appendEscaped(line, field);
    }
    line += '\n';
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace ostrel::standin
