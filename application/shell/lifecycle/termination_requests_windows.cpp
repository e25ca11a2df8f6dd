// Termination requests on Windows: the console's control notices (Ctrl+C, Ctrl+Break, the
// console closed, log-off, shut-down).
#include "application/shell/lifecycle/termination_requests.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

namespace ostrel {

namespace {

// Set once the application object is gone, so the vault is locked and its keys destroyed.
HANDLE gProgramEnded = nullptr;

void onProgramEnded() {
    ::SetEvent(gProgramEnded);
}

BOOL WINAPI onConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            // The system calls this on a thread of its own: the quit is posted to the loop.
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
            // The system ends the process as soon as this returns: wait for the program to
            // lock and end (the system's own time-out still bounds the wait).
            ::WaitForSingleObject(gProgramEnded, 5000);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void quitOnTerminationRequests() {
    if (gProgramEnded != nullptr) return;
    gProgramEnded = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (gProgramEnded == nullptr) return;
    qAddPostRoutine(onProgramEnded);
    ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

}  // namespace ostrel
