/*
 * Turns recorded levels into the bars that are stored and shown, makes placeholder bars from an
 * id, and writes the clock, speed and progress of playback. Each function works on its arguments
 * alone and keeps no state. A level in 0..1 survives encodeWaveform and decodeWaveform to within
 * half a byte step.
 */
#include "application/features/media/waveform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ostrel {

Bytes encodeWaveform(const std::vector<double>& levels) {
    Bytes out;
    out.reserve(levels.size());
    for (const double level : levels) {
        // NaN is caught first: std::clamp would pass it on, and lround has no defined result for
        // it.
        const double clamped = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
        out.push_back(static_cast<std::uint8_t>(std::lround(clamped * 255.0)));
    }
    return out;
}

std::vector<double> decodeWaveform(const Bytes& stored) {
    const std::size_t bars = std::min(stored.size(), kMaxStoredBars);
    std::vector<double> out;
    out.reserve(bars);
    for (std::size_t i = 0; i < bars; ++i) out.push_back(stored[i] / 255.0);
    return out;
}

std::vector<double> downsampleLevels(const std::vector<double>& levels) {
    const std::size_t n = levels.size();
    if (n == 0) return std::vector<double>(kWaveformBars, kSilentBar);
    if (n <= kWaveformBars) return levels;
    const double step = static_cast<double>(n) / kWaveformBars;
    std::vector<double> bars;
    bars.reserve(kWaveformBars);
    for (std::size_t i = 0; i < kWaveformBars; ++i) {
        const auto start = static_cast<std::size_t>(std::floor(static_cast<double>(i) * step));
        auto end = static_cast<std::size_t>(std::floor(static_cast<double>(i + 1) * step));
        // Keeps at least one level in the range and the end inside the input. With 72 levels the
        // step is 1.5, so bar 0 covers level 0 and bar 1 covers levels 1 and 2.
        end = std::min(std::max(end, start + 1), n);
        double loudest = 0;
        for (std::size_t j = start; j < end; ++j) loudest = std::max(loudest, levels[j]);
        bars.push_back(loudest);
    }
    return bars;
}

std::vector<double> tailLevels(const std::vector<double>& levels) {
    if (levels.size() <= kLiveTail) return levels;
    return {levels.end() - static_cast<std::ptrdiff_t>(kLiveTail), levels.end()};
}

std::vector<double> seededWaveformFromSeed(std::uint32_t seed) {
    std::uint64_t x = seed & 0x7fffffffu;
    std::vector<double> bars;
    bars.reserve(kSeededBars);
    for (std::size_t i = 0; i < kSeededBars; ++i) {
        // The state stays below 2^31, so the product fits the 64-bit x before it is masked.
        x = (x * 1103515245u + 12345u) & 0x7fffffffu;
        // Seed 0 steps to 12345, whose remainder 345 gives 0.345 * 0.8 + 0.2 = 0.476; no bar falls
        // below 0.2.
        bars.push_back(static_cast<double>(x % 1000) / 1000.0 * 0.8 + 0.2);
    }
    return bars;
}

std::vector<double> seededWaveform(const std::string& attachmentId) {
    // FNV-1a: a fixed hash, so that one id always draws the same bars on every device.
    std::uint32_t hash = 2166136261u;
    for (const char c : attachmentId) {
        // Without the cast, a byte above 127 would be sign-extended where char is signed, and the
        // bars would differ between platforms.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    return seededWaveformFromSeed(hash & 0x7fffffffu);
}

std::string formatClock(std::chrono::milliseconds duration) {
    // A negative duration reads 00:00; 3725000 ms reads 62:05.
    const auto seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::string speedLabel(double speed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", speed);
    std::string out(text);
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        // 1.50 has become 1.5 by now, while 1.00 has become "1." and still has its point to lose.
        if (out.back() == '.') out.pop_back();
    }
    return out + "×";
}

double playedFraction(std::int64_t positionMs, std::int64_t durationMs) {
    if (durationMs <= 0) return 0;
    return std::clamp(static_cast<double>(positionMs) / static_cast<double>(durationMs), 0.0, 1.0);
}

}  // namespace ostrel
