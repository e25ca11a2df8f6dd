/*
 * Opens a console and points the C streams at it before resynchronising the C++ streams and the
 * engine.
 */
#include "debug_console.h"

#include "engine/ostrel_engine.h"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>

namespace ostrel::host {

void OpenDebugConsole() {
    // Fails if a console is already attached.
    if (!AllocConsole()) return;
    FILE* stream = nullptr;
    if (freopen_s(&stream, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
    if (freopen_s(&stream, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
    OstrelResyncOutputStreams();
}

}  // namespace ostrel::host
