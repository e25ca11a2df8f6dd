/*
 * The UI engine's embedding interface on Windows: what a host program calls to run the
 * engine and the compiled application inside one of its windows. Plain C with opaque
 * handles, so the host and the engine may be built by different compilers.
 *
 * Everything here is called on the host's main thread, the one that runs the message loop.
 */
#ifndef OSTREL_ENGINE_H
#define OSTREL_ENGINE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#ifdef OSTREL_ENGINE_BUILDING
#define OSTREL_ENGINE_API __declspec(dllexport)
#else
#define OSTREL_ENGINE_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What the engine runs. Paths are relative to the executable's folder, which the engine
 * resolves. */
typedef struct OstrelEngineProject {
    const wchar_t* assetsPath;
    const wchar_t* icuDataPath;
    const wchar_t* appLibraryPath;
    /* NULL or empty: the application's default entry point. */
    const char* entryPoint;
    /* UTF-8 texts handed to the application's entry point, in order. */
    int entryArgumentCount;
    const char* const* entryArguments;
} OstrelEngineProject;

typedef struct OstrelViewController* OstrelViewControllerRef;
typedef struct OstrelEngine* OstrelEngineRef;
typedef struct OstrelView* OstrelViewRef;
typedef struct OstrelPluginRegistrar* OstrelPluginRegistrarRef;

typedef void (*OstrelFrameCallback)(void* userData);
typedef void (*OstrelChannelHandler)(const uint8_t* message, size_t size, void* userData);

/* Starts an engine for the project, which loads the application and runs its entry point,
 * with a view of width x height physical pixels. NULL when the engine does not start. */
OSTREL_ENGINE_API OstrelViewControllerRef
OstrelViewControllerCreate(const OstrelEngineProject* project, int width, int height);
/* Shuts the engine down and destroys its view. */
OSTREL_ENGINE_API void OstrelViewControllerDestroy(OstrelViewControllerRef controller);
/* The controller's engine and view; either may be NULL when it could not be made. */
OSTREL_ENGINE_API OstrelEngineRef OstrelViewControllerGetEngine(OstrelViewControllerRef controller);
OSTREL_ENGINE_API OstrelViewRef OstrelViewControllerGetView(OstrelViewControllerRef controller);
/* Draws a new frame even though nothing changed. */
OSTREL_ENGINE_API void OstrelViewControllerForceRedraw(OstrelViewControllerRef controller);
/* Offers a message of the top-level window to the engine first. True when the engine
 * handled it; *result is then the message's result. */
OSTREL_ENGINE_API bool OstrelViewControllerHandleTopLevelMessage(OstrelViewControllerRef controller,
                                                                 HWND window, UINT message,
                                                                 WPARAM wparam, LPARAM lparam,
                                                                 LRESULT* result);

/* The child window the view draws into. */
OSTREL_ENGINE_API HWND OstrelViewGetWindow(OstrelViewRef view);

/* Reads the system's fonts again (after WM_FONTCHANGE). */
OSTREL_ENGINE_API void OstrelEngineReloadSystemFonts(OstrelEngineRef engine);
/* Calls callback(userData) once, on the main thread, after the next frame is drawn. */
OSTREL_ENGINE_API void OstrelEngineSetNextFrameCallback(OstrelEngineRef engine,
                                                        OstrelFrameCallback callback,
                                                        void* userData);
/* The registrar through which the native half of the plugin registered under `pluginName`
 * reaches the engine. Owned by the engine. */
OSTREL_ENGINE_API OstrelPluginRegistrarRef OstrelEngineGetPluginRegistrar(OstrelEngineRef engine,
                                                                          const char* pluginName);

/* Lets a plugin's native half answer the application's messages on `channel`. */
OSTREL_ENGINE_API void OstrelPluginRegistrarSetChannelHandler(OstrelPluginRegistrarRef registrar,
                                                              const char* channel,
                                                              OstrelChannelHandler handler,
                                                              void* userData);

/* The DPI the engine draws at on a monitor (96 is 100 %). */
OSTREL_ENGINE_API UINT OstrelGetDpiForMonitor(HMONITOR monitor);
/* Points the engine's own output at the process's current standard streams (after the host
 * opened a console). */
OSTREL_ENGINE_API void OstrelResyncOutputStreams(void);

#ifdef __cplusplus
}
#endif

#endif /* OSTREL_ENGINE_H */
