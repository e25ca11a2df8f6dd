// The Windows program: gives the process a console when one is wanted, starts the engine
// with the application in a DPI-aware window and runs the message loop until the window
// closes.
#include "command_line.h"
#include "common/main_window.h"
#include "debug_console.h"
#include "engine_window.h"

#include <objbase.h>
#include <windows.h>

#include <cstdlib>
#include <string>

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    using namespace ostrel::host;

    // Started from a console, write to it; under a debugger without one, open one.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) OpenDebugConsole();

    // For the COM-based services the platform plugins use.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    EngineProject project(L"data");
    project.setEntryArguments(CommandLineArguments());

    EngineWindow window(project);
    const std::wstring title(kMainWindow.title.begin(), kMainWindow.title.end());
    if (!window.Create(title, {kMainWindow.x, kMainWindow.y},
                       {kMainWindow.width, kMainWindow.height})) {
        return EXIT_FAILURE;
    }
    window.SetQuitOnDestroy(true);

    MSG message;
    // GetMessageW gives -1 on failure: that ends the loop too rather than spinning on it.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    CoUninitialize();
    return EXIT_SUCCESS;
}
