#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "signal/filters.hpp"
#include "signal/peaks.hpp"
#include "types/bit_cast.hpp"

namespace orvane {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kPi = 3.14159265f;

// Settings at 30 Hz, 40 ... 220 per minute without a hint: h = 56, D = 7, G = 112.
PeakConfig base_config() {
    PeakConfig c;
    c.fs = 30.0f;
    c.min_rate = 40.0f;
    c.max_rate = 220.0f;
    c.detection_threshold = 1.0f;
    c.window_cycles = 2.5f;
    c.max_rate_change = 1.0f;
    c.distance_tolerance = 0.25f;
    c.refine = false;
    c.smooth = false;
    return c;
}

// Zeros with the given (index, value) samples set.
std::vector<float> spikes(std::size_t n, const std::vector<std::pair<std::size_t, float>>& set) {
    std::vector<float> x(n, 0.0f);
    for (const auto& [i, v] : set)
        x[i] = v;
    return x;
}

std::vector<std::vector<std::size_t>> indices(const PeakSequences& sequences) {
    std::vector<std::vector<std::size_t>> out;
    for (const PeakSequence& seq : sequences) {
        out.emplace_back();
        for (const Peak& p : seq)
            out.back().push_back(p.index);
    }
    return out;
}

std::vector<float> sinusoid(std::size_t n, float fs, float hz, float amplitude, float offset) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = offset + amplitude * std::sin(2.0f * kPi * hz * static_cast<float>(i) / fs);
    }
    return x;
}

TEST(DetectPeaks, ShortOrFlatInputHasNoPeaks) {
    const std::vector<std::vector<float>> inputs{
        {}, {1.0f}, {0.0f, 100.0f}, std::vector<float>(300, 5.0f)};
    for (const std::vector<float>& x : inputs) {
        PeakConfig c = base_config();
        EXPECT_TRUE(detect_peaks(x, c).empty()) << x.size();
        c.smooth = true;
        EXPECT_TRUE(detect_peaks(x, c).empty()) << x.size();
    }
}

TEST(DetectPeaks, MinimumDistanceAndReplacement) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, float>> set;
        std::vector<std::size_t> expected;
    };
    const Case cases[] = {
        {"exactly D apart", {{50, 10}, {57, 10}}, {50, 57}},
        {"closer and higher, low neighbours", {{50, 10}, {56, 12}}, {50}},
        {"closer and higher, higher neighbour", {{50, 10}, {56, 12}, {57, 11}}, {56}},
        {"closer and equal", {{50, 10}, {55, 10}, {56, 10}}, {50}},
        // The dropped candidate at 55 does not restart the distance.
        {"distance from the kept peak", {{50, 10}, {55, 9}, {58, 9}}, {50, 58}},
        // The replacing candidate at 56 does restart it.
        {"distance from the replacement", {{50, 10}, {56, 12}, {57, 11}, {62, 9}}, {56}},
    };
    for (const Case& c : cases) {
        const PeakSequences found = detect_peaks(spikes(300, c.set), base_config());
        ASSERT_EQ(found.size(), 1u) << c.name;
        EXPECT_EQ(indices(found)[0], c.expected) << c.name;
    }
}

