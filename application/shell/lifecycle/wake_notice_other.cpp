// Wake notices where the program has no binding to the system's own yet: none come.
#include "application/shell/lifecycle/wake_notice.h"

namespace ostrel {

WakeNotice* WakeNotice::create(QObject* parent) {
    return new WakeNotice(parent);
}

}  // namespace ostrel
