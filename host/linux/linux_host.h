#pragma once

#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace ostrel::host {

// What the host shows: the application's view, which becomes the window, and whatever keeps
// it alive.
struct HostedView {
    std::shared_ptr<void> owner;
    QWidget* view = nullptr;
};

// Starts the application with its entry arguments; a null view when it cannot.
using AppStart = std::function<HostedView(const QStringList& arguments)>;

// The program on Linux. Takes the arguments after the program name (before Qt removes its
// own options from argv), starts Qt, has `start` build the application, makes its view the
// window "ostrel" at (10, 10) with 1280 x 720 logical pixels (Qt scales them by the screen's
// density) and runs the event loop. Returns 0 once the window has closed normally, 1 when
// there was no window to show.
int runHost(int argc, char** argv, const AppStart& start);

}  // namespace ostrel::host