TEST(DetectPeaks, GapsSplitSequences) {
    struct Case {
        std::vector<std::pair<std::size_t, float>> set;
        std::vector<std::vector<std::size_t>> expected;
    };
    const Case cases[] = {
        {{{20, 10}, {132, 10}}, {{20, 132}}},
        {{{20, 10}, {133, 10}}, {{20}, {133}}},
        {{{20, 10}, {60, 10}, {200, 10}}, {{20, 60}, {200}}},
        {{{150, 10}}, {{150}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(indices(detect_peaks(spikes(300, c.set), base_config())), c.expected);
    }
}

TEST(DetectPeaks, LocalStatisticsWindow) {
    // A small spike fails the threshold while a large one lies within h
    // samples of it (raising the local mean and deviation) and passes once
    // the large one is one sample further. h = min(56, n / 2).
    struct Case {
        std::size_t n;
        std::size_t small;
        std::size_t large;
        std::vector<std::size_t> expected;
    };
    const Case cases[] = {
        {300, 150, 206, {206}},
        {300, 150, 207, {150, 207}},
        {60, 10, 40, {40}},  // h = 30
        {60, 10, 41, {10, 41}},
    };
    for (const Case& c : cases) {
        const PeakSequences found =
            detect_peaks(spikes(c.n, {{c.small, 1.0f}, {c.large, 100.0f}}), base_config());
        ASSERT_EQ(found.size(), 1u) << c.n << " " << c.large;
        EXPECT_EQ(indices(found)[0], c.expected) << c.n << " " << c.large;
    }
}

TEST(DetectPeaks, RateHintLowersTheUpperRate) {
    // Hint 60 over 10 s: U = 60 + 10 * 0.5 * 1 = 65 per minute, D = ceil(0.75 * 60/65 * 30) = 21.
    PeakConfig c = base_config();
    c.rate_hint = 60.0f;
    EXPECT_EQ(indices(detect_peaks(spikes(300, {{50, 10}, {70, 10}}), c)),
              (std::vector<std::vector<std::size_t>>{{50}}));
    EXPECT_EQ(indices(detect_peaks(spikes(300, {{50, 10}, {71, 10}}), c)),
              (std::vector<std::vector<std::size_t>>{{50, 71}}));
    // A NaN hint leaves the upper rate at max_rate (D = 7).
    c.rate_hint = kNan;
    EXPECT_EQ(indices(detect_peaks(spikes(300, {{50, 10}, {57, 10}}), c)),
              (std::vector<std::vector<std::size_t>>{{50, 57}}));
}

TEST(DetectPeaks, PlateauAndRefinement) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, float>> set;
        bool refine;
        std::size_t index;
        float position;
    };
    const Case cases[] = {
        {"plateau: first sample, midway when refined", {{100, 10}, {101, 10}}, true, 100, 100.5f},
        {"plateau unrefined", {{100, 10}, {101, 10}}, false, 100, 100.0f},
        {"symmetric", {{99, 0.5f}, {100, 1}, {101, 0.5f}}, true, 100, 100.0f},
        {"leaning right", {{100, 1}, {101, 0.5f}}, true, 100, 100.0f + 1.0f / 6.0f},
        {"leaning left", {{99, 0.5f}, {100, 1}}, true, 100, 100.0f - 1.0f / 6.0f},
        {"leaning right unrefined", {{100, 1}, {101, 0.5f}}, false, 100, 100.0f},
    };
    for (const Case& c : cases) {
        PeakConfig config = base_config();
        config.refine = c.refine;
        const PeakSequences found = detect_peaks(spikes(300, c.set), config);
        ASSERT_EQ(found.size(), 1u) << c.name;
        ASSERT_EQ(found[0].size(), 1u) << c.name;
        EXPECT_EQ(found[0][0].index, c.index) << c.name;
        EXPECT_FLOAT_EQ(found[0][0].position, c.position) << c.name;
    }
}

TEST(DetectPeaks, SmoothingLocatesTheLargestRawSampleNearTheCandidate) {
    // At 30 Hz and 220 per minute the smoothing window is 3 (half = 1).
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, float>> set;
        std::size_t index;
        float value;
        float position;  // refined
    };
    const Case cases[] = {
        // Smoothed maximum at 101; the raw maximum 9 is at 100.
        {"raw maximum left of candidate", {{100, 9}, {101, 8}, {102, 8}}, 100, 9, 100.4f},
        // All three equal: the candidate keeps the tie.
        {"tie keeps candidate", {{100, 8}, {101, 8}, {102, 8}}, 101, 8, 101.0f},
        // Two raw maxima around the candidate: the leftmost wins.
        {"leftmost of two", {{100, 9}, {101, 8}, {102, 9}}, 100, 9, 100.4f},
    };
    for (const Case& c : cases) {
        PeakConfig config = base_config();
        config.smooth = true;
        config.refine = true;
        const PeakSequences found = detect_peaks(spikes(300, c.set), config);
        ASSERT_EQ(found.size(), 1u) << c.name;
        ASSERT_EQ(found[0].size(), 1u) << c.name;
        EXPECT_EQ(found[0][0].index, c.index) << c.name;
        EXPECT_EQ(found[0][0].value, c.value) << c.name;
        EXPECT_FLOAT_EQ(found[0][0].position, c.position) << c.name;
    }
}

