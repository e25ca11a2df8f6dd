/*
 * Yields through a zero-length timer and restarts the clock only on resumption, so the time the
 * loop spent on other work is not charged to the new slice.
 */
#include "application/features/vault/controller/frame_slice.h"

#include <chrono>

#include <qcoro/qcorotimer.h>

namespace ostrel {

QCoro::Task<void> FrameSlice::next() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    m_timer.restart();
}

}  // namespace ostrel
