// A voice note's stored waveform, one byte per bar, as the media row holds it (written
// here or by another device): decoding reads at most the capped number of bars, each
// level lies in 0..1, and encoding the levels again gives the bytes back.
// fuzz-sources: application/features/media/waveform.cpp
#include <algorithm>

#include "application/features/media/waveform.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes stored(data, data + size);
    const std::vector<double> levels = decodeWaveform(stored);
    fuzz::require(levels.size() == std::min(size, kMaxStoredBars));
    for (const double level : levels) fuzz::require(level >= 0.0 && level <= 1.0);
    const Bytes again = encodeWaveform(levels);
    fuzz::require(std::equal(again.begin(), again.end(), stored.begin()));
    return 0;
}