TEST(DetectPeaks, FindsEveryBeatOfASinusoid) {
    // 72 per minute at 30 Hz: maxima at 6.25 + 25 k samples.
    const std::vector<float> x = sinusoid(300, 30.0f, 1.2f, 1.0f, 0.0f);
    for (bool smooth : {false, true}) {
        PeakConfig c = base_config();
        c.refine = true;
        c.smooth = smooth;
        const PeakSequences found = detect_peaks(x, c);
        ASSERT_EQ(found.size(), 1u) << smooth;
        ASSERT_EQ(found[0].size(), 12u) << smooth;
        for (std::size_t k = 0; k < 12; ++k) {
            const float expected = 6.25f + 25.0f * static_cast<float>(k);
            EXPECT_NEAR(found[0][k].position, expected, 0.1f) << smooth << " " << k;
            EXPECT_EQ(found[0][k].index, static_cast<std::size_t>(expected)) << smooth << " " << k;
            EXPECT_EQ(found[0][k].value, x[found[0][k].index]);
        }
    }
}

TEST(DetectPeaks, DegenerateSettingsStayWellFormed) {
    std::mt19937 gen(5);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> x(300);
    for (float& v : x)
        v = dist(gen);
    x[40] = kNan;
    x[41] = std::numeric_limits<float>::infinity();

    std::vector<PeakConfig> configs;
    for (float fs : {0.0f, -30.0f, kNan, 1e30f}) {
        PeakConfig c = base_config();
        c.fs = fs;
        configs.push_back(c);
    }
    for (float rate : {0.0f, kNan, -40.0f}) {
        PeakConfig c = base_config();
        c.min_rate = rate;
        configs.push_back(c);
        c = base_config();
        c.max_rate = rate;
        configs.push_back(c);
    }
    for (PeakConfig c : configs) {
        for (bool smooth : {false, true}) {
            c.smooth = smooth;
            c.refine = true;
            for (const PeakSequence& seq : detect_peaks(x, c)) {
                ASSERT_FALSE(seq.empty());
                for (const Peak& p : seq) {
                    ASSERT_LT(p.index, x.size());
                    ASSERT_LE(std::fabs(p.position - static_cast<float>(p.index)), 0.5f);
                }
            }
        }
    }
}

TEST(PeakLevel, MeanPeakAndTroughValues) {
    // Offset 5, amplitude 2: peaks near 7, troughs near 3, 12 of each in 10 s.
    const std::vector<float> x = sinusoid(300, 30.0f, 1.2f, 2.0f, 5.0f);
    const std::vector<float> conf(300, 0.8f);
    const Level peaks = peak_level(x, 30.0f, conf, false);
    EXPECT_NEAR(peaks.level, 7.0f, 0.01f);
    EXPECT_FLOAT_EQ(peaks.confidence, 0.8f);
    const Level troughs = peak_level(x, 30.0f, conf, true);
    EXPECT_NEAR(troughs.level, 3.0f, 0.01f);
    EXPECT_FLOAT_EQ(troughs.confidence, 0.8f);
}

TEST(PeakLevel, ConfidenceCountsEveryPeak) {
    // Peaks at 6.25 + 25 k; confidences cover the first 150 frames, i.e. 6 of
    // the 12 peaks; the others count with nothing.
    const std::vector<float> x = sinusoid(300, 30.0f, 1.2f, 2.0f, 5.0f);
    const std::vector<float> conf(150, 0.8f);
    EXPECT_NEAR(peak_level(x, 30.0f, conf, false).confidence, 0.4f, 1e-6f);
    const Level none = peak_level(x, 30.0f, {}, false);
    EXPECT_NEAR(none.level, 7.0f, 0.01f);
    EXPECT_EQ(none.confidence, 0.0f);
}

TEST(PeakLevel, NoPeaksGiveZeros) {
    const std::vector<float> flat(300, 5.0f);
    const std::vector<float> conf(300, 1.0f);
    for (bool troughs : {false, true}) {
        const Level l = peak_level(flat, 30.0f, conf, troughs);
        EXPECT_EQ(l.level, 0.0f);
        EXPECT_EQ(l.confidence, 0.0f);
    }
}

