/*
 * Ties the UI engine's lifetime to a native window: creation starts the engine, registers the
 * plugins and adopts the view, while the window's destruction or the destructor shuts the engine
 * down. Each message is offered to the engine first as long as a controller exists.
 */
#include "engine_window.h"

#include "plugin_registrant.h"

namespace ostrel::host {

EngineWindow::EngineWindow(const EngineProject& project) : m_project(project) {}

EngineWindow::~EngineWindow() {
    // The base destructor can no longer reach this class's OnDestroyed, so the engine is let go
    // here.
    m_controller.reset();
}

bool EngineWindow::OnCreated() {
    if (!Win32Window::OnCreated()) return false;
    const RECT frame = ClientArea();
    m_controller =
        CreateViewController(m_project, frame.right - frame.left, frame.bottom - frame.top);
    OstrelEngineRef engine =
        m_controller ? OstrelViewControllerGetEngine(m_controller.get()) : nullptr;
    OstrelViewRef view = m_controller ? OstrelViewControllerGetView(m_controller.get()) : nullptr;
    // A controller can exist without a view, so both are checked before either is used.
    if (!engine || !view) return false;

    RegisterPlugins(engine);
    SetContent(OstrelViewGetWindow(view));
    // The engine goes with the controller, before this object, so the callback never
    // outlives the window it shows.
    OstrelEngineSetNextFrameCallback(
        engine, [](void* window) { static_cast<EngineWindow*>(window)->Show(); }, this);
    // Comes last, once the callback is in place to catch the requested frame.
    OstrelViewControllerForceRedraw(m_controller.get());
    return true;
}

LRESULT EngineWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (m_controller) {
        LRESULT result = 0;
        if (OstrelViewControllerHandleTopLevelMessage(m_controller.get(), window, message, wparam,
                                                      lparam, &result)) {
            return result;
        }
    }
    // Reached only when the engine did not claim the message, which still goes on to the base
    // class.
    if (message == WM_FONTCHANGE && m_controller) {
        OstrelEngineReloadSystemFonts(OstrelViewControllerGetEngine(m_controller.get()));
    }
    return Win32Window::HandleMessage(window, message, wparam, lparam);
}

void EngineWindow::OnDestroyed() {
    m_controller.reset();
    Win32Window::OnDestroyed();
}

}  // namespace ostrel::host
