#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "signal/hrv.hpp"
#include "state/estimation.hpp"
#include "state/session.hpp"
#include "test_session_helpers.hpp"

using namespace orvane;
using namespace orvane::test_support;

namespace {

const WaveformMode kIncremental = waveform::Incremental{};
const WaveformMode kGlobal = waveform::Global{};

// Confidence ramp: reveals which frames an estimate's window covered.
float ramp(std::size_t i) {
    return static_cast<float>(i) / 1000.0f;
}

float mean_ramp(std::size_t from, std::size_t to) {
    float sum = 0.0f;
    for (std::size_t i = from; i < to; ++i)
        sum += ramp(i);
    return sum / static_cast<float>(to - from);
}

// Feeds frames [0, total) in overlapping batches of `batch` frames advancing
// by `advance`, as a live host does; returns the last result.
SessionResult feed(Session& session, std::size_t total, const std::vector<SignalSpec>& sig,
                   const WaveformMode& mode, double rate = 30.0, std::size_t batch = 60,
                   std::size_t advance = 30) {
    SessionResult last;
    for (std::size_t first = 0; first < total; first += advance) {
        const std::size_t n = std::min(batch, total - first);
        last = session.process(make_batch(first, n, rate, sig), mode);
    }
    return last;
}

TEST(SessionVitals, WindowLengthFollowsHistory) {
    const std::vector<SignalSpec> sig{
        {"ppg", pulse_wave(72), [](std::size_t i, double) { return ramp(i); }}};
    const struct {
        std::size_t frames;
        bool global;
        bool present;
        std::size_t window;  // frames of the window, newest ones
    } cases[] = {
        {149, false, false, 0},  // below the 5 s minimum
        {150, false, true, 150}, {300, false, true, 300},
        {400, false, true, 300},  // capped at the preferred 10 s
        {400, true, true, 400},   // Global uses the whole history
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frames << (c.global ? " global" : ""));
        Session session(make_config({"heart_rate"}));
        const SessionResult r =
            session.process(make_batch(0, c.frames, 30.0, sig), c.global ? kGlobal : kIncremental);
        ASSERT_EQ(r.vitals.count("heart_rate"), c.present ? 1u : 0u);
        if (!c.present) continue;
        const VitalResult& hr = r.vitals.at("heart_rate");
        EXPECT_NEAR(hr.value, 72.0f, 1.0f);
        EXPECT_FLOAT_EQ(hr.confidence, mean_ramp(c.frames - c.window, c.frames));
        EXPECT_EQ(hr.unit, "bpm");
    }
}

TEST(SessionVitals, MeasuredFrameRate) {
    std::vector<double> ts;
    for (int i = 0; i < 300; ++i)
        ts.push_back(i * (9.9 / 299.0));
    EXPECT_FLOAT_EQ(measured_fps(ts, 30.0f), 299.0f / 9.9f);
    EXPECT_EQ(measured_fps(std::vector<double>{1.0}, 30.0f), 30.0f);
    EXPECT_EQ(measured_fps(std::vector<double>{2.0, 2.0, 2.0}, 30.0f), 30.0f);
    EXPECT_EQ(measured_fps(std::vector<double>{3.0, 2.0}, 12.0f), 12.0f);

    // A host running at 25 frames per second while targeting 30: the rate is
    // measured from the timestamps (assuming 30 would report 86.4).
    Session session(make_config({"heart_rate"}));
    const SessionResult r =
        session.process(make_batch(0, 400, 25.0, {{"ppg", pulse_wave(72)}}), kIncremental);
    ASSERT_EQ(r.vitals.count("heart_rate"), 1u);
    EXPECT_NEAR(r.vitals.at("heart_rate").value, 72.0f, 1.0f);
}

TEST(SessionVitals, HeartAndRespiratoryRateEndToEnd) {
    Session session(make_config({"respiratory_rate", "heart_rate", "ie_ratio"},
                                std::vector<std::string>{"ppg", "resp"}));
    const std::vector<SignalSpec> sig{
        {"ppg", pulse_wave(72), [](std::size_t, double) { return 0.8f; }},
        {"resp", sine_wave(15), [](std::size_t, double) { return 0.6f; }}};
    const SessionResult r = feed(session, 900, sig, kIncremental);
    ASSERT_EQ(r.vitals.count("heart_rate"), 1u);
    ASSERT_EQ(r.vitals.count("respiratory_rate"), 1u);
    EXPECT_NEAR(r.vitals.at("heart_rate").value, 72.0f, 1.0f);
    EXPECT_NEAR(r.vitals.at("respiratory_rate").value, 15.0f, 1.0f);
    EXPECT_NEAR(r.vitals.at("heart_rate").confidence, 0.8f, 1e-5f);
    EXPECT_NEAR(r.vitals.at("respiratory_rate").confidence, 0.6f, 1e-5f);
    // A symmetric breath has equal inhale and exhale.
    ASSERT_EQ(r.vitals.count("ie_ratio"), 1u);
    EXPECT_NEAR(r.vitals.at("ie_ratio").value, 1.0f, 0.1f);
    EXPECT_NEAR(r.vitals.at("ie_ratio").confidence, 0.6f, 1e-5f);
}

