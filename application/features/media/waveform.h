#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/primitives/bytes.h"

namespace ostrel {

// Levels are doubles in 0..1; a stored waveform is one byte per bar (level × 255).

// Clamps each level to 0..1 and rounds level × 255 to the nearest byte, halves away from zero.
Bytes encodeWaveform(const std::vector<double>& levels);
// A stored waveform comes from the media row (possibly written by another device): at
// most kMaxStoredBars bars are read, the rest ignored.
std::vector<double> decodeWaveform(const Bytes& stored);
constexpr std::size_t kMaxStoredBars = 1024;

// A recording's levels reduced to the bars it keeps: none gives 48 faint bars, up to 48
// are kept as they are, more are folded into 48 bars, each the loudest level it covers.
std::vector<double> downsampleLevels(const std::vector<double>& levels);
constexpr std::size_t kWaveformBars = 48;
constexpr double kSilentBar = 0.04;

// The newest 64 levels, which are all the live strip can show.
std::vector<double> tailLevels(const std::vector<double>& levels);
constexpr std::size_t kLiveTail = 64;

// 40 placeholder bars that are the same for one id every time.
std::vector<double> seededWaveform(const std::string& attachmentId);
std::vector<double> seededWaveformFromSeed(std::uint32_t seed);
constexpr std::size_t kSeededBars = 40;

// "mm:ss", the minutes not wrapping at an hour.
std::string formatClock(std::chrono::milliseconds duration);

// The speed written with at most two decimals and no trailing zeros, then "×".
std::string speedLabel(double speed);
inline constexpr double kPlaybackSpeeds[] = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0};

// Position over duration in whole milliseconds, clamped to 0..1; 0 without a duration.
double playedFraction(std::int64_t positionMs, std::int64_t durationMs);

}  // namespace ostrel
