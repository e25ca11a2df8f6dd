// The real program, ostrel.exe, started beside its stand-in engine and read from outside:
// its window, its exit code and what the engine was given.
#include "host_test_support.h"
#include "png_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace ostrel::host::test {
namespace {

// Narrows each UTF-16 unit to one char, which suits the ASCII titles compared here. Titles are
// read up to 63 characters.
std::string windowTitle(HWND window) {
    wchar_t title[64];
    const int length = GetWindowTextW(window, title, 64);
    return std::string(title, title + length);
}

// waitForWindow also returns a hidden window, so tests that need the engine to be drawing wait
// here as well.
bool waitUntilVisible(HWND window) {
    return pumpUntil([&] { return IsWindowVisible(window) != FALSE; });
}

TEST(Program, HandsItsArgumentsToTheEngineAndEndsWithZeroWhenClosed) {
    StandInRecord record;
    Program program(L"one \"two words\"");
    HWND window = program.waitForWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntilVisible(window));
    EXPECT_EQ(windowTitle(window), "ostrel");

    EXPECT_EQ(record.values("argument"), (std::vector<std::string>{"one", "two words"}));
    // The paths are relative: Program starts the executable with its own folder as the working
    // directory.
    EXPECT_EQ(record.values("assets"), std::vector<std::string>{"data\\assets"});
    EXPECT_EQ(record.values("icu-data"), std::vector<std::string>{"data\\icudtl.dat"});
    EXPECT_EQ(record.values("app-library"), std::vector<std::string>{"data\\app.so"});
    // One entry-point event with an empty value. Without the event the list itself would be empty
    // and the check would fail.
    EXPECT_EQ(record.values("entry-point"), std::vector<std::string>{""});

    // Posted rather than sent, so the test does not wait inside a call into the other process.
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.waitForExit(), 0u);
    // Read after the program has ended, so nothing can be added behind this line.
    EXPECT_EQ(record.lines().back(), std::vector<std::string>{"destroy"});
}

TEST(Program, WithoutArgumentsHandsTheEngineNone) {
    StandInRecord record;
    Program program;
    HWND window = program.waitForWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntilVisible(window));
    // Checked after the window has become visible; right after the start, an absent event would
    // prove nothing.
    EXPECT_FALSE(record.has("argument"));
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.waitForExit(), 0u);
}

TEST(Program, StaysHiddenUntilTheEnginesFirstFrame) {
    // Created before the program starts, so the engine can find it by name. The name differs from
    // the one the EngineWindow tests use, because named events are shared between processes. It is
    // manual-reset and so stays set after SetEvent.
    HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, L"OstrelTestProgramFirstFrame");
    ScopedEnvironment holdName(L"OSTREL_STANDIN_HOLD_FIRST_FRAME", L"OstrelTestProgramFirstFrame");
    Program program;
    HWND window = program.waitForWindow();
    ASSERT_NE(window, nullptr);
    // The window exists but should be hidden. The pause gives one that shows itself too early the
    // time to be noticed.
    pumpFor(300ms);
    EXPECT_FALSE(IsWindowVisible(window));

    SetEvent(hold);
    EXPECT_TRUE(waitUntilVisible(window));
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.waitForExit(), 0u);
    CloseHandle(hold);
}

TEST(Program, EndsWithOneAndNoWindowWhenTheEngineCannotStart) {
    for (const wchar_t* refusal : {L"engine", L"view"}) {
        SCOPED_TRACE(std::string(refusal, refusal + wcslen(refusal)));
        StandInRecord record;
        // Set before the program starts, because a process gets its environment at creation.
        ScopedEnvironment refuse(L"OSTREL_STANDIN_REFUSE", refusal);
        Program program;
        // Watches until the program has ended, so a window that flashes up briefly on the way to
        // the failure is looked for too.
        EXPECT_FALSE(program.showedAWindowBeforeExit());
        EXPECT_EQ(program.waitForExit(), 1u);
        EXPECT_FALSE(record.has("frame"));
    }
}

// Looks up one text in the version resource, in the block for language 0409 and code page 04e4.
// The pointer returned leads into the version buffer, so the text is copied out. The length
// includes the terminator: ostrel is reported as 7 and copied as 6. A name that is not there gives
// an empty text.
std::wstring versionString(const std::vector<BYTE>& version, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    if (!VerQueryValueW(version.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) {
        return {};
    }
    return std::wstring(value, length ? length - 1 : 0);
}

TEST(Program, CarriesItsIconVersionAndManifest) {
    const std::wstring path = programFolder() + L"\\ostrel.exe";
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> version(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, version.data()));
    for (const wchar_t* name : {L"ProductName", L"FileDescription", L"InternalName"}) {
        EXPECT_EQ(versionString(version, name), L"ostrel") << name;
    }
    EXPECT_EQ(versionString(version, L"OriginalFilename"), L"ostrel.exe");
    EXPECT_EQ(versionString(version, L"FileVersion"), L"1.0.0+1");
    EXPECT_EQ(versionString(version, L"ProductVersion"), L"1.0.0+1");

    // Loaded as a data file, the program's resources can be read without running its code.
    HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(101), RT_GROUP_ICON), nullptr);
    HRSRC manifestResource = FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifestResource, nullptr);
    const auto* bytes =
        static_cast<const char*>(LockResource(LoadResource(image, manifestResource)));
    // The resource need not end in a zero, so its size sets the length. The copy keeps the text
    // usable apart from the loaded image.
    const std::string manifest(bytes, SizeofResource(image, manifestResource));
    EXPECT_NE(manifest.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
    EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
    FreeLibrary(image);
}