TEST(SessionVitals, BloodPressureFromArterialWaveform) {
    // 80 ... 120 mmHg at 72 beats per minute: a 10 s window holds 12 whole
    // beats, so the waveform mean is exactly 100.
    Session session(make_config({"sbp", "dbp", "map", "pulse_pressure"}));
    const std::vector<SignalSpec> sig{{"abp", sine_wave(72, 20.0, 100.0)}};
    const SessionResult r = feed(session, 450, sig, kIncremental);
    const struct {
        const char* id;
        float truth;
    } cases[] = {{"sbp", 120.0f}, {"dbp", 80.0f}, {"map", 100.0f}, {"pulse_pressure", 40.0f}};
    for (const auto& c : cases) {
        ASSERT_EQ(r.vitals.count(c.id), 1u) << c.id;
        EXPECT_NEAR(r.vitals.at(c.id).value, c.truth, 1.0f) << c.id;
        EXPECT_EQ(r.vitals.at(c.id).unit, "mmHg");
    }
}

TEST(SessionVitals, BloodPressureFromPressureSeries) {
    Session session(make_config({"pulse_pressure", "map", "systolic", "diastolic"}));
    const std::vector<SignalSpec> sig{{"systolic", constant(120.0f)}, {"bp_dia", constant(80.0f)}};
    const SessionResult r = feed(session, 300, sig, kIncremental);
    ASSERT_EQ(r.vitals.size(), 4u);
    EXPECT_FLOAT_EQ(r.vitals.at("sbp").value, 120.0f);
    EXPECT_FLOAT_EQ(r.vitals.at("dbp").value, 80.0f);
    EXPECT_NEAR(r.vitals.at("map").value, 93.333f, 1e-3f);
    EXPECT_FLOAT_EQ(r.vitals.at("pulse_pressure").value, 40.0f);
    EXPECT_EQ(r.vitals.at("map").confidence, 1.0f);
    EXPECT_EQ(r.vitals.at("pulse_pressure").confidence, 1.0f);
}

TEST(SessionVitals, LaterDerivationWhenFirstOutOfRange) {
    // Arterial levels 250 ... 330: the waveform's systolic level is implausible
    // (above 280) and its diastolic one too (above 140); the series means win.
    Session session(make_config({"sbp", "dbp"}));
    const std::vector<SignalSpec> sig{
        {"abp", sine_wave(72, 40.0, 290.0)}, {"sbp", constant(125.0f)}, {"dbp", constant(85.0f)}};
    SessionResult r = feed(session, 300, sig, kIncremental);
    EXPECT_FLOAT_EQ(r.vitals.at("sbp").value, 125.0f);
    EXPECT_FLOAT_EQ(r.vitals.at("dbp").value, 85.0f);

    // With a plausible waveform the first derivation is used.
    Session plausible(make_config({"sbp", "dbp"}));
    const std::vector<SignalSpec> ok{
        {"abp", sine_wave(72, 20.0, 110.0)}, {"sbp", constant(125.0f)}, {"dbp", constant(85.0f)}};
    r = feed(plausible, 300, ok, kIncremental);
    EXPECT_NEAR(r.vitals.at("sbp").value, 130.0f, 1.0f);
    EXPECT_NEAR(r.vitals.at("dbp").value, 90.0f, 1.0f);
}

TEST(SessionVitals, PulsePressureNeedsPositiveLevels) {
    // Troughs at -10: the waveform pulse pressure is (0, 0) and rejected.
    Session negative(make_config({"pulse_pressure"}));
    SessionResult r = feed(negative, 300, {{"abp", sine_wave(72, 30.0, 20.0)}}, kIncremental);
    EXPECT_EQ(r.vitals.count("pulse_pressure"), 0u);

    Session positive(make_config({"pulse_pressure"}));
    r = feed(positive, 300, {{"abp", sine_wave(72, 30.0, 50.0)}}, kIncremental);
    ASSERT_EQ(r.vitals.count("pulse_pressure"), 1u);
    EXPECT_NEAR(r.vitals.at("pulse_pressure").value, 60.0f, 1.0f);
}

