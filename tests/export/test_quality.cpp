// The orvane_quality namespace through its C ABI, as a generated binding
// would drive it: the decoded results, conversion failures, and the handles
// of QualityMonitor.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "abi_util.hpp"
#include "orvane_quality.h"

namespace {

using namespace cabi;

// The values are one-based positions in the QualityVerdict and QualityReason variant lists
// expected in test_quality_metadata.cpp: Good 1, Bad 3; None 1, Flat 5, Short 7.
constexpr int kGood = 1, kBad = 3;
constexpr int kReasonNone = 1, kReasonFlat = 5, kReasonShort = 7;
// Matches the 13 QualityFigures fields listed in test_quality_metadata.cpp, with seconds last.
constexpr std::size_t kFigureCount = 13;

// Decoded RateAssessment: both enum values arrive as i32, and the suggested rate is optional.
struct Assessment {
    std::int32_t verdict = 0;
    std::int32_t reason = 0;
    std::optional<float> suggested_rate;
    std::vector<float> figures;  // in declaration order; seconds is the last
};

// Reads in wire order: verdict, reason, a suggested rate that follows only when present() reports
// one, and then all 13 figures; the decoder is left after the last figure so a caller can continue
// reading.
Assessment decode_assessment(Dec& d) {
    Assessment a;
    a.verdict = d.i32();
    a.reason = d.i32();
    if (d.present()) a.suggested_rate = d.f32();
    for (std::size_t i = 0; i < kFigureCount; ++i)
        a.figures.push_back(d.f32());
    return a;
}

// Rejects trailing bytes, so an extra or longer field in the encoded assessment fails the test
// instead of being ignored.
Assessment decode_whole_assessment(const Bytes& bytes) {
    Dec d(bytes);
    Assessment a = decode_assessment(d);
    if (d.remaining() != 0) throw std::runtime_error("bytes left after RateAssessment");
    return a;
}

struct Report {
    std::optional<Assessment> heart_rate, respiratory_rate;
    std::optional<std::string> message;
};

// Each of the three members is optional, and the whole report must be consumed, just as with a
// lone assessment.
Report decode_report(const Bytes& bytes) {
    Dec d(bytes);
    Report r;
    if (d.present()) r.heart_rate = decode_assessment(d);
    if (d.present()) r.respiratory_rate = decode_assessment(d);
    if (d.present()) r.message = d.str();
    if (d.remaining() != 0) throw std::runtime_error("bytes left after MonitorReport");
    return r;
}

// Samples a sine at rate_per_minute/60 Hz for fs*seconds samples: 72 per minute at 30 Hz over 20 s
// gives 600 samples and 24 cycles.
std::vector<float> sine(float rate_per_minute, float fs, float seconds) {
    std::vector<float> out;
    const int n = static_cast<int>(fs * seconds);
    for (int i = 0; i < n; ++i)
        out.push_back(
            static_cast<float>(std::sin(2.0 * std::numbers::pi * rate_per_minute / 60.0 * i / fs)));
    return out;
}

// Encodes an optional f32 as a tag byte, 0 when absent or 1 followed by the value; the monitor
// failure cases below corrupt exactly this shape.
Bytes opt_f32(std::optional<float> v) {
    Enc e;
    if (v) {
        e.u8(1).f32(*v);
    } else {
        e.u8(0);
    }
    return e.bytes();
}

// ---- assess_rate ----

Assessment assess(const std::vector<float>& window, float fs, const std::string& vital,
                  float estimate) {
    // Any nonzero status becomes an exception carrying its message, so a conversion failure ends
    // the test.
    Status s;
    const ByteBuffer out = orvane_quality_fn_func_assess_rate(Enc().f32s(window).buf(), fs,
                                                              buffer(vital), estimate, &s);
    if (s.code != 0) throw std::runtime_error(s.message());
    return decode_whole_assessment(take(out));
}

TEST(QualityAbi, AssessRateDecodesWholeAndJudgesClearWindows) {
    const float fs = 30.0f;
    const Assessment pulse = assess(sine(72.0f, fs, 20.0f), fs, "heart_rate", 72.0f);
    EXPECT_EQ(pulse.verdict, kGood);
    EXPECT_EQ(pulse.reason, kReasonNone);
    // 600 samples at 30 Hz give 20 seconds.
    EXPECT_FLOAT_EQ(pulse.figures.back(), 20.0f);  // seconds

    const Assessment breath = assess(sine(15.0f, fs, 30.0f), fs, "respiratory_rate", 15.0f);
    EXPECT_EQ(breath.verdict, kGood);
    EXPECT_FLOAT_EQ(breath.figures.back(), 30.0f);

    // A constant 600-sample window is judged Bad because it is flat.
    const Assessment flat = assess(std::vector<float>(600, 0.5f), fs, "heart_rate", 72.0f);
    EXPECT_EQ(flat.verdict, kBad);
    EXPECT_EQ(flat.reason, kReasonFlat);
}

TEST(QualityAbi, AssessRateConversionFailures) {
    struct Case {
        const char* what;
        Bytes window;
        std::string vital;
        std::string message;
    };
    // A valid two-element window, so in the first two cases only the vital id can fail.
    const Bytes good = Enc().f32s({0.0f, 1.0f}).bytes();
    // The counts in the messages: 3 bytes cannot hold a 4-byte length; a length of 2 with one
    // float leaves 0 of 4 bytes for the second; one byte after the elements is reported as junk
    // count 1.
    const Case cases[] = {
        {"unknown vital", good, "pulse",
         convert_error("vital_id",
                       "unknown vital id \"pulse\" (expected \"heart_rate\" or "
                       "\"respiratory_rate\")")},
        {"vital ids are exact", good, "Heart_Rate",
         convert_error("vital_id",
                       "unknown vital id \"Heart_Rate\" (expected \"heart_rate\" or "
                       "\"respiratory_rate\")")},
        {"short window", Bytes{0, 0, 0}, "heart_rate",
         convert_error("window", "not enough bytes remaining in buffer (3 < 4)")},
        {"truncated element", Enc().i32(2).f32(1.0f).bytes(), "heart_rate",
         convert_error("window", "not enough bytes remaining in buffer (0 < 4)")},
        {"junk", Enc().f32s({1.0f}).u8(9).bytes(), "heart_rate",
         convert_error("window", "junk data left in buffer after lifting (count: 1)")},
        {"negative count", Bytes{0x80, 0, 0, 0}, "heart_rate",
         convert_error("window", "out of range integral type conversion attempted")},
        // The window is converted first: its failure wins over the vital's.
        {"both bad", Bytes{}, "pulse",
         convert_error("window", "not enough bytes remaining in buffer (0 < 4)")},
    };
    // Every conversion failure reports code 2 with a message that names the argument, and returns
    // a null, zero-length buffer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Status s;
        const ByteBuffer out =
            orvane_quality_fn_func_assess_rate(buffer(c.window), 30.0f, buffer(c.vital), 70.0f, &s);
        EXPECT_EQ(s.code, 2);
        EXPECT_EQ(s.message(), c.message);
        EXPECT_EQ(out.data, nullptr);
        EXPECT_EQ(out.len, 0u);
    }
}

