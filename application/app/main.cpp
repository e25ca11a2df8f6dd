#include "application/app/main.h"

#include "application/app/debug_print.h"
#include "application/app/ostrel_app.h"
#include "application/core/provider_container.h"
#include "application/shell/lifecycle/window_lifecycle.h"

#include <QApplication>

namespace ostrel {

namespace {

constexpr QSize kWindowSize(1280, 720);
constexpr QPoint kWindowPosition(10, 10);

}  // namespace

int appMain(int argc, char** argv) {
    // Before the application object, so not even the platform plugin's start-up lines
    // get through.
    installDiscardingDebugPrint();
    QApplication application(argc, argv);
    QApplication::setApplicationName(OstrelApp::kTitle);
    WindowLifecycle::quitOnTerminationSignals();

    // The container outlives the root view; both end before the application object.
    ProviderContainer container;
    OstrelApp root(container);
    root.resize(kWindowSize);
    root.move(kWindowPosition);
    root.show();
    return QApplication::exec();
}

}  // namespace ostrel
