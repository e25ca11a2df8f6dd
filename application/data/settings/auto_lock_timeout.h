#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

namespace ostrel {

// How long the open vault may sit idle before it locks.
enum class AutoLockTimeout { thirtySeconds, oneMinute, fiveMinutes, fifteenMinutes, never };

// Every value in declaration order, as the settings screen lists them.
inline constexpr std::array<AutoLockTimeout, 5> kAutoLockTimeouts = {
    AutoLockTimeout::thirtySeconds, AutoLockTimeout::oneMinute, AutoLockTimeout::fiveMinutes,
    AutoLockTimeout::fifteenMinutes, AutoLockTimeout::never};

// The value's name, as stored: "thirtySeconds", ..., "never".
std::string_view autoLockName(AutoLockTimeout timeout);
// What the user reads: "30 seconds", "1 minute", "5 minutes", "15 minutes", "Never".
std::string_view autoLockLabel(AutoLockTimeout timeout);
// Idle time before locking; zero for never (no idle lock).
std::chrono::milliseconds autoLockDuration(AutoLockTimeout timeout);
// The value whose name equals `name` exactly, else none.
std::optional<AutoLockTimeout> autoLockFromName(std::string_view name);

}  // namespace ostrel
