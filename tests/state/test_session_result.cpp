/*
 * Checks the SessionResult that Session::process returns under the Incremental, Windowed and
 * Global waveform modes. The tests cover which frames come back, face boxes, which waveforms are
 * selected and how they are conditioned, notes, units, fps, and rolling vital traces. Each test
 * builds a Session from make_config and feeds it batches built by make_batch. A session keeps its
 * stored history and output mark across calls, so the order of calls in each test is part of what
 * it checks. Local helpers supply expected timestamps and an independent moving-average and
 * z-score reference. Another helper checks that a rolling trace is a straight-line interpolation
 * between window means at its end frames.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "state/session.hpp"
#include "test_session_helpers.hpp"

using namespace orvane;
using namespace orvane::test_support;

namespace {

// Mode values passed to Session::process: Incremental returns frames newer than the session's
// output mark, Global returns the whole stored history, and windowed builds a mode that returns
// the trailing seconds of it, as the tests below check.
const WaveformMode kIncremental = waveform::Incremental{};
const WaveformMode kGlobal = waveform::Global{};

WaveformMode windowed(float seconds) {
    return waveform::Windowed{seconds};
}

// Expected timestamps: frame i sits at i / rate for i in [from, to); for example frame_times(28,
// 43) gives 28/30 ≈ 0.933 s through 42/30 = 1.4 s, fifteen values.
std::vector<double> frame_times(std::size_t from, std::size_t to, double rate = 30.0) {
    std::vector<double> t;
    for (std::size_t i = from; i < to; ++i)
        t.push_back(static_cast<double>(i) / rate);
    return t;
}

// Frame-indexed ramp: stored means name their frame.
const Wave kFrameIndex = [](std::size_t i, double) { return static_cast<float>(i); };

TEST(SessionResult, IncrementalReturnsEachFrameOnce) {
    Session session(make_config({}, std::vector<std::string>{"ppg"}));
    const std::vector<SignalSpec> sig{{"ppg", kFrameIndex}};
    // 0.0 ... 0.9 s, then 0.5 ... 1.4 s.
    SessionResult r = session.process(make_batch(0, 28, 30.0, sig), kIncremental);
    EXPECT_EQ(r.timestamp, frame_times(0, 28));
    // Frames 15..27 repeat stored ones, so only the 15 frames 28..42 come back, and the face and
    // waveform vectors have that same length.
    r = session.process(make_batch(15, 28, 30.0, sig), kIncremental);
    EXPECT_EQ(r.timestamp, frame_times(28, 43));
    ASSERT_TRUE(r.face.has_value());
    ASSERT_EQ(r.face->coordinates.size(), 15u);
    EXPECT_EQ(r.face->coordinates.front(), (std::vector<float>{28, 29, 10, 12}));
    EXPECT_EQ(r.face->confidence, std::vector<float>(15, 0.9f));
    EXPECT_FALSE(r.face->note.has_value());
    const WaveformResult& w = r.waveforms.at("ppg_waveform");
    ASSERT_EQ(w.data.size(), 15u);
    EXPECT_EQ(w.data.front(), 28.0f);  // under 5 s: raw means
    EXPECT_EQ(w.confidence, std::vector<float>(15, 1.0f));
    EXPECT_NEAR(r.fps, 30.0f, 1e-3f);
    EXPECT_EQ(r.message, kDisclaimer);
}

// A batch made only of already stored frames (40..59 after 0..59) returns empty per-frame data,
// yet vitals are still estimated over the history.
TEST(SessionResult, RepeatOnlyBatchReturnsNoFrames) {
    Session session(make_config({"spo2"}, std::vector<std::string>{"ppg"}, 24.0f));
    const std::vector<SignalSpec> sig{{"ppg", kFrameIndex}, {"spo2", constant(97.0f)}};
    session.process(make_batch(0, 60, 30.0, sig), kIncremental);
    const SessionResult r = session.process(make_batch(40, 20, 30.0, sig), kIncremental);
    EXPECT_TRUE(r.timestamp.empty());
    ASSERT_TRUE(r.face.has_value());
    EXPECT_TRUE(r.face->coordinates.empty());
    EXPECT_TRUE(r.face->confidence.empty());
    EXPECT_TRUE(r.waveforms.empty());
    // With no returned frames there is no interval to measure, so fps falls back to the configured
    // 24.
    EXPECT_EQ(r.fps, 24.0f);
    ASSERT_EQ(r.vitals.count("spo2"), 1u);  // still estimated
    EXPECT_FLOAT_EQ(r.vitals.at("spo2").value, 97.0f);
}

TEST(SessionResult, IncrementalStartsAfterLastOutput) {
    // A new session returns frames newer than -1.0 s.
    Session session(make_config({}, std::vector<std::string>{"ppg"}));
    SessionInput in;
    in.timestamp = {-2.0, -1.5, -1.0, -0.5, 0.0};
    in.signals["ppg"] = SignalInput{{1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}};
    SessionResult r = session.process(in, kIncremental);
    // -2.0, -1.5 and -1.0 are not strictly newer than the initial mark of -1.0, so only the last
    // two frames and their means come back.
    EXPECT_EQ(r.timestamp, (std::vector<double>{-0.5, 0.0}));
    EXPECT_EQ(r.waveforms.at("ppg_waveform").data, (std::vector<float>{4, 5}));

    // Windowed and Global calls advance the output mark as well.
    Session mixed(make_config({}, std::vector<std::string>{"ppg"}));
    const std::vector<SignalSpec> sig{{"ppg", kFrameIndex}};
    // windowed(1.0) at 30 fps returns the last 30 of 60 frames and moves the mark to frame 59.
    r = mixed.process(make_batch(0, 60, 30.0, sig), windowed(1.0f));
    EXPECT_EQ(r.timestamp, frame_times(30, 60));
    // In batch 50..69, frames up to 59 were already output, so only 60..69 return.
    r = mixed.process(make_batch(50, 20, 30.0, sig), kIncremental);
    EXPECT_EQ(r.timestamp, frame_times(60, 70));
    // Global returns all 75 stored frames regardless of the mark and leaves it at frame 74, so the
    // next Incremental call starts at 75.
    r = mixed.process(make_batch(70, 5, 30.0, sig), kGlobal);
    EXPECT_EQ(r.timestamp, frame_times(0, 75));
    r = mixed.process(make_batch(73, 5, 30.0, sig), kIncremental);
    EXPECT_EQ(r.timestamp, frame_times(75, 78));

    // After reset the mark is back at -1.0.
    mixed.reset();
    r = mixed.process(make_batch(0, 3, 30.0, sig), kIncremental);
    EXPECT_EQ(r.timestamp, frame_times(0, 3));
}

// Each case fills a fresh session with 500 frames through Global, then asks for the trailing
// seconds * 30 frames: 2 s gives 60, 100 s is capped at the 500 stored, 0.5 s gives 15, and zero
// or negative durations give none.
TEST(SessionResult, WindowedReturnsTrailingFrames) {
    const std::vector<SignalSpec> sig{{"ppg", pulse_wave(70)}};
    const struct {
        float seconds;
        std::size_t frames;
    } cases[] = {{2.0f, 60}, {100.0f, 500}, {0.0f, 0}, {-1.0f, 0}, {0.5f, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        Session session(make_config({}, std::vector<std::string>{"ppg"}));
        const SessionResult g = session.process(make_batch(0, 500, 30.0, sig), kGlobal);
        // An empty SessionInput adds no frames, so the window is cut from the stored history only.
        const SessionResult r = session.process(SessionInput{}, windowed(c.seconds));
        EXPECT_EQ(r.timestamp, frame_times(500 - c.frames, 500));
        if (c.frames == 0) {
            EXPECT_TRUE(r.waveforms.empty());
            // With no frames returned, fps is the value 30 rather than a measurement.
            EXPECT_EQ(r.fps, 30.0f);
            continue;
        }
        // Conditioned over the whole history, then cut: the tail of the Global output.
        const std::vector<float>& all = g.waveforms.at("ppg_waveform").data;
        EXPECT_EQ(r.waveforms.at("ppg_waveform").data,
                  std::vector<float>(all.end() - static_cast<std::ptrdiff_t>(c.frames), all.end()));
        EXPECT_EQ(r.face->coordinates.size(), c.frames);
    }
}

// Six names are requested; only those that resolve to a catalogued waveform whose signal arrived
// are returned, keyed with a _waveform suffix.
TEST(SessionResult, WaveformSelectionByName) {
    Session session(make_config(
        {"heart_rate"}, std::vector<std::string>{"ppg", "heart_rate", "not_in_catalogue", "resp",
                                                 "abp", "mystery"}));
    const std::vector<SignalSpec> sig{
        {"ppg", pulse_wave(70)}, {"abp", sine_wave(70, 20, 100)}, {"mystery", constant(1.0f)}};
    const SessionResult r = session.process(make_batch(0, 200, 30.0, sig), kIncremental);
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.waveforms)
        keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    // Aliases resolve; derived vitals, unknown names and signals that never
    // arrived are left out.
    EXPECT_EQ(keys, (std::vector<std::string>{"abp_waveform", "ppg_waveform"}));
    EXPECT_EQ(r.waveforms.at("abp_waveform").unit, "mmHg");
    EXPECT_EQ(r.waveforms.at("ppg_waveform").unit, "unitless");
    // The arterial waveform is returned unfiltered.
    EXPECT_FLOAT_EQ(r.waveforms.at("abp_waveform").data[10], sine_wave(70, 20, 100)(10, 10 / 30.0));
}

// Independent conditioning: centred moving average with truncated edges,
// then z-scores.
std::vector<double> smooth_and_standardize(const std::vector<float>& x, std::size_t window) {
    const std::size_t half = window / 2;
    std::vector<double> y(x.size());
    for (std::size_t j = 0; j < x.size(); ++j) {
        // half is window / 2, so an odd window is centred; near the edges the window is cut rather
        // than padded, e.g. with window 3 frame 0 averages only x[0] and x[1].
        const std::size_t lo = j >= half ? j - half : 0;
        const std::size_t hi = std::min(x.size(), j + half + 1);
        double s = 0;
        for (std::size_t k = lo; k < hi; ++k)
            s += x[k];
        y[j] = s / static_cast<double>(hi - lo);
    }
    // Standardise with the population standard deviation (dividing by n), giving mean 0 and unit
    // spread.
    double mean = 0;
    for (double v : y)
        mean += v;
    mean /= static_cast<double>(y.size());
    double var = 0;
    for (double v : y)
        var += (v - mean) * (v - mean);
    const double sd = std::sqrt(var / static_cast<double>(y.size()));
    for (double& v : y)
        v = (v - mean) / sd;
    return y;
}

// Conditioning switches on per waveform once enough history is stored: the cases place the pulse
// threshold between 140 and 160 frames and the respiration one between 290 and 310.
TEST(SessionResult, WaveformConditioningAfterMinimumHistory) {
    const Wave ppg = pulse_wave(70);
    const Wave resp = sine_wave(16, 2.0, 5.0);
    const std::vector<SignalSpec> sig{{"ppg", ppg}, {"resp", resp}};
    const struct {
        std::size_t frames;
        bool ppg_filtered;
        bool resp_filtered;
    } cases[] = {{140, false, false}, {160, true, false}, {290, true, false}, {310, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        Session session(make_config({}, std::vector<std::string>{"ppg", "resp"}));
        const SessionResult r = session.process(make_batch(0, c.frames, 30.0, sig), kIncremental);
        // Raw expectations are rebuilt from the same Wave functions with t = i / 30 and compared
        // with what the session returns.
        std::vector<float> raw_ppg, raw_resp;
        for (std::size_t i = 0; i < c.frames; ++i) {
            raw_ppg.push_back(ppg(i, static_cast<double>(i) / 30.0));
            raw_resp.push_back(resp(i, static_cast<double>(i) / 30.0));
        }
        // Pulse: 3.67 Hz at 30 fps gives a 3-frame average; respiration:
        // 1.0 Hz gives 13 frames.
        const struct {
            const char* id;
            const std::vector<float>* raw;
            bool filtered;
            std::size_t window;
        } waves[] = {{"ppg_waveform", &raw_ppg, c.ppg_filtered, 3},
                     {"respiratory_waveform", &raw_resp, c.resp_filtered, 13}};
        for (const auto& w : waves) {
            const std::vector<float>& got = r.waveforms.at(w.id).data;
            ASSERT_EQ(got.size(), c.frames) << w.id;
            if (!w.filtered) {
                EXPECT_EQ(got, *w.raw) << w.id;
                continue;
            }
            const std::vector<double> expected = smooth_and_standardize(*w.raw, w.window);
            for (std::size_t i = 0; i < c.frames; ++i) {
                // The 2e-4 tolerance allows for the session's float results against this double
                // reference.
                ASSERT_NEAR(got[i], expected[i], 2e-4) << w.id << " frame " << i;
            }
        }
    }

    // Later Incremental calls return the tail of the conditioning over the
    // whole history.
    Session session(make_config({}, std::vector<std::string>{"ppg"}));
    // 200 frames, then 190..219: the ten repeated frames are dropped and the 20 new frames
    // 200..219 are returned.
    session.process(make_batch(0, 200, 30.0, sig), kIncremental);
    const SessionResult r = session.process(make_batch(190, 30, 30.0, sig), kIncremental);
    std::vector<float> raw;
    for (std::size_t i = 0; i < 220; ++i)
        raw.push_back(ppg(i, static_cast<double>(i) / 30.0));
    // The reference conditions all 220 frames at once, and the returned frames must match its
    // entries 200..219, so the session conditions the whole history, not only the new batch.
    const std::vector<double> expected = smooth_and_standardize(raw, 3);
    const std::vector<float>& got = r.waveforms.at("ppg_waveform").data;
    ASSERT_EQ(got.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_NEAR(got[i], expected[200 + i], 2e-4);
}

// Runs the same checks for windowed(3.0) and Global: the notes' prefix depends on the mode, and
// the request "hr" is reported under "heart_rate".
TEST(SessionResult, NotesUnitsAndFace) {
    const std::vector<SignalSpec> sig{{"ppg", pulse_wave(72)}};
    for (const bool global : {false, true}) {
        SCOPED_TRACE(global);
        Session session(make_config({"hr"}, std::vector<std::string>{"ppg"}));
        const std::string prefix = global ? "Global estimate of " : "Latest estimate of ";
        // The false argument to make_batch leaves out face input.
        const SessionResult r = session.process(make_batch(0, 200, 30.0, sig, false),
                                                global ? kGlobal : windowed(3.0f));
        const VitalResult& hr = r.vitals.at("heart_rate");
        EXPECT_EQ(hr.note, prefix + "Heart Rate with confidence score using test-model.");
        EXPECT_EQ(hr.unit, "bpm");
        const WaveformResult& w = r.waveforms.at("ppg_waveform");
        EXPECT_EQ(w.note,
                  prefix + "PPG Waveform with frame-wise confidence scores using test-model.");
        // Frames without face input: zero boxes and zero confidences.
        ASSERT_TRUE(r.face.has_value());
        // windowed(3.0) at 30 fps gives 90 frames; Global gives all 200.
        const std::size_t frames = global ? 200 : 90;
        EXPECT_EQ(r.face->coordinates,
                  std::vector<std::vector<float>>(frames, std::vector<float>{0, 0, 0, 0}));
        EXPECT_EQ(r.face->confidence, std::vector<float>(frames, 0.0f));
        // Rolling vitals are not enabled in this config, so none are reported.
        EXPECT_FALSE(r.rolling_vitals.has_value());
        EXPECT_EQ(r.message, kDisclaimer);
    }
}

// 26 frames at 25 fps span exactly 1 s and measure as 25 fps; a call returning a single frame has
// no interval, so fps falls back to the configured 30.
TEST(SessionResult, FpsMeasuredOverReturnedFrames) {
    Session session(make_config({}, std::nullopt, 30.0f));
    const std::vector<SignalSpec> sig{{"ppg", kFrameIndex}};
    SessionResult r = session.process(make_batch(0, 26, 25.0, sig), kIncremental);
    EXPECT_FLOAT_EQ(r.fps, 25.0f);
    r = session.process(make_batch(26, 1, 25.0, sig), kIncremental);  // one new frame
    EXPECT_EQ(r.fps, 30.0f);
}

// ---- Rolling vitals ----------------------------------------------------------

// Systolic series with a 47-frame ripple: window means between end frames
// are far from a straight line, so the trace shows which frames were end
// frames. sbp uses the same windows as heart rate (5 s, 10 s, 1 s step).
const Wave kRipple = [](std::size_t i, double) {
    return static_cast<float>(150.0 + 40.0 * std::sin(2 * kPi * static_cast<double>(i) / 47.0));
};

double window_mean(std::size_t i, std::size_t preferred) {
    // Mean of kRipple over up to preferred frames ending at i, cut at frame 0: for i = 149 and
    // preferred = 300 the window is frames 0..149, 150 values.
    const std::size_t start = i + 1 >= preferred ? i + 1 - preferred : 0;
    double s = 0;
    for (std::size_t f = start; f <= i; ++f)
        s += kRipple(f, 0);
    return s / static_cast<double>(i - start + 1);
}

void expect_trace(const WaveformResult& w, const std::vector<std::size_t>& ends,
                  std::size_t total) {
    // Before the first end frame, data and confidence must be NaN; between consecutive end frames,
    // data must lie on the line joining the two ends' 300-frame window means, with confidence 0.5.
    // Frames after ends.back() are not checked, so callers end the list on the last frame.
    ASSERT_EQ(w.data.size(), total);
    ASSERT_EQ(w.confidence.size(), total);
    for (std::size_t i = 0; i < ends.front(); ++i) {
        ASSERT_TRUE(std::isnan(w.data[i])) << i;
        ASSERT_TRUE(std::isnan(w.confidence[i])) << i;
    }
    double largest_gap = 0;  // how far the straight line strays from the means
    for (std::size_t k = 0; k + 1 < ends.size(); ++k) {
        const double a = window_mean(ends[k], 300);
        const double b = window_mean(ends[k + 1], 300);
        for (std::size_t i = ends[k]; i <= ends[k + 1]; ++i) {
            const double frac =
                static_cast<double>(i - ends[k]) / static_cast<double>(ends[k + 1] - ends[k]);
            const double line = a + (b - a) * frac;
            ASSERT_NEAR(w.data[i], line, 2e-3) << "frame " << i;
            ASSERT_NEAR(w.confidence[i], 0.5f, 1e-5f) << "frame " << i;
            largest_gap = std::max(largest_gap, std::fabs(line - window_mean(i, 300)));
        }
    }
    // A gap above 0.05 shows the interpolated frames differ from their own window means, so the
    // trace really is a line between end frames and not a per-frame estimate.
    EXPECT_GT(largest_gap, 0.05);
}

// Builds a fresh session with the given vitals, no waveform list, a 30 fps rate and the rolling
// option, then processes one batch of frames 0..frames-1 in the given mode.
SessionResult rolling_call(std::size_t frames, const std::vector<std::string>& vitals,
                           const std::vector<SignalSpec>& sig, std::optional<bool> option = true,
                           const WaveformMode& mode = kGlobal) {
    Session session(make_config(vitals, std::nullopt, 30.0f, option));
    return session.process(make_batch(0, frames, 30.0, sig), mode);
}

TEST(RollingVitals, EndFramesAndInterpolation) {
    // The third function gives each frame a confidence of 0.5.
    const std::vector<SignalSpec> sig{{"sbp", kRipple, [](std::size_t, double) { return 0.5f; }}};

    SessionResult r = rolling_call(600, {"sbp"}, sig);
    ASSERT_TRUE(r.rolling_vitals.has_value());
    std::vector<std::size_t> ends;
    // End frames start at 149, the first frame with 150 frames (5 s) behind it, and step by 30
    // frames (1 s): 149, 179, …, 599.
    for (std::size_t i = 149; i < 600; i += 30)
        ends.push_back(i);
    ASSERT_EQ(ends.back(), 599u);
    expect_trace(r.rolling_vitals->at("sbp"), ends, 600);
    EXPECT_EQ(r.rolling_vitals->at("sbp").unit, "mmHg");
    EXPECT_EQ(r.rolling_vitals->at("sbp").note,
              "Rolling estimate of Systolic Blood Pressure with frame-wise confidence levels.");

    // The last step is shortened to end on the last frame.
    r = rolling_call(160, {"sbp"}, sig);
    // With 160 frames the second end frame is 159 instead of 179.
    expect_trace(r.rolling_vitals->at("sbp"), {149, 159}, 160);
}

TEST(RollingVitals, HeartRateTrace) {
    // heart_rate and its alias hr yield one trace, not two.
    const SessionResult r = rolling_call(600, {"heart_rate", "hr"}, {{"ppg", pulse_wave(72)}});
    ASSERT_TRUE(r.rolling_vitals.has_value());
    ASSERT_EQ(r.rolling_vitals->size(), 1u);
    const WaveformResult& w = r.rolling_vitals->at("heart_rate");
    EXPECT_EQ(w.unit, "bpm");
    // Frame 148 precedes the first end frame, so it has no estimate.
    EXPECT_TRUE(std::isnan(w.data[148]));
    for (std::size_t i = 149; i < 600; ++i)
        ASSERT_NEAR(w.data[i], 72.0f, 1.0f) << i;
}

TEST(RollingVitals, AbsentCases) {
    const std::vector<SignalSpec> sig{{"ppg", pulse_wave(72)}};
    // Too little history for any vital.
    EXPECT_FALSE(rolling_call(100, {"heart_rate"}, sig).rolling_vitals.has_value());
    // Option absent or off, or another mode.
    EXPECT_FALSE(rolling_call(300, {"heart_rate"}, sig, std::nullopt).rolling_vitals.has_value());
    EXPECT_FALSE(rolling_call(300, {"heart_rate"}, sig, false).rolling_vitals.has_value());
    // Windowed mode gives no traces even when the window covers all 300 frames.
    EXPECT_FALSE(
        rolling_call(300, {"heart_rate"}, sig, true, windowed(100.0f)).rolling_vitals.has_value());
    // The same 300 frames in Global mode with the option on do give traces.
    EXPECT_TRUE(rolling_call(300, {"heart_rate"}, sig).rolling_vitals.has_value());

    // A signal that arrived after the first frames does not span the history.
    Session late(make_config({"heart_rate"}, std::nullopt, 30.0f, true));
    // Frames 0..29 carry only respiration and the pulse starts at frame 30, so heart rate gets a
    // scalar estimate but no trace.
    late.process(make_batch(0, 30, 30.0, {{"resp", constant(1.0f)}}), kGlobal);
    const SessionResult r = late.process(make_batch(30, 300, 30.0, sig), kGlobal);
    EXPECT_EQ(r.vitals.count("heart_rate"), 1u);
    EXPECT_FALSE(r.rolling_vitals.has_value());
}

TEST(RollingVitals, SingleAcceptedWindow) {
    // Windows ending at 149 (mean 0) and 159 (mean 62.5): only the last is
    // within 60 ... 280 mmHg.
    const std::vector<SignalSpec> sig{
        {"sbp", [](std::size_t i, double) { return i < 150 ? 0.0f : 1000.0f; }}};
    // The window ending at 149 holds frames 0..149, all 0; the one ending at 159 holds 160 frames,
    // ten of them 1000, so its mean is 10000/160 = 62.5. Only that one is accepted, so nothing is
    // interpolated and every earlier frame stays NaN.
    const SessionResult r = rolling_call(160, {"sbp"}, sig);
    const WaveformResult& w = r.rolling_vitals->at("sbp");
    for (std::size_t i = 0; i < 159; ++i)
        ASSERT_TRUE(std::isnan(w.data[i])) << i;
    EXPECT_FLOAT_EQ(w.data[159], 62.5f);
    EXPECT_FLOAT_EQ(w.confidence[159], 1.0f);
}

TEST(RollingVitals, LaterInputStartingLate) {
    // Systolic from frame 0, diastolic only from frame 200: the mean arterial
    // pressure pairs both by frame, and windows reaching before frame 200 are
    // not estimated (end frames 509, 539, 569, 599 remain).
    const auto sys = [](std::size_t i) { return 120.0f + 0.05f * static_cast<float>(i); };
    const auto dia = [](std::size_t i) { return 70.0f + 0.02f * static_cast<float>(i); };
    // The expected mean arterial value per frame is (2 * diastolic + systolic) / 3, taken only
    // where both pressures exist.
    Session session(make_config({"map"}, std::nullopt, 30.0f, true));
    session.process(
        make_batch(0, 200, 30.0, {{"sbp", [&](std::size_t i, double) { return sys(i); }}}),
        kGlobal);
    const SessionResult r =
        session.process(make_batch(200, 400, 30.0,
                                   {{"sbp", [&](std::size_t i, double) { return sys(i); }},
                                    {"dbp", [&](std::size_t i, double) { return dia(i); }}}),
                        kGlobal);
    ASSERT_TRUE(r.rolling_vitals.has_value());
    const WaveformResult& w = r.rolling_vitals->at("map");
    ASSERT_EQ(w.data.size(), 600u);
    for (std::size_t i = 0; i < 509; ++i)
        ASSERT_TRUE(std::isnan(w.data[i])) << i;
    // A 300-frame window fits after frame 200 only when it ends at 499 or later; on the 30-frame
    // grid from 149, the first such end is 149 + 12 * 30 = 509.
    for (std::size_t end : {509u, 539u, 569u, 599u}) {
        double expected = 0;
        for (std::size_t f = end - 299; f <= end; ++f)
            expected += (2.0 * dia(f) + sys(f)) / 3.0;
        expected /= 300.0;
        EXPECT_NEAR(w.data[end], expected, 1e-3) << end;
        EXPECT_EQ(w.confidence[end], 1.0f);
    }
    // The scalar estimate of the call uses the newest common frames.
    double newest = 0;
    // The scalar value averages the 400 frames 200..599, where both pressures exist.
    for (std::size_t f = 200; f < 600; ++f)
        newest += (2.0 * dia(f) + sys(f)) / 3.0;
    EXPECT_NEAR(r.vitals.at("map").value, newest / 400.0, 1e-3);
}

// The rolling traces of a session asked for them after every batch equal the
// traces computed once over the same stored history by a session that never
// computed them before: batches that overlap (changing the means of stored
// frames), rate hints that drift from call to call, and a reset in between.
TEST(RollingVitals, EveryBatchMatchesOneCall) {
    // Eight vitals with rolling traces enabled; both the live and the replay sessions use this
    // same config.
    const SessionConfig config =
        make_config({"heart_rate", "respiratory_rate", "hrv_rmssd", "hrv_sdnn", "ie_ratio", "sbp",
                     "pulse_pressure", "map"},
                    std::nullopt, 30.0f, true);
    // Pulse rate drifting from 60 to 100 per minute and breathing from 12 to
    // 24 over 50 s; every batch is offset a little, so a repeated frame's
    // mean differs from what the previous batch stored.
    const auto batch = [](std::size_t first, std::size_t n, int number) {
        // Each batch number adds 0.05 to every sample, so a frame repeated in the next batch
        // differs from the value already stored.
        const float shift = 0.05f * static_cast<float>(number);
        // The phase's derivative is 1 + 0.8 t / 60 cycles per second: 1 Hz (60 per minute) at t =
        // 0 and about 1.67 Hz (100 per minute) at t = 50 s.
        const auto pulse_phase = [](double t) { return 2 * kPi * (t + 0.4 / 60.0 * t * t); };
        const std::vector<SignalSpec> sig{
            {"ppg",
             [=](std::size_t, double t) {
                 const double ph = pulse_phase(t);
                 return static_cast<float>(std::sin(ph) + 0.4 * std::sin(2 * ph + 0.7)) + shift;
             },
             [](std::size_t, double t) { return static_cast<float>(0.8 + 0.1 * std::sin(t)); }},
            {"resp",
             [=](std::size_t, double t) {
                 // The frequency is 0.2 + 0.004 t Hz: 12 breaths per minute at t = 0 and 24 at t =
                 // 50 s.
                 return static_cast<float>(std::sin(2 * kPi * (0.2 * t + 0.002 * t * t))) + shift;
             }},
            {"abp", [=](std::size_t, double t) {
                 return static_cast<float>(100.0 + 20.0 * std::sin(pulse_phase(t))) + shift;
             }}};
        return make_batch(first, n, 30.0, sig);
    };

    Session live(config);
    std::vector<SessionInput> since_reset;
    int number = 0;
    // step records the batch and runs it through the live session in Global mode. It then replays
    // every earlier batch since the last reset in Incremental mode into a new session, runs the
    // same last batch there in Global mode, compares both rolling outputs and returns the trace
    // count.
    const auto step = [&](std::size_t first, std::size_t n) -> std::size_t {
        since_reset.push_back(batch(first, n, number++));
        const SessionResult got = live.process(since_reset.back(), kGlobal);

        Session once(config);  // everything but the last batch without traces
        for (std::size_t b = 0; b + 1 < since_reset.size(); ++b)
            once.process(since_reset[b], kIncremental);
        const SessionResult want = once.process(since_reset.back(), kGlobal);
        EXPECT_EQ(got.rolling_vitals.has_value(), want.rolling_vitals.has_value()) << number;
        // Returns 0 when either side lacks traces; the mismatch is already recorded by the check
        // above.
        if (!want.rolling_vitals || !got.rolling_vitals) return 0;
        expect_same_waveforms(*got.rolling_vitals, *want.rolling_vitals);
        return want.rolling_vitals ? want.rolling_vitals->size() : 0;
    };

    std::size_t traces = 0;
    std::size_t next = 600;
    // The first batch is 0..599 (20 s at 30 fps); then come ten 90-frame batches, each starting 10
    // frames before the previous end: 590..679, 670..759, and so on.
    step(0, next);
    for (int b = 0; b < 10; ++b, next += 80)
        traces = std::max(traces, step(next - 10, 90));
    EXPECT_EQ(traces, 8u);  // every vital got a trace

    // After reset the replay list is cleared too, so the reference session sees only batches since
    // the reset; this pass starts with 450 frames.
    live.reset();
    since_reset.clear();
    next = 450;
    step(0, next);
    for (int b = 0; b < 6; ++b, next += 80)
        step(next - 10, 90);
}

}  // namespace
