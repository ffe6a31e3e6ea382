// Decoding failures of caller bytes: every reason text, wrapped in
// "Failed to convert arg '{}': {}" with the parameter's name, and the failure
// value of the operation. Every call hands over its buffers; the leak checker
// of the sanitizer build verifies they are released on these failure paths.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "abi_util.hpp"

using cabi::Bytes;
using cabi::Enc;
using cabi::Status;

namespace {

// compute_buffer_config with a SessionConfig whose model_name holds `raw`.
std::string config_with_model_name(const std::string& raw, int& code) {
    // Everything in the encoded config except the model name is valid, so any failure traces back
    // to that one string.
    Status s;
    ByteBuffer out = orvane_core_fn_func_compute_buffer_config(
        cabi::buffer(cabi::session_config({"heart_rate"}, 30.0f, 128, 4, raw)), &s);
    code = s.code;
    // On success the result is taken, so it is released, and an empty message is returned.
    if (s.code == 0) {
        cabi::take(out);
        return {};
    }
    // The failure value of a buffer-returning export is a buffer with no data and no capacity.
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.capacity, 0u);
    return s.message();
}

// One model-name string, paired with the exact reason the decoder must give for it.
struct Utf8Case {
    const char* name;
    std::string bytes;
    std::string reason;  // empty: valid
};

// GoogleTest calls this to print a parameter, so failures show the case name instead of raw bytes.
void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8Strings : public testing::TestWithParam<Utf8Case> {};

// A valid string must yield code 0. An invalid one must yield code 2 and exactly the wrapped
// reason.
TEST_P(Utf8Strings, DecoderVerdict) {
    const Utf8Case& c = GetParam();
    int code = -1;
    const std::string message = config_with_model_name(c.bytes, code);
    if (c.reason.empty()) {
        EXPECT_EQ(code, 0) << message;
    } else {
        EXPECT_EQ(code, 2);
        // The argument is named config rather than model_name because the string is decoded as
        // part of the config record.
        EXPECT_EQ(message, cabi::convert_error("config", c.reason));
    }
}

// Builds the reason for a broken sequence, where len is the length of the well-formed prefix. In
// three_byte_bad_third, the lead byte and one continuation form a valid prefix before the bad
// third byte, giving invalid(2, 0).
std::string invalid(int len, int index) {
    return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " +
           std::to_string(index);
}
// Reported when input ends inside a sequence that is valid so far. In truncated_four, a complete
// two-byte sequence fills indices 0 and 1 and the cut sequence starts at 2, giving incomplete(2).
std::string incomplete(int index) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(index);
}

