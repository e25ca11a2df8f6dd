/*
 * Checks the pure helpers behind the media widgets with tables of inputs and exact results: size
 * and title texts, document routing, lenient text decoding, waveform levels, strip geometry and
 * the recording clock. Levels are doubles from 0 to 1 that are stored as one byte each, and they
 * are thinned or cut to a tail before they are drawn. No widget or real time is involved, since
 * the clock reads a variable that the test moves by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "application/features/media/media_texts.h"
#include "application/features/media/recording_clock.h"
#include "application/features/media/waveform.h"
#include "application/features/media/waveform_strip.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

TEST(MediaTextsTest, SizeTextTable) {
    // The unit is chosen from the byte count before rounding: 1048575 is one byte short of a
    // megabyte, so it reads 1024 KB and not 1.0 MB. Below that, 1536 / 1024 = 1.5 shows as 2 KB;
    // above it one decimal is kept, so 5000000 / 1048576 = 4.77 shows as 4.8 MB.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 KB"},          {512, "1 KB"},           {1536, "2 KB"},          {1047552, "1023 KB"},
        {1048575, "1024 KB"}, {1048576, "1.0 MB"},     {2097152, "2.0 MB"},     {5000000, "4.8 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(mediaSizeText(bytes), text) << bytes;
}

TEST(MediaTextsTest, ViewerTitleTable) {
    // A known type gives its own word and hides the file name. Other types show the name, and with
    // no name the separator goes too, leaving the size alone. The last row pins that the type is
    // matched case-sensitively: "Application/PDF" falls back to the file name.
    const struct {
        const char* mime;
        const char* fileName;
        std::int64_t bytes;
        const char* title;
    } cases[] = {
        {"image/jpeg", "a.bin", 1536, "Image · 2 KB"},
        {"video/mp4", "a.bin", 5000000, "Video · 4.8 MB"},
        {"audio/mp4", "a.bin", 30720, "Audio · 30 KB"},
        {"application/pdf", "a.bin", 2097152, "PDF · 2.0 MB"},
        {"application/json", "notes.bin", 2048, "notes.bin · 2 KB"},
        {"application/zip", "", 0, "0 KB"},
        {"Application/PDF", "x.bin", 0, "x.bin · 0 KB"},
    };
    for (const auto& c : cases) {
        MediaAttachment media;
        media.mime = c.mime;
        media.fileName = c.fileName;
        media.byteLength = c.bytes;
        EXPECT_EQ(mediaViewerTitle(media), c.title) << c.mime;
    }
}

TEST(MediaTextsTest, DocumentRoutingAndHeroTag) {
    const std::pair<const char*, DocumentRoute> cases[] = {
        {"application/pdf", DocumentRoute::pdf},         {"application/json", DocumentRoute::text},
        {"text/plain", DocumentRoute::text},             {"text/csv", DocumentRoute::text},
        {"application/xml", DocumentRoute::unsupported}, {"application/zip", DocumentRoute::unsupported},
    };
    for (const auto& [mime, route] : cases) {
        MediaAttachment media;
        media.mime = mime;
        EXPECT_EQ(documentRouteFor(media), route) << mime;
    }
    MediaAttachment media;
    media.id = "abc";
    // The media field test finds a preview by an object name of this same form.
    EXPECT_EQ(mediaHeroTag(media), "media-abc");
}

TEST(MediaTextsTest, MalformedUtf8BecomesReplacementCharacters) {
    const Bytes valid{'h', 0xC3, 0xA9, '!'};
    EXPECT_EQ(decodeTextLeniently(valid), QString::fromUtf8("hé!"));
    // 0xFF can't occur in UTF-8, so exactly one replacement character takes its place and the text
    // after it survives.
    const Bytes stray{'a', 'b', 0xFF, 'c', 'd'};
    EXPECT_EQ(decodeTextLeniently(stray), QString("ab") + QChar(0xFFFD) + "cd");
    // The first two bytes of a three-byte character. How many replacement characters they become
    // is left open, hence the looser checks.
    const Bytes cutShort{'x', 0xE2, 0x82};
    EXPECT_TRUE(decodeTextLeniently(cutShort).startsWith("x"));
    EXPECT_TRUE(decodeTextLeniently(cutShort).contains(QChar(0xFFFD)));
}

TEST(WaveformTest, EncodeAndDecode) {
    // Levels are clamped to 0..1 and scaled by 255 with rounding, so 0.5 gives 127.5 and then 128.
    // NaN becomes 0.
    EXPECT_EQ(encodeWaveform({0.5, 1.2, -0.1, 0.0, 1.0, std::nan("")}), (Bytes{128, 255, 0, 0, 255, 0}));
    EXPECT_EQ(decodeWaveform(Bytes{255, 0}), (std::vector<double>{1.0, 0.0}));
    EXPECT_TRUE(decodeWaveform({}).empty());
    // Decoding ignores whatever lies beyond kMaxStoredBars, which bounds the bars an overlong
    // stored waveform can yield.
    EXPECT_EQ(decodeWaveform(Bytes(kMaxStoredBars + 9, 255)), std::vector<double>(kMaxStoredBars, 1.0));
    // No levels at all still give 48 low bars, each about 10 / 255, so the strip is not blank.
    EXPECT_EQ(encodeWaveform(downsampleLevels({})), Bytes(48, 10));
}

TEST(WaveformTest, Downsample) {
    std::vector<double> thirty(30);
    for (std::size_t i = 0; i < 30; ++i) thirty[i] = i / 30.0;
    // Up to 48 levels there is nothing to fold, and a short list comes back as it is, not
    // stretched.
    EXPECT_EQ(downsampleLevels(thirty), thirty);

    std::vector<double> ninetySix(96);
    // 37 and 96 share no factor, so each value from 0 to 95 turns up once in a scattered order.
    // The peak is second in the first pair (0, 37) and first in the next (74, 15), so taking a
    // fixed side of each pair would fail.
    for (std::size_t i = 0; i < 96; ++i) ninetySix[i] = (i * 37 % 96) / 96.0;
    const std::vector<double> bars = downsampleLevels(ninetySix);
    ASSERT_EQ(bars.size(), 48u);
    for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(bars[i], std::max(ninetySix[2 * i], ninetySix[2 * i + 1]));

    // 49 levels: every bar covers one level but one, which covers two.
    std::vector<double> fortyNine(49);
    for (std::size_t i = 0; i < 49; ++i) fortyNine[i] = i / 100.0;
    const std::vector<double> folded = downsampleLevels(fortyNine);
    ASSERT_EQ(folded.size(), 48u);
    std::size_t skipped = 0;
    // The levels rise, so the bar covering two shows the second of them. On a mismatch j steps
    // over the first, and the comparison must then succeed; which bar is doubled is left open.
    for (std::size_t i = 0, j = 0; i < 48; ++i, ++j) {
        if (folded[i] != fortyNine[j]) {
            ++skipped;
            ++j;
            EXPECT_EQ(folded[i], fortyNine[j]);
        }
    }
    EXPECT_EQ(skipped, 1u);

    // The peak never falls below 0. It takes more than 48 levels to see this, as shorter lists are
    // returned untouched.
    EXPECT_EQ(downsampleLevels(std::vector<double>(60, -1.0)), std::vector<double>(48, 0.0));
}

TEST(WaveformTest, TailKeepsTheNewest64) {
    std::vector<double> seventy(70);
    for (std::size_t i = 0; i < 70; ++i) seventy[i] = static_cast<double>(i);
    const std::vector<double> tail = tailLevels(seventy);
    ASSERT_EQ(tail.size(), 64u);
    EXPECT_EQ(tail.front(), 6.0);
    EXPECT_EQ(tail.back(), 69.0);
    EXPECT_EQ(tailLevels({1, 2}), (std::vector<double>{1, 2}));
}

TEST(WaveformTest, SeededPlaceholder) {
    const std::vector<double> fromOne = seededWaveformFromSeed(1);
    ASSERT_EQ(fromOne.size(), 40u);
    // Pins the generator itself: a change to it would alter the placeholder drawn for every seed.
    EXPECT_NEAR(fromOne.front(), 0.672, 1e-12);
    const std::vector<double> a = seededWaveform("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(a, seededWaveform("0123456789abcdef0123456789abcdef"));
    // The two ids differ in their last digit only, so the whole id must feed the seed.
    EXPECT_NE(a, seededWaveform("0123456789abcdef0123456789abcdee"));
    for (const double bar : a) {
        EXPECT_GE(bar, 0.2);
        EXPECT_LT(bar, 1.0);
    }
}

TEST(WaveformTest, ClockSpeedAndFraction) {
    // Minutes run on past 60 with no hours part, and a started second is cut off, not rounded:
    // 59900ms reads 00:59.
    const std::pair<std::chrono::milliseconds, const char*> clocks[] = {
        {0ms, "00:00"}, {65s, "01:05"}, {61min + 5s, "61:05"}, {100min, "100:00"}, {59900ms, "00:59"},
    };
    for (const auto& [duration, text] : clocks) EXPECT_EQ(formatClock(duration), text);

    const char* labels[] = {"0.25×", "0.5×", "0.75×", "1×", "1.25×", "1.5×", "1.75×", "2×"};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(speedLabel(kPlaybackSpeeds[i]), labels[i]);

    EXPECT_EQ(playedFraction(500, 1000), 0.5);
    EXPECT_EQ(playedFraction(1500, 1000), 1.0);
    EXPECT_EQ(playedFraction(-5, 1000), 0.0);
    // A zero duration, as before a length is known, gives 0 instead of a division by zero.
    EXPECT_EQ(playedFraction(10, 0), 0.0);
}

TEST(WaveformTest, StripGeometry) {
    // A stroke fills 0.6 of its bar's share of the width: 240 / 48 = 5 gives 3, and 100 / 48 =
    // 2.08 gives 1.25.
    EXPECT_EQ(playbackStroke(48, 240), 3.0);
    EXPECT_DOUBLE_EQ(playbackStroke(48, 100), 1.25);
    EXPECT_EQ(waveformHalfHeight(0, 44), 1.0);
    // Half of 44 less a margin of 1. Silence keeps a half height of 1 so that it stays visible,
    // and levels above 1 are held at 21.
    EXPECT_EQ(waveformHalfHeight(1, 44), 21.0);
    EXPECT_EQ(waveformHalfHeight(7, 44), 21.0);

    // 70 samples in: the painter gets the last 64 and a 120-pixel strip shows 20 of them.
    const std::vector<double> xs = scrollBarXs(tailLevels(std::vector<double>(70, 0.5)).size(), 120);
    ASSERT_EQ(xs.size(), 20u);
    // Bars are placed from the right edge, 6 pixels apart, so the newest sits at 118.5 and the
    // oldest at 118.5 - 114 = 4.5.
    EXPECT_EQ(xs.back(), 118.5);
    EXPECT_EQ(xs.front(), 118.5 - 6 * 19);
    EXPECT_TRUE(scrollBarXs(0, 120).empty());
}

TEST(RecordingClockTest, LeavesOutPausesAndStopsAtZero) {
    // Milliseconds: 5'000 more must read as 5s.
    std::int64_t now = 1'000;
    RecordingClock clock([&now] { return now; });
    EXPECT_EQ(clock.elapsed(), 0us);
    clock.resume();  // not started: nothing
    EXPECT_EQ(clock.elapsed(), 0us);
    clock.start();
    now += 5'000;
    clock.pause();
    EXPECT_TRUE(clock.paused());
    now += 5'000;
    // If the second call moved the start of the pause to 11'000, the clock would read 10s here
    // instead of 5s.
    clock.pause();  // twice pauses once
    EXPECT_EQ(clock.elapsed(), 5s);
    clock.resume();
    EXPECT_FALSE(clock.paused());
    clock.resume();  // not paused: nothing
    now += 5'000;
    // From 1'000 to 16'000 is 15s, less the 5s pause.
    EXPECT_EQ(clock.elapsed(), 10s);
    clock.stop();
    EXPECT_EQ(clock.elapsed(), 0us);
    EXPECT_FALSE(clock.paused());
}

TEST(RecordingClockTest, NormalizeDbfs) {
    // Linear from -45 up to 0: (-22.5 + 45) / 45 = 0.5, held at both ends. Positive infinity
    // counts as silence like every non-finite value here, not as a full level the way 3 does.
    const std::pair<double, double> cases[] = {
        {-60, 0},   {-45, 0}, {-22.5, 0.5}, {0, 1}, {3, 1}, {std::nan(""), 0},
        {-std::numeric_limits<double>::infinity(), 0}, {std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& [dbfs, level] : cases) EXPECT_EQ(normalizeDbfs(dbfs), level) << dbfs;
}

}  // namespace
}  // namespace ostrel