// The window's expected rectangle on the screen, in physical pixels, for one DPI setting.
struct DpiCase {
    DWORD dpi;
    RECT window;
};

// Wine takes the DPI of every monitor from the user's LogPixels setting when a process starts.
TEST(ProgramDpi, CreatesItsWindowScaledByTheMonitorsDpi) {
    // The logical window is 1280 x 720 at 10,10, and 96 DPI means a scale of 1. At 120 DPI the
    // scale is 1.25: 1280 becomes 1600, 720 becomes 900, and 10 becomes 12.5, which is cut to 12.
    // At 144 DPI it is 1.5, giving 1920 x 1080 at 15,15.
    const DpiCase cases[] = {
        {96, {10, 10, 10 + 1280, 10 + 720}},
        {120, {12, 12, 12 + 1600, 12 + 900}},
        {144, {15, 15, 15 + 1920, 15 + 1080}},
    };
    // Lives outside the loop, so the user's own setting comes back after the last case and also
    // when an ASSERT leaves the test early.
    ScopedRegistryValue logPixels(L"Control Panel\\Desktop", L"LogPixels");
    for (const DpiCase& c : cases) {
        SCOPED_TRACE(c.dpi);
        logPixels.setDword(c.dpi);
        StandInRecord record;
        Program program;
        HWND window = program.waitForWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(waitUntilVisible(window));
        EXPECT_EQ(record.values("monitor-dpi"), std::vector<std::string>{std::to_string(c.dpi)});
        RECT rect{};
        GetWindowRect(window, &rect);
        EXPECT_EQ(rect.left, c.window.left);
        EXPECT_EQ(rect.top, c.window.top);
        // The size is compared apart from the position, so a window that is merely misplaced does
        // not fail these checks as well.
        EXPECT_EQ(rect.right - rect.left, c.window.right - c.window.left);
        EXPECT_EQ(rect.bottom - rect.top, c.window.bottom - c.window.top);
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(program.waitForExit(), 0u);
    }
}

// The screen's pixels inside `rect`, as RGB rows from the top.
std::vector<uint8_t> capture(const RECT& rect) {
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the bitmap's first row the top one; a positive one would store the
    // image upside down.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    // With 32 bits per pixel the rows need no padding, so the loop below can run through them as
    // one block.
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(width) * height * 3);
    const auto* bgra = static_cast<const uint8_t*>(bits);
    for (int i = 0; i < width * height; ++i) {
        // The bitmap stores blue, green, red and an unused byte, so the order is turned round and
        // the fourth byte dropped.
        rgb.insert(rgb.end(), {bgra[i * 4 + 2], bgra[i * 4 + 1], bgra[i * 4]});
    }
    // A bitmap must not be deleted while it is selected into a device context.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return rgb;
}

TEST(ProgramScreenshot, ShowsTheEnginesFrameAcrossItsClientArea) {
    Program program(L"one \"two words\"");
    HWND window = program.waitForWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntilVisible(window));

    // Under load Wine can take well over a second to put the engine's first frame on
    // the screen, so look until the backdrop shows near every corner of the client area
    // (the view fills it) and only then compare; a frame that never comes still fails.
    RECT frame{};
    // Declared outside the loop, because the final checks and the screenshot use the last capture.
    std::vector<uint8_t> pixels;
    int width = 0;
    POINT probes[4]{};
    // Turns a screen position into an index into the captured pixels, so frame, width and pixels
    // must come from the same pass. With the frame at 10,10 and 1280 wide, the probe 14,50 lies at
    // (40 x 1280 + 4) x 3 = 153612.
    const auto backdropAt = [&](const POINT& probe) {
        const size_t at =
            (static_cast<size_t>(probe.y - frame.top) * width + (probe.x - frame.left)) * 3;
        return std::array<uint8_t, 3>{pixels[at], pixels[at + 1], pixels[at + 2]};
    };
    const std::array<uint8_t, 3> backdrop{0x1e, 0x3a, 0x5f};
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        pumpFor(100ms);
        // Read again on each pass, so the capture follows the window should it move.
        GetWindowRect(window, &frame);
        pixels = capture(frame);
        width = frame.right - frame.left;
        RECT client{};
        GetClientRect(window, &client);
        // Converts the client rectangle to screen coordinates, treating it as its two corner
        // points.
        MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
        probes[0] = {client.left + 4, client.top + 4};
        // Right and bottom lie one past the last pixel, so minus 5 is as far from this edge as
        // plus 4 is from the left and top.
        probes[1] = {client.right - 5, client.top + 4};
        probes[2] = {client.left + 4, client.bottom - 5};
        probes[3] = {client.right - 5, client.bottom - 5};
        const bool shown = std::all_of(std::begin(probes), std::end(probes),
                                       [&](const POINT& probe) { return backdropAt(probe) == backdrop; });
        // Past the deadline the loop ends with the last capture, and the checks below report which
        // colours were found instead.
        if (shown || std::chrono::steady_clock::now() > deadline) break;
    }
    for (const POINT& probe : probes) {
        EXPECT_EQ(backdropAt(probe), backdrop);
    }

    wchar_t folder[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"OSTREL_SCREENSHOTS", folder, MAX_PATH);
    // Zero means the variable is unset and no screenshot is wanted. A value of MAX_PATH or more
    // means the folder did not fit into the buffer.
    if (length > 0 && length < MAX_PATH) {
        const std::wstring path = std::wstring(folder) + L"\\windows_host.png";
        EXPECT_TRUE(writePng(path, width, frame.bottom - frame.top, pixels));
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.waitForExit(), 0u);
}

}  // namespace
}  // namespace ostrel::host::test