// ---- QualityMonitor ----

void* new_monitor(const Bytes& config) {
    Status s;
    // A constructor failure surfaces as an exception carrying the status message.
    void* m = orvane_quality_fn_constructor_qualitymonitor_new(buffer(config), &s);
    if (s.code != 0) throw std::runtime_error(s.message());
    return m;
}

void* clone(void* m) {
    Status s;
    void* c = orvane_quality_fn_clone_qualitymonitor(m, &s);
    if (s.code != 0) throw std::runtime_error(s.message());
    return c;
}

// Hands the monitor one reference (cloned first) and decodes the report.
Report process(void* m, const Bytes& input, std::optional<float> hr, std::optional<float> rr) {
    Status s;
    const ByteBuffer out = orvane_quality_fn_method_qualitymonitor_process(
        clone(m), buffer(input), buffer(opt_f32(hr)), buffer(opt_f32(rr)), &s);
    if (s.code != 0) throw std::runtime_error(s.message());
    return decode_report(take(out));
}

// Frees the caller's own reference and checks that the free succeeded.
void free_monitor(void* m) {
    Status s;
    orvane_quality_fn_free_qualitymonitor(m, &s);
    EXPECT_EQ(s.code, 0);
}

// Built once and shared by all the monitor tests; it enables both heart and respiratory rates.
const Bytes kConfig = session_config({"heart_rate", "respiratory_rate"});

TEST(QualityAbi, MonitorRatesOnlyTheRatesGiven) {
    void* m = new_monitor(kConfig);
    // Sends 600 samples from timestamp 0 with only a heart-rate estimate, so only that assessment
    // comes back.
    const Report first = process(m, pulse_batch(0, 600), 72.0f, std::nullopt);
    ASSERT_TRUE(first.heart_rate.has_value());
    EXPECT_FALSE(first.respiratory_rate.has_value());
    EXPECT_FALSE(first.message.has_value());
    EXPECT_EQ(first.heart_rate->verdict, kGood);

    // Continues the timestamps at 600 and passes only a respiratory estimate, so only that
    // assessment is present.
    const Report second = process(m, pulse_batch(600, 300), std::nullopt, 15.0f);
    EXPECT_FALSE(second.heart_rate.has_value());
    ASSERT_TRUE(second.respiratory_rate.has_value());
    EXPECT_EQ(second.respiratory_rate->figures.size(), kFigureCount);

    const Report none = process(m, pulse_batch(900, 30), std::nullopt, std::nullopt);
    EXPECT_FALSE(none.heart_rate || none.respiratory_rate || none.message);

    // After reset there is no history to judge by.
    Status s;
    // reset also consumes the reference it is handed, so it gets a clone and m stays usable.
    orvane_quality_fn_method_qualitymonitor_reset(clone(m), &s);
    ASSERT_EQ(s.code, 0);
    // Three samples after the reset are too few, so the verdict is Bad with reason Short.
    const Report after = process(m, pulse_batch(930, 3), 72.0f, std::nullopt);
    ASSERT_TRUE(after.heart_rate.has_value());
    EXPECT_EQ(after.heart_rate->verdict, kBad);
    EXPECT_EQ(after.heart_rate->reason, kReasonShort);
    free_monitor(m);
}

