#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "signal/fft.hpp"
#include "signal/quality.hpp"

namespace orvane {
namespace {

constexpr float kFs = 30.0f;
constexpr double kPi = 3.14159265358979323846;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

using Wave = std::function<double(double)>;

std::vector<float> sample(double seconds, const Wave& f) {
    const auto n = static_cast<std::size_t>(seconds * kFs);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(f(static_cast<double>(i) / kFs));
    return x;
}

double phase(double rate, double t) {
    return 2 * kPi * (rate / 60.0 * t + 0.05 * std::sin(2 * kPi * 0.1 * t));
}

// Finger pulse: a narrow systolic peak and a dicrotic wave half a beat later.
double sharp_pulse(double rate, double t) {
    const double u = std::fmod(phase(rate, t) / (2 * kPi), 1.0);
    return std::exp(-std::pow(u - 0.15, 2) / (2 * 0.045 * 0.045)) +
           0.8 * std::exp(-std::pow(u - 0.5, 2) / (2 * 0.06 * 0.06));
}

// Deterministic Gaussian noise.
std::vector<float> noise(std::size_t n, float sd, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> d(0.0f, sd);
    std::vector<float> x(n);
    for (float& v : x)
        v = d(gen);
    return x;
}

std::vector<float> plus(std::vector<float> a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] += b[i];
    return a;
}

float spectral_estimate(const std::vector<float>& x, RateVital vital) {
    const bool heart = vital == RateVital::HeartRate;
    return estimate_rate(x, kFs, heart ? 40.0f : 3.0f, heart ? 220.0f : 60.0f,
                         Periodogram{heart ? 0.005f : 0.01f}, std::nullopt, nullptr)
        .value;
}

struct Case {
    std::string name;
    RateVital vital;
    std::vector<float> window;
    float estimate;  // NaN: the library's spectral estimate of the window
    QualityVerdict verdict;
    QualityReason reason;
    float suggested;  // NaN: none expected
};

std::string describe(const RateAssessment& a) {
    const QualityFigures& f = a.figures;
    return " conc " + std::to_string(f.concentration) + " per " + std::to_string(f.periodicity) +
           " per2 " + std::to_string(f.periodicity_double) + " per3 " +
           std::to_string(f.periodicity_triple) + " count " + std::to_string(f.counted_rate) +
           " half " + std::to_string(f.half_ratio) + " motion " + std::to_string(f.motion_share) +
           " clipped " + std::to_string(f.clipped_share) + " flat " + std::to_string(f.flat_share);
}

// One synthetic window per reason, and clean ones that must be good.
std::vector<Case> cases() {
    std::vector<Case> c;
    const auto hr = RateVital::HeartRate;
    const auto rr = RateVital::RespiratoryRate;
    const auto good = QualityVerdict::Good;
    const auto bad = QualityVerdict::Bad;
    const auto none = QualityReason::None;
    for (double rate : {48.0, 72.0, 110.0, 160.0}) {
        c.push_back({"clean pulse " + std::to_string(rate), hr,
                     plus(sample(10, [&](double t) { return std::sin(phase(rate, t)); }),
                          noise(300, 0.1f, 1)),
                     kNan, good, none, kNan});
    }
    for (double rate : {6.0, 12.0, 18.0, 30.0}) {
        c.push_back({"clean breathing " + std::to_string(rate), rr,
                     plus(sample(30, [&](double t) { return std::sin(phase(rate, t)); }),
                          noise(900, 0.1f, 2)),
                     kNan, good, none, kNan});
    }
    // The sharp pulse at its own rate is good; locked at twice the rate it is
    // a harmonic whose suggestion is the rate.
    c.push_back({"sharp pulse with dicrotic notch at its rate", hr,
                 sample(10, [](double t) { return sharp_pulse(62, t); }), 62.0f, good, none, kNan});
    c.push_back({"sharp pulse with dicrotic notch locked at 2x", hr,
                 sample(10, [](double t) { return sharp_pulse(62, t); }), 124.0f, bad,
                 QualityReason::Harmonic, 62.0f});
    c.push_back({"strong 2nd harmonic", hr,
                 sample(10,
                        [](double t) {
                            return 0.6 * std::sin(phase(65, t)) + std::sin(2 * phase(65, t) + 0.5);
                        }),
                 kNan, bad, QualityReason::Harmonic, 65.0f});
    // Breathing at 15 per minute on a slow ramp and swell that the
    // periodogram takes for the rate.
    c.push_back({"breathing under a drift", rr,
                 sample(30,
                        [](double t) {
                            return 0.5 * std::sin(phase(15, t)) + 2.0 * t / 30.0 +
                                   2.0 * std::exp(-std::pow((t - 20.0) / 5.0, 2));
                        }),
                 kNan, bad, QualityReason::Drift, 15.0f});
    c.push_back({"noise only", hr, noise(300, 1.0f, 3), kNan, bad, QualityReason::Noise, kNan});
    c.push_back(
        {"flat line", hr, std::vector<float>(300, 0.5f), 72.0f, bad, QualityReason::Flat, kNan});
    {
        std::vector<float> missing = sample(10, [](double t) { return std::sin(phase(72, t)); });
        for (std::size_t i = 30; i < 300; ++i)
            missing[i] = kNan;
        c.push_back({"mostly missing", hr, missing, 72.0f, bad, QualityReason::Flat, kNan});
    }
    {
        // Saturated most of the time, with glitches that carry no rhythm.
        std::vector<float> clipped(300, 1.0f);
        const std::vector<float> n = noise(300, 1.0f, 4);
        for (std::size_t i : {7, 50, 61, 130, 171, 228, 262})
            for (std::size_t j = i; j < i + 5; ++j)
                clipped[j] = std::min(1.0f, n[j]);
        c.push_back({"saturated", hr, clipped, 97.0f, bad, QualityReason::Clipped, kNan});
    }
    c.push_back({"short", hr, sample(3, [](double t) { return std::sin(phase(72, t)); }), 72.0f,
                 bad, QualityReason::Short, kNan});
    c.push_back({"short breathing", rr, sample(8, [](double t) { return std::sin(phase(15, t)); }),
                 15.0f, bad, QualityReason::Short, kNan});
    return c;
}

TEST(AssessRate, OneWindowPerReason) {
    QualityWorkspace ws;
    for (const Case& c : cases()) {
        const float estimate =
            std::isnan(c.estimate) ? spectral_estimate(c.window, c.vital) : c.estimate;
        const RateAssessment a = assess_rate(c.window, kFs, c.vital, estimate, ws);
        EXPECT_EQ(a.verdict, c.verdict) << c.name << " estimate " << estimate << describe(a);
        EXPECT_EQ(a.reason, c.reason) << c.name << " estimate " << estimate << describe(a);
        if (std::isnan(c.suggested)) {
            EXPECT_FALSE(a.suggested_rate.has_value()) << c.name;
        } else {
            ASSERT_TRUE(a.suggested_rate.has_value()) << c.name;
            EXPECT_NEAR(*a.suggested_rate, c.suggested, 5.0f) << c.name;
        }
    }
}

// Breathing as belts show it, rated at the library's own estimate: the
// verdict is good and the breaths counted are the true ones (not the bumps,
// not the clipped plateaus' edges), and a belt rated at twice its rate is
// not good.
TEST(AssessRate, BreathingAsBeltsShowIt) {
    struct Row {
        std::string name;
        double rate;  // true breaths per minute
        Wave belt;
        float estimate;  // NaN: the library's spectral estimate
        bool good;
    };
    // Inspiration over the first 40 % of the breath, expiration after.
    auto breath = [](double rate, double t) {
        const double u = std::fmod(phase(rate, t) / (2 * kPi), 1.0);
        return u < 0.4 ? 0.5 - 0.5 * std::cos(kPi * u / 0.4)
                       : 0.5 + 0.5 * std::cos(kPi * (u - 0.4) / 0.6);
    };
    std::vector<Row> rows;
    for (double rate : {8.0, 15.0, 30.0}) {
        rows.push_back(
            {"saturated at both ends", rate,
             [rate](double t) { return std::clamp(std::sin(phase(rate, t)), -0.4, 0.4); }, kNan,
             true});
    }
    for (double rate : {10.0, 24.0}) {
        rows.push_back({"saturated at the top", rate,
                        [=](double t) { return std::min(breath(rate, t), 0.6); }, kNan, true});
    }
    for (double rate : {12.0, 20.0}) {
        rows.push_back({"a bump on the way up", rate,
                        [=](double t) {
                            const double u = std::fmod(phase(rate, t) / (2 * kPi), 1.0);
                            return breath(rate, t) +
                                   0.15 * std::exp(-std::pow((u - 0.2) / 0.04, 2));
                        },
                        kNan, true});
    }
    rows.push_back({"irregular depth", 12.0,
                    [=](double t) {
                        const double depth = 1.0 + 0.35 * std::sin(2 * kPi * t / 17.0) +
                                             0.2 * std::sin(2 * kPi * t / 7.3);
                        return depth * breath(12.0, t);
                    },
                    kNan, true});
    // Pinned low for a fifth of each breath and high for a fifth, with a
    // slow ramp between: its 2nd harmonic is strong, and an estimate there
    // swings about a shorter mean too; it must not pass as good.
    rows.push_back({"square-ish belt rated at twice its rate", 6.0,
                    [](double t) {
                        const double u = std::fmod(phase(6.0, t) / (2 * kPi), 1.0);
                        if (u < 0.2) return 0.0;
                        if (u < 0.7) return 0.2 + 0.3 * (u - 0.2) / 0.5;
                        if (u < 0.9) return 1.0;
                        return 0.0;
                    },
                    12.0f, false});
    QualityWorkspace ws;
    for (const Row& r : rows) {
        const std::vector<float> x = plus(sample(30, r.belt), noise(900, 0.02f, 9));
        const float estimate =
            std::isnan(r.estimate) ? spectral_estimate(x, RateVital::RespiratoryRate) : r.estimate;
        const RateAssessment a = assess_rate(x, kFs, RateVital::RespiratoryRate, estimate, ws);
        const std::string what = r.name + " " + std::to_string(r.rate) + " estimate " +
                                 std::to_string(estimate) + describe(a);
        if (r.good) {
            ASSERT_NEAR(estimate, r.rate, 0.1 * r.rate) << what;
            EXPECT_EQ(a.verdict, QualityVerdict::Good) << what;
            EXPECT_NEAR(a.figures.counted_rate, r.rate, 0.1 * r.rate) << what;
        } else {
            EXPECT_NE(a.verdict, QualityVerdict::Good) << what;
            EXPECT_EQ(a.reason, QualityReason::Harmonic) << what;
        }
    }
}

TEST(AssessRate, MotionBurstsMakeAWrongLookingWindowUncertainNotBad) {
    // A pulse with a large slow sway over a third of the window.
    std::vector<float> x = sample(10, [](double t) {
        const double sway = t >= 4.0 && t < 7.4 ? 4.0 * std::sin(2 * kPi * 0.7 * t) : 0.0;
        return std::sin(phase(72, t)) + sway;
    });
    QualityWorkspace ws;
    const RateAssessment a = assess_rate(x, kFs, RateVital::HeartRate, 42.0f, ws);
    EXPECT_GT(a.figures.motion_share, 0.25f);
    EXPECT_EQ(a.verdict, QualityVerdict::Uncertain) << describe(a);
    EXPECT_EQ(a.reason, QualityReason::Motion);
}

// Share of a window that is held flat: a run of repeated samples in the
// middle of a clean pulse; at and above the thresholds the verdict changes.
TEST(AssessRate, FlatShareBoundaries) {
    struct Row {
        std::size_t held;  // samples of 300
        QualityVerdict verdict;
        QualityReason reason;
    };
    const Row rows[] = {
        {0, QualityVerdict::Good, QualityReason::None},
        {57, QualityVerdict::Good, QualityReason::None},       // 0.19
        {60, QualityVerdict::Uncertain, QualityReason::Flat},  // 0.2
        {63, QualityVerdict::Uncertain, QualityReason::Flat},  // 0.21
        {237, QualityVerdict::Bad, QualityReason::Flat},       // 0.79 (nothing else supports it)
        {240, QualityVerdict::Bad, QualityReason::Flat},       // 0.8: nothing to judge
        {243, QualityVerdict::Bad, QualityReason::Flat},
    };
    QualityWorkspace ws;
    for (const Row& r : rows) {
        std::vector<float> x = sample(10, [](double t) { return std::sin(phase(72, t)); });
        const std::size_t from = 150 - r.held / 2;
        for (std::size_t i = from; i < from + r.held; ++i)
            x[i] = x[from];
        const RateAssessment a = assess_rate(x, kFs, RateVital::HeartRate, 72.0f, ws);
        EXPECT_FLOAT_EQ(a.figures.flat_share, static_cast<float>(r.held) / 300.0f) << r.held;
        EXPECT_EQ(a.verdict, r.verdict) << r.held << describe(a);
        EXPECT_EQ(a.reason, r.reason) << r.held << describe(a);
    }
}

// The shortest window judged is the session's minimum window of the vital.
TEST(AssessRate, MinimumWindowBoundaries) {
    struct Row {
        RateVital vital;
        std::size_t samples;
        bool short_window;
    };
    const Row rows[] = {
        {RateVital::HeartRate, 149, true},        {RateVital::HeartRate, 150, false},
        {RateVital::HeartRate, 151, false},       {RateVital::RespiratoryRate, 299, true},
        {RateVital::RespiratoryRate, 300, false}, {RateVital::RespiratoryRate, 301, false},
    };
    QualityWorkspace ws;
    for (const Row& r : rows) {
        const bool heart = r.vital == RateVital::HeartRate;
        const double rate = heart ? 72.0 : 15.0;
        std::vector<float> x = sample(40, [&](double t) { return std::sin(phase(rate, t)); });
        x.resize(r.samples);
        const RateAssessment a = assess_rate(x, kFs, r.vital, static_cast<float>(rate), ws);
        EXPECT_EQ(a.reason == QualityReason::Short, r.short_window) << r.samples;
        EXPECT_FLOAT_EQ(a.figures.seconds, static_cast<float>(r.samples) / kFs);
    }
}

// How far the count may stray from the estimate before it no longer
// supports it: 5 per minute or 8 % for the heart rate.
TEST(AssessRate, CountAgreementBoundaries) {
    QualityWorkspace ws;
    const std::vector<float> x = plus(
        sample(10, [](double t) { return std::sin(2 * kPi * 1.2 * t); }), noise(300, 0.05f, 6));
    const RateAssessment base = assess_rate(x, kFs, RateVital::HeartRate, 72.0f, ws);
    ASSERT_EQ(base.verdict, QualityVerdict::Good);
    const float counted = base.figures.counted_rate;
    ASSERT_NEAR(counted, 72.0f, 1.0f);
    const float tol = std::max(5.0f, 0.08f * 72.0f);
    EXPECT_EQ(assess_rate(x, kFs, RateVital::HeartRate, counted + tol - 0.3f, ws).verdict,
              QualityVerdict::Good);
    EXPECT_NE(assess_rate(x, kFs, RateVital::HeartRate, counted + tol + 1.5f, ws).verdict,
              QualityVerdict::Good);
}

TEST(AssessRate, FiguresOfACleanPulse) {
    QualityWorkspace ws;
    const std::vector<float> x = sample(10, [](double t) { return std::sin(2 * kPi * 1.2 * t); });
    const RateAssessment a = assess_rate(x, kFs, RateVital::HeartRate, 72.0f, ws);
    const QualityFigures& f = a.figures;
    EXPECT_GT(f.concentration, 0.9f);
    EXPECT_NEAR(f.spectral_rate, 72.0f, 1.0f);
    EXPECT_GT(f.periodicity, 0.9f);
    EXPECT_GT(f.periodicity_double, 0.9f);
    EXPECT_NEAR(f.counted_rate, 72.0f, 1.0f);
    EXPECT_LT(f.half_ratio, 0.05f);
    EXPECT_LT(f.third_ratio, 0.05f);
    EXPECT_LT(f.double_ratio, 0.05f);
    EXPECT_EQ(f.flat_share, 0.0f);
    EXPECT_EQ(f.clipped_share, 0.0f);
    EXPECT_EQ(f.motion_share, 0.0f);
}

TEST(AssessRate, DegenerateInputsAreBadNotFaults) {
    QualityWorkspace ws;
    const std::vector<float> x = sample(10, [](double t) { return std::sin(2 * kPi * 1.2 * t); });
    for (float fs : {0.0f, -30.0f, kNan, std::numeric_limits<float>::infinity()}) {
        const RateAssessment a = assess_rate(x, fs, RateVital::HeartRate, 72.0f, ws);
        EXPECT_EQ(a.verdict, QualityVerdict::Bad);
        EXPECT_EQ(a.reason, QualityReason::Short);
    }
    // A rate near 0 puts the period near the size_t limit: the lag search
    // must stop at the window's end instead of wrapping around.
    for (float estimate : {1e-30f, std::numeric_limits<float>::denorm_min()}) {
        const RateAssessment a = assess_rate(x, kFs, RateVital::HeartRate, estimate, ws);
        EXPECT_NE(a.verdict, QualityVerdict::Good) << estimate;
    }
    for (float estimate : {0.0f, -5.0f, kNan}) {
        const RateAssessment a = assess_rate(x, kFs, RateVital::HeartRate, estimate, ws);
        EXPECT_EQ(a.verdict, QualityVerdict::Bad) << estimate;
        EXPECT_EQ(a.reason, QualityReason::Noise) << estimate;
    }
    EXPECT_EQ(assess_rate({}, kFs, RateVital::HeartRate, 72.0f, ws).reason, QualityReason::Short);
    const std::vector<float> all_nan(300, kNan);
    EXPECT_EQ(assess_rate(all_nan, kFs, RateVital::HeartRate, 72.0f, ws).reason,
              QualityReason::Flat);
}

// A reused workspace gives the same answer as a fresh one, whatever it
// served before.
TEST(AssessRate, WorkspaceKeepsNoResult) {
    const std::vector<float> pulse =
        plus(sample(10, [](double t) { return sharp_pulse(70, t); }), noise(300, 0.02f, 7));
    const std::vector<float> breath = sample(30, [](double t) { return std::sin(phase(14, t)); });
    QualityWorkspace used;
    assess_rate(breath, kFs, RateVital::RespiratoryRate, 14.0f, used);
    const RateAssessment a = assess_rate(pulse, kFs, RateVital::HeartRate, 140.0f, used);
    QualityWorkspace fresh;
    const RateAssessment b = assess_rate(pulse, kFs, RateVital::HeartRate, 140.0f, fresh);
    EXPECT_EQ(a.verdict, b.verdict);
    EXPECT_EQ(a.reason, b.reason);
    EXPECT_EQ(a.suggested_rate, b.suggested_rate);
    EXPECT_EQ(std::memcmp(&a.figures, &b.figures, sizeof(QualityFigures)), 0);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

void expect_same(const RateAssessment& a, const RateAssessment& b, const std::string& what) {
    EXPECT_EQ(a.verdict, b.verdict) << what;
    EXPECT_EQ(a.reason, b.reason) << what;
    EXPECT_EQ(a.suggested_rate, b.suggested_rate) << what;
    EXPECT_EQ(std::memcmp(&a.figures, &b.figures, sizeof(QualityFigures)), 0) << what;
}

// One prepared window rates a run of estimates, each as assess_rate rates it
// alone: what is kept from one estimate (correlations by lag, the count by
// peak spacing, the spectral figures by band end, periodicities and peaks by
// the lags and bins they span) must not leak into the next. The runs go up
// and down, repeat estimates, creep in small steps (mostly the same lags and
// bins, sometimes one more) and pass through ones without a rate, on every
// window of the reason table.
TEST(AssessRate, PreparedWindowRatesEachEstimateAsAssessRateAlone) {
    QualityWorkspace prepared;
    EXPECT_EQ(rate_prepared(72.0f, prepared).reason, QualityReason::Short);
    for (const Case& c : cases()) {
        const float base =
            std::isnan(c.estimate) ? spectral_estimate(c.window, c.vital) : c.estimate;
        const float run[] = {
            base,          2.0f * base,   base / 2.0f,   base / 3.0f,   base * 1.03f,  kNan,
            0.0f,          250.0f,        base * 0.97f,  3.0f * base,   base * 1.5f,   -1.0f,
            base,          base * 1.004f, base * 1.008f, base * 1.012f, base * 1.016f, base * 1.02f,
            base * 1.024f, base * 1.028f, base * 1.032f, base * 1.036f};
        prepare_window(c.window, kFs, c.vital, prepared);
        for (float estimate : run) {
            QualityWorkspace fresh;
            expect_same(rate_prepared(estimate, prepared),
                        assess_rate(c.window, kFs, c.vital, estimate, fresh),
                        c.name + " estimate " + std::to_string(estimate));
        }
    }
}

}  // namespace
}  // namespace orvane
