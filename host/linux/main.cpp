// The Linux program: the application in its window, until the window closes.
#include "application/app/main.h"
#include "host/linux/linux_host.h"

int main(int argc, char** argv) {
    ostrel::prepareAppMain();
    return ostrel::host::runHost(argc, argv, [](const QStringList& arguments) {
        auto app = std::make_shared<ostrel::AppMain>(arguments);
        return ostrel::host::HostedView{app, &app->view()};
    });
}
