#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "signal/rate.hpp"

namespace orvane {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<double> frame_times(std::size_t n, double step) {
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i)
        t[i] = static_cast<double>(i) * step;
    return t;
}

TEST(DetectionTime, WithoutTimestampsIsPositionOverRateInDouble) {
    EXPECT_DOUBLE_EQ(detection_time(15.0f, 30.0f, {}), 0.5);
    EXPECT_EQ(detection_time(1.0f, 3.0f, {}), 1.0 / 3.0);
}

TEST(DetectionTime, InterpolatesAndExtrapolatesTimestamps) {
    const std::vector<double> uneven{0.0, 1.0, 3.0};
    const std::vector<double> tenth = frame_times(5, 0.1);  // 0 ... 0.4
    struct Case {
        float position;
        const std::vector<double>* timestamps;
        double expected;
    };
    const Case cases[] = {
        {1.5f, &uneven, 2.0},         // halfway between frames 1 and 2
        {0.0f, &uneven, 0.0},         // on a frame
        {2.0f, &uneven, 3.0},         // last frame
        {2.5f, &uneven, 3.0 + 0.05},  // after the last frame, at the nominal 10 Hz
        {3.0f, &tenth, 0.3},          //
        {4.5f, &tenth, 0.4 + 0.05},   // extrapolated from the last frame
        {7.0f, &tenth, 0.7},          // beyond the timestamps: position / fs
        {-0.5f, &tenth, -0.05},       // frame 0, negative fraction
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(detection_time(c.position, 10.0f, *c.timestamps), c.expected, 1e-9)
            << c.position;
    }
}

TEST(DetectionTime, NonFinitePositions) {
    const std::vector<double> t = frame_times(4, 0.1);
    EXPECT_TRUE(std::isnan(detection_time(kNan, 10.0f, t)));
    // The index saturates for an infinite position; no timestamp is read.
    EXPECT_EQ(detection_time(kInf, 10.0f, t), std::numeric_limits<double>::infinity());
}

TEST(RateFromDetections, PositionExamples) {
    struct Case {
        const char* name;
        std::vector<std::vector<float>> positions;
        float value;
        float confidence;
    };
    const Case cases[] = {
        {"regular", {{0, 30, 60, 90}}, 60.0f, 1.0f},
        // Intervals 1, 0.5, 1.5 s: coefficient of variation 0.408 > 0.3.
        {"irregular", {{0, 30, 45, 90}}, 60.0f, 0.0f},
        // The gap between sequences is not an interval.
        {"two sequences", {{0, 30}, {100, 130}}, 60.0f, 1.0f},
        {"one detection", {{12}}, 0.0f, 0.0f},
        {"nothing", {}, 0.0f, 0.0f},
        {"repeated position skipped", {{0, 0, 30, 60}}, 60.0f, 1.0f},
        {"only repeats", {{5, 5}, {7}}, 0.0f, 0.0f},
        {"descending", {{60, 30}}, 0.0f, 0.0f},
        // Intervals 1 and 1.2 s: mean 1.1, std 0.1, q = 1 - (0.1 / 1.1) / 0.3.
        {"slightly irregular", {{0, 30, 66}}, 60.0f / 1.1f, 1.0f - (0.1f / 1.1f) / 0.3f},
    };
    for (const Case& c : cases) {
        const RateEstimate r =
            rate_from_detections(detections_from_positions(c.positions), 30.0f, {}, {});
        EXPECT_EQ(r.method, "PeakDetection") << c.name;
        EXPECT_NEAR(r.value, c.value, 1e-4f) << c.name;
        EXPECT_NEAR(r.confidence, c.confidence, 1e-5f) << c.name;
    }
}

TEST(RateFromDetections, UsesTimestampsWhenGiven) {
    // Frames every 0.1 s although fs says 30 Hz: detections at 10.5 and 20.5
    // are 1.05 s and 2.05 s, one second apart.
    const std::vector<double> t = frame_times(40, 0.1);
    const PeakSequences seq = detections_from_positions({{10.5f, 20.5f}});
    const RateEstimate with = rate_from_detections(seq, 30.0f, t, {});
    EXPECT_NEAR(with.value, 60.0f, 1e-3f);
    EXPECT_FLOAT_EQ(with.confidence, 1.0f);
    const RateEstimate without = rate_from_detections(seq, 30.0f, {}, {});
    EXPECT_NEAR(without.value, 180.0f, 1e-3f);
}

TEST(RateFromDetections, PositionsPastTheTimestampsFallBackToFs) {
    // Timestamps cover frames 0 ... 9 only; both detections lie beyond them.
    const std::vector<double> t = frame_times(10, 0.5);
    const RateEstimate r =
        rate_from_detections(detections_from_positions({{30, 60}}), 30.0f, t, {});
    EXPECT_NEAR(r.value, 60.0f, 1e-4f);
}

TEST(RateFromDetections, WeightsByModelConfidence) {
    const PeakSequences regular = detections_from_positions({{0, 30, 60, 90}});
    const std::vector<float> half(100, 0.5f);
    EXPECT_FLOAT_EQ(rate_from_detections(regular, 30.0f, {}, half).confidence, 0.5f);

    // Confidences of a skipped (zero) interval are not counted: pairs (0, 30)
    // and (30, 60) give 1, 0, 0, 1.
    std::vector<float> conf(100, 1.0f);
    conf[30] = 0.0f;
    const PeakSequences repeated = detections_from_positions({{0, 30, 30, 60}});
    EXPECT_FLOAT_EQ(rate_from_detections(repeated, 30.0f, {}, conf).confidence, 0.5f);

    // Detections outside the confidence sequence give intervals but no
    // confidences: only the pair (0, 30) contributes 0.2 and 0.6.
    std::vector<float> short_conf(50, 0.9f);
    short_conf[0] = 0.2f;
    short_conf[30] = 0.6f;
    const RateEstimate r =
        rate_from_detections(detections_from_positions({{0, 30, 60}}), 30.0f, {}, short_conf);
    EXPECT_NEAR(r.value, 60.0f, 1e-4f);
    EXPECT_FLOAT_EQ(r.confidence, 0.4f);

    // All detections outside: the regularity alone.
    const std::vector<float> tiny(1, 0.1f);
    EXPECT_FLOAT_EQ(
        rate_from_detections(detections_from_positions({{30, 60}}), 30.0f, {}, tiny).confidence,
        1.0f);
}

TEST(DetectionsFromPositions, IndexIsTheSaturatedFloor) {
    const std::vector<std::vector<float>> positions{
        {0.0f, 1.7f, -2.5f, kNan}, {}, {1e30f, 29.999f}};
    const PeakSequences seq = detections_from_positions(positions);
    ASSERT_EQ(seq.size(), 3u);
    ASSERT_EQ(seq[0].size(), 4u);
    EXPECT_TRUE(seq[1].empty());
    ASSERT_EQ(seq[2].size(), 2u);
    const std::size_t expected_index[] = {0, 1, 0, 0};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(seq[0][k].index, expected_index[k]) << k;
        EXPECT_EQ(seq[0][k].value, 1.0f);
    }
    EXPECT_EQ(seq[0][1].position, 1.7f);
    EXPECT_EQ(seq[2][0].index, std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(seq[2][1].index, 29u);
}

}  // namespace
}  // namespace orvane
