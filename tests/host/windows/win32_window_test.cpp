/*
 * Creates real windows and judges them by what the system reports back, such as the registered
 * class, the screen rectangles and the message queue, rather than by the object's own word. The
 * theme tests divert the static attribute setter to a recorder that appends to a global vector.
 * That recorder has to be installed, the registry value set and the vector emptied before a window
 * is created, because creation already reports the theme. The setter outlives any one window, so
 * the fixture resets it after each test.
 */
#include "win32_window.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel::host::test {
namespace {

// Only the success of the lookup counts; what it writes into info is ignored.
bool classRegistered() {
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    return GetClassInfoExW(GetModuleHandleW(nullptr), Win32Window::kClassName, &info) != FALSE;
}

// left, top, right, bottom
using Corners = std::array<LONG, 4>;

Corners corners(const RECT& rect) {
    return {rect.left, rect.top, rect.right, rect.bottom};
}

Corners windowRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return corners(rect);
}

// GetClientRect measures from the client area's own corner, so left and top are 0. Mapping to a
// null window turns that into screen coordinates, the ones GetWindowRect uses, and the count of 2
// treats the RECT as its two corner points.
Corners clientRectOnScreen(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    return corners(rect);
}

class Win32WindowTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so no later test's window reports to the recorder.
    void TearDown() override { Win32Window::SetWindowAttributeSetter(nullptr); }
};

TEST_F(Win32WindowTest, ClassIsRegisteredOnceForTwoWindowsAndGoesWithTheLastObject) {
    // Holds only while no earlier test leaves a Win32Window object alive, so each test here keeps
    // its windows local.
    ASSERT_FALSE(classRegistered());
    auto first = std::make_unique<Win32Window>();
    auto second = std::make_unique<Win32Window>();
    ASSERT_TRUE(first->Create(L"first", {10, 10}, {320, 200}));
    EXPECT_TRUE(classRegistered());
    ASSERT_TRUE(second->Create(L"second", {40, 40}, {320, 200}));
    // The atom identifies a registration, so equal atoms mean the second Create reused the first
    // one's class.
    EXPECT_EQ(GetClassLongPtrW(first->GetHandle(), GCW_ATOM),
              GetClassLongPtrW(second->GetHandle(), GCW_ATOM));

    // Torn-down windows whose objects live on keep the class, even with no window left.
    first->Destroy();
    // A repeated Destroy must do no harm, and must not count the object out twice while it still
    // exists.
    first->Destroy();
    EXPECT_EQ(first->GetHandle(), nullptr);
    second->Destroy();
    EXPECT_TRUE(classRegistered());
    first.reset();
    EXPECT_TRUE(classRegistered());

    // The last object takes the class with it. Both windows are already gone here, which matters
    // because Windows refuses to unregister a class that still has one.
    second.reset();
    EXPECT_FALSE(classRegistered());

    // And the next window of the process registers it again.
    Win32Window third;
    ASSERT_TRUE(third.Create(L"third", {10, 10}, {320, 200}));
    EXPECT_TRUE(classRegistered());
}

TEST_F(Win32WindowTest, IsCreatedHiddenWithTheProgramsIconAndShownInItsNormalState) {
    Win32Window window;
    ASSERT_TRUE(window.Create(L"hidden", {10, 10}, {320, 200}));
    EXPECT_FALSE(IsWindowVisible(window.GetHandle()));
    EXPECT_NE(GetClassLongPtrW(window.GetHandle(), GCLP_HICON), 0u);
    EXPECT_FALSE(window.Show());  // it was hidden before
    EXPECT_TRUE(IsWindowVisible(window.GetHandle()));
    // A minimised window also counts as visible, so the normal state needs this second check.
    EXPECT_FALSE(IsIconic(window.GetHandle()));
}

