#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::host::test {

using namespace std::chrono_literals;

// Runs this thread's messages until `done` holds or `timeout` passes; whether it held.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
// Runs this thread's messages for `period`.
void pumpFor(std::chrono::milliseconds period);

// The folder of this test program, where the program under test and its libraries lie.
std::wstring programFolder();
std::wstring wide(const std::string& text);

// Sets an environment variable of this process (and so of the programs it starts) and
// puts the old value back when it goes.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const std::wstring& value);
    ~ScopedEnvironment();

private:
    std::wstring m_name;
    std::optional<std::wstring> m_previous;
};

// A value under the current user's registry key `key`, set to a DWORD, a string or removed
// for as long as this object lives, then put back as it was.
class ScopedRegistryValue {
public:
    ScopedRegistryValue(const wchar_t* key, const wchar_t* name);
    ~ScopedRegistryValue();
    void setDword(DWORD value);
    void setString(const std::wstring& value);
    void remove();

private:
    std::wstring m_key;
    std::wstring m_name;
    DWORD m_type = REG_NONE;
    std::vector<BYTE> m_previous;
    bool m_existed = false;
};

// What the stand-in engine writes down (its record file), in a private file of this object.
class StandInRecord {
public:
    StandInRecord();
    ~StandInRecord();

    // Every line, split into its fields.
    std::vector<std::vector<std::string>> lines() const;
    // The fields after the first of every line that starts with `event`.
    std::vector<std::vector<std::string>> events(const std::string& event) const;
    // The second field of every line that starts with `event`.
    std::vector<std::string> values(const std::string& event) const;
    bool has(const std::string& event) const { return !events(event).empty(); }

private:
    std::wstring m_path;
    ScopedEnvironment m_environment;
};

// The program under test, started from this folder with `arguments` appended to its name as
// they would stand on a command line.
class Program {
public:
    explicit Program(const std::wstring& arguments = L"");
    ~Program();

    // The program's top-level window once it exists (visible or not); null after `timeout`.
    HWND waitForWindow(std::chrono::milliseconds timeout = 10s) const;
    // Its exit code once it ended; none when it still runs after `timeout`.
    std::optional<DWORD> waitForExit(std::chrono::milliseconds timeout = 10s) const;
    // Whether it showed a window at any moment until it ended or `timeout` passed.
    bool showedAWindowBeforeExit(std::chrono::milliseconds timeout = 10s) const;

private:
    HWND findWindow() const;

    PROCESS_INFORMATION m_process{};
};

// A window of a class of the tests' own, parked under the message-only window, to serve as
// content.
HWND createLooseChild();

}  // namespace ostrel::host::test
