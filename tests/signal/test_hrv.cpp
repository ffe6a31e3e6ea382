#include "signal/hrv.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "types/bit_cast.hpp"

namespace orvane {
namespace {

// At fs 1000 a detection's position is its time in milliseconds, so
// consecutive positions differ by the RR interval.
constexpr float kFsMs = 1000.0f;

PeakSequence sequence_at(const std::vector<float>& positions) {
    PeakSequence seq;
    for (float p : positions) {
        seq.push_back(Peak{static_cast<std::size_t>(p), p, 1.0f});
    }
    return seq;
}

// Positions of beats separated by the given intervals, starting at 0.
PeakSequence beats_from_rr(const std::vector<float>& rr) {
    std::vector<float> positions{0.0f};
    for (float r : rr)
        positions.push_back(positions.back() + r);
    return sequence_at(positions);
}

// ---- Metric names ----

TEST(HrvParse, AcceptsEveryNameInAnyLetterCase) {
    struct Case {
        const char* name;
        HrvMetric metric;
    };
    const Case cases[] = {
        {"sdnn", HrvMetric::Sdnn},       {"hrv_sdnn", HrvMetric::Sdnn},
        {"SDNN", HrvMetric::Sdnn},       {"rmssd", HrvMetric::Rmssd},
        {"Hrv_Rmssd", HrvMetric::Rmssd}, {"lfhf", HrvMetric::LfHf},
        {"HRV_LFHF", HrvMetric::LfHf},   {"si", HrvMetric::StressIndex},
        {"SI", HrvMetric::StressIndex},  {"Stress_Index", HrvMetric::StressIndex},
        {"pnn50", HrvMetric::Pnn50},     {"hrv_PNN50", HrvMetric::Pnn50},
        {"sd1sd2", HrvMetric::Sd1Sd2},   {"HRV_SD1SD2", HrvMetric::Sd1Sd2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Expected<HrvMetric> m = parse_hrv_metric(c.name);
        ASSERT_TRUE(m.ok());
        EXPECT_EQ(m.value(), c.metric);
    }
}

TEST(HrvParse, RejectsOtherNames) {
    // "S" followed by U+0130 lower-cases to "si" plus a combining dot, which is
    // not a metric name.
    const char* rejected[] = {"LF/HF",      "SD1/SD2",    "",        "sdnn ",
                              " sdnn",      "heart_rate", "hrv",     "stress_index_",
                              "hrv_stress", "s\xC4\xB0",  "rmssd\n", "pnn5"};
    for (const char* name : rejected) {
        SCOPED_TRACE(name);
        const Expected<HrvMetric> m = parse_hrv_metric(name);
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.error(), "Invalid HRV metric");
    }
    EXPECT_FALSE(parse_hrv_metric(std::string(1000, 's')).ok());
}

// ---- Metrics ----

TEST(HrvMetric, AlternatingSeries) {
    const std::vector<float> rr{800.0f, 850.0f, 800.0f, 850.0f};
    // Mean 825, squared deviations 4 * 625 over n - 1 = 3.
    EXPECT_NEAR(hrv_metric(rr, HrvMetric::Sdnn), 28.8675f, 1e-3f);
    // Successive differences of +-50.
    EXPECT_NEAR(hrv_metric(rr, HrvMetric::Rmssd), 50.0f, 1e-4f);
    // A difference of exactly 50 does not count.
    EXPECT_EQ(hrv_metric(rr, HrvMetric::Pnn50), 0.0f);
    const std::vector<float> wider{800.0f, 851.0f, 800.0f, 830.0f, 900.0f};
    // |51|, |51|, |30|, |70|: three of four.
    EXPECT_NEAR(hrv_metric(wider, HrvMetric::Pnn50), 75.0f, 1e-4f);
}

TEST(HrvMetric, PoincareRatio) {
    // Pairs (600,1000), (1000,700), (700,900), (900,650). Along the identity
    // line the sums 1600, 1700, 1600, 1550 have population variance 2968.75,
    // across it the differences 400, -300, 200, -250 have 87968.75; the 1/sqrt(2)
    // scaling cancels in the ratio.
    const std::vector<float> rr{600.0f, 1000.0f, 700.0f, 900.0f, 650.0f};
    EXPECT_NEAR(hrv_metric(rr, HrvMetric::Sd1Sd2), std::sqrt(87968.75f / 2968.75f), 2e-3f);
    EXPECT_EQ(hrv_metric(std::vector<float>{800.0f, 900.0f}, HrvMetric::Sd1Sd2), 0.0f);
}

TEST(HrvMetric, StressIndex) {
    struct Case {
        std::vector<float> rr;
        float expected;
    };
    const Case cases[] = {
        // Mode bin 16 (3 of 5), Mo 0.825 s, AMo 60 %, range 0.05 s.
        {{800.0f, 850.0f, 800.0f, 850.0f, 800.0f}, 60.0f / (2.0f * 0.825f * 0.05f)},
        // Bins 16 and 17 hold two each: the higher bin wins, Mo 0.875 s,
        // AMo 40 %, range 0.1 s.
        {{800.0f, 800.0f, 850.0f, 850.0f, 900.0f}, 40.0f / (2.0f * 0.875f * 0.1f)},
        // Fewer than five intervals.
        {{800.0f, 850.0f, 800.0f, 850.0f}, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(hrv_metric(c.rr, HrvMetric::StressIndex), c.expected, 0.01f);
    }
    EXPECT_NEAR(hrv_metric(cases[0].rr, HrvMetric::StressIndex), 727.27f, 0.01f);
}

// A constant series: the one-pass Poincare variance rounds to a small negative
// number in 32 bits (-0.25 for this series) and must not turn into NaN.
TEST(HrvMetric, ConstantSeriesGivesZero) {
    const std::vector<float> rr(7, 812.5f);
    for (HrvMetric m : {HrvMetric::Sdnn, HrvMetric::Rmssd, HrvMetric::Pnn50, HrvMetric::Sd1Sd2,
                        HrvMetric::StressIndex}) {
        SCOPED_TRACE(static_cast<int>(m));
        const float v = hrv_metric(rr, m);
        EXPECT_FALSE(std::isnan(v));
        EXPECT_NEAR(v, 0.0f, 1e-3f);
    }
}

TEST(HrvMetric, TooShortSeriesGiveZero) {
    for (HrvMetric m : {HrvMetric::Sdnn, HrvMetric::Rmssd, HrvMetric::Pnn50, HrvMetric::Sd1Sd2,
                        HrvMetric::StressIndex, HrvMetric::LfHf}) {
        SCOPED_TRACE(static_cast<int>(m));
        EXPECT_EQ(hrv_metric(std::vector<float>{}, m), 0.0f);
        EXPECT_EQ(hrv_metric(std::vector<float>{100.0f}, m), 0.0f);
    }
}

// RR intervals modulated at 0.1 Hz (LF) and 0.25 Hz (HF): the band powers are
// in the ratio of the squared amplitudes. Short beats (about 250 ms) keep the
// linear resampling from attenuating the HF component noticeably.
std::vector<float> modulated_rr(double lf_amplitude, double hf_amplitude, double seconds) {
    constexpr double kTwoPi = 6.283185307179586;
    std::vector<float> rr;
    double t = 0.0;
    while (t < seconds) {
        const double v = 250.0 + lf_amplitude * std::sin(kTwoPi * 0.1 * t) +
                         hf_amplitude * std::sin(kTwoPi * 0.25 * t);
        rr.push_back(static_cast<float>(v));
        t += v / 1000.0;
    }
    return rr;
}

TEST(HrvMetric, LfHfRatioFollowsModulationAmplitudes) {
    struct Case {
        double lf, hf;
    };
    for (const Case c : {Case{20.0, 10.0}, Case{10.0, 20.0}, Case{15.0, 15.0}}) {
        SCOPED_TRACE(c.lf / c.hf);
        const std::vector<float> rr = modulated_rr(c.lf, c.hf, 300.0);
        const double expected = (c.lf / c.hf) * (c.lf / c.hf);
        EXPECT_NEAR(hrv_metric(rr, HrvMetric::LfHf), expected, 0.04 * expected);
    }
    // Without any HF modulation nearly all power lies in the LF band; without
    // LF modulation nearly none.
    EXPECT_GT(hrv_metric(modulated_rr(20.0, 0.0, 300.0), HrvMetric::LfHf), 50.0f);
    EXPECT_LT(hrv_metric(modulated_rr(0.0, 20.0, 300.0), HrvMetric::LfHf), 0.02f);
}

TEST(HrvMetric, LfHfSharedWorkspaceGivesTheSameRatio) {
    // A caller's workspace, reused across series of different lengths, must
    // give exactly what a fresh workspace gives.
    SpectrumWorkspace shared;
    for (const double seconds : {300.0, 120.0, 300.0}) {
        const std::vector<float> rr = modulated_rr(20.0, 10.0, seconds);
        EXPECT_EQ(hrv_metric(rr, HrvMetric::LfHf, &shared), hrv_metric(rr, HrvMetric::LfHf));
    }
}

// ---- RR extraction ----

TEST(HrvRrIntervals, RangeAndMedianCleaning) {
    struct Case {
        std::vector<float> rr;
        std::vector<float> kept;
    };
    const Case cases[] = {
        // 100 ms lies outside 300 ... 2000 ms.
        {{100.0f, 800.0f, 810.0f}, {800.0f, 810.0f}},
        // Median 810; 800 is kept and becomes the reference, 1200 is more
        // than 25 % away from it, 810 is kept.
        {{800.0f, 1200.0f, 810.0f}, {800.0f, 810.0f}},
        // A single interval passes unchecked.
        {{100.0f}, {100.0f}},
        // Median 850: 600 is too far from it; from then on each kept interval
        // is the reference for the next.
        {{600.0f, 700.0f, 850.0f, 1000.0f}, {700.0f, 850.0f, 1000.0f}},
        // Median 800, but 1100 is compared with the kept 950, not with 800.
        {{600.0f, 700.0f, 800.0f, 950.0f, 1100.0f}, {600.0f, 700.0f, 800.0f, 950.0f, 1100.0f}},
        // Nothing in range.
        {{100.0f, 2500.0f}, {}},
    };
    for (const Case& c : cases) {
        const RrSeries s = rr_intervals({beats_from_rr(c.rr)}, kFsMs, {}, {});
        ASSERT_EQ(s.rr_ms.size(), c.kept.size());
        for (std::size_t i = 0; i < c.kept.size(); ++i)
            EXPECT_FLOAT_EQ(s.rr_ms[i], c.kept[i]);
        EXPECT_EQ(s.quality, c.kept.empty() ? 0.0f : 1.0f);
    }
}

TEST(HrvRrIntervals, SingleIntervalMetricsAreZero) {
    const PeakSequences seqs{beats_from_rr({100.0f})};
    for (HrvMetric m : {HrvMetric::Sdnn, HrvMetric::Rmssd, HrvMetric::Pnn50, HrvMetric::Sd1Sd2,
                        HrvMetric::StressIndex, HrvMetric::LfHf}) {
        const Estimate e = hrv_from_detections(seqs, kFsMs, m, {}, {});
        EXPECT_EQ(e.value, 0.0f);
        EXPECT_EQ(e.confidence, 1.0f);
    }
}

TEST(HrvRrIntervals, LowConfidenceBeatDropsBothIntervals) {
    // Beats at 0, 800, 1700, 2500, 3300 ms; the beat at 1700 has confidence 0.4.
    const PeakSequences seqs{sequence_at({0.0f, 800.0f, 1700.0f, 2500.0f, 3300.0f})};
    std::vector<float> confidence(3400, 0.9f);
    confidence[1700] = 0.4f;
    const RrSeries s = rr_intervals(seqs, kFsMs, {}, confidence);
    ASSERT_EQ(s.rr_ms.size(), 2u);
    EXPECT_FLOAT_EQ(s.rr_ms[0], 800.0f);
    EXPECT_FLOAT_EQ(s.rr_ms[1], 800.0f);
    // Gates of skipped pairs do not count; the others do.
    EXPECT_FLOAT_EQ(s.quality, 0.9f);
}

TEST(HrvRrIntervals, QualityCountsIntervalsRemovedByCleaning) {
    // The 100 ms interval is removed by the range check, but its gates (0.6)
    // still lower the quality. Beats beyond the confidence sequence gate at 1.
    const PeakSequences seqs{sequence_at({0.0f, 100.0f, 900.0f, 1700.0f, 2500.0f})};
    std::vector<float> confidence(1000, 1.0f);
    confidence[0] = 0.6f;
    const RrSeries s = rr_intervals(seqs, kFsMs, {}, confidence);
    ASSERT_EQ(s.rr_ms.size(), 3u);
    EXPECT_FLOAT_EQ(s.quality, 0.6f);
}

TEST(HrvRrIntervals, SequencesTimestampsAndRepeats) {
    // No interval across sequences; a repeated position is not an interval.
    const PeakSequences seqs{sequence_at({0.0f, 800.0f, 800.0f, 1600.0f}),
                             sequence_at({5000.0f, 5810.0f})};
    const RrSeries s = rr_intervals(seqs, kFsMs, {}, {});
    ASSERT_EQ(s.rr_ms.size(), 3u);
    EXPECT_FLOAT_EQ(s.rr_ms[0], 800.0f);
    EXPECT_FLOAT_EQ(s.rr_ms[1], 800.0f);
    EXPECT_FLOAT_EQ(s.rr_ms[2], 810.0f);

    // With per-frame timestamps (frames 0.1 s apart) the intervals follow
    // them, not fs: positions 10.5 and 19.5 are 0.9 s apart.
    std::vector<double> timestamps(40);
    for (std::size_t i = 0; i < timestamps.size(); ++i)
        timestamps[i] = 0.1 * i;
    const RrSeries t = rr_intervals({sequence_at({1.5f, 10.5f, 19.5f})}, 30.0f, timestamps, {});
    ASSERT_EQ(t.rr_ms.size(), 2u);
    EXPECT_NEAR(t.rr_ms[0], 900.0f, 1e-3f);
    EXPECT_NEAR(t.rr_ms[1], 900.0f, 1e-3f);
}

TEST(HrvFromDetections, ValueAndQuality) {
    const PeakSequences seqs{beats_from_rr({800.0f, 850.0f, 800.0f, 850.0f})};
    std::vector<float> confidence(4000, 0.7f);
    const Estimate e = hrv_from_detections(seqs, kFsMs, HrvMetric::Rmssd, {}, confidence);
    EXPECT_NEAR(e.value, 50.0f, 1e-3f);
    EXPECT_FLOAT_EQ(e.confidence, 0.7f);

    const Estimate none = hrv_from_detections({}, kFsMs, HrvMetric::Sdnn, {}, {});
    EXPECT_EQ(none.value, 0.0f);
    EXPECT_EQ(none.confidence, 0.0f);
}

// ---- From a waveform ----

// A pulse wave at fs with narrow Gaussian beats at the given times.
std::vector<float> pulse_wave(const std::vector<double>& beat_times, float fs, double seconds) {
    const std::size_t n = static_cast<std::size_t>(seconds * fs);
    std::vector<float> x(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = i / static_cast<double>(fs);
        double v = 0.0;
        for (double b : beat_times) {
            const double d = (t - b) / 0.06;
            if (std::fabs(d) < 6.0) v += std::exp(-0.5 * d * d);
        }
        x[i] = static_cast<float>(v);
    }
    return x;
}

TEST(HrvFromWaveform, AlternatingBeatsAtHundredHertz) {
    // Intervals alternating 800 and 900 ms for 60 s: RMSSD 100 ms.
    std::vector<double> beats;
    for (double t = 0.5, step = 0.8; t < 59.5; t += step, step = step == 0.8 ? 0.9 : 0.8) {
        beats.push_back(t);
    }
    const float fs = 100.0f;
    const std::vector<float> x = pulse_wave(beats, fs, 60.0);
    const std::vector<float> confidence(x.size(), 0.8f);
    const Estimate e =
        hrv_from_waveform(x, fs, HrvMetric::Rmssd, confidence, 40.0f, 220.0f, std::nullopt, {});
    EXPECT_NEAR(e.value, 100.0f, 5.0f);
    EXPECT_FLOAT_EQ(e.confidence, 0.8f);

    const Estimate sdnn =
        hrv_from_waveform(x, fs, HrvMetric::Sdnn, confidence, 40.0f, 220.0f, std::nullopt, {});
    // Half the intervals 800, half 900 ms: a standard deviation near 50 ms.
    EXPECT_NEAR(sdnn.value, 50.0f, 4.0f);
}

TEST(HrvFromWaveform, FlatOrEmptySignalGivesZero) {
    const std::vector<float> flat(900, 1.0f);
    const std::vector<float> confidence(900, 1.0f);
    for (std::span<const float> x : {std::span<const float>(flat), std::span<const float>()}) {
        const Estimate e = hrv_from_waveform(x, 30.0f, HrvMetric::Sdnn, confidence, 40.0f, 220.0f,
                                             std::nullopt, {});
        EXPECT_EQ(e.value, 0.0f);
        EXPECT_EQ(e.confidence, 0.0f);
    }
}

TEST(HrvFromRr, SharedIntervalsGiveEveryMetricOfTheWaveform) {
    std::vector<double> beats;
    for (double t = 0.4, step = 0.8; t < 59.0; t += step, step = step == 0.8 ? 0.93 : 0.8) {
        beats.push_back(t);
    }
    const float fs = 30.0f;
    const std::vector<float> x = pulse_wave(beats, fs, 60.0);
    std::vector<float> confidence(x.size(), 0.9f);
    confidence[100] = 0.3f;
    for (std::optional<float> hint : {std::optional<float>(), std::optional<float>(70.0f)}) {
        const PeakSequences peaks = detect_peaks(x, hrv_peak_config(fs, 40.0f, 220.0f, hint));
        const RrSeries series = rr_intervals(peaks, fs, {}, confidence);
        ASSERT_FALSE(series.rr_ms.empty());
        for (HrvMetric m : {HrvMetric::Sdnn, HrvMetric::Rmssd, HrvMetric::LfHf,
                            HrvMetric::StressIndex, HrvMetric::Pnn50, HrvMetric::Sd1Sd2}) {
            const Estimate a = hrv_from_rr(series, m, confidence);
            const Estimate b = hrv_from_waveform(x, fs, m, confidence, 40.0f, 220.0f, hint, {});
            EXPECT_EQ(bit_cast<std::uint32_t>(a.value), bit_cast<std::uint32_t>(b.value));
            EXPECT_EQ(bit_cast<std::uint32_t>(a.confidence), bit_cast<std::uint32_t>(b.confidence));
        }
    }
    const Estimate none = hrv_from_rr(RrSeries{}, HrvMetric::Sdnn, confidence);
    EXPECT_EQ(none.value, 0.0f);
    EXPECT_EQ(none.confidence, 0.0f);
}

TEST(HrvRrIntervals, ReusedWorkspaceMatches) {
    // Outcomes of every kind in turn (long, empty, single, nothing in range,
    // gated), so stale intervals or quality in the reused buffers would show.
    std::vector<float> long_rr;
    for (int i = 0; i < 120; ++i)
        long_rr.push_back(800.0f + 60.0f * std::sin(0.3f * static_cast<float>(i)));
    std::vector<float> gates(200000, 0.9f);
    gates[2400] = 0.3f;
    const std::vector<PeakSequences> inputs = {
        {beats_from_rr(long_rr)},
        {},
        {beats_from_rr({100.0f})},
        {beats_from_rr({100.0f, 2500.0f})},
        {sequence_at({0.0f, 800.0f, 1600.0f, 2400.0f, 3200.0f}), sequence_at({9000.0f, 9810.0f})},
        {beats_from_rr({800.0f, 1200.0f, 810.0f})},
    };
    HrvWorkspace ws;
    RrSeries out;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE(k);
        rr_intervals_into(inputs[k], kFsMs, {}, gates, ws, out);
        const RrSeries expected = rr_intervals(inputs[k], kFsMs, {}, gates);
        EXPECT_EQ(out.rr_ms, expected.rr_ms);
        EXPECT_EQ(bit_cast<std::uint32_t>(out.quality), bit_cast<std::uint32_t>(expected.quality));
    }
}

TEST(HrvFromRr, ReusedScratchMatches) {
    // LF/HF uses the scratch; series of different lengths in turn.
    SpectrumWorkspace spectrum;
    HrvWorkspace scratch;
    const std::vector<float> confidence(10, 0.8f);
    for (double seconds : {300.0, 60.0, 1.0, 0.0, 180.0}) {
        RrSeries series{modulated_rr(20.0, 30.0, seconds), 0.9f};
        for (HrvMetric m : {HrvMetric::LfHf, HrvMetric::Sdnn, HrvMetric::StressIndex}) {
            const Estimate a = hrv_from_rr(series, m, confidence, spectrum, scratch);
            const Estimate b = hrv_from_rr(series, m, confidence);
            EXPECT_EQ(bit_cast<std::uint32_t>(a.value), bit_cast<std::uint32_t>(b.value))
                << seconds;
            EXPECT_EQ(bit_cast<std::uint32_t>(a.confidence), bit_cast<std::uint32_t>(b.confidence));
        }
    }
}

TEST(HrvFromRr, KnownIntervalsGiveTheFreshMetrics) {
    // One scratch across windows that repeat, change one interval, swap two
    // (the same length and values), grow, empty and come back; every metric,
    // with the window's own confidence, against a fresh computation.
    const std::vector<float> base = modulated_rr(20.0, 30.0, 120.0);
    const std::size_t mid = base.size() / 2;
    std::vector<float> nudged = base;
    nudged[mid] += 7.0f;
    std::vector<float> swapped = base;
    std::swap(swapped[mid], swapped[mid + 5]);
    std::vector<float> longer = base;
    longer.push_back(base.front());
    const std::vector<std::vector<float>> windows{base, base, nudged, nudged, swapped, longer,
                                                  base, {},   base,   longer, nudged};
    const HrvMetric metrics[] = {HrvMetric::Sd1Sd2, HrvMetric::LfHf,  HrvMetric::Sdnn,
                                 HrvMetric::Pnn50,  HrvMetric::Rmssd, HrvMetric::StressIndex};
    SpectrumWorkspace spectrum;
    HrvWorkspace scratch;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const RrSeries series{windows[w], 0.5f + 0.05f * static_cast<float>(w)};
        const float mean = 0.9f - 0.01f * static_cast<float>(w);
        // Half the metrics of a window, then all of them again.
        for (std::size_t pass = 0; pass < 2; ++pass) {
            for (std::size_t k = pass == 0 ? w % 2 : 0; k < 6; k += pass == 0 ? 2 : 1) {
                const HrvMetric m = metrics[k];
                SCOPED_TRACE(::testing::Message() << "window " << w << " metric " << k);
                const Estimate got = hrv_from_rr_with_mean(series, m, mean, spectrum, scratch);
                SpectrumWorkspace fresh_spectrum;
                HrvWorkspace fresh_scratch;
                const Estimate want =
                    hrv_from_rr_with_mean(series, m, mean, fresh_spectrum, fresh_scratch);
                EXPECT_EQ(bit_cast<std::uint32_t>(got.value), bit_cast<std::uint32_t>(want.value));
                EXPECT_EQ(bit_cast<std::uint32_t>(got.confidence),
                          bit_cast<std::uint32_t>(want.confidence));
            }
        }
    }
}

}  // namespace
}  // namespace orvane