// Runs a Session and a monitor on the same invalid batch and requires the monitor to repeat the
// session's message.
TEST(QualityAbi, MonitorReportsAnInvalidBatchAsTheSessionDoes) {
    // Two timestamps, one sample.
    const Bytes bad = session_input({0.0, 1.0 / 30.0}, {{"ppg_waveform", {0.1f}, {0.9f}}}, false);
    Status s;
    void* session = orvane_core_fn_constructor_session_new(buffer(kConfig), &s);
    ASSERT_EQ(s.code, 0);
    const ByteBuffer out =
        orvane_core_fn_method_session_process(session, buffer(bad), Enc().i32(1).buf(), &s);
    // The session reports the invalid batch inside a successful result, not through the status.
    ASSERT_EQ(s.code, 0);
    const std::string session_message = decode_result(take(out)).message;
    ASSERT_FALSE(session_message.empty());

    void* m = new_monitor(kConfig);
    const Report r = process(m, bad, std::nullopt, std::nullopt);
    EXPECT_EQ(r.message, session_message);
    free_monitor(m);
}

TEST(QualityAbi, MonitorConversionFailuresDropTheHandedReference) {
    struct Case {
        const char* what;
        Bytes input, hr, rr;
        std::string message;
    };
    const Bytes input = pulse_batch(0, 3);
    // In "input first" all three arguments are bad, and the input's error wins because it is
    // converted first.
    const Case cases[] = {
        {"heart rate tag", input, Bytes{2}, opt_f32(std::nullopt),
         convert_error("heart_rate", "unexpected tag byte for Option")},
        {"respiratory rate junk", input, opt_f32(1.0f), Bytes{1, 0, 0, 0, 0, 7},
         convert_error("respiratory_rate", "junk data left in buffer after lifting (count: 1)")},
        {"input first", Bytes{1}, Bytes{2}, Bytes{2},
         convert_error("input", "not enough bytes remaining in buffer (0 < 4)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh monitor, because the call below consumes m even though it fails.
        void* m = new_monitor(kConfig);
        // This clone keeps the monitor alive after the consumed reference is gone.
        void* extra = clone(m);
        Status s;
        const ByteBuffer out = orvane_quality_fn_method_qualitymonitor_process(
            m, buffer(c.input), buffer(c.hr), buffer(c.rr), &s);
        EXPECT_EQ(s.code, 2);
        EXPECT_EQ(s.message(), c.message);
        EXPECT_EQ(out.len, 0u);
        // The call consumed one reference; the clone still works.
        const Report r = process(extra, pulse_batch(0, 30), 72.0f, std::nullopt);
        EXPECT_TRUE(r.heart_rate.has_value());
        free_monitor(extra);
    }
}

TEST(QualityAbi, MonitorConstructorAndHandleFailures) {
    Status s;
    // One byte appended to a valid config is reported as junk count 1, and no handle is returned.
    Bytes junk = kConfig;
    junk.push_back(0);
    EXPECT_EQ(orvane_quality_fn_constructor_qualitymonitor_new(buffer(junk), &s), nullptr);
    EXPECT_EQ(s.message(),
              convert_error("config", "junk data left in buffer after lifting (count: 1)"));

    // A null handle is rejected with code 2 and the text of the failed assertion.
    orvane_quality_fn_free_qualitymonitor(nullptr, &s);
    EXPECT_EQ(s.code, 2);
    EXPECT_EQ(s.message(), "assertion failed: !ptr.is_null()");
    EXPECT_EQ(orvane_quality_fn_clone_qualitymonitor(nullptr, &s), nullptr);
    EXPECT_EQ(s.code, 2);
    // s still holds code 2 from the clone call; clearing it makes the next check depend on reset
    // alone.
    s.clear();
    orvane_quality_fn_method_qualitymonitor_reset(nullptr, &s);
    EXPECT_EQ(s.code, 2);
}

}  // namespace