// Every field of every peak, floats bitwise.
void expect_same_peaks(const PeakSequences& a, const PeakSequences& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t s = 0; s < a.size(); ++s) {
        ASSERT_EQ(a[s].size(), b[s].size()) << "sequence " << s;
        for (std::size_t k = 0; k < a[s].size(); ++k) {
            EXPECT_EQ(a[s][k].index, b[s][k].index);
            EXPECT_EQ(bit_cast<std::uint32_t>(a[s][k].position),
                      bit_cast<std::uint32_t>(b[s][k].position));
            EXPECT_EQ(bit_cast<std::uint32_t>(a[s][k].value),
                      bit_cast<std::uint32_t>(b[s][k].value));
        }
    }
}

TEST(DetectPeaksInto, ReusedWorkspaceMatchesDetectPeaks) {
    // Inputs alternate between several sequences, one, none and too short, so
    // every part of the reused output shrinks and grows.
    PeakConfig smooth = base_config();
    smooth.smooth = true;
    smooth.refine = true;
    PeakConfig hinted = smooth;
    hinted.rate_hint = 75.0f;
    std::vector<float> noisy = sinusoid(600, 30.0f, 1.3f, 1.0f, 0.0f);
    for (std::size_t i = 0; i < noisy.size(); ++i)
        noisy[i] += 0.2f * std::sin(static_cast<float>(i * i % 97));
    const std::vector<std::vector<float>> inputs = {
        spikes(300, {{20, 5}, {200, 5}, {210, 6}, {290, 4}}),  // gaps: three sequences
        sinusoid(900, 30.0f, 1.2f, 1.0f, 2.0f),
        std::vector<float>(100, 1.0f),
        {1.0f, 2.0f},
        noisy,
        spikes(120, {{60, 3}}),
        sinusoid(200, 30.0f, 0.9f, 1.0f, 0.0f),
    };
    PeakWorkspace ws;
    PeakSequences out;
    for (const PeakConfig& config : {base_config(), smooth, hinted}) {
        for (const std::vector<float>& x : inputs) {
            SCOPED_TRACE(x.size());
            detect_peaks_into(x, config, ws, out);
            expect_same_peaks(out, detect_peaks(x, config));
        }
    }
}

TEST(PeakLevel, ReusedWorkspaceMatches) {
    PeakWorkspace ws;
    const std::vector<float> conf(900, 0.7f);
    for (std::size_t n : {900u, 150u, 2u, 600u}) {
        const std::vector<float> x = sinusoid(n, 30.0f, 1.1f, 2.0f, 5.0f);
        for (bool troughs : {false, true}) {
            const Level a = peak_level(x, 30.0f, conf, troughs, ws);
            const Level b = peak_level(x, 30.0f, conf, troughs);
            EXPECT_EQ(bit_cast<std::uint32_t>(a.level), bit_cast<std::uint32_t>(b.level));
            EXPECT_EQ(bit_cast<std::uint32_t>(a.confidence), bit_cast<std::uint32_t>(b.confidence));
        }
    }
}

// A pulse-like series with noise, long enough for several windows.
std::vector<float> pulse_series(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> noise(0.0f, 0.15f);
    std::vector<float> x = sinusoid(n, 30.0f, 1.25f, 1.0f, 3.0f);
    for (float& v : x)
        v += noise(gen);
    return x;
}

TEST(PeakWorkspace, DetectionsAndLevelsSharingOneWorkspace) {
    // One workspace serves smoothed detections, peak and trough levels in
    // turn, over a signal, its negation (whose running sums are the negated
    // ones) and others: the sums kept from one detection may serve the next
    // only when they belong to its signal, whichever buffer that signal sat in.
    const std::vector<float> a = pulse_series(600, 3);
    std::vector<float> minus_a(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        minus_a[i] = -a[i];
    const std::vector<float> b = pulse_series(600, 4);
    const std::vector<float> conf(600, 0.8f);
    PeakConfig smooth = base_config();
    smooth.smooth = true;
    smooth.refine = true;
    enum Kind { kSmooth, kPeaks, kTroughs };
    const std::vector<std::pair<Kind, const std::vector<float>*>> steps = {
        {kSmooth, &a},  {kSmooth, &minus_a}, {kSmooth, &a},        {kPeaks, &a},
        {kTroughs, &a}, {kSmooth, &a},       {kTroughs, &minus_a}, {kPeaks, &minus_a},
        {kSmooth, &b},  {kSmooth, &b},       {kTroughs, &b},       {kSmooth, &minus_a},
    };
    PeakWorkspace ws;
    PeakSequences out;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(k);
        const std::vector<float>& x = *steps[k].second;
        if (steps[k].first == kSmooth) {
            detect_peaks_into(x, smooth, ws, out);
            expect_same_peaks(out, detect_peaks(x, smooth));
        } else {
            const bool troughs = steps[k].first == kTroughs;
            const Level got = peak_level(x, 30.0f, conf, troughs, ws);
            const Level fresh = peak_level(x, 30.0f, conf, troughs);
            EXPECT_EQ(bit_cast<std::uint32_t>(got.level), bit_cast<std::uint32_t>(fresh.level));
            EXPECT_EQ(bit_cast<std::uint32_t>(got.confidence),
                      bit_cast<std::uint32_t>(fresh.confidence));
        }
    }
}

