// Object handles: reference counting across constructor, clone, method calls
// and free. Destruction is observed through the sanitizer build (a missed
// release is a leak, a second release a double free) and through state that
// survives only while the object does.
#include <gtest/gtest.h>

#include <vector>

#include "handles.hpp"

using cabi::Bytes;
using cabi::Enc;
using cabi::Status;
using namespace handles;

namespace {

const Bytes kGlobal = Enc().i32(3).bytes();

// Processes `input` in Global mode through a clone and returns the number of
// frames the session holds.
std::size_t history_after(void* session, const Bytes& input) {
    Status s;
    const Bytes out = cabi::take(orvane_core_fn_method_session_process(
        clone_session(session), cabi::buffer(input), cabi::buffer(kGlobal), &s));
    EXPECT_EQ(s.code, 0) << s.message();
    return cabi::decode_result(out).timestamp.size();
}

TEST(Handles, ConstructorThenFreeDestroys) {
    free_session(new_session());
    Status s;
    orvane_core_fn_free_bufferplanner(new_planner(), &s);
    EXPECT_EQ(s.code, 0);
}

TEST(Handles, MethodConsumesTheOnlyReference) {
    // No clone: the object is destroyed when the method returns (no leak).
    Status s;
    const Bytes out = cabi::take(orvane_core_fn_method_session_process(
        new_session(), cabi::buffer(batch(0.0, 10)), cabi::buffer(kGlobal), &s));
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(cabi::decode_result(out).timestamp.size(), 10u);

    orvane_core_fn_method_session_reset(new_session(), &s);
    EXPECT_EQ(s.code, 0);

    EXPECT_EQ(orvane_core_fn_method_bufferplanner_is_ready(new_planner(), 3, Enc().i32(1).buf(), 0,
                                                           0, &s),
              0);
    EXPECT_EQ(s.code, 0);
}

TEST(Handles, CloneKeepsTheObjectAliveUntilTheLastFree) {
    void* session = new_session();
    // Each method call consumes a clone; the state persists between them, so
    // it is one object throughout.
    EXPECT_EQ(history_after(session, batch(0.0, 10)), 10u);
    EXPECT_EQ(history_after(session, batch(1.0, 10)), 20u);
    void* extra = clone_session(session);
    free_session(extra);
    EXPECT_EQ(history_after(session, batch(2.0, 5)), 25u);
    free_session(session);  // the last reference: destroyed here, once
}

TEST(Handles, ResetClearsHistoryOfTheSameObject) {
    void* session = new_session();
    EXPECT_EQ(history_after(session, batch(0.0, 12)), 12u);
    Status s;
    orvane_core_fn_method_session_reset(clone_session(session), &s);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(history_after(session, Enc().u8(0).i32(0).i32(0).bytes()), 0u);
    free_session(session);
}

TEST(Handles, FailedConversionStillDropsTheReference) {
    void* planner = new_planner();
    Status cs;
    void* clone = orvane_core_fn_clone_bufferplanner(planner, &cs);
    ASSERT_EQ(cs.code, 0);

    Status s;
    EXPECT_EQ(orvane_core_fn_method_bufferplanner_is_ready(clone, 3, Enc().i32(1).buf(), 2, 0, &s),
              0);
    EXPECT_EQ(s.code, 2);
    EXPECT_EQ(s.message(), cabi::convert_error("has_state", "unexpected byte for Boolean"));

    // One reference left: this free destroys the planner. Had the failed call
    // kept its reference the planner would leak.
    orvane_core_fn_free_bufferplanner(planner, &cs);
    EXPECT_EQ(cs.code, 0);
}

TEST(Handles, InvalidModeLeavesTheSessionUnchanged) {
    void* session = new_session();
    EXPECT_EQ(history_after(session, batch(0.0, 10)), 10u);
    Status s;
    const ByteBuffer out = orvane_core_fn_method_session_process(
        clone_session(session), cabi::buffer(batch(1.0, 10)), Enc().i32(4).buf(), &s);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(s.code, 2);
    EXPECT_EQ(s.message(), cabi::convert_error("mode", "Invalid WaveformMode enum value: 4"));
    // The rejected batch was not stored.
    EXPECT_EQ(history_after(session, Enc().u8(0).i32(0).i32(0).bytes()), 10u);
    free_session(session);
}

TEST(Handles, NullHandlesAreFaults) {
    const std::string kNull = "assertion failed: !ptr.is_null()";
    {
        Status s;
        orvane_core_fn_free_session(nullptr, &s);
        EXPECT_EQ(s.code, 2);
        EXPECT_EQ(s.message(), kNull);
    }
    {
        Status s;
        orvane_core_fn_free_bufferplanner(nullptr, &s);
        EXPECT_EQ(s.code, 2);
        EXPECT_EQ(s.message(), kNull);
    }
    {
        Status s;
        EXPECT_EQ(orvane_core_fn_clone_session(nullptr, &s), nullptr);
        EXPECT_EQ(s.code, 2);
        EXPECT_EQ(s.message(), kNull);
    }
    {
        // The argument buffers of a call on a null handle are still released.
        Status s;
        const ByteBuffer out = orvane_core_fn_method_session_process(
            nullptr, cabi::buffer(batch(0.0, 5)), cabi::buffer(kGlobal), &s);
        EXPECT_EQ(out.data, nullptr);
        EXPECT_EQ(s.code, 2);
        EXPECT_EQ(s.message(), kNull);
    }
    {
        Status s;
        orvane_core_fn_method_session_reset(nullptr, &s);
        EXPECT_EQ(s.code, 2);
        EXPECT_EQ(s.message(), kNull);
    }
}

}  // namespace
