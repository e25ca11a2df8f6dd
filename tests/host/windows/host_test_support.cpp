#include "host_test_support.h"

#include "win32_window.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ostrel::host::test {

namespace {

// Turns %XX back into one byte, so a%09b becomes a, tab, b. A percent sign without two characters
// after it is kept as it is; otherwise those two must be hex digits, because std::stoi throws when
// it finds none.
std::string unescape(const std::string& field) {
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '%' && i + 2 < field.size()) {
            text += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            text += field[i];
        }
    }
    return text;
}

}  // namespace

// The condition is tested before the clock, so one that already holds gives true even with a
// timeout of zero. It runs again after every emptied queue and 5 ms pause, so it should be cheap
// and repeatable.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    }
    return true;
}

void pumpFor(std::chrono::milliseconds period) {
    // The condition cannot hold, so the loop runs until the period is over and its false result
    // means nothing here.
    pumpUntil([] { return false; }, period);
}

std::wstring programFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    // The result has no trailing backslash: C:\tests\host.exe gives C:\tests. Callers add their
    // own.
    return folder.substr(0, folder.find_last_of(L'\\'));
}

std::wstring wide(const std::string& text) {
    // MultiByteToWideChar reports an error for a length of zero.
    if (text.empty()) return {};
    // The first call measures and the second converts. With the length given explicitly, no
    // terminator is counted.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size);
    return result;
}

ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const std::wstring& value)
    : m_name(name) {
    wchar_t previous[4096];
    const DWORD length = GetEnvironmentVariableW(name, previous, 4096);
    // On success the length excludes the terminator. When the buffer is too small, Windows returns
    // the size needed instead, which the upper bound filters out.
    if (length > 0 && length < 4096) m_previous = std::wstring(previous, length);
    SetEnvironmentVariableW(name, value.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
    // A null value removes the variable.
    SetEnvironmentVariableW(m_name.c_str(), m_previous ? m_previous->c_str() : nullptr);
}

// The first query yields the type and the size in bytes, the second the data. The bytes are kept
// raw with their type, so a value of any type can be written back unchanged.
ScopedRegistryValue::ScopedRegistryValue(const wchar_t* key, const wchar_t* name)
    : m_key(key), m_name(name) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &m_type, nullptr, &size) ==
        ERROR_SUCCESS) {
        m_previous.resize(size);
        m_existed = RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &m_type,
                                 m_previous.data(), &size) == ERROR_SUCCESS;
    }
}

ScopedRegistryValue::~ScopedRegistryValue() {
    if (m_existed) {
        RegSetKeyValueW(HKEY_CURRENT_USER, m_key.c_str(), m_name.c_str(), m_type, m_previous.data(),
                        static_cast<DWORD>(m_previous.size()));
    } else {
        remove();
    }
}

void ScopedRegistryValue::setDword(DWORD value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, m_key.c_str(), m_name.c_str(), REG_DWORD, &value,
                    sizeof value);
}