TEST(PrepareDetections, PreparedWindowsDetectAsOnTheirOwn) {
    // Windows 25 samples apart; their frame rates differ a little, and two of
    // them enough to change the half-width, so those are left out and detect
    // on their own. Peaks, troughs (peak_level) and smoothed detections.
    const std::vector<float> series = pulse_series(2000, 3);
    const std::vector<float> conf(series.size(), 0.8f);
    const std::size_t n = 600;
    const std::size_t step = 25;
    const std::vector<float> rates = {30.0f, 30.001f, 29.999f, 24.0f, 30.0f,
                                      30.0f, 36.0f,   30.0f,   30.0f, 30.0f};
    struct Kind {
        const char* name;
        bool smooth;
        bool level;  // through peak_level (fixed settings)
        bool troughs;
    };
    for (const Kind& kind :
         {Kind{"peaks", false, false, false}, Kind{"smoothed", true, false, false},
          Kind{"level peaks", false, true, false}, Kind{"level troughs", false, true, true}}) {
        SCOPED_TRACE(kind.name);
        std::vector<PeakConfig> configs;
        for (float fs : rates) {
            PeakConfig c = kind.level ? level_peak_config(fs) : base_config();
            c.fs = fs;
            c.smooth = c.smooth || kind.smooth;
            configs.push_back(c);
        }
        PeakWorkspace ws;
        const PeakWorkspace::ScopedSeries named(&ws, series);
        prepare_detections(ws, series.data(), n, step, configs, kind.troughs);
        PeakSequences out;
        for (std::size_t k = 0; k < configs.size(); ++k) {
            SCOPED_TRACE(k);
            const std::span<const float> x(series.data() + k * step, n);
            const std::span<const float> c(conf.data() + k * step, n);
            if (kind.level) {
                // The prepared side, the other side, and another half-width.
                for (const auto& [fs, troughs] :
                     {std::pair<float, bool>{configs[k].fs, kind.troughs},
                      std::pair<float, bool>{configs[k].fs, !kind.troughs},
                      std::pair<float, bool>{24.0f, kind.troughs}}) {
                    const Level a = peak_level(x, fs, c, troughs, ws);
                    const Level b = peak_level(x, fs, c, troughs);
                    EXPECT_EQ(bit_cast<std::uint32_t>(a.level), bit_cast<std::uint32_t>(b.level));
                    EXPECT_EQ(bit_cast<std::uint32_t>(a.confidence),
                              bit_cast<std::uint32_t>(b.confidence));
                }
            } else {
                // The prepared settings, then ones with another half-width
                // and ones with the smoothing switched, for the same window.
                PeakConfig wider = configs[k];
                wider.fs = 24.0f;
                PeakConfig switched = configs[k];
                switched.smooth = !switched.smooth;
                for (const PeakConfig& c : {configs[k], wider, switched}) {
                    detect_peaks_into(x, c, ws, out);
                    expect_same_peaks(out, detect_peaks(x, c));
                }
            }
        }
    }
}

