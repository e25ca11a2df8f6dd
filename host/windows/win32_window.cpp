/*
 * Wraps one native top-level window in an object: creation scales the wanted bounds to the
 * monitor's DPI, and the window procedure finds the object through the window's user data and
 * hands messages to its virtual HandleMessage. Destruction can start from the object or from
 * WM_DESTROY; both paths meet in Destroy, which can be entered again while it runs. A count of
 * live objects decides when the shared window class is unregistered.
 */
#include "win32_window.h"

#include "engine/ostrel_engine.h"
#include "resources/resource.h"

#include <dwmapi.h>

namespace ostrel::host {

namespace {

// Live Win32Window objects; the class goes when the last of them does.
int gLiveWindows = 0;

Win32Window::WindowAttributeSetter gSetWindowAttribute = DwmSetWindowAttribute;

// Registers the window class on first use and remembers that it did. Created once and
// never freed, so it is there for every window of the process.
class WindowClassRegistrar {
public:
    static WindowClassRegistrar& instance() {
        static auto* registrar = new WindowClassRegistrar;
        return *registrar;
    }

    const wchar_t* windowClass(WNDPROC procedure) {
        // The first caller's procedure stays in force until the class is unregistered.
        if (!m_registered) {
            WNDCLASSW windowClass{};
            windowClass.style = CS_HREDRAW | CS_VREDRAW;
            windowClass.lpfnWndProc = procedure;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
            windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            windowClass.lpszClassName = Win32Window::kClassName;
            RegisterClassW(&windowClass);
            m_registered = true;
        }
        return Win32Window::kClassName;
    }

    void unregisterWindowClass() {
        UnregisterClassW(Win32Window::kClassName, GetModuleHandleW(nullptr));
        m_registered = false;
    }

private:
    bool m_registered = false;
};

// Truncates toward zero: 801 at a scale of 1.5 gives 1201.
int Scale(int source, double scale) {
    return static_cast<int>(source * scale);
}

// Scales the non-client area (title bar, borders) with the monitor's DPI where the system
// offers it; older systems leave that to themselves.
void EnableFullDpiSupportIfAvailable(HWND window) {
    HMODULE user32 = LoadLibraryA("User32.dll");
    if (!user32) return;
    using EnableNonClientDpiScaling = BOOL(WINAPI*)(HWND);
    auto enable = reinterpret_cast<EnableNonClientDpiScaling>(
        reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable) enable(window);
    FreeLibrary(user32);
}

}  // namespace

Win32Window::Win32Window() {
    ++gLiveWindows;
}

Win32Window::~Win32Window() {
    // Counted down first, so that Destroy sees zero for the last object and unregisters the class.
    --gLiveWindows;
    Destroy();
}

bool Win32Window::Create(const std::wstring& title, POINT origin, SIZE size) {
    // Lets one object be created again. The count is at least one here, so the class stays
    // registered.
    Destroy();
    const wchar_t* windowClass = WindowClassRegistrar::instance().windowClass(WindowProc);

    HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST);
    // 96 DPI is a scale of 1; 144 DPI gives 1.5, and a width of 800 becomes 1200 pixels.
    const double scale = OstrelGetDpiForMonitor(monitor) / 96.0;
    // Passing this lets WindowProc bind window and object during WM_NCCREATE, so m_window is set
    // before the call returns.
    HWND window =
        CreateWindowExW(0, windowClass, title.c_str(), WS_OVERLAPPEDWINDOW, Scale(origin.x, scale),
                        Scale(origin.y, scale), Scale(size.cx, scale), Scale(size.cy, scale),
                        nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window) return false;
    ApplyTitleBarTheme(window);
    return OnCreated();
}

// ShowWindow reports the earlier visibility, so showing a hidden window returns false.
bool Win32Window::Show() {
    return ShowWindow(m_window, SW_SHOWNORMAL);
}

void Win32Window::Destroy() {
    OnDestroyed();
    if (m_window) {
        // Sends WM_DESTROY at once; the base HandleMessage clears m_window and enters Destroy
        // again, which then finds no window. OnDestroyed can therefore run more than once and must
        // allow for it.
        DestroyWindow(m_window);
        m_window = nullptr;
    }
    if (gLiveWindows == 0) WindowClassRegistrar::instance().unregisterWindowClass();
}

void Win32Window::SetContent(HWND content) {
    // Remembered so that later WM_SIZE and WM_ACTIVATE messages can refit the content and return
    // the focus to it.
    m_content = content;
    SetParent(content, m_window);
    const RECT frame = ClientArea();
    MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
               TRUE);
    SetFocus(content);
}

RECT Win32Window::ClientArea() const {
    RECT frame{};
    GetClientRect(m_window, &frame);
    return frame;
}

void Win32Window::ApplyTitleBarTheme(HWND window) {
    DWORD light = 0;
    DWORD size = sizeof light;
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kThemeKey, kThemeValue, RRF_RT_REG_DWORD,
                                        nullptr, &light, &size);
    // Without a readable setting the title bar keeps its present look.
    if (status != ERROR_SUCCESS) return;
    const BOOL dark = light == 0;
    gSetWindowAttribute(window, kDarkModeAttribute, &dark, sizeof dark);
}

void Win32Window::SetWindowAttributeSetter(WindowAttributeSetter setter) {
    gSetWindowAttribute = setter ? setter : DwmSetWindowAttribute;
}

LRESULT CALLBACK Win32Window::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Messages that arrive before WM_NCCREATE find no object in the user data and get default
    // handling.
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* that = static_cast<Win32Window*>(creation->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(that));
        // Has to be called while WM_NCCREATE is being handled to take effect.
        EnableFullDpiSupportIfAvailable(window);
        that->m_window = window;
    } else if (auto* that =
                   reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        return that->HandleMessage(window, message, wparam, lparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_DESTROY:
            // Cleared first, so that Destroy does not call DestroyWindow on a window already going
            // away.
            m_window = nullptr;
            Destroy();
            if (m_quitOnDestroy) PostQuitMessage(0);
            return 0;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            // Takes the rectangle the system suggests for the new DPI; a changed size brings
            // WM_SIZE, which refits the content.
            SetWindowPos(window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE: {
            const RECT frame = ClientArea();
            if (m_content) {
                MoveWindow(m_content, frame.left, frame.top, frame.right - frame.left,
                           frame.bottom - frame.top, TRUE);
            }
            return 0;
        }
        case WM_ACTIVATE:
            if (m_content) SetFocus(m_content);
            return 0;
        case WM_DWMCOLORIZATIONCOLORCHANGED:
            ApplyTitleBarTheme(m_window);
            return 0;
    }
    return DefWindowProcW(m_window, message, wparam, lparam);
}

}  // namespace ostrel::host