void ScopedRegistryValue::setString(const std::wstring& value) {
    // The registry wants the size in bytes with the terminator: two characters take (2 + 1) x 2 =
    // 6 bytes.
    RegSetKeyValueW(HKEY_CURRENT_USER, m_key.c_str(), m_name.c_str(), REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Deletes the value and leaves its key. The destructor relies on this when there was no value at
// the start.
void ScopedRegistryValue::remove() {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, m_key.c_str(), m_name.c_str());
}

namespace {

std::wstring freshRecordPath() {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    wchar_t path[MAX_PATH];
    // With 0 as the number, Windows picks an unused name and creates the empty file, so reading it
    // before the engine has written gives no lines.
    GetTempFileNameW(folder, L"rec", 0, path);
    return path;
}

}  // namespace

// The path must be initialised before the environment that publishes it, so m_path has to stay
// declared before m_environment.
StandInRecord::StandInRecord()
    : m_path(freshRecordPath()), m_environment(L"OSTREL_STANDIN_RECORD", m_path) {}

StandInRecord::~StandInRecord() {
    DeleteFileW(m_path.c_str());
}

// Reads the file anew on every call, so it reflects what has been written up to now. Lines are
// split at tabs before unescaping, so an escaped tab stays inside its field.
std::vector<std::vector<std::string>> StandInRecord::lines() const {
    std::vector<std::vector<std::string>> result;
    std::ifstream file(std::filesystem::path(m_path), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        std::vector<std::string> fields;
        std::istringstream stream(line);
        std::string field;
        while (std::getline(stream, field, '\t')) fields.push_back(unescape(field));
        // std::getline yields no empty field after a final tab. This adds it, so an event written
        // with an empty value, "argument" and a tab, gives two fields and not one.
        if (!line.empty() && line.back() == '\t') fields.emplace_back();
        result.push_back(std::move(fields));
    }
    return result;
}

std::vector<std::vector<std::string>> StandInRecord::events(const std::string& event) const {
    std::vector<std::vector<std::string>> result;
    for (auto& fields : lines()) {
        // An empty line has no fields, and front() must not be called on it.
        if (!fields.empty() && fields.front() == event) {
            result.emplace_back(fields.begin() + 1, fields.end());
        }
    }
    return result;
}

std::vector<std::string> StandInRecord::values(const std::string& event) const {
    std::vector<std::string> result;
    // An event without a value gives an empty text, so the result has one entry per event and its
    // size can serve as a count.
    for (const auto& fields : events(event)) result.push_back(fields.empty() ? "" : fields.front());
    return result;
}

Program::Program(const std::wstring& arguments) {
    // Quoted because the folder may contain spaces, which would otherwise split the program's
    // name.
    std::wstring commandLine = L"\"" + programFolder() + L"\\ostrel.exe\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // CreateProcessW may write to the command line, so it gets the string's own buffer. The null
    // environment makes the program inherit this process's variables, so they have to be set
    // before a Program is built. It starts in its own folder, which relative paths such as
    // data\assets depend on.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        programFolder().c_str(), &startup, &m_process)) {
        throw std::runtime_error("ostrel.exe did not start");
    }
}

Program::~Program() {
    // A wait of zero only asks whether the program has ended. One left running by a failed test is
    // terminated, and because termination is asynchronous, it gets up to five seconds to be gone
    // before the next test.
    if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(m_process.hProcess, 99);
        WaitForSingleObject(m_process.hProcess, 5000);
    }
    CloseHandle(m_process.hThread);
    CloseHandle(m_process.hProcess);
}

// EnumWindows also lists hidden windows, so this finds the window before its first frame. The
// class name sets it apart from other top-level windows of the same process. The callback captures
// nothing, so the search state travels through its LPARAM; returning FALSE stops at the first
// match.
HWND Program::findWindow() const {
    struct Search {
        DWORD processId;
        HWND found = nullptr;
    } search{m_process.dwProcessId};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* search = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t className[64];
            GetClassNameW(window, className, 64);
            if (owner == search->processId && wcscmp(className, Win32Window::kClassName) == 0) {
                search->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND Program::waitForWindow(std::chrono::milliseconds timeout) const {
    HWND window = nullptr;
    // The condition stores its latest result, so after a timeout window is still null.
    pumpUntil([&] { return (window = findWindow()) != nullptr; }, timeout);
    return window;
}

// Blocks without pumping messages, unlike the waits for windows.
std::optional<DWORD> Program::waitForExit(std::chrono::milliseconds timeout) const {
    if (WaitForSingleObject(m_process.hProcess, static_cast<DWORD>(timeout.count())) !=
        WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(m_process.hProcess, &code);
    return code;
}

bool Program::showedAWindowBeforeExit(std::chrono::milliseconds timeout) const {
    bool shown = false;
    pumpUntil(
        [&] {
            HWND window = findWindow();
            // Once true it stays true, so a window that appeared and vanished again still counts
            // if one of the checks, some 5 ms apart, saw it.
            shown = shown || (window && IsWindowVisible(window));
            return WaitForSingleObject(m_process.hProcess, 0) == WAIT_OBJECT_0;
        },
        timeout);
    return shown;
}

HWND createLooseChild() {
    // A class name can be registered once per process, so a static initialiser does it on the
    // first call.
    static const bool registered = [] {
        WNDCLASSW childClass{};
        childClass.lpfnWndProc = DefWindowProcW;
        childClass.hInstance = GetModuleHandleW(nullptr);
        childClass.lpszClassName = L"OSTREL_TEST_CONTENT";
        return RegisterClassW(&childClass) != 0;
    }();
    (void)registered;
    return CreateWindowExW(0, L"OSTREL_TEST_CONTENT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                           HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
}

}  // namespace ostrel::host::test