TEST(PrepareDetections, DroppedWithTheNamedSeries) {
    // Sums formed for a series must not serve its windows once their samples
    // have changed: naming the series again (or none) drops them.
    std::vector<float> series = pulse_series(1200, 4);
    const std::vector<PeakConfig> configs(4, base_config());
    PeakWorkspace ws;
    PeakSequences out;
    for (bool rename : {false, true}) {
        {
            const PeakWorkspace::ScopedSeries named(&ws, series);
            prepare_detections(ws, series.data(), 300, 100, configs, false);
        }
        for (float& v : series)
            v = -0.5f * v;
        const PeakWorkspace::ScopedSeries named(
            &ws, rename ? std::span<const float>(series) : std::span<const float>());
        for (std::size_t k = 0; k < configs.size(); ++k) {
            const std::span<const float> x(series.data() + k * 100, 300);
            detect_peaks_into(x, configs[k], ws, out);
            expect_same_peaks(out, detect_peaks(x, configs[k]));
        }
    }
}

TEST(DetectPeaksInto, SmoothedWindowsOfANamedSeriesDetectAsOnTheirOwn) {
    // Windows at the series' ends and inside it, a buffer outside it, and more
    // smoothing lengths (frame rates) than the workspace keeps smoothings of.
    const std::vector<float> series = pulse_series(1500, 6);
    const std::vector<float> elsewhere = pulse_series(400, 7);
    PeakWorkspace ws;
    const PeakWorkspace::ScopedSeries named(&ws, series);
    PeakSequences out;
    for (float fs : {30.0f, 30.0f, 20.0f, 45.0f, 60.0f, 90.0f, 120.0f, 30.0f}) {
        PeakConfig c = base_config();
        c.fs = fs;
        c.smooth = true;
        c.refine = true;
        for (const std::span<const float> x :
             {std::span<const float>(series.data(), 400),
              std::span<const float>(series).subspan(1100),
              std::span<const float>(series).subspan(333, 500), std::span<const float>(elsewhere),
              std::span<const float>(series).subspan(700, 5)}) {
            SCOPED_TRACE(fs);
            detect_peaks_into(x, c, ws, out);
            expect_same_peaks(out, detect_peaks(x, c));
        }
    }
}

TEST(DetectPeaksInto, WindowsMovingFromCallToCallSmoothAsOnTheirOwn) {
    // Each step copies a window of the series into a fresh buffer, as a live
    // session does, and detects in it with the same reused workspace: windows
    // one or more samples on, shorter, longer, far away, with a sample changed
    // where it overlaps the previous window, and at another frame rate. The
    // smoothing the detection ran on and its peaks must be those of a detection
    // on its own.
    const std::vector<float> series = pulse_series(900, 8);
    struct Step {
        std::size_t first;
        std::size_t size;
        std::size_t changed;  // index in the window given another value, or size
        float fs;
    };
    const std::vector<Step> steps = {
        {0, 400, 400, 30.0f},   {1, 400, 400, 30.0f},   {2, 400, 400, 30.0f},
        {2, 400, 400, 30.0f},   {5, 400, 400, 30.0f},   {6, 380, 400, 30.0f},
        {7, 420, 420, 30.0f},   {8, 420, 200, 30.0f},   {9, 420, 0, 30.0f},
        {10, 420, 417, 30.0f},  {300, 400, 400, 30.0f}, {301, 400, 400, 60.0f},
        {302, 400, 400, 30.0f}, {303, 12, 12, 30.0f},   {304, 400, 400, 30.0f},
    };
    PeakWorkspace ws;
    PeakSequences out;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.first);
        std::vector<float> window(
            series.begin() + static_cast<std::ptrdiff_t>(step.first),
            series.begin() + static_cast<std::ptrdiff_t>(step.first + step.size));
        if (step.changed < window.size()) window[step.changed] += 0.5f;
        PeakConfig c = base_config();
        c.fs = step.fs;
        c.smooth = true;
        c.refine = true;
        detect_peaks_into(window, c, ws, out);
        const std::vector<float> expected = moving_average(
            window, moving_average_window_for_cutoff(c.fs, c.max_rate / 60.0f, true));
        ASSERT_GE(ws.smoothed.size(), window.size());
        for (std::size_t i = 0; i < window.size(); ++i) {
            ASSERT_EQ(bit_cast<std::uint32_t>(ws.smoothed[i]), bit_cast<std::uint32_t>(expected[i]))
                << "sample " << i;
        }
        expect_same_peaks(out, detect_peaks(window, c));
    }
}

}  // namespace
}  // namespace orvane