TEST_F(Win32WindowTest, ContentFillsTheClientAreaAndFollowsItsSize) {
    Win32Window window;
    ASSERT_TRUE(window.Create(L"content", {10, 10}, {320, 200}));
    HWND content = createLooseChild();
    window.SetContent(content);
    EXPECT_EQ(GetParent(content), window.GetHandle());
    EXPECT_EQ(windowRect(content), clientRectOnScreen(window.GetHandle()));

    // SWP_NOMOVE makes the two zeros ignored, and 500 by 400 is the outer size. The size messages
    // are handled before the call returns, so the content can be compared at once.
    SetWindowPos(window.GetHandle(), nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(windowRect(content), clientRectOnScreen(window.GetHandle()));
}

TEST_F(Win32WindowTest, MovesToTheSuggestedRectangleWhenTheDpiChanges) {
    Win32Window window;
    ASSERT_TRUE(window.Create(L"dpi", {10, 10}, {320, 200}));
    // 480 by 300 is the created 320 by 200 scaled by 144/96, and the origin differs too, so
    // ignoring either part of the suggestion fails the comparison.
    RECT suggested{100, 120, 580, 420};
    EXPECT_EQ(SendMessageW(window.GetHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                           reinterpret_cast<LPARAM>(&suggested)),
              0);
    EXPECT_EQ(windowRect(window.GetHandle()), corners(suggested));
}

TEST_F(Win32WindowTest, DestroyingTheWindowPostsTheQuitMessageOnlyWhenAsked) {
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit on destroy" : "stay");
        Win32Window window;
        ASSERT_TRUE(window.Create(L"quit", {10, 10}, {320, 200}));
        window.SetQuitOnDestroy(quit);
        // Goes past the object's own Destroy, so the handle can only be cleared by the window's
        // message handling.
        DestroyWindow(window.GetHandle());
        EXPECT_EQ(window.GetHandle(), nullptr);
        MSG message;
        // Removing the message matters: a WM_QUIT left on the thread would reach whichever test
        // next reads the queue.
        const bool posted = PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
        EXPECT_EQ(posted, quit);
        if (posted) {
            EXPECT_EQ(message.wParam, 0u);
        }
    }
}

// What the title bar was told: every call of the window-attribute setter.
struct AttributeCall {
    DWORD attribute;
    DWORD size;
    // Copied during the call, because the caller's pointer need not stay valid afterwards.
    BOOL value;
};
// Global because the setter is a plain function pointer and carries no context.
std::vector<AttributeCall> gAttributeCalls;

HRESULT WINAPI recordAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size) {
    gAttributeCalls.push_back({attribute, size, *static_cast<const BOOL*>(value)});
    return S_OK;
}

struct ThemeCase {
    const char* name;
    std::function<void(ScopedRegistryValue&)> setting;
    // Empty means the setter must not be called at all, which is different from being told FALSE.
    std::optional<BOOL> dark;
};

TEST_F(Win32WindowTest, TitleBarFollowsTheUsersThemeSetting) {
    const ThemeCase cases[] = {
        {"dark applications", [](ScopedRegistryValue& v) { v.setDword(0); }, TRUE},
        {"light applications", [](ScopedRegistryValue& v) { v.setDword(1); }, FALSE},
        {"any other value is light", [](ScopedRegistryValue& v) { v.setDword(2); }, FALSE},
        {"missing", [](ScopedRegistryValue& v) { v.remove(); }, std::nullopt},
        {"not a DWORD", [](ScopedRegistryValue& v) { v.setString(L"0"); }, std::nullopt},
    };
    Win32Window::SetWindowAttributeSetter(recordAttribute);
    for (const ThemeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedRegistryValue theme(Win32Window::kThemeKey, Win32Window::kThemeValue);
        c.setting(theme);
        gAttributeCalls.clear();
        Win32Window window;
        ASSERT_TRUE(window.Create(L"theme", {10, 10}, {320, 200}));
        if (!c.dark) {
            EXPECT_TRUE(gAttributeCalls.empty());
            continue;
        }
        ASSERT_EQ(gAttributeCalls.size(), 1u);
        EXPECT_EQ(gAttributeCalls[0].attribute, 20u);
        EXPECT_EQ(gAttributeCalls[0].size, sizeof(BOOL));
        EXPECT_EQ(gAttributeCalls[0].value, *c.dark);
    }
}

TEST_F(Win32WindowTest, TitleBarTurnsDarkAtTheNextColorizationChange) {
    Win32Window::SetWindowAttributeSetter(recordAttribute);
    ScopedRegistryValue theme(Win32Window::kThemeKey, Win32Window::kThemeValue);
    theme.setDword(1);
    gAttributeCalls.clear();
    Win32Window window;
    ASSERT_TRUE(window.Create(L"theme", {10, 10}, {320, 200}));

    theme.setDword(0);
    // SendMessageW returns once the window has handled the message, so the second call is already
    // recorded: FALSE from the value 1 at creation, then TRUE from the value 0.
    SendMessageW(window.GetHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    ASSERT_EQ(gAttributeCalls.size(), 2u);
    EXPECT_EQ(gAttributeCalls[0].value, FALSE);
    EXPECT_EQ(gAttributeCalls[1].value, TRUE);
}

}  // namespace
}  // namespace ostrel::host::test
