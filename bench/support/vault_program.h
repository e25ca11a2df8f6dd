// The whole program over a filled vault, as the screen benchmarks drive it: a private data
// folder, the composition root's container, a vault of `folders` folders of `perFolder`
// logins each, and the real window shown at a size on the unlock route.
#pragma once

#include <QSize>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/app/ostrel_app.h"
#include "application/core/provider_container.h"

namespace ostrel {
class VaultScreen;
}

namespace ostrel::bench {

struct VaultProgram {
    static constexpr char kPassword[] = "benchmark password";

    struct Options {
        int folders = 0;
        int perFolder = 0;
        QSize window = QSize(1280, 720);
        // The Bluetooth gateway over the machine's own adapter; by default the stand-in
        // that does nothing, so that no radio is touched.
        bool realRadio = false;
        // A data folder kept by the caller instead of a private one.
        QString dataHome;
        // False: the vault an earlier program made in dataHome is opened as it is (a
        // program started again over the same vault).
        bool fill = true;
    };

    explicit VaultProgram(const Options& options);
    VaultProgram(const VaultProgram&) = delete;
    VaultProgram& operator=(const VaultProgram&) = delete;

    // The vault screen the router shows now, or null.
    VaultScreen* screen() const;
    bool unlocked() const;

    // Unlocks (the key derivation done now, so that a benchmark can leave it untimed) and
    // returns what opens the session and tells the lock state, as the unlock screen does.
    std::function<void()> unlocking();
    // Closes the session and locks, until the unlock route has settled.
    void lock();

    QTemporaryDir dataHome;
    // The data folder in use: dataHome's, or the one reused.
    QString dataPath;
    ProviderContainer container;
    std::unique_ptr<OstrelApp> app;
    // The folders made, in order.
    std::vector<std::string> folderIds;
};

}  // namespace ostrel::bench