TEST(SessionVitals, MeanOverNewestWindow) {
    // spo2: minimum 1 s, preferred 5 s (150 frames at 30 fps).
    Session session(make_config({"spo2"}));
    const float cycle[] = {96.0f, 98.0f, 97.0f};
    const std::vector<SignalSpec> sig{
        {"spo2", [&](std::size_t i, double) { return i < 150 ? 60.0f : cycle[i % 3]; },
         [](std::size_t i, double) { return ramp(i); }}};
    const SessionResult r = session.process(make_batch(0, 300, 30.0, sig), kIncremental);
    ASSERT_EQ(r.vitals.count("spo2"), 1u);
    EXPECT_FLOAT_EQ(r.vitals.at("spo2").value, 97.0f);
    EXPECT_FLOAT_EQ(r.vitals.at("spo2").confidence, mean_ramp(150, 300));

    // 29 frames: below the 1 s minimum.
    Session short_history(make_config({"spo2"}));
    EXPECT_TRUE(short_history.process(make_batch(0, 29, 30.0, sig), kIncremental).vitals.empty());
}

TEST(SessionVitals, PressureArithmetic) {
    Derivation pp;
    pp.method = derive::PulsePressureFromPressures{};
    Derivation map;
    map.method = derive::MeanArterialPressureFromPressures{};
    const std::vector<float> sys{120, 130, 110};
    const std::vector<float> dia{80, 90};
    const std::vector<std::span<const float>> two{sys, dia};
    const std::vector<std::span<const float>> one{sys};
    const std::vector<std::span<const float>> empty{std::span<const float>{},
                                                    std::span<const float>{}};
    EstimationContext ctx;

    WindowInputs in;
    in.data = two;
    Estimate e = estimate_window(pp, in, ctx);
    EXPECT_FLOAT_EQ(e.value, 40.0f);  // over the common length 2
    EXPECT_EQ(e.confidence, 1.0f);
    e = estimate_window(map, in, ctx);
    EXPECT_FLOAT_EQ(e.value, ((160.0f + 120.0f) / 3.0f + (180.0f + 130.0f) / 3.0f) / 2.0f);

    for (const auto* data : {&one, &empty}) {
        in.data = *data;
        e = estimate_window(pp, in, ctx);
        EXPECT_EQ(e.value, 0.0f);
        EXPECT_EQ(e.confidence, 0.0f);
        e = estimate_window(map, in, ctx);
        EXPECT_EQ(e.value, 0.0f);
        EXPECT_EQ(e.confidence, 0.0f);
    }
}

// Breaths rising for `inhale` seconds and falling for `exhale` seconds, with
// raised-cosine flanks.
std::vector<float> breaths(double inhale, double exhale, double fs, std::size_t n) {
    std::vector<float> x(n);
    const double period = inhale + exhale;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = std::fmod(static_cast<double>(i) / fs, period);
        const double v = t < inhale ? (1 - std::cos(kPi * t / inhale)) / 2
                                    : (1 + std::cos(kPi * (t - inhale) / exhale)) / 2;
        x[i] = static_cast<float>(v);
    }
    return x;
}

