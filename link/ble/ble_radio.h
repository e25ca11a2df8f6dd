#pragma once

#include <chrono>
#include <exception>
#include <string>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "common/completer.h"
#include "link/ble/ble_platform.h"
#include "link/link_error.h"
#include "link/rendezvous/delay.h"

namespace ostrel::link {

// A radio step that did not finish within its limit.
class BleTimeoutError : public LinkError {
public:
    using LinkError::LinkError;
};

// A state the radio cannot work in ("Bluetooth is off (state=poweredOff)").
class BleStateError : public LinkError {
public:
    using LinkError::LinkError;
};

// The completer's outcome, or BleTimeoutError "<what> timed out" once the limit passes;
// nothing waits on the completer after a time-out.
template <typename T>
QCoro::Task<T> completedWithinLimit(Completer<T> source, std::chrono::milliseconds limit, Delay delay,
                                    std::string what) {
    if (!source.isCompleted()) {
        Completer<bool> timeUp;
        completeAfter(std::move(delay), limit, timeUp);
        if (co_await firstOf(source, timeUp) != 0) throw BleTimeoutError(what + " timed out");
    }
    co_return co_await source;
}

namespace detail {
template <typename T>
QCoro::Task<void> feedInto(QCoro::Task<T> task, Completer<std::conditional_t<std::is_void_v<T>, bool, T>> result) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            result.complete(true);
        } else {
            result.complete(co_await task);
        }
    } catch (...) {
        result.fail(std::current_exception());
    }
}
}  // namespace detail

// The task's outcome, or BleTimeoutError "<what> timed out" once the limit passes (the
// task itself runs on, and its late outcome is dropped).
template <typename T>
QCoro::Task<T> withinLimit(QCoro::Task<T> task, std::chrono::milliseconds limit, Delay delay, std::string what) {
    using R = std::conditional_t<std::is_void_v<T>, bool, T>;
    Completer<R> result;
    detail::feedInto<T>(std::move(task), result);
    auto waiting = completedWithinLimit<R>(result, limit, std::move(delay), std::move(what));
    if constexpr (std::is_void_v<T>) {
        co_await waiting;
    } else {
        co_return co_await waiting;
    }
}

inline constexpr std::chrono::milliseconds kRadioWaitLimit{15'000};
inline constexpr std::chrono::milliseconds kPowerCheckLimit{2'000};

// Waits until the role's radio is powered on: at once when it is; BleStateError
// "Bluetooth is off (state=…)" at once when it is off or unsupported; otherwise up to
// 15 s for a change (BleStateError "Bluetooth off (state=…)" when it goes off,
// BleTimeoutError when nothing comes).
QCoro::Task<void> waitForRadio(BleRole& role, Delay delay = realDelay());

// Whether the adapter is powered on; an unknown state is given 2 s to settle. Never fails.
QCoro::Task<bool> bluetoothPoweredOn(BleCentralManager& central, Delay delay = realDelay());
// The same answer: the adapter is never switched on from here.
QCoro::Task<bool> requestBluetoothOn(BleCentralManager& central, Delay delay = realDelay());

// The desktop asks no permission for Bluetooth and cannot switch the adapter on.
struct BluetoothPermission {
    static QCoro::Task<bool> request() { co_return true; }
    static QCoro::Task<bool> requestEnable() { co_return false; }
};

}  // namespace ostrel::link
