/*
 * Starts the application in two stages: prepareAppMain() sets the process-wide memory and message
 * policies, then AppMain names the application and builds the container and the root view over it.
 */
#include "application/app/main.h"

#include "application/app/debug_print.h"
#include "application/app/ostrel_app.h"
#include "application/core/memory/allocator_policy.h"
#include "application/core/provider_container.h"
#include "application/shell/lifecycle/termination_requests.h"

#include <QApplication>

namespace ostrel {

void prepareAppMain() {
    keepFreedMemoryForReuse();
    installDiscardingDebugPrint();
}

AppMain::AppMain(const QStringList&) {
    // Before the container: the data folders are named after the application.
    QApplication::setApplicationName(OstrelApp::kTitle);
    quitOnTerminationRequests();
    m_container = std::make_unique<ProviderContainer>();
    m_root = std::make_unique<OstrelApp>(*m_container);
}

// Defined here because deleting the two unique_ptr members needs the complete types, which the
// header only declares.
AppMain::~AppMain() = default;

QWidget& AppMain::view() const {
    return *m_root;
}

}  // namespace ostrel
