/*
 * Two waits that poll a condition against a time limit, one turning the Qt event loop between
 * checks, the other sleeping.
 */
#include "tests/support/qt/wait_until.h"

#include <QElapsedTimer>

#include <thread>

#include "tests/support/qt/run_task.h"

namespace ostrel::test {

bool runLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds ceiling) {
    ensureQtApplication();
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // Checks once more, so a condition met during the last pause still counts.
        if (clock.elapsed() > ceiling.count()) return done();
        pumpEvents(std::chrono::milliseconds(1));
    }
    return true;
}

bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds ceiling) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ceiling.count()) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace ostrel::test
