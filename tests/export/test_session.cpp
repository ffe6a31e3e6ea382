// A session driven end to end through the C ABI: encode batches, process,
// decode the SessionResult. Structure is checked exactly (echoed timestamps,
// face track, message); vital values only loosely.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "abi_util.hpp"

using cabi::Bytes;
using cabi::Enc;
using cabi::Status;

namespace {

constexpr const char* kAdvisory =
    "The provided values are estimates and should be interpreted according to the provided "
    "confidence scores. The Orvane API is not a medical device and its estimates are not "
    "intended for any medical purposes.";

class SessionAbi : public testing::Test {
  protected:
    void SetUp() override {
        // The config fields are encoded in a fixed order; the u8(1) before the waveform list marks
        // that list as present, and the closing u8(0) leaves rolling vitals off, which is why
        // IncrementalRoundTrip expects none.
        Status s;
        // return_waveforms lists the pulse (by alias) and the respiration.
        const Bytes config = Enc()
                                 .str("test_model")
                                 .strs({"heart_rate", "respiratory_rate"})
                                 .u8(1)
                                 .strs({"ppg", "respiratory_waveform"})
                                 .f32(30.0f)
                                 .u64(128)
                                 .u64(4)
                                 .str("Face")
                                 .u8(0)
                                 .bytes();
        session_ = orvane_core_fn_constructor_session_new(cabi::buffer(config), &s);
        // A fatal assertion here stops SetUp, so gtest skips the test body when construction
        // fails.
        ASSERT_EQ(s.code, 0) << s.message();
    }
    void TearDown() override {
        Status s;
        orvane_core_fn_free_session(session_, &s);
        EXPECT_EQ(s.code, 0);
    }

    cabi::Result process(const Bytes& input, const Bytes& mode) {
        Status s;
        // process is always handed a clone from orvane_core_fn_clone_session, never session_
        // itself. State still carries over from call to call, which the incremental and global
        // checks below depend on.
        void* ref = orvane_core_fn_clone_session(session_, &s);
        const ByteBuffer out =
            orvane_core_fn_method_session_process(ref, cabi::buffer(input), cabi::buffer(mode), &s);
        // Status reports only call failures; a bad batch still returns code 0 and describes the
        // problem in the decoded message.
        EXPECT_EQ(s.code, 0) << s.message();
        // A length above the capacity would mean a malformed buffer, so this is checked before the
        // bytes are taken and decoded.
        EXPECT_EQ(out.len <= out.capacity, true);
        return cabi::decode_result(cabi::take(out));
    }

