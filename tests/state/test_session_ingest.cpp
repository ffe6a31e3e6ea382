/*
 * Tests for how a session takes in batches and keeps its history. SessionState construction is
 * checked first, covering the order of vitals and max_frames. The main checks then call
 * ingest_batch directly on a SessionState: frames within 5 ms of the newest stored frame merge
 * into the back of each series as repeats, and a rejected batch leaves every buffer as it was.
 * They also cover trimming the history outside Global mode and where an Incremental output starts
 * when timestamps are out of order. Session::process is used where the whole result matters: error
 * results, a zero target rate, and reset behaving like a new session.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "state/session.hpp"
#include "state/session_state.hpp"
#include "test_session_helpers.hpp"

using namespace orvane;
using namespace orvane::test_support;

namespace {

// Global keeps every ingested frame, with no cap. The other modes trim the history to max_frames,
// as HistoryLimitOutsideGlobal shows.
const WaveformMode kIncremental = waveform::Incremental{};
const WaveformMode kGlobal = waveform::Global{};

// vital_order holds indices into st.vitals and can list one index twice, so the returned ids can
// repeat.
std::vector<std::string> order_ids(const SessionState& st) {
    std::vector<std::string> ids;
    for (std::size_t i : st.vital_order)
        ids.push_back(st.vitals[i].spec.id);
    return ids;
}

// A batch with only a "ppg" signal and no face. Lengths are not checked here, so tests can build
// mismatched batches on purpose. Confidence defaults to 1 for each value.
SessionInput raw_batch(std::vector<double> ts, std::vector<float> ppg,
                       std::vector<float> conf = {}) {
    SessionInput in;
    in.timestamp = std::move(ts);
    if (conf.empty()) conf.assign(ppg.size(), 1.0f);
    in.signals["ppg"] = SignalInput{std::move(ppg), std::move(conf)};
    return in;
}

// The frames a sliding buffer holds, oldest first.
template <typename T>
std::vector<T> stored(const SlidingBuffer<T>& b) {
    // Copies the buffer through its iterators, so the result is in stored order.
    return std::vector<T>(b.begin(), b.end());
}

// Returns an empty vector when the channel is missing, so a comparison fails cleanly instead of
// dereferencing null. Channels are keyed by the stored id (for example "ppg_waveform"), not by the
// name the batch used.
std::vector<float> means(SessionState& st, const std::string& id, bool confidence = false) {
    Channel* ch = st.find_channel(id);
    if (ch == nullptr) return {};
    return confidence ? ch->confidence.averages() : ch->values.averages();
}

TEST(SessionCreation, VitalOrderByFirstDerivationPriority) {
    {
        // "not_a_vital" is dropped. heart_rate comes before hrv_sdnn although it was configured
        // second.
        SessionState st(make_config({"hrv_sdnn", "heart_rate", "not_a_vital"}));
        EXPECT_EQ(order_ids(st), (std::vector<std::string>{"heart_rate", "hrv_sdnn"}));
    }
    {
        // Priority 0 (spo2, rr, hr) before 1, configured order kept within a priority.
        SessionState st(make_config({"map", "pulse_pressure", "spo2", "sbp", "rr", "hr"}));
        // The aliases "rr" and "hr" appear under their ids, and sbp is listed last within priority
        // 1 because the configured order is kept there.
        EXPECT_EQ(order_ids(st), (std::vector<std::string>{"spo2", "respiratory_rate", "heart_rate",
                                                           "map", "pulse_pressure", "sbp"}));
    }
    {
        // An alias and its id are one entry, listed twice in the order.
        SessionState st(make_config({"hr", "heart_rate"}));
        // The alias and its id share one vitals entry, while vital_order repeats its index.
        EXPECT_EQ(st.vitals.size(), 1u);
        EXPECT_EQ(order_ids(st), (std::vector<std::string>{"heart_rate", "heart_rate"}));
    }
}

// max_frames is the target rate times 60 s, truncated. For example, 30 gives 1800 and 29.97 gives
// 1798.2, which becomes 1798. Zero, negative and NaN rates give 0, and infinity saturates to the
// largest uint64.
TEST(SessionCreation, MaxFramesFromTargetRate) {
    const struct {
        float fps;
        std::uint64_t expected;
    } cases[] = {
        {30.0f, 1800},
        {29.97f, 1798},  // 1798.2 truncated
        {0.0f, 0},
        {-5.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        SessionState st(make_config({}, std::nullopt, c.fps));
        EXPECT_EQ(st.max_frames, c.expected) << c.fps;
    }
}

TEST(SessionIngest, OverlappingBatchMergesRepeatedFrames) {
    SessionState st(make_config({}));
    // Stored under the id ppg_waveform, not under the name "ppg", as the next two checks show.
    ASSERT_FALSE(ingest_batch(st, raw_batch({0.0, 0.033, 0.066}, {1, 2, 3}, {0.2f, 0.4f, 0.6f}),
                              kIncremental));
    EXPECT_EQ(st.timestamps.size(), 3u);
    ASSERT_NE(st.find_channel("ppg_waveform"), nullptr);
    EXPECT_EQ(st.find_channel("ppg"), nullptr);
    EXPECT_EQ(means(st, "ppg_waveform"), (std::vector<float>{1, 2, 3}));

    // 0.033 and 0.066 match stored frames and merge: 2 with 4 gives 3, and 3 with 6 gives 4.5.
    // Only 0.1 is new, so it appends 9. Confidences merge the same way.
    SessionInput second = raw_batch({0.033, 0.066, 0.1}, {4, 6, 9}, {0.6f, 0.8f, 1.0f});
    second.face = FaceInput{{{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 4, 5, 6}}, {0.1f, 0.2f, 0.3f}};
    ASSERT_FALSE(ingest_batch(st, second, kIncremental));
    EXPECT_EQ(stored(st.timestamps), (std::vector<double>{0.0, 0.033, 0.066, 0.1}));
    EXPECT_EQ(means(st, "ppg_waveform"), (std::vector<float>{1, 3, 4.5f, 9}));
    EXPECT_EQ(means(st, "ppg_waveform", true),
              (std::vector<float>{0.2f, (0.4f + 0.6f) / 2.0f, (0.6f + 0.8f) / 2.0f, 1.0f}));
    // Only the new frame adds a face row; the first batch had no face.
    ASSERT_EQ(st.face_boxes.size(), 4u);
    // Frames stored while no face was given hold a zero box and zero confidence. The second
    // batch's face rows for its two repeated frames are not stored.
    EXPECT_EQ(st.face_boxes[0], (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(st.face_boxes[3], (std::array<float, 4>{3, 4, 5, 6}));
    EXPECT_EQ(stored(st.face_confidence), (std::vector<float>{0, 0, 0, 0.3f}));
}

// The repeat test is made against the newest stored timestamp.
TEST(SessionIngest, FiveMillisecondTolerance) {
    SessionState st(make_config({}));
    ASSERT_FALSE(ingest_batch(st, raw_batch({1.000}, {10}), kIncremental));
    // 1.004 is within 5 ms of 1.000: a repeat; 1.010 is new.
    ASSERT_FALSE(ingest_batch(st, raw_batch({1.004, 1.010}, {20, 30}), kIncremental));
    EXPECT_EQ(stored(st.timestamps), (std::vector<double>{1.000, 1.010}));
    EXPECT_EQ(means(st, "ppg_waveform"), (std::vector<float>{15, 30}));
    // 1.016 lies beyond 1.010 + 5 ms.
    ASSERT_FALSE(ingest_batch(st, raw_batch({1.016}, {40}), kIncremental));
    EXPECT_EQ(st.timestamps.size(), 3u);
}

TEST(SessionIngest, AllRepeatedBatchMergesIntoLastEntries) {
    SessionState st(make_config({}));
    ASSERT_FALSE(ingest_batch(st, raw_batch({0, 1, 2, 3, 4}, {10, 11, 12, 13, 14}), kIncremental));
    // Even frames far older than the newest count as repeats and merge into
    // the last entries, not the frames they name.
    ASSERT_FALSE(ingest_batch(st, raw_batch({0, 1}, {20, 30}), kIncremental));
    EXPECT_EQ(st.timestamps.size(), 5u);
    EXPECT_EQ(st.face_boxes.size(), 5u);
    EXPECT_EQ(means(st, "ppg_waveform"), (std::vector<float>{10, 11, 12, 16.5f, 22}));
    // An empty batch changes nothing.
    ASSERT_FALSE(ingest_batch(st, SessionInput{}, kIncremental));
    EXPECT_EQ(st.timestamps.size(), 5u);
}

TEST(SessionIngest, LengthMismatchReportsAndStoresNothing) {
    struct Case {
        const char* label;
        SessionInput input;
        std::string message;
    };
    // Builds a face with `rows` four-value boxes and `conf` confidences, so each count can be set
    // to mismatch on its own.
    auto face = [](std::size_t rows, std::size_t conf) {
        return FaceInput{std::vector<std::vector<float>>(rows, {1, 2, 3, 4}),
                         std::vector<float>(conf, 0.5f)};
    };
    std::vector<Case> cases;
    {
        SessionInput in = raw_batch({5, 6, 7}, {1, 2, 3});
        in.face = face(2, 3);
        cases.push_back({"rows", in, "Length mismatch: face.coordinates has length 2, expected 3"});
    }
    {
        // The row count is checked before the confidences.
        SessionInput in = raw_batch({5, 6, 7}, {1, 2, 3});
        in.face = face(4, 1);
        cases.push_back(
            {"rows first", in, "Length mismatch: face.coordinates has length 4, expected 3"});
    }
    {
        SessionInput in = raw_batch({5, 6, 7}, {1, 2, 3});
        in.face = face(3, 1);
        cases.push_back(
            {"face conf", in, "Length mismatch: face.confidence has length 1, expected 3"});
    }
    {
        SessionInput in = raw_batch({5, 6, 7}, {1, 2}, {1, 1, 1});
        cases.push_back(
            {"data", in, "Length mismatch: signals[ppg].data has length 2, expected 3"});
    }
    {
        SessionInput in = raw_batch({5, 6, 7}, {1, 2, 3}, {1, 1});
        cases.push_back(
            {"conf", in, "Length mismatch: signals[ppg].confidence has length 2, expected 3"});
    }
    {
        // Face is checked before signals.
        SessionInput in = raw_batch({5, 6, 7}, {1}, {1});
        // Both the face and the ppg data are wrong, and the face error is the one reported.
        in.face = face(0, 0);
        cases.push_back(
            {"face first", in, "Length mismatch: face.coordinates has length 0, expected 3"});
    }
    // Signals are checked in the order the batch lists them.
    for (const auto& [a, b] : {std::pair{"resp", "spo2"}, std::pair{"spo2", "resp"}}) {
        SessionInput in = raw_batch({5, 6, 7}, {1, 2, 3});
        in.signals[a] = SignalInput{{1}, {1, 1, 1}};
        in.signals[b] = SignalInput{{1, 2}, {1, 1, 1}};
        cases.push_back(
            {"caller order", in,
             std::string("Length mismatch: signals[") + a + "].data has length 1, expected 3"});
    }
    // Two names of one signal: an alias with its id, two aliases, an id after an
    // unknown name; the entry named first is the one listed first.
    const std::vector<std::array<const char*, 3>> twins = {{
        {"ppg", "ppg_waveform", "ppg_waveform"},
        {"ppg_ir", "ppg", "ppg_waveform"},
        {"abp", "abp_waveform", "abp_waveform"},
        {"hr", "pulse", "heart_rate"},
    }};
    // "mystery" sits between the two names, so the duplicate is found across an unrelated signal.
    // The message names both keys as the caller spelled them, then the shared id.
    for (const auto& [a, b, id] : twins) {
        SessionInput in;
        in.timestamp = {5, 6, 7};
        in.signals[a] = SignalInput{{1, 2, 3}, {1, 1, 1}};
        in.signals["mystery"] = SignalInput{{1, 2, 3}, {1, 1, 1}};
        in.signals[b] = SignalInput{{4, 5, 6}, {1, 1, 1}};
        cases.push_back({"duplicate", in,
                         std::string("Duplicate signal: signals[") + a + "] and signals[" + b +
                             "] both name " + id});
    }
    {
        // The lengths of every signal are checked before the names.
        SessionInput in = raw_batch({5, 6, 7}, {1, 2, 3});
        // ppg_ir and ppg would be a duplicate, as the twins above show, but the length error in
        // resp is reported first.
        in.signals["ppg_ir"] = SignalInput{{1, 2, 3}, {1, 1, 1}};
        in.signals["resp"] = SignalInput{{1, 2, 3}, {1}};
        cases.push_back({"lengths before names", in,
                         "Length mismatch: signals[resp].confidence has length 1, expected 3"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh session for each case, so one case cannot affect the next. Its 25 fps target is
        // echoed in the error result's fps.
        Session session(make_config({"heart_rate"}, std::vector<std::string>{"ppg"}, 25.0f, true));
        const SessionInput first = raw_batch({0, 1, 2}, {7, 8, 9});
        const SessionResult before = session.process(first, kGlobal);

        const SessionResult r = session.process(c.input, kGlobal);
        EXPECT_EQ(r.message, c.message);
        // An error result carries only the message and the target rate, with every output field
        // empty.
        EXPECT_TRUE(r.timestamp.empty());
        EXPECT_FALSE(r.face.has_value());
        EXPECT_TRUE(r.waveforms.empty());
        EXPECT_TRUE(r.vitals.empty());
        EXPECT_FALSE(r.rolling_vitals.has_value());
        EXPECT_EQ(r.fps, 25.0f);

        // Nothing was stored: an empty Global call sees the first batch only.
        const SessionResult after = session.process(SessionInput{}, kGlobal);
        EXPECT_EQ(after.timestamp, before.timestamp);
        EXPECT_EQ(after.waveforms.at("ppg_waveform").data,
                  before.waveforms.at("ppg_waveform").data);
        EXPECT_EQ(after.message, kDisclaimer);
    }

    // The same checks at the state level: the state is untouched.
    SessionState st(make_config({}));
    ASSERT_FALSE(ingest_batch(st, raw_batch({0, 1}, {1, 2}), kIncremental));
    // cases[3] is the "data" case: ppg has 2 values for 3 timestamps.
    const auto error = ingest_batch(st, cases[3].input, kIncremental);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(st.timestamps.size(), 2u);
    EXPECT_EQ(means(st, "ppg_waveform"), (std::vector<float>{1, 2}));
    EXPECT_EQ(st.face_boxes.size(), 2u);
}

TEST(SessionIngest, FaceRowsAndSignalIds) {
    SessionState st(make_config({}));
    SessionInput in;
    in.timestamp = {0, 1, 2};
    in.face = FaceInput{{{1, 2, 3}, {1, 2, 3, 4, 5}, {}}, {0.5f, 0.6f, 0.7f}};
    in.signals["systolic"] = SignalInput{{120, 121, 122}, {1, 1, 1}};
    in.signals["mystery"] = SignalInput{{1, 2, 3}, {1, 1, 1}};
    ASSERT_FALSE(ingest_batch(st, in, kIncremental));
    EXPECT_EQ(st.face_boxes[0], (std::array<float, 4>{0, 0, 0, 0}));  // three values: zeros
    EXPECT_EQ(st.face_boxes[1], (std::array<float, 4>{1, 2, 3, 4}));  // first four
    EXPECT_EQ(st.face_boxes[2], (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(stored(st.face_confidence), (std::vector<float>{0.5f, 0.6f, 0.7f}));
    EXPECT_EQ(means(st, "sbp"), (std::vector<float>{120, 121, 122}));
    EXPECT_EQ(means(st, "mystery"), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(st.find_channel("systolic"), nullptr);

    // Distinct names of distinct signals: all stored, whatever their order.
    SessionState many(make_config({}));
    SessionInput batch;
    batch.timestamp = {0, 1};
    for (const char* name : {"spo2", "ppg", "zeta", "resp", "alpha", "abp"})
        batch.signals[name] = SignalInput{{1, 2}, {1, 1}};
    ASSERT_FALSE(ingest_batch(many, batch, kIncremental));
    for (const char* id :
         {"spo2", "ppg_waveform", "zeta", "respiratory_waveform", "alpha", "abp_waveform"})
        EXPECT_EQ(means(many, id), (std::vector<float>{1, 2})) << id;
}

// 2000 frames at 30 fps pass the 1800-frame cap, so the oldest 200 are dropped. The front is then
// frame 200, at 200/30 s. Every parallel buffer and channel is trimmed to the same length.
TEST(SessionIngest, HistoryLimitOutsideGlobal) {
    const std::vector<SignalSpec> sig{{"ppg", constant(1.0f)}, {"resp", constant(2.0f)}};
    SessionState st(make_config({}));
    for (std::size_t first = 0; first < 2000; first += 100) {
        ASSERT_FALSE(ingest_batch(st, make_batch(first, 100, 30.0, sig), kIncremental));
    }
    EXPECT_EQ(st.timestamps.size(), 1800u);
    EXPECT_EQ(st.face_boxes.size(), 1800u);
    EXPECT_EQ(st.face_confidence.size(), 1800u);
    EXPECT_DOUBLE_EQ(st.timestamps.front(), 200.0 / 30.0);
    for (auto& [id, ch] : st.channels) {
        EXPECT_EQ(ch.values.size(), 1800u) << id;
        EXPECT_EQ(ch.confidence.size(), 1800u) << id;
    }

    SessionState global(make_config({}));
    for (std::size_t first = 0; first < 2000; first += 100) {
        ASSERT_FALSE(ingest_batch(global, make_batch(first, 100, 30.0, sig), kGlobal));
    }
    EXPECT_EQ(global.timestamps.size(), 2000u);
    EXPECT_EQ(global.find_channel("ppg_waveform")->values.size(), 2000u);
    // A later call in another mode trims again.
    ASSERT_FALSE(ingest_batch(global, make_batch(2000, 10, 30.0, sig), waveform::Windowed{5.0f}));
    EXPECT_EQ(global.timestamps.size(), 1800u);
    EXPECT_EQ(global.find_channel("ppg_waveform")->values.size(), 1800u);
}

// A 0 fps target makes max_frames 0, so an Incremental call keeps no frame and returns an empty
// result.
TEST(SessionIngest, ZeroTargetRateEmptiesHistoryOutsideGlobal) {
    Session session(make_config({"spo2"}, std::vector<std::string>{"ppg"}, 0.0f));
    const std::vector<SignalSpec> sig{{"ppg", constant(1.0f)}, {"spo2", constant(97.0f)}};
    const SessionResult r = session.process(make_batch(0, 30, 30.0, sig), kIncremental);
    EXPECT_TRUE(r.timestamp.empty());
    EXPECT_FALSE(r.face.has_value());
    EXPECT_TRUE(r.waveforms.empty());
    EXPECT_TRUE(r.vitals.empty());
    EXPECT_EQ(r.fps, 0.0f);

    // Global skips the trim, so it holds this batch's 30 frames; the frames of the earlier call
    // were already dropped.
    const SessionResult g = session.process(make_batch(30, 30, 30.0, sig), kGlobal);
    EXPECT_EQ(g.timestamp.size(), 30u);
    // Zero windows at rate 0: the whole stored spo2 series gives its mean.
    ASSERT_EQ(g.vitals.count("spo2"), 1u);
    EXPECT_FLOAT_EQ(g.vitals.at("spo2").value, 97.0f);
}

// Incremental calls return the stored frames from the first one newer than
// the last output on, wherever the timestamps go back or are NaN; checked
// against that rule applied to the stored timestamps, with a history short
// enough (1 fps target: 60 frames) to drop frames in most streams.
TEST(SessionIngest, IncrementalStartAmongUnorderedTimestamps) {
    // Each stream starts a new state at a 1 fps target, so only 60 frames are kept. Each empty
    // batch adds 30 ordered frames from 200 upward, which pushes older frames out.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<std::vector<double>> batches;
    } streams[] = {
        {"late frame older than the last output", {{0, 1, 2}, {3, 1.5, 4}, {5}, {6, 7}}},
        {"stored frame newer than the later ones", {{0, 10, 1}, {2}, {3}, {11, 12}}},
        {"NaN timestamps", {{0, nan, 2}, {3}, {4, nan}, {5, 6}}},
        {"a step back at the start of a batch", {{0, 1, 2, 3}, {3.5, 2.5, 3.7}, {3.8}}},
        {"drops past an unordered stretch", {{0, 1, 2}, {50, 3, 4}, {}, {}, {}, {}, {}}},
        {"the newest frame stays the oldest output", {{100}, {1, 2}, {3}, {4}, {}}},
    };
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream.name);
        SessionState st(make_config({}, std::vector<std::string>{"ppg"}, 1.0f));
        double next = 200.0;  // the empty batches: 30 ordered frames each
        for (const std::vector<double>& stamps : stream.batches) {
            std::vector<double> ts = stamps;
            if (ts.empty()) {
                for (int i = 0; i < 30; ++i)
                    ts.push_back(next++);
            }
            // last_output_timestamp is read before the ingest, because the expected start depends
            // on the output before this call.
            const double last = st.last_output_timestamp;
            ASSERT_FALSE(
                ingest_batch(st, raw_batch(ts, std::vector<float>(ts.size(), 1.0f)), kIncremental));
            const std::vector<double> held = stored(st.timestamps);
            // Greater-than is false for NaN, so find_if never starts at a NaN timestamp, though a
            // NaN can lie inside the returned range.
            const auto from =
                std::find_if(held.begin(), held.end(), [&](double t) { return t > last; });
            const std::vector<double> expected(from, held.end());
            const SessionResult r = assemble_result(st, kIncremental, std::nullopt);
            ASSERT_EQ(r.timestamp.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                // Exact equality, or both NaN, because NaN stamps are passed through.
                EXPECT_TRUE(r.timestamp[i] == expected[i] ||
                            (std::isnan(r.timestamp[i]) && std::isnan(expected[i])))
                    << i;
            }
        }
    }
}

TEST(SessionLifecycle, ResetEqualsNewSession) {
    const auto cfg = make_config({"heart_rate", "respiratory_rate", "hrv_sdnn", "spo2"},
                                 std::vector<std::string>{"ppg", "resp"}, 30.0f, true);
    const std::vector<SignalSpec> sig{
        {"ppg", pulse_wave(66)}, {"resp", sine_wave(14)}, {"spo2", constant(98.0f)}};

    // 120-frame batches every 90 frames overlap by 30, so the used session has merged repeats
    // before its reset.
    Session used(cfg);
    for (std::size_t first = 0; first < 900; first += 90) {
        used.process(make_batch(first, 120, 30.0, sig), kIncremental);
    }
    used.reset();

    Session fresh(cfg);
    // Both sessions are reset after each mode, so each mode starts from an empty history in both.
    for (const WaveformMode& mode :
         {kIncremental, WaveformMode{waveform::Windowed{4.0f}}, kGlobal}) {
        const SessionInput batch = make_batch(0, 400, 30.0, sig);
        const SessionResult a = used.process(batch, mode);
        const SessionResult b = fresh.process(batch, mode);
        expect_same_result(a, b);
        used.reset();
        fresh.reset();
    }
    // An empty session has nothing to return.
    const SessionResult empty = used.process(SessionInput{}, kGlobal);
    EXPECT_TRUE(empty.timestamp.empty());
    EXPECT_FALSE(empty.face.has_value());
    EXPECT_FALSE(empty.rolling_vitals.has_value());
    EXPECT_TRUE(empty.vitals.empty());
    EXPECT_EQ(empty.message, kDisclaimer);
}

}  // namespace