// Expected verdicts follow the UTF-8 definition: the invalid part is the
// maximal prefix of a well-formed sequence (1 to 3 bytes), and input ending
// inside a sequence that is well-formed so far is incomplete. Indices count
// from the start of the string, not of the buffer.
INSTANTIATE_TEST_SUITE_P(
    Conversion, Utf8Strings,
    testing::Values(Utf8Case{"ascii", "model", ""},
                    Utf8Case{"two_three_four_byte", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", ""},
                    Utf8Case{"max_code_point", "\xF4\x8F\xBF\xBF", ""},
                    Utf8Case{"lone_continuation", "ab\x80", invalid(1, 2)},
                    Utf8Case{"overlong_c0", "\xC0\x80", invalid(1, 0)},
                    Utf8Case{"overlong_e0", "\xE0\x80\x80", invalid(1, 0)},
                    Utf8Case{"surrogate", "x\xED\xA0\x80", invalid(1, 1)},
                    Utf8Case{"above_max", "\xF4\x90\x80\x80", invalid(1, 0)},
                    Utf8Case{"f5_lead", "\xF5\x80\x80\x80", invalid(1, 0)},
                    Utf8Case{"ff_byte", "ok\xFF", invalid(1, 2)},
                    Utf8Case{"two_byte_bad_second", "\xC3\x28", invalid(1, 0)},
                    Utf8Case{"three_byte_bad_third", "\xE2\x82\x28", invalid(2, 0)},
                    Utf8Case{"four_byte_bad_third", "\xF0\x9F\x28\x80", invalid(2, 0)},
                    Utf8Case{"four_byte_bad_fourth", "abc\xF0\x9F\x98\x28", invalid(3, 3)},
                    Utf8Case{"truncated_two", "abc\xC3", incomplete(3)},
                    Utf8Case{"truncated_three", "\xE2\x82", incomplete(0)},
                    Utf8Case{"truncated_four", "\xC3\xA9\xF0\x9F\x98", incomplete(2)},
                    Utf8Case{"truncated_e0_after_valid_second", "\xE0\xA0", incomplete(0)},
                    // A bad second byte is reported as invalid even at the end of input.
                    Utf8Case{"truncated_but_bad_second", "\xE0\x80", invalid(1, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Reason texts in records, sequences, maps and enumerations ----

struct FailureCase {
    // A named call that feeds bad bytes to one export, together with the exact message that export
    // must report.
    const char* name;
    std::function<int(Status&)> call;  // returns 1 when the failure value was returned
    std::string expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ConversionFailures : public testing::TestWithParam<FailureCase> {};

// Each case must return the failure value, set code 2 and give the expected message; all three are
// checked separately.
TEST_P(ConversionFailures, ReportsTheArgumentAndReason) {
    const FailureCase& c = GetParam();
    Status s;
    EXPECT_EQ(c.call(s), 1) << "failure value";
    EXPECT_EQ(s.code, 2);
    EXPECT_EQ(s.message(), c.expected);
}

// Returns 1 only for the all-empty buffer. Any other result is taken, so a call that wrongly
// succeeds does not leak its buffer.
int empty(ByteBuffer b) {
    const bool is_empty = b.data == nullptr && b.len == 0 && b.capacity == 0;
    if (!is_empty) cabi::take(b);
    return is_empty ? 1 : 0;
}

// The bytes are captured by value, so each case owns its input and can be run any number of times.
std::function<int(Status&)> buffer_config(Bytes config) {
    return [config](Status& s) {
        return empty(orvane_core_fn_func_compute_buffer_config(cabi::buffer(config), &s));
    };
}

// Constructors report failure with a null handle.
std::function<int(Status&)> new_planner(Bytes config) {
    return [config](Status& s) {
        return orvane_core_fn_constructor_bufferplanner_new(cabi::buffer(config), &s) == nullptr
                   ? 1
                   : 0;
    };
}

std::function<int(Status&)> new_session(Bytes config) {
    return [config](Status& s) {
        return orvane_core_fn_constructor_session_new(cabi::buffer(config), &s) == nullptr ? 1 : 0;
    };
}

// Built from a valid 20-byte config, so failures in the method calls below come only from their
// own arguments.
void* planner() {
    Status s;
    void* p = orvane_core_fn_constructor_bufferplanner_new(
        Enc().u32(1).u32(1).u32(10).u32(20).u32(2).buf(), &s);
    EXPECT_EQ(s.code, 0);
    return p;
}

// The method consumes the constructor's reference: the planner is gone
// after each failing call (the leak checker verifies it).
std::function<int(Status&)> is_ready(Bytes mode, std::int8_t has_state, std::int8_t flush) {
    // is_ready reports failure as 0, so a call that returns 0 counts as having returned its
    // failure value.
    return [=](Status& s) {
        return orvane_core_fn_method_bufferplanner_is_ready(planner(), 5, cabi::buffer(mode),
                                                            has_state, flush, &s) == 0
                   ? 1
                   : 0;
    };
}

// poll and evaluate_target return a buffer, so they use the same empty-buffer check as
// buffer_config.
std::function<int(Status&)> poll(Bytes buffers, Bytes mode, std::int8_t has_state,
                                 std::int8_t flush) {
    return [=](Status& s) {
        return empty(orvane_core_fn_method_bufferplanner_poll(
            planner(), cabi::buffer(buffers), 1.0, cabi::buffer(mode), has_state, flush, &s));
    };
}

std::function<int(Status&)> evaluate(Bytes roi, Bytes buffers) {
    return [=](Status& s) {
        return empty(orvane_core_fn_method_bufferplanner_evaluate_target(
            planner(), cabi::buffer(roi), 1.0, cabi::buffer(buffers), &s));
    };
}

// The session's config is valid, so only input or mode can fail. Its handle goes straight to
// process without a clone.
std::function<int(Status&)> process(Bytes input, Bytes mode) {
    return [=](Status& s) {
        Status cs;
        void* session = orvane_core_fn_constructor_session_new(
            cabi::buffer(cabi::session_config({"heart_rate"})), &cs);
        EXPECT_EQ(cs.code, 0);
        return empty(orvane_core_fn_method_session_process(session, cabi::buffer(input),
                                                           cabi::buffer(mode), &s));
    };
}

const Bytes kConfigHead = Enc().str("m").strs({"heart_rate"}).bytes();  // up to return_waveforms
const Bytes kValidConfig = cabi::session_config({"heart_rate"});
// Option tag 0 followed by two zero counts. It decodes cleanly, so cases built on it can fail only
// in mode.
const Bytes kEmptyInput = Enc().u8(0).i32(0).i32(0).bytes();
// A count of one followed by a single element: an id string, a rect, a u32 and two f64 values.
const Bytes kOneBuffer = Enc().i32(1).str("a").rect(0, 0, 1, 1).u32(3).f64(0).f64(1).bytes();
// A mode value that decodes, so the later arguments are the ones left to fail.
const Bytes kStream = Enc().i32(1).bytes();

// Rebuilds a config around two raw slots, so a case can place a bad Option tag or Boolean exactly
// where it wants. An empty rolling slot leaves the last field missing.
Bytes config_tail(const Bytes& return_waveforms, const Bytes& rolling) {
    return Enc()
        .raw(kConfigHead)
        .raw(return_waveforms)
        .f32(30)
        .u64(128)
        .u64(4)
        .str("Face")
        .raw(rolling)
        .bytes();
}

// A count with the sign bit set decodes as negative, and converting it fails with this text.
// 0xFFFFFFFF is -1, so it fails this way even with ten bytes after it.
const std::string kNegative = "out of range integral type conversion attempted";

// Only the first failing argument is reported, in parameter order: mode_before_bools has a bad
// mode and bad bools but names only mode. planner_19_bytes reads four u32 values, leaving 3 of the
// 4 bytes the fifth needs. planner_24_bytes leaves 24 - 20 = 4 junk bytes. truncated_u64 supplies
// four bytes where eight are due, hence 4 < 8.
INSTANTIATE_TEST_SUITE_P(
    Conversion, ConversionFailures,
    testing::Values(
        // Strings and sequences inside a record.
        FailureCase{"string_count_sign_bit", buffer_config(Enc().u32(0x80000000u).bytes()),
                    cabi::convert_error("config", kNegative)},
        FailureCase{"string_count_minus_one",
                    buffer_config(Enc().u32(0xFFFFFFFFu).raw(Bytes(10, 'a')).bytes()),
                    cabi::convert_error("config", kNegative)},
        FailureCase{"string_longer_than_buffer",
                    buffer_config(Enc().i32(10).u8('a').u8('b').u8('c').bytes()),
                    cabi::convert_error("config", "not enough bytes remaining in buffer (3 < 10)")},
        FailureCase{"sequence_count_sign_bit",
                    buffer_config(Enc().str("m").u32(0x80000001u).bytes()),
                    cabi::convert_error("config", kNegative)},
        FailureCase{"option_tag_two", buffer_config(config_tail({2}, {0})),
                    cabi::convert_error("config", "unexpected tag byte for Option")},
        FailureCase{"bool_in_option", buffer_config(config_tail({0}, {1, 2})),
                    cabi::convert_error("config", "unexpected byte for Boolean")},
        FailureCase{"missing_last_field", buffer_config(config_tail({0}, {})),
                    cabi::convert_error("config", "not enough bytes remaining in buffer (0 < 1)")},
        FailureCase{"truncated_u64",
                    buffer_config(Enc().raw(kConfigHead).u8(0).f32(30).u32(0).bytes()),
                    cabi::convert_error("config", "not enough bytes remaining in buffer (4 < 8)")},
        FailureCase{
            "config_junk", buffer_config(Enc().raw(kValidConfig).u8(0).u8(0).bytes()),
            cabi::convert_error("config", "junk data left in buffer after lifting (count: 2)")},
        FailureCase{
            "session_config_invalid", new_session(Enc().raw(kValidConfig).u8(9).bytes()),
            cabi::convert_error("config", "junk data left in buffer after lifting (count: 1)")},
        // BufferConfig is exactly 20 bytes.
        FailureCase{
            "planner_24_bytes", new_planner(Bytes(24, 0)),
            cabi::convert_error("config", "junk data left in buffer after lifting (count: 4)")},
        FailureCase{"planner_19_bytes", new_planner(Bytes(19, 0)),
                    cabi::convert_error("config", "not enough bytes remaining in buffer (3 < 4)")},
        // Enumerations and bools of the planner methods, in conversion order.
        FailureCase{"inference_mode_zero", is_ready(Enc().i32(0).bytes(), 0, 0),
                    cabi::convert_error("mode", "Invalid InferenceMode enum value: 0")},
        FailureCase{"inference_mode_three", is_ready(Enc().i32(3).bytes(), 0, 0),
                    cabi::convert_error("mode", "Invalid InferenceMode enum value: 3")},
        FailureCase{"inference_mode_negative", is_ready(Enc().i32(-7).bytes(), 0, 0),
                    cabi::convert_error("mode", "Invalid InferenceMode enum value: -7")},
        FailureCase{"mode_before_bools", is_ready(Enc().i32(5).bytes(), 2, 2),
                    cabi::convert_error("mode", "Invalid InferenceMode enum value: 5")},
        FailureCase{"has_state_two", is_ready(kStream, 2, 0),
                    cabi::convert_error("has_state", "unexpected byte for Boolean")},
        FailureCase{"has_state_before_flush", is_ready(kStream, 3, 3),
                    cabi::convert_error("has_state", "unexpected byte for Boolean")},
        FailureCase{"flush_two", is_ready(kStream, 1, 2),
                    cabi::convert_error("flush", "unexpected byte for Boolean")},
        FailureCase{"poll_buffers_first", poll(Enc().u32(0xFFFFFFFFu).bytes(), {0}, 9, 9),
                    cabi::convert_error("active_buffers", kNegative)},
        FailureCase{"poll_mode_second", poll(kOneBuffer, Enc().i32(0).bytes(), 9, 9),
                    cabi::convert_error("mode", "Invalid InferenceMode enum value: 0")},
        FailureCase{"poll_flush", poll(kOneBuffer, kStream, 0, 4),
                    cabi::convert_error("flush", "unexpected byte for Boolean")},
        FailureCase{
            "poll_truncated_element",
            poll(Enc().i32(2).raw(Bytes(kOneBuffer.begin() + 4, kOneBuffer.end())).bytes(), kStream,
                 0, 0),
            cabi::convert_error("active_buffers", "not enough bytes remaining in buffer (0 < 4)")},
        FailureCase{
            "evaluate_roi_first", evaluate(Bytes(15, 0), Bytes{}),
            cabi::convert_error("target_roi", "not enough bytes remaining in buffer (3 < 4)")},
        FailureCase{
            "evaluate_bad_id",
            evaluate(
                Enc().rect(0, 0, 1, 1).bytes(),
                Enc().i32(1).i32(2).u8(0xC3).u8('x').rect(0, 0, 1, 1).u32(1).f64(0).f64(0).bytes()),
            cabi::convert_error("active_buffers", invalid(1, 0))},
        // Session input and waveform mode.
        FailureCase{"waveform_mode_four", process(kEmptyInput, Enc().i32(4).bytes()),
                    cabi::convert_error("mode", "Invalid WaveformMode enum value: 4")},
        FailureCase{"windowed_without_seconds", process(kEmptyInput, Enc().i32(2).bytes()),
                    cabi::convert_error("mode", "not enough bytes remaining in buffer (0 < 4)")},
        FailureCase{"input_before_mode", process(Enc().u8(3).bytes(), Enc().i32(0).bytes()),
                    cabi::convert_error("input", "unexpected tag byte for Option")},
        FailureCase{"signal_map_count",
                    process(Enc().u8(0).u32(0x80000000u).bytes(), Enc().i32(1).bytes()),
                    cabi::convert_error("input", kNegative)},
        FailureCase{"signal_key_utf8",
                    process(Enc().u8(0).i32(1).i32(2).u8('p').u8(0xE2).i32(0).i32(0).i32(0).bytes(),
                            Enc().i32(1).bytes()),
                    cabi::convert_error("input", incomplete(1))},
        FailureCase{"timestamps_cut_inside_an_element",
                    process(Enc().u8(0).i32(0).i32(2).f64(0.0).u8(1).u8(2).u8(3).bytes(),
                            Enc().i32(1).bytes()),
                    cabi::convert_error("input", "not enough bytes remaining in buffer (3 < 8)")},
        FailureCase{"face_rows_truncated",
                    process(Enc().u8(1).i32(1).i32(4).f32(1).bytes(), Enc().i32(1).bytes()),
                    cabi::convert_error("input", "not enough bytes remaining in buffer (0 < 4)")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Conversion, RawStringIsNotValidated) {
    // vital_id travels without a count and without UTF-8 validation: unknown
    // bytes simply find nothing.
    Status s;
    // These three bytes would be rejected as a counted UTF-8 string, yet this call succeeds.
    const Bytes out =
        cabi::take(orvane_core_fn_func_get_vital_info(cabi::buffer(Bytes{0xFF, 0xC3, 0x28}), &s));
    EXPECT_EQ(s.code, 0);
    // The result is a single zero byte, the same byte these encodings use for an absent Option.
    EXPECT_EQ(out, Bytes{0});
}

}  // namespace
