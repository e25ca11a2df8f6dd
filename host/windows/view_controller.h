#pragma once

#include "engine/ostrel_engine.h"
#include "engine_project.h"

#include <memory>

namespace ostrel::host {

struct ViewControllerDeleter {
    void operator()(OstrelViewControllerRef controller) const {
        OstrelViewControllerDestroy(controller);
    }
};

// The engine's view controller, owned alone: letting go of it shuts the engine down.
using ViewController = std::unique_ptr<OstrelViewController, ViewControllerDeleter>;

// Starts the engine for `project` with a view of width x height physical pixels. Null when
// the engine does not start.
ViewController CreateViewController(const EngineProject& project, int width, int height);

}  // namespace ostrel::host
