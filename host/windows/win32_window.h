#pragma once

#include <windows.h>

#include <string>

namespace ostrel::host {

// A plain Win32 top-level window: DPI-scaled at creation, its title bar following the
// user's light or dark theme, one child window filling its client area, messages routed to
// virtual operations. The window class is registered once per process and unregistered
// when the last object goes.
class Win32Window {
public:
    // How the dark title-bar attribute reaches the window manager (DwmSetWindowAttribute). A
    // test that cannot see a title bar puts a recorder here.
    using WindowAttributeSetter = HRESULT(WINAPI*)(HWND window, DWORD attribute, LPCVOID value,
                                                   DWORD size);

    // The window class every Win32Window uses.
    static constexpr const wchar_t* kClassName = L"OSTREL_HOST_WINDOW";
    // The user's theme choice: 0 means dark applications.
    static constexpr const wchar_t* kThemeKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    static constexpr const wchar_t* kThemeValue = L"AppsUseLightTheme";
    // DWMWA_USE_IMMERSIVE_DARK_MODE.
    static constexpr DWORD kDarkModeAttribute = 20;

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window hidden, at origin and size given in logical pixels and scaled by the
    // DPI of the monitor nearest the origin. True when the window exists and OnCreated agreed.
    bool Create(const std::wstring& title, POINT origin, SIZE size);
    // Shows the window in its normal state; ShowWindow's result.
    bool Show();
    // Tears the window down; safe to call more than once.
    void Destroy();
    // Makes `content` the child that fills the client area, and gives it the focus.
    void SetContent(HWND content);
    RECT ClientArea() const;
    HWND GetHandle() const { return m_window; }
    // Whether destroying the window posts the quit message.
    void SetQuitOnDestroy(bool quitOnDestroy) { m_quitOnDestroy = quitOnDestroy; }

    // Sets the dark mode of `window`'s title bar from the user's theme setting; leaves it as
    // the system draws it when the setting cannot be read.
    static void ApplyTitleBarTheme(HWND window);
    static void SetWindowAttributeSetter(WindowAttributeSetter setter);

protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    // Called once the window exists; false makes Create fail.
    virtual bool OnCreated() { return true; }
    // Called whenever the window is being torn down.
    virtual void OnDestroyed() {}

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    bool m_quitOnDestroy = false;
    HWND m_window = nullptr;
    HWND m_content = nullptr;
};

}  // namespace ostrel::host
