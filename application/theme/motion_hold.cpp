/*
 * Counts the outstanding holds and emits changed() only when that count leaves or reaches zero; a
 * handle and its timer share one flag, so whichever ends the hold first counts it down, once.
 */
#include "application/theme/motion_hold.h"

#include <QTimer>

namespace ostrel {

MotionHold& MotionHold::instance() {
    static MotionHold* const hold = new MotionHold;  // outlives every widget that asks it
    return *hold;
}

MotionHold::Handle MotionHold::hold() { return hold(m_longest); }

MotionHold::Handle MotionHold::hold(std::chrono::milliseconds longest) {
    auto released = std::make_shared<bool>(false);
    if (m_holds++ == 0) emit changed();
    QTimer::singleShot(longest, this, [this, released] { letGo(released); });
    return Handle(released);
}

void MotionHold::letGo(const std::shared_ptr<bool>& released) {
    if (*released) return;
    *released = true;
    if (--m_holds == 0) emit changed();
}

void MotionHold::Handle::reset() {
    if (!m_released) return;
    // Moved out first, leaving this handle empty, so that a second reset() does nothing.
    std::shared_ptr<bool> released = std::move(m_released);
    MotionHold::instance().letGo(released);
}

}  // namespace ostrel
