#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "signal/hrv.hpp"
#include "signal/rate.hpp"

namespace orvane {
namespace {

PeakSequence sequence_at(const std::vector<float>& positions) {
    PeakSequence seq;
    for (float p : positions)
        seq.push_back(Peak{static_cast<std::size_t>(p), p, 1.0f});
    return seq;
}

// Positions first, first + step, ... up to and including last.
std::vector<float> positions(float first, float step, float last) {
    std::vector<float> out;
    for (float p = first; p <= last; p += step)
        out.push_back(p);
    return out;
}

// Checks that frames [begin, end) hold the value (NaN meaning no estimate)
// and the confidence.
void expect_frames(const Track& track, std::size_t begin, std::size_t end, float value,
                   float confidence, float tolerance = 1e-4f) {
    for (std::size_t f = begin; f < end; ++f) {
        SCOPED_TRACE(f);
        if (std::isnan(value)) {
            EXPECT_TRUE(std::isnan(track.values[f]));
        } else {
            EXPECT_NEAR(track.values[f], value, tolerance);
        }
        EXPECT_NEAR(track.confidences[f], confidence, 1e-4f);
    }
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const RollingWindows kHeartRate{5.0f, 10.0f, 1.0f};

TEST(RollingRate, OneBeatPerSecondFromTheFifthSecond) {
    // Detections every 30 samples at fs 30 for 20 s.
    const PeakSequences seqs{sequence_at(positions(0.0f, 30.0f, 600.0f))};
    const Track t = rolling_rate(seqs, 30.0f, kHeartRate, 630, {}, {});
    ASSERT_EQ(t.values.size(), 630u);
    ASSERT_EQ(t.confidences.size(), 630u);
    expect_frames(t, 0, 150, kNaN, 0.0f);
    // From 5 s on: six (then more) detections 1 s apart; the last detection
    // covers one more spacing, to frame 630.
    expect_frames(t, 150, 630, 60.0f, 1.0f);
}

TEST(RollingRate, TrailingWindowAndStepReuse) {
    // 1 s spacing up to 10 s, then 0.5 s spacing up to 15 s.
    std::vector<float> p = positions(0.0f, 30.0f, 300.0f);
    for (float q = 315.0f; q <= 450.0f; q += 15.0f)
        p.push_back(q);
    const Track t = rolling_rate({sequence_at(p)}, 30.0f, kHeartRate, 500, {}, {});

    // At 10 s: detections 0 ... 10 s, 1 s apart.
    expect_frames(t, 300, 315, 60.0f, 1.0f);
    // At 10.5 s: only 0.5 s since the last estimate, which is reused.
    expect_frames(t, 315, 330, 60.0f, 1.0f);
    // At 11 s: the trailing 10 s start at the detection at 1 s: nine 1 s and
    // two 0.5 s intervals, mean 10/11 s.
    EXPECT_NEAR(t.values[330], 66.0f, 1e-3f);
    EXPECT_LT(t.confidences[330], 1.0f);
    EXPECT_GT(t.confidences[330], 0.0f);
    // At 15 s: detections from 5 s on: five 1 s and ten 0.5 s intervals, mean
    // 2/3 s. The coefficient of variation exceeds 0.3, so the confidence is 0,
    // but a positive rate is still kept.
    expect_frames(t, 450, 465, 90.0f, 0.0f, 1e-3f);
    // At 11.5 s the estimate of 11 s is reused.
    EXPECT_EQ(t.values[345], t.values[330]);
}

TEST(RollingRate, FrameCounts) {
    const PeakSequences seqs{sequence_at(positions(0.0f, 30.0f, 600.0f))};
    const Track empty = rolling_rate(seqs, 30.0f, kHeartRate, 0, {}, {});
    EXPECT_TRUE(empty.values.empty());
    EXPECT_TRUE(empty.confidences.empty());

    // Fewer frames than the last detection index: the rest is dropped.
    const Track short_track = rolling_rate(seqs, 30.0f, kHeartRate, 400, {}, {});
    ASSERT_EQ(short_track.values.size(), 400u);
    expect_frames(short_track, 0, 150, kNaN, 0.0f);
    expect_frames(short_track, 150, 400, 60.0f, 1.0f);

    // More frames than the last detection plus one spacing: the tail stays empty.
    const Track long_track = rolling_rate(seqs, 30.0f, kHeartRate, 700, {}, {});
    expect_frames(long_track, 150, 630, 60.0f, 1.0f);
    expect_frames(long_track, 630, 700, kNaN, 0.0f);

    // No sequences or empty ones.
    const Track nothing = rolling_rate({{}, {}}, 30.0f, kHeartRate, 50, {}, {});
    expect_frames(nothing, 0, 50, kNaN, 0.0f);
}

TEST(RollingRate, LaterSequenceOverwritesEarlierFrames) {
    const RollingWindows every_detection{0.0f, 10.0f, 0.0f};
    // A: 1 s spacing over 0 ... 10 s. B: 0.5 s spacing over 5 ... 10 s.
    // C: a single detection at frame 350, covering to the end with nothing.
    const PeakSequences seqs{sequence_at(positions(0.0f, 30.0f, 300.0f)),
                             sequence_at(positions(150.0f, 15.0f, 300.0f)), sequence_at({350.0f})};
    const Track t = rolling_rate(seqs, 30.0f, every_detection, 400, {}, {});
    // A's first detection has a single detection in its window.
    expect_frames(t, 0, 30, kNaN, 0.0f);
    expect_frames(t, 30, 150, 60.0f, 1.0f);
    // B's first detection overwrites A with no estimate.
    expect_frames(t, 150, 165, kNaN, 0.0f);
    expect_frames(t, 165, 315, 120.0f, 1.0f);
    // A's last detection still covers 300 ... 329; B's last ends at 315.
    expect_frames(t, 315, 330, 60.0f, 1.0f);
    expect_frames(t, 330, 350, kNaN, 0.0f);
    expect_frames(t, 350, 400, kNaN, 0.0f);
}

TEST(RollingRate, TimestampsAndConfidences) {
    // Frames 0.1 s apart by their timestamps (fs would say 1/30 s), a
    // detection every 10 frames: one per second.
    std::vector<double> timestamps(200);
    for (std::size_t i = 0; i < timestamps.size(); ++i)
        timestamps[i] = static_cast<double>(i) / 10.0;
    const std::vector<float> confidence(200, 0.5f);
    const PeakSequences seqs{sequence_at(positions(0.0f, 10.0f, 190.0f))};
    const Track t = rolling_rate(seqs, 30.0f, kHeartRate, 200, timestamps, confidence);
    expect_frames(t, 0, 50, kNaN, 0.0f);
    expect_frames(t, 50, 200, 60.0f, 0.5f, 1e-3f);
}

TEST(RollingHrv, NeedsThreeDetections) {
    // fs 1000: positions in milliseconds. Beats 800 ms apart.
    const RollingWindows windows{0.0f, 10.0f, 5.0f};
    const PeakSequences seqs{sequence_at({0.0f, 800.0f, 1600.0f, 2400.0f})};
    const Track hrv = rolling_hrv(seqs, 1000.0f, HrvMetric::Rmssd, windows, 3000, {}, {});
    // One and two detections give nothing, and a failed attempt does not
    // start the step: the third detection is estimated.
    expect_frames(hrv, 0, 1600, kNaN, 0.0f);
    // RMSSD of two equal intervals is 0 with quality 1: a zero value with a
    // positive confidence is kept, and reused 0.8 s later.
    expect_frames(hrv, 1600, 3000, 0.0f, 1.0f);

    // The rate variant needs only two.
    const Track rate = rolling_rate(seqs, 1000.0f, windows, 3000, {}, {});
    expect_frames(rate, 0, 800, kNaN, 0.0f);
    expect_frames(rate, 800, 3000, 75.0f, 1.0f, 1e-3f);
}

TEST(RollingHrv, ValuesAndRejections) {
    const RollingWindows windows{0.0f, 10.0f, 0.0f};
    // Intervals 800, 850, 800, 850 ms.
    const PeakSequences seqs{sequence_at({0.0f, 800.0f, 1650.0f, 2450.0f, 3300.0f})};
    const Track t = rolling_hrv(seqs, 1000.0f, HrvMetric::Rmssd, windows, 4000, {}, {});
    expect_frames(t, 0, 1650, kNaN, 0.0f);
    EXPECT_NEAR(t.values[1650], 50.0f, 1e-3f);
    EXPECT_NEAR(t.values[3300], 50.0f, 1e-3f);
    EXPECT_FLOAT_EQ(t.confidences[3300], 1.0f);

    // Intervals of 100 ms are all removed: (0, 0) from the estimator is not kept.
    const PeakSequences fast{sequence_at({0.0f, 100.0f, 200.0f, 300.0f})};
    const Track none = rolling_hrv(fast, 1000.0f, HrvMetric::Sdnn, windows, 500, {}, {});
    expect_frames(none, 0, 500, kNaN, 0.0f);
}

TEST(RollingHrv, TrailingWindowLimitsTheIntervals) {
    // Large alternation for the first 8 beats, then a steady rhythm: once the
    // 4 s window has passed the alternation, SDNN falls to 0.
    std::vector<float> p{0.0f};
    for (int i = 0; i < 8; ++i)
        p.push_back(p.back() + (i % 2 == 0 ? 700.0f : 800.0f));
    for (int i = 0; i < 12; ++i)
        p.push_back(p.back() + 750.0f);
    const RollingWindows windows{0.0f, 4.0f, 0.0f};
    const Track t = rolling_hrv({sequence_at(p)}, 1000.0f, HrvMetric::Sdnn, windows, 20000, {}, {});
    const std::size_t alternating = static_cast<std::size_t>(p[6]);
    const std::size_t steady = static_cast<std::size_t>(p.back());
    EXPECT_GT(t.values[alternating], 40.0f);
    EXPECT_NEAR(t.values[steady], 0.0f, 1e-3f);
}

}  // namespace
}  // namespace orvane