TEST(SessionVitals, IeRatio) {
    const float fs = 30.0f;
    const std::vector<float> conf(900, 0.7f);

    // Inhale 1 s, exhale 2 s (peaks at frames 30 + 90 k). The window ends 50
    // frames after the last peak, before the after-last trough slot opens
    // (60 % of the 90-frame period), so every counted breath is complete.
    // Parabolic refinement on the asymmetric flanks moves each extreme by
    // 0.3 frames, hence the tolerance.
    const std::vector<float> x = breaths(1.0, 2.0, fs, 890);
    Estimate e = ie_ratio(x, conf, fs, std::nullopt, 3.0f, 60.0f);
    EXPECT_NEAR(e.value, 0.5f, 0.02f);
    EXPECT_FLOAT_EQ(e.confidence, 0.7f);
    e = ie_ratio(x, conf, fs, 20.0f, 3.0f, 60.0f);
    EXPECT_NEAR(e.value, 0.5f, 0.02f);

    // A longer window closes the last breath early at the end of its
    // after-last search range: its exhale is cut short and the ratio rises.
    const float cut =
        ie_ratio(breaths(1.0, 2.0, fs, 900), conf, fs, std::nullopt, 3.0f, 60.0f).value;
    EXPECT_GT(cut, e.value + 0.003f);

    // Inhale 2 s, exhale 1.5 s.
    e = ie_ratio(breaths(2.0, 1.5, fs, 900), conf, fs, std::nullopt, 3.0f, 60.0f);
    EXPECT_NEAR(e.value, 2.0f / 1.5f, 0.04f);

    // Beyond the confidence sequence a breath contributes 0.
    e = ie_ratio(x, std::vector<float>{}, fs, std::nullopt, 3.0f, 60.0f);
    EXPECT_NEAR(e.value, 0.5f, 0.02f);
    EXPECT_EQ(e.confidence, 0.0f);

    // Degenerate windows give (0, 0).
    const std::vector<float> two{0.0f, 1.0f};
    const std::vector<float> flat(300, 0.5f);
    std::vector<float> bump(200, 0.0f);  // one breath, too close to the start
    for (std::size_t i = 90; i < 110; ++i) {
        bump[i] = static_cast<float>(std::sin(kPi * static_cast<double>(i - 90) / 20.0));
    }
    for (const std::vector<float>* w :
         {&two, &flat, static_cast<const std::vector<float>*>(&bump)}) {
        e = ie_ratio(*w, conf, fs, std::nullopt, 3.0f, 60.0f);
        EXPECT_EQ(e.value, 0.0f);
        EXPECT_EQ(e.confidence, 0.0f);
    }

    // A hint so high that the half-window is 0: no out-of-range read, and a
    // finite result.
    e = ie_ratio(breaths(1.0, 2.0, fs, 900), conf, fs, 1.0e6f, 3.0f, 60.0f);
    EXPECT_TRUE(std::isfinite(e.value));

    // Through the session: the I:E ratio of the newest 30 s, with the
    // respiratory rate of the same call as its hint.
    Session session(make_config({"ie_ratio", "respiratory_rate"}));
    const std::vector<SignalSpec> sig{{"resp", [&](std::size_t i, double) { return x[i % 90]; }}};
    const SessionResult r = feed(session, 890, sig, kIncremental);
    ASSERT_EQ(r.vitals.count("ie_ratio"), 1u);
    EXPECT_NEAR(r.vitals.at("ie_ratio").value, 0.5f, 0.02f);
    EXPECT_EQ(r.vitals.at("ie_ratio").unit, "ratio");
    EXPECT_NEAR(r.vitals.at("respiratory_rate").value, 20.0f, 1.0f);
}

TEST(SessionVitals, HrvFromPulseWave) {
    // Beats alternating 800 and 850 ms: SDNN ~25 ms, RMSSD 50 ms. Beat times
    // are resolved to a fraction of a 33 ms frame, hence the tolerances.
    std::vector<double> beats;
    for (double t = 0.3; t < 62.0; t += beats.size() % 2 == 0 ? 0.8 : 0.85)
        beats.push_back(t);
    const Wave wave = [beats](std::size_t, double t) {
        double v = 0.0;
        for (double b : beats)
            v += std::exp(-(t - b) * (t - b) / (2 * 0.08 * 0.08));
        return static_cast<float>(v);
    };
    Session session(make_config({"hrv_rmssd", "hrv_sdnn", "heart_rate"}));
    const SessionResult r = feed(session, 1800, {{"ppg", wave}}, kIncremental, 30.0, 90, 90);
    ASSERT_EQ(r.vitals.count("hrv_sdnn"), 1u);
    ASSERT_EQ(r.vitals.count("hrv_rmssd"), 1u);
    EXPECT_NEAR(r.vitals.at("hrv_sdnn").value, 25.2f, 4.0f);
    EXPECT_NEAR(r.vitals.at("hrv_rmssd").value, 50.0f, 5.0f);
    EXPECT_EQ(r.vitals.at("hrv_sdnn").unit, "ms");
    EXPECT_NEAR(r.vitals.at("heart_rate").value, 60.0f / 0.825f, 1.5f);
}

