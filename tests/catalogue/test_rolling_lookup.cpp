/*
 * Checks that the rolling rate and HRV functions take their windows from the catalogue by name or
 * alias. The first estimated frame must fall at the vital's minimum window, and unknown,
 * underivable or wrong-kind names must fail with exact texts. `regular` builds evenly spaced
 * detections, and `first_estimate` finds the first frame that is not NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "catalogue/rolling.hpp"

namespace orvane {
namespace {

// Detections every `step` samples from 0 to `last`.
PeakSequences regular(float step, float last) {
    PeakSequence seq;
    // Accumulating in float stays exact here because every step and bound used is an integer far
    // below 2^24. With step 30 and last 1200 this gives 41 peaks at 0, 30, …, 1200.
    for (float p = 0.0f; p <= last; p += step) {
        seq.push_back(Peak{static_cast<std::size_t>(p), p, 1.0f});
    }
    return {seq};
}

// The frame where the first estimate appears, or total when there is none.
std::size_t first_estimate(const Track& t) {
    // NaN marks frames with no estimate; the result is the track length when every frame is NaN.
    for (std::size_t f = 0; f < t.values.size(); ++f) {
        if (!std::isnan(t.values[f])) return f;
    }
    return t.values.size();
}

// One beat per 30 samples at fs 30 gives 60 per minute. The first frame is min window × 30: 5 s
// gives 150, rr 10 s gives 300, spo2 1 s gives 30, sdnn 20 s gives 600 and ie_ratio 15 s gives
// 450.
TEST(RollingLookup, RateWindowsComeFromTheCatalogue) {
    // One detection per second at fs 30 for 40 s.
    const PeakSequences seqs = regular(30.0f, 1200.0f);
    struct Case {
        const char* name;
        std::size_t first_frame;  // min_window_seconds * 30
    };
    const Case cases[] = {
        {"heart_rate", 150},       {"hr", 150},  {"pulse", 150}, {"hr_ppg", 150},   {"rr", 300},
        {"respiratory_rate", 300}, {"spo2", 30}, {"sdnn", 600},  {"ie_ratio", 450},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Expected<Track> t = rolling_rate_from_detections(seqs, 30.0f, c.name, 1230, {}, {});
        ASSERT_TRUE(t.ok());
        ASSERT_EQ(t.value().values.size(), 1230u);
        EXPECT_EQ(first_estimate(t.value()), c.first_frame);
        EXPECT_NEAR(t.value().values[c.first_frame], 60.0f, 1e-3f);
        EXPECT_NEAR(t.value().confidences[c.first_frame], 1.0f, 1e-5f);
    }
    // A total of 0 frames still succeeds, with empty values and confidences.
    const Expected<Track> none = rolling_rate_from_detections(seqs, 30.0f, "heart_rate", 0, {}, {});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().values.empty());
    EXPECT_TRUE(none.value().confidences.empty());
}

// The first estimate lands on the first beat at or after the window. RMSSD's 20 s is 20000
// samples, exactly beat 25. pNN50's 30000 / 800 = 37.5 rounds up to beat 38 at 30400. The 55 s
// windows give 55000 / 800 = 68.75, so beat 69 at 55200.
TEST(RollingLookup, HrvWindowsComeFromTheCatalogue) {
    // Beats 800 ms apart at fs 1000 for 70 s: the steady rhythm gives RMSSD 0
    // with quality 1, which is kept.
    const PeakSequences seqs = regular(800.0f, 70000.0f);
    struct Case {
        const char* name;
        std::size_t first_frame;  // first beat at or after min_window_seconds
    };
    const Case cases[] = {
        {"hrv_rmssd", 20000}, {"rmssd", 20000},      {"pnn50", 30400},
        {"si", 55200},        {"hrv_sd1sd2", 55200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Expected<Track> t = rolling_hrv_from_detections(seqs, 1000.0f, c.name, 71000, {}, {});
        ASSERT_TRUE(t.ok());
        EXPECT_EQ(first_estimate(t.value()), c.first_frame);
        EXPECT_EQ(t.value().values[c.first_frame], 0.0f);
        EXPECT_EQ(t.value().confidences[c.first_frame], 1.0f);
    }
}

// Unknown names embed the name in the text, and recognised names without derivations get a fixed
// text. The rate path says "vital" and the HRV path says "metric". A rate vital passed to the HRV
// function fails as an invalid metric.
TEST(RollingLookup, ErrorTexts) {
    const PeakSequences seqs = regular(30.0f, 300.0f);
    struct Case {
        bool hrv;
        const char* name;
        const char* error;
    };
    const Case cases[] = {
        {false, "HR", "Unknown vital rate: HR"},
        {false, "", "Unknown vital rate: "},
        {false, "heart rate", "Unknown vital rate: heart rate"},
        {false, "ppg", "No derivations found for vital"},
        {false, "pwa", "No derivations found for vital"},
        {true, "SDNN", "Unknown HRV metric: SDNN"},
        {true, "LF/HF", "Unknown HRV metric: LF/HF"},
        {true, "ppg_waveform", "No derivations found for metric"},
        {true, "pwp", "No derivations found for metric"},
        {true, "heart_rate", "Invalid HRV metric"},
        {true, "sbp", "Invalid HRV metric"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Expected<Track> t =
            c.hrv ? rolling_hrv_from_detections(seqs, 30.0f, c.name, 10, {}, {})
                  : rolling_rate_from_detections(seqs, 30.0f, c.name, 10, {}, {});
        ASSERT_FALSE(t.ok());
        EXPECT_EQ(t.error(), c.error);
    }
}

}  // namespace
}  // namespace orvane
