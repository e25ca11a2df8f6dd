/*
 * Holds the one reporter that receives exceptions let out of detached tasks, and tells a
 * called-off task from a failed one.
 */
#include "application/core/async/detach.h"

#include "application/core/async/cancellation.h"

#include <QtGlobal>


namespace ostrel {

namespace {

void writeAsCritical(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qCritical("unhandled exception in a detached task: %s", e.what());
    } catch (...) {
        qCritical("unhandled exception in a detached task");
    }
}

UnhandledReporter& reporter() {
    static UnhandledReporter current = writeAsCritical;
    return current;
}

}  // namespace

UnhandledReporter setUnhandledReporter(UnhandledReporter replacement) {
    UnhandledReporter previous = std::move(reporter());
    // An empty replacement brings back the default, so the stored reporter can be called at any
    // time.
    reporter() = replacement ? std::move(replacement) : UnhandledReporter(writeAsCritical);
    return previous;
}

void reportUnhandled(std::exception_ptr error) {
    // A copy: the reporter may replace itself.
    const UnhandledReporter report = reporter();
    report(error);
}

bool isCalledOff(std::exception_ptr error) {
    // The type behind an exception_ptr shows only when it is rethrown and caught. Anything but the
    // two types below counts as a failure.
    try {
        std::rethrow_exception(error);
    } catch (const OwnerGone&) {
        return true;
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace ostrel