    void* session_ = nullptr;
};

// Modes are an i32 tag. As used below, 1 is incremental, 2 is windowed followed by its f32
// seconds, and 3 is global.
const Bytes kIncremental = Enc().i32(1).bytes();

TEST_F(SessionAbi, IncrementalRoundTrip) {
    cabi::Result last;
    // Each batch starts at frame k*30, so the 20 batches cover frames 0 to 599 without overlap;
    // only the last result is kept.
    std::vector<double> ts;
    // 20 s in one-second batches.
    for (int k = 0; k < 20; ++k)
        last = process(cabi::pulse_batch(k * 30, 30, &ts), kIncremental);

    // Only the new frames come back, with their timestamps as sent.
    EXPECT_EQ(last.timestamp, ts);
    ASSERT_TRUE(last.has_face);
    // Exactly 30 boxes shows that only the last batch was echoed, not all 600 frames.
    ASSERT_EQ(last.face_coordinates.size(), 30u);
    EXPECT_EQ(last.face_coordinates[0], (std::vector<float>{10, 20, 100, 120}));
    EXPECT_EQ(last.face_confidence.size(), 30u);
    EXPECT_FALSE(last.face_note.has_value());
    EXPECT_EQ(last.message, kAdvisory);
    EXPECT_NEAR(last.fps, 30.0f, 0.5f);
    EXPECT_FALSE(last.rolling_vitals.has_value());

    // Waveforms come back under their canonical ids.
    ASSERT_EQ(last.waveforms.size(), 2u);
    // ppg was requested by its alias but is keyed as ppg_waveform, and exactly these two keys are
    // present.
    EXPECT_TRUE(last.waveforms.count("ppg_waveform"));
    EXPECT_TRUE(last.waveforms.count("respiratory_waveform"));
    for (const auto& [name, w] : last.waveforms) {
        EXPECT_EQ(w.data.size(), 30u) << name;
        EXPECT_EQ(w.confidence.size(), 30u) << name;
    }
    // Loose plausibility: a 72 bpm pulse gives a heart rate in a sane range.
    if (auto it = last.vitals.find("heart_rate"); it != last.vitals.end()) {
        EXPECT_EQ(it->second.unit, "bpm");
        EXPECT_GT(it->second.value, 40.0f);
        EXPECT_LT(it->second.value, 120.0f);
        EXPECT_GE(it->second.confidence, 0.0f);
    }
    for (const auto& [name, v] : last.vitals)
        EXPECT_FALSE(v.note.empty()) << name;
}

TEST_F(SessionAbi, WindowedAndGlobalModesCarryTheirFields) {
    for (int k = 0; k < 4; ++k)
        process(cabi::pulse_batch(k * 30, 30), kIncremental);
    // Windowed(2 s) is the number 2 followed by the f32 seconds.
    const cabi::Result windowed =
        process(cabi::pulse_batch(120, 30), Enc().i32(2).f32(2.0f).bytes());
    // A 2 s window at 30 frames per second holds about 60 frames; one frame either way is allowed
    // for where the window edge falls.
    EXPECT_NEAR(static_cast<double>(windowed.timestamp.size()), 60.0, 1.0);
    // Global mode with a frameless input returns the whole history. The 4 incremental batches plus
    // the windowed one give 5 x 30 = 150 timestamps, the first being frame 0's 0.0.
    const cabi::Result global = process(Enc().u8(0).i32(0).i32(0).bytes(), Enc().i32(3).bytes());
    EXPECT_EQ(global.timestamp.size(), 150u);
    EXPECT_DOUBLE_EQ(global.timestamp.front(), 0.0);
}

TEST_F(SessionAbi, InvalidBatchIsReportedInTheResult) {
    // A content problem is not a call failure: status 0, message holds it.
    const Bytes input = cabi::session_input({0.0, 0.033, 0.066},
                                            {{"ppg_waveform", {1, 2}, {1, 1, 1}}}, /*face=*/false);
    // The data has 2 entries against 3 timestamps, so the whole batch is rejected. No frames, face
    // or vitals come back, yet fps still reads exactly 30.
    const cabi::Result r = process(input, kIncremental);
    EXPECT_EQ(r.message, "Length mismatch: signals[ppg_waveform].data has length 2, expected 3");
    EXPECT_TRUE(r.timestamp.empty());
    EXPECT_FALSE(r.has_face);
    EXPECT_TRUE(r.vitals.empty());
    EXPECT_FLOAT_EQ(r.fps, 30.0f);
}

TEST_F(SessionAbi, SignalsAreCheckedInTheOrderOfTheEncodedEntries) {
    const std::vector<double> ts{0.0, 0.033, 0.066};
    const cabi::Signal good_ppg{"ppg", {1, 2, 3}, {1, 1, 1}};
    const cabi::Signal short_ppg{"ppg", {1}, {1, 1, 1}};
    const cabi::Signal short_resp{"resp", {1, 2}, {1, 1, 1}};
    const cabi::Signal short_spo2{"spo2", {1, 2}, {1}};
    struct Case {
        const char* label;
        std::vector<cabi::Signal> signals;
        std::string message;
    };
    // In the last case ppg_ir and ppg_waveform name the same id, which is reported as a duplicate
    // rather than handled like a repeated key.
    const std::vector<Case> cases = {
        {"resp first", {short_resp, short_spo2}, "signals[resp].data has length 2"},
        {"spo2 first", {short_spo2, short_resp}, "signals[spo2].data has length 2"},
        // A repeated key keeps the place of its first entry and the value of its last.
        {"repeat, last value good", {short_ppg, short_resp, good_ppg}, "signals[resp]"},
        {"repeat, last value short", {good_ppg, short_resp, short_ppg}, "signals[ppg].data"},
        {"an alias after its id",
         {{"ppg_waveform", {1, 2, 3}, {1, 1, 1}}, {"ppg_ir", {1, 2, 3}, {1, 1, 1}}},
         "Duplicate signal: signals[ppg_waveform] and signals[ppg_ir] both name ppg_waveform"},
    };
    // The first failing entry in encoded order decides the message. In the fourth case ppg keeps
    // first place but takes its one-sample last value, so it is reported ahead of resp. Only a
    // substring is matched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const cabi::Result r = process(cabi::session_input(ts, c.signals, false), kIncremental);
        EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
        EXPECT_TRUE(r.timestamp.empty());
    }
}

TEST(VitalInfoAbi, KnownAndUnknownIds) {
    Status s;
    // An unknown id is not a call failure: status stays 0 and the reply is the single byte 0, read
    // as absent.
    EXPECT_EQ(cabi::take(orvane_core_fn_func_get_vital_info(cabi::buffer(std::string("nope")), &s)),
              Bytes{0});
    EXPECT_EQ(s.code, 0);

    const Bytes hr =
        cabi::take(orvane_core_fn_func_get_vital_info(cabi::buffer(std::string("heart_rate")), &s));
    ASSERT_EQ(s.code, 0);
    cabi::Dec d(hr);
    // Each string has to be read, even when it is not checked, to reach the next field.
    ASSERT_TRUE(d.present());
    EXPECT_EQ(d.str(), "heart_rate");
    EXPECT_FALSE(d.str().empty());  // display_name
    d.str();                        // short_name
    EXPECT_EQ(d.str(), "bpm");
    d.str();  // color
    d.str();  // emoji
    // Four optional f32 fields follow, each behind its own presence flag, and no bytes may remain
    // after them.
    for (int i = 0; i < 4; ++i)
        if (d.present()) d.f32();
    EXPECT_EQ(d.remaining(), 0u);
}

}  // namespace
