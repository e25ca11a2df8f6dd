/*
 * Flattens the project into the C structure the engine takes and wraps the resulting controller in
 * its owning pointer. The structure only borrows its strings, so the project and the arguments
 * vector must last through the create call.
 */
#include "view_controller.h"

namespace ostrel::host {

ViewController CreateViewController(const EngineProject& project, int width, int height) {
    std::vector<const char*> arguments;
    for (const std::string& argument : project.entryArguments())
        arguments.push_back(argument.c_str());
    const OstrelEngineProject description{
        project.assetsPath().c_str(),       project.icuDataPath().c_str(),
        project.appLibraryPath().c_str(),   project.entryPoint().c_str(),
        static_cast<int>(arguments.size()), arguments.data(),
    };
    return ViewController(OstrelViewControllerCreate(&description, width, height));
}

}  // namespace ostrel::host
