// A stand-in for the UI engine behind the embedding interface: the application itself is
// not built for Windows here, so this engine runs no application. Its view is a plain child
// window that paints one frame describing what the host gave it; it reports that frame
// through the next-frame callback as a real engine would, counts plugin registrations and
// writes every call down (see standin_record.h).
//
// Settings read from the environment when a view controller is created:
// - OSTREL_STANDIN_REFUSE: "engine" (no engine starts) or "view" (an engine without a view);
// - OSTREL_STANDIN_HOLD_FIRST_FRAME: the name of an event; the first frame waits for it.
#include "engine/ostrel_engine.h"
#include "standin_record.h"

#include <shellscalingapi.h>

#include <deque>
#include <string>
#include <vector>

// Keeps the name so that a later channel claim can be recorded under the plugin that made it.
struct OstrelPluginRegistrar {
    std::string name;
};

struct OstrelEngine {
    // A deque, because adding at its end leaves earlier elements where they are: registrar
    // pointers already handed out stay valid as more plugins register.
    std::deque<OstrelPluginRegistrar> registrars;
    // Holds at most one pending callback; drawFrame clears it before calling it.
    OstrelFrameCallback nextFrame = nullptr;
    void* nextFrameData = nullptr;
    int fontReloads = 0;
};

struct OstrelView {
    HWND window = nullptr;
};

// Owns the view window and the event handle. The engine and the view are members, so pointers to
// them given to the host are valid only until the controller is destroyed.
struct OstrelViewController {
    OstrelEngine engine;
    OstrelView view;
    // Set only once the window exists; until then the host is told there is no view.
    bool hasView = false;
    // Null when no event was named or it could not be opened, and then frames are not held back.
    HANDLE firstFrameHold = nullptr;
    int frames = 0;
    std::vector<std::wstring> caption;
};

namespace {

using ostrel::standin::record;
using ostrel::standin::setting;
using ostrel::standin::utf8;

constexpr wchar_t kViewClass[] = L"OSTREL_STANDIN_VIEW";
// Ties SetTimer, WM_TIMER and KillTimer to the same timer of the view window.
constexpr UINT_PTR kFrameTimer = 1;
// The frame's backdrop: tests find the view on screen by it.
constexpr COLORREF kBackdrop = RGB(0x1e, 0x3a, 0x5f);
constexpr COLORREF kInk = RGB(0xf2, 0xf4, 0xf8);

HMODULE gModule = nullptr;

// Climbs the parent chain to the root, which after adoption is the host's top-level window, so the
// answer tells whether the host has shown itself.
bool topLevelVisible(HWND view) {
    return IsWindowVisible(GetAncestor(view, GA_ROOT)) != FALSE;
}

std::wstring wide(const std::string& text) {
    // The conversion call rejects a length of zero, so empty text is answered here.
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // The length is passed explicitly, so the size counts no terminator: the two UTF-8 bytes of é
    // give a size of 1.
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size);
    return result;
}

// Counts the frame, asks for a repaint and then reports to the host. Visibility is recorded before
// and after the callback, so a host that shows itself on its first frame leaves "frame, 1, hidden"
// followed by "frame-callback-done, shown".
void drawFrame(OstrelViewController& controller) {
    ++controller.frames;
    // Only marks the view as needing paint; the drawing itself happens in WM_PAINT.
    InvalidateRect(controller.view.window, nullptr, FALSE);
    record({"frame", std::to_string(controller.frames),
            topLevelVisible(controller.view.window) ? "shown" : "hidden"});
    if (OstrelFrameCallback callback = controller.engine.nextFrame) {
        // Cleared before the call, so the callback runs once and one that it sets itself is kept
        // for the next frame.
        controller.engine.nextFrame = nullptr;
        callback(controller.engine.nextFrameData);
        record(
            {"frame-callback-done", topLevelVisible(controller.view.window) ? "shown" : "hidden"});
    }
}

