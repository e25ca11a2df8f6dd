#pragma once

#include "engine_project.h"
#include "view_controller.h"
#include "win32_window.h"

namespace ostrel::host {

// The program's top-level window: once created it starts the UI engine for its project,
// registers the platform plugins' native halves, embeds the engine's view as its content
// and shows itself when the engine has drawn its first frame. Messages go to the engine
// first.
class EngineWindow : public Win32Window {
public:
    explicit EngineWindow(const EngineProject& project);
    ~EngineWindow() override;

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool OnCreated() override;
    void OnDestroyed() override;

private:
    EngineProject m_project;
    ViewController m_controller;
};

}  // namespace ostrel::host