TEST(SessionVitals, HrvMetricsMatchTheirWindowOnEveryCall) {
    // The six HRV vitals of a call share one detection of their common window
    // (the whole history in both modes). Every call must give exactly the
    // estimate of its own window, also when the history buffers keep their
    // address and length from one call to the next (Incremental past 60 s).
    std::vector<double> beats;
    for (double t = 0.3; t < 160.0; t += 0.75 + 0.1 * std::sin(0.7 * t) + 0.04 * std::sin(5.0 * t))
        beats.push_back(t);
    const Wave wave = [beats](std::size_t, double t) {
        double v = 0.0;
        for (double b : beats) {
            if (std::fabs(t - b) < 0.5) v += std::exp(-(t - b) * (t - b) / (2 * 0.08 * 0.08));
        }
        return static_cast<float>(v);
    };
    const Wave conf = [](std::size_t i, double) { return i % 97 == 5 ? 0.3f : 0.9f; };
    const std::vector<std::string> hrv = {"hrv_sdnn",  "hrv_rmssd",  "hrv_lfhf",
                                          "hrv_pnn50", "hrv_sd1sd2", "stress_index"};
    std::vector<std::string> vitals = hrv;
    vitals.push_back("heart_rate");
    const VitalSpec hr = *lookup_vital("heart_rate");
    const float hr_min = hr.derivations.front().min_value;
    const float hr_max = hr.derivations.front().max_value;

    for (const WaveformMode& mode : {kIncremental, kGlobal}) {
        const bool global = std::holds_alternative<waveform::Global>(mode);
        Session session(make_config(vitals));
        std::vector<float> x;
        std::vector<float> c;
        std::vector<double> ts;
        for (std::size_t first = 0; first < 4200; first += 300) {
            const SessionInput in = make_batch(first, 300, 30.0, {{"ppg", wave, conf}});
            x.insert(x.end(), in.signals.at("ppg").data.begin(), in.signals.at("ppg").data.end());
            c.insert(c.end(), in.signals.at("ppg").confidence.begin(),
                     in.signals.at("ppg").confidence.end());
            ts.insert(ts.end(), in.timestamp.begin(), in.timestamp.end());
            const SessionResult r = session.process(in, mode);
            const std::size_t history = global ? ts.size() : std::min<std::size_t>(ts.size(), 1800);
            const std::optional<float> hint =
                r.vitals.count("heart_rate") ? std::optional<float>(r.vitals.at("heart_rate").value)
                                             : std::nullopt;
            if (first + 300 == 4200) {
                EXPECT_EQ(r.vitals.count("hrv_sdnn"), 1u);
            }
            for (const std::string& id : hrv) {
                const VitalSpec spec = *lookup_vital(id);
                const Derivation& d = spec.derivations.front();
                if (history < static_cast<std::size_t>(d.min_window_seconds * 30.0f)) continue;
                const std::size_t n =
                    global ? history
                           : std::min<std::size_t>(
                                 history,
                                 static_cast<std::size_t>(d.preferred_window_seconds * 30.0f));
                const std::size_t from = x.size() - n;
                const std::span<const double> wts = std::span<const double>(ts).subspan(from);
                const Estimate e = hrv_from_waveform(
                    std::span<const float>(x).subspan(from), measured_fps(wts, 30.0f),
                    std::get<derive::Hrv>(d.method).metric, std::span<const float>(c).subspan(from),
                    hr_min, hr_max, hint, wts);
                SCOPED_TRACE(id + " at frame " + std::to_string(ts.size()));
                ASSERT_EQ(r.vitals.count(id), in_range(d, e.value) ? 1u : 0u);
                if (r.vitals.count(id) == 0) continue;
                EXPECT_TRUE(same_float(r.vitals.at(id).value, e.value));
                EXPECT_TRUE(same_float(r.vitals.at(id).confidence, e.confidence));
            }
        }
    }
}

TEST(WindowMemo, MeansKnownAheadAreTheMeansAskedFor) {
    // Windows known ahead in groups (repeated, empty, overlapping, one known
    // before), then asked for: each mean is the in-order one of a fresh memo.
    std::vector<float> series(2000);
    for (std::size_t i = 0; i < series.size(); ++i)
        series[i] = ramp(i * 7919 % 1009) + (i % 5 == 0 ? 300.0f : 0.0f);
    const std::span<const float> all(series);
    const std::vector<std::span<const float>> windows = {
        all.subspan(200, 1800), all.subspan(1700, 300), all.subspan(1700, 300),
        all.subspan(1100, 900), all.subspan(0, 0),      all.subspan(1999, 1),
        all.subspan(5, 301),    all.subspan(40, 1000),  all.subspan(200, 1799),
    };
    WindowMemo ahead;
    ahead.clear();
    const float known_before = ahead.mean(windows[3]);
    ahead.know_means(windows);
    for (const std::span<const float> w : windows) {
        WindowMemo fresh;
        fresh.clear();
        EXPECT_EQ(std::bit_cast<std::uint32_t>(ahead.mean(w)),
                  std::bit_cast<std::uint32_t>(fresh.mean(w)))
            << w.size();
    }
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ahead.mean(windows[3])),
              std::bit_cast<std::uint32_t>(known_before));
}

}  // namespace