// Fills the view and centres the caption in it, with a last line built from the current size, DPI
// and frame count. BeginPaint also marks the area as painted; without it WM_PAINT would keep
// coming.
void paint(HWND window, const OstrelViewController& controller) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT frame;
    GetClientRect(window, &frame);
    HBRUSH backdrop = CreateSolidBrush(kBackdrop);
    FillRect(dc, &frame, backdrop);
    DeleteObject(backdrop);

    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    // Turns 13 points into pixels: at 96 dpi 13 * 96 / 72 rounds to 17. The negative height asks
    // for character height rather than cell height.
    HFONT font = CreateFontW(-MulDiv(13, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
    HGDIOBJ previous = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kInk);
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    const int lineHeight = metrics.tmHeight + metrics.tmExternalLeading;
    // One row is added for the line appended below. With three caption lines, a row height of 21
    // and a view 600 high, the text starts at (600 - 84) / 2 = 258.
    int y = (frame.bottom - lineHeight * static_cast<int>(controller.caption.size() + 1)) / 2;
    std::vector<std::wstring> lines = controller.caption;
    lines.push_back(L"view " + std::to_wstring(frame.right) + L" \u00d7 " +
                    std::to_wstring(frame.bottom) + L" px at " + std::to_wstring(dpi) +
                    L" dpi, frame " + std::to_wstring(controller.frames));
    for (const std::wstring& line : lines) {
        RECT row{0, y, frame.right, y + lineHeight};
        // DT_NOPREFIX keeps an ampersand in a path or argument from being taken as a shortcut
        // mark.
        DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &row,
                  DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
        y += lineHeight;
    }
    // The font must be out of the device context before it can be deleted.
    SelectObject(dc, previous);
    DeleteObject(font);
    EndPaint(window, &paint);
}

// Reads its controller from the window's user data, which is still null while CreateWindowExW
// runs; messages from that time get default handling, apart from the erase request.
LRESULT CALLBACK viewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* controller =
        reinterpret_cast<OstrelViewController*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_TIMER:
            if (wparam == kFrameTimer && controller) {
                // A wait of zero only looks at the event, so the message loop is never blocked.
                // While it is unset the timer stays alive and the check is repeated at the next
                // tick.
                if (controller->firstFrameHold &&
                    WaitForSingleObject(controller->firstFrameHold, 0) != WAIT_OBJECT_0) {
                    return 0;
                }
                // A window timer repeats until killed; stopping it first gives one frame per
                // redraw request.
                KillTimer(window, kFrameTimer);
                drawFrame(*controller);
                return 0;
            }
            break;
        case WM_PAINT:
            if (controller) {
                paint(window, *controller);
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            // Claims the background as erased, since paint fills the whole client area; this
            // avoids flicker.
            return 1;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void registerViewClass() {
    // A static initialiser runs once, so later controllers do not register the class again.
    static const bool registered = [] {
        WNDCLASSW viewClass{};
        viewClass.lpfnWndProc = viewProc;
        viewClass.hInstance = gModule;
        viewClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        viewClass.lpszClassName = kViewClass;
        return RegisterClassW(&viewClass) != 0;
    }();
    (void)registered;
}

// Writes the size first, then the paths, the entry point and one line per argument in the order
// given. A null entry point is recorded as an empty field.
void recordProject(const OstrelEngineProject& project, int width, int height) {
    record({"create", std::to_string(width), std::to_string(height)});
    record({"assets", utf8(project.assetsPath)});
    record({"icu-data", utf8(project.icuDataPath)});
    record({"app-library", utf8(project.appLibraryPath)});
    record({"entry-point", project.entryPoint ? project.entryPoint : ""});
    for (int i = 0; i < project.entryArgumentCount; ++i) {
        record({"argument", project.entryArguments[i]});
    }
}

std::vector<std::wstring> captionFor(const OstrelEngineProject& project) {
    std::wstring arguments;
    for (int i = 0; i < project.entryArgumentCount; ++i) {
        // The separator goes before every argument but the first: a and b become "a | b".
        arguments += (i ? L" | " : L"") + wide(project.entryArguments[i]);
    }
    return {
        L"ostrel \u2014 stand-in engine (the application is not built for Windows here)",
        std::wstring(L"application library: ") + project.appLibraryPath,
        L"entry arguments: " + (arguments.empty() ? std::wstring(L"(none)") : arguments),
    };
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    // Kept so that the view class and its windows are registered to this library rather than to
    // the executable.
    if (reason == DLL_PROCESS_ATTACH) gModule = module;
    return TRUE;
}

// Records the project before anything can fail, so a refused start is documented too. Null means
// no engine; a controller whose hasView stays false means an engine without a view, and the host
// must still destroy it.
OstrelViewControllerRef OstrelViewControllerCreate(const OstrelEngineProject* project, int width,
                                                   int height) {
    recordProject(*project, width, height);
    const std::string refuse = setting(L"OSTREL_STANDIN_REFUSE");
    if (refuse == "engine") {
        record({"refused", "engine"});
        return nullptr;
    }
    auto* controller = new OstrelViewController;
    controller->caption = captionFor(*project);
    if (refuse == "view") {
        record({"refused", "view"});
        return controller;
    }
    registerViewClass();
    // Parked under the message-only window until the host adopts it.
    controller->view.window =
        CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, width,
                        height, HWND_MESSAGE, nullptr, gModule, nullptr);
    // A window that could not be created looks to the host just like a requested refusal of the
    // view.
    if (!controller->view.window) {
        record({"refused", "view"});
        return controller;
    }
    // From here on viewProc can find the controller, which must therefore outlive the window.
    SetWindowLongPtrW(controller->view.window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(controller));
    controller->hasView = true;
    const std::wstring hold = wide(setting(L"OSTREL_STANDIN_HOLD_FIRST_FRAME"));
    // Opens an existing event only, so whoever holds the frame must create it before the
    // controller. SYNCHRONIZE is the one right that waiting needs.
    if (!hold.empty()) controller->firstFrameHold = OpenEventW(SYNCHRONIZE, FALSE, hold.c_str());
    return controller;
}

void OstrelViewControllerDestroy(OstrelViewControllerRef controller) {
    if (!controller) return;
    record({"destroy"});
    // The window goes before the controller is deleted, because messages sent during its
    // destruction still read the controller; its timer goes with it.
    if (controller->view.window) DestroyWindow(controller->view.window);
    if (controller->firstFrameHold) CloseHandle(controller->firstFrameHold);
    delete controller;
}

OstrelEngineRef OstrelViewControllerGetEngine(OstrelViewControllerRef controller) {
    return controller ? &controller->engine : nullptr;
}

OstrelViewRef OstrelViewControllerGetView(OstrelViewControllerRef controller) {
    return controller && controller->hasView ? &controller->view : nullptr;
}

// Draws nothing itself: a 10 ms timer brings the frame later through the message loop, after this
// call has returned. A repeated call before the tick restarts the same timer.
void OstrelViewControllerForceRedraw(OstrelViewControllerRef controller) {
    record({"redraw"});
    if (controller->view.window) SetTimer(controller->view.window, kFrameTimer, 10, nullptr);
}

bool OstrelViewControllerHandleTopLevelMessage(OstrelViewControllerRef, HWND, UINT message, WPARAM,
                                               LPARAM, LRESULT* result) {
    // One message of its own the stand-in claims, so tests can see the host give the engine
    // the first word.
    static const UINT claimed = RegisterWindowMessageW(L"OSTREL_STANDIN_CLAIMED");
    // The result is written only for a claimed message; otherwise it is left as the caller set it.
    if (message != claimed) return false;
    record({"claimed"});
    *result = 0x5A;
    return true;
}

HWND OstrelViewGetWindow(OstrelViewRef view) {
    return view->window;
}

void OstrelEngineReloadSystemFonts(OstrelEngineRef engine) {
    ++engine->fontReloads;
    record({"reload-fonts", std::to_string(engine->fontReloads)});
}

// Replaces a callback still pending; null cancels it.
void OstrelEngineSetNextFrameCallback(OstrelEngineRef engine, OstrelFrameCallback callback,
                                      void* userData) {
    engine->nextFrame = callback;
    engine->nextFrameData = userData;
}

// Adds an entry on every call, even for a repeated name, so the recorded number is the running
// total: the second call writes 2.
OstrelPluginRegistrarRef OstrelEngineGetPluginRegistrar(OstrelEngineRef engine,
                                                        const char* pluginName) {
    engine->registrars.push_back({pluginName});
    record({"registrar", pluginName, std::to_string(engine->registrars.size())});
    return &engine->registrars.back();
}

// Drops the handler and its data; only the claim is recorded, and no message is ever delivered to
// the channel.
void OstrelPluginRegistrarSetChannelHandler(OstrelPluginRegistrarRef registrar, const char* channel,
                                            OstrelChannelHandler, void*) {
    record({"channel", registrar->name, channel});
}

// Asks the system for the monitor's own DPI and falls back to the screen's. Zero stands for "not
// known" until the end.
UINT OstrelGetDpiForMonitor(HMONITOR monitor) {
    UINT dpi = 0;
    using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        auto getDpi = reinterpret_cast<GetDpiForMonitorFunction>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
        UINT dpiY = 0;
        // A missing function skips the call and leaves zero; a failing one is set back to zero, so
        // both take the fallback below.
        if (getDpi && getDpi(monitor, MDT_EFFECTIVE_DPI, &dpi, &dpiY) != S_OK) dpi = 0;
        FreeLibrary(shcore);
    }
    if (dpi == 0) {
        HDC screen = GetDC(nullptr);
        dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
        ReleaseDC(nullptr, screen);
    }
    record({"monitor-dpi", std::to_string(dpi)});
    return dpi;
}

void OstrelResyncOutputStreams(void) {
    record({"resync-output"});
}
