// Allocation failure, injected: this binary replaces operator new and (through
// the linker's --wrap) the malloc family used by the export layer, and makes
// exactly the n-th allocation of one call fail, for n = 1, 2, ... until the
// call gets through without meeting the failure. Every failed call must end
// cleanly (std::bad_alloc from the core, status 2 with a message at the C ABI,
// no leak under ASan) and leave the object in a documented state:
//   - `Session::process`: a failure while the session lock is held poisons the
//     session; every later call reports "Failed to lock Session core".
//   - the C ABI: a failure while converting arguments leaves the session as it
//     was; one inside the core poisons it as above; one while encoding the
//     result leaves it holding the batch, as after a call whose result was
//     lost. A later call therefore either reports the poisoning or returns
//     exactly what an undisturbed session returns for one of those histories.
//   - `BufferPlanner` is immutable, so only the failed call is affected.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "abi_util.hpp"
#include "state/frames.hpp"
#include "state/session.hpp"
#include "state/test_session_helpers.hpp"

// ---- The injected allocator ----

namespace {

// Test-only state: allocations are counted while armed, and the one whose
// number equals fail_at fails. The tests are single-threaded.
struct Injector {
    bool armed = false;
    long count = 0;
    long fail_at = 0;
    bool failed = false;
};
Injector injector;

bool inject_failure() {
    if (!injector.armed) return false;
    if (++injector.count != injector.fail_at) return false;
    injector.failed = true;
    return true;
}

// Runs `call` with the n-th allocation failing (never, for n = 0); returns
// whether the failure was actually met (false: the call made fewer than n
// allocations).
template <typename F>
bool with_failing_allocation(long n, F&& call) {
    injector = Injector{true, 0, n, false};
    call();
    injector.armed = false;
    return injector.failed;
}

}  // namespace

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* p, std::size_t size);

void* __wrap_malloc(std::size_t size) {
    return inject_failure() ? nullptr : __real_malloc(size);
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
    return inject_failure() ? nullptr : __real_calloc(count, size);
}
void* __wrap_realloc(void* p, std::size_t size) {
    return inject_failure() ? nullptr : __real_realloc(p, size);
}
}

namespace {
void* counted_new(std::size_t size) {
    if (inject_failure()) throw std::bad_alloc();
    void* p = __real_malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace

void* operator new(std::size_t size) {
    return counted_new(size);
}
void* operator new[](std::size_t size) {
    return counted_new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

// ---- Core: Session::process and BufferPlanner::poll ----

namespace {

using namespace orvane;
using namespace orvane::test_support;

constexpr const char* kPoisoned = "Failed to lock Session core";

SessionConfig busy_config() {
    return make_config({"heart_rate", "respiratory_rate", "hrv_rmssd", "hrv_sdnn", "ie_ratio"},
                       std::vector<std::string>{"ppg_waveform", "respiratory_waveform"}, 30.0f,
                       true);
}

SessionInput busy_batch(std::size_t first, std::size_t n) {
    return make_batch(
        first, n, 30.0,
        {{"ppg_waveform", pulse_wave(72.0)}, {"respiratory_waveform", sine_wave(15.0)}});
}

bool is_poisoned(Session& session, const SessionInput& next) {
    try {
        session.process(next, waveform::Incremental{});
    } catch (const InternalFault& e) {
        return std::string(e.what()).rfind(kPoisoned, 0) == 0;
    }
    return false;
}

class CoreAllocation : public testing::TestWithParam<WaveformMode> {};

TEST_P(CoreAllocation, ProcessFailsCleanlyAndPoisonsTheSession) {
    const WaveformMode mode = GetParam();
    const SessionInput history = busy_batch(0, 300);
    const SessionInput batch = busy_batch(300, 300);
    const SessionInput next = busy_batch(600, 30);

    Session reference(busy_config());
    reference.process(history, waveform::Incremental{});
    const SessionResult expected = reference.process(batch, mode);

    long n = 1;
    for (;; ++n) {
        Session session(busy_config());
        session.process(history, waveform::Incremental{});
        std::optional<SessionResult> got;
        bool threw = false;
        const bool met = with_failing_allocation(n, [&] {
            try {
                got = session.process(batch, mode);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
        });
        if (!met) {
            ASSERT_TRUE(got.has_value());
            expect_same_result(*got, expected);
            break;
        }
        ASSERT_TRUE(threw) << "allocation " << n << " failed without a bad_alloc";
        // The lock was held: the session refuses every later call.
        EXPECT_TRUE(is_poisoned(session, next)) << "allocation " << n;
        try {
            session.reset();
            ADD_FAILURE() << "reset on a poisoned session";
        } catch (const InternalFault& e) {
            EXPECT_EQ(std::string(e.what()).rfind(kPoisoned, 0), 0u);
        }
    }
    std::printf("Session::process: %ld allocation points\n", n - 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, CoreAllocation,
                         testing::Values(WaveformMode{waveform::Incremental{}},
                                         WaveformMode{waveform::Windowed{4.0f}},
                                         WaveformMode{waveform::Global{}}));

TEST(CoreAllocation, PollFailsCleanlyAndThePlannerStaysUsable) {
    BufferConfig config;
    config.min_no_state = 4;
    config.min_with_state = 2;
    config.stream_max = 8;
    config.file_max = 16;
    config.overlap = 2;
    const BufferPlanner planner(config);
    const std::vector<BufferMetadata> active{{"stale-a", {0, 0, 10, 10}, 3, 0.0, 0.5},
                                             {"ready", {20, 20, 10, 10}, 9, 0.0, 9.5},
                                             {"stale-b", {40, 40, 10, 10}, 1, 0.0, 1.0}};
    const ExecutionPlan expected = planner.poll(active, 10.0, InferenceMode::Stream, true, false);
    ASSERT_TRUE(expected.command.has_value());
    ASSERT_EQ(expected.buffers_to_drop.size(), 2u);

    long n = 1;
    for (;; ++n) {
        std::optional<ExecutionPlan> got;
        const bool met = with_failing_allocation(n, [&] {
            try {
                got = planner.poll(active, 10.0, InferenceMode::Stream, true, false);
            } catch (const std::bad_alloc&) {
            }
        });
        if (!met) break;
        EXPECT_FALSE(got.has_value()) << "allocation " << n;
        const ExecutionPlan again = planner.poll(active, 10.0, InferenceMode::Stream, true, false);
        EXPECT_EQ(again.buffers_to_drop, expected.buffers_to_drop);
        EXPECT_EQ(again.command->buffer_id, expected.command->buffer_id);
    }
    std::printf("BufferPlanner::poll: %ld allocation points\n", n - 1);
}

// ---- C ABI: session process and planner poll ----

using cabi::Bytes;
using cabi::Enc;
using cabi::Status;

void* new_abi_session() {
    Status s;
    const Bytes config = Enc()
                             .str("m")
                             .strs({"heart_rate", "respiratory_rate", "hrv_sdnn"})
                             .u8(1)
                             .strs({"ppg", "respiratory_waveform"})
                             .f32(30.0f)
                             .u64(128)
                             .u64(4)
                             .str("Face")
                             .u8(1)
                             .u8(1)
                             .bytes();
    void* session = orvane_core_fn_constructor_session_new(cabi::buffer(config), &s);
    EXPECT_EQ(s.code, 0) << s.message();
    return session;
}

void free_abi_session(void* session) {
    Status s;
    orvane_core_fn_free_session(session, &s);
    EXPECT_EQ(s.code, 0);
}

// One process call; the result bytes, or the error message with a "!" prefix.
std::string abi_process(void* session, const Bytes& input, const Bytes& mode) {
    Status s;
    void* ref = orvane_core_fn_clone_session(session, &s);
    EXPECT_EQ(s.code, 0);
    const ByteBuffer in = cabi::buffer(input);
    const ByteBuffer m = cabi::buffer(mode);
    const ByteBuffer out = orvane_core_fn_method_session_process(ref, in, m, &s);
    if (s.code != 0) {
        EXPECT_EQ(s.code, 2);
        EXPECT_EQ(out.data, nullptr);
        return "!" + s.message();
    }
    const Bytes bytes = cabi::take(out);
    return std::string(bytes.begin(), bytes.end());
}

TEST(AbiAllocation, SessionProcessReportsStatusTwoAndLeavesAReadableState) {
    const Bytes history = cabi::pulse_batch(0, 300);
    const Bytes batch = cabi::pulse_batch(300, 300);
    const Bytes next = cabi::pulse_batch(600, 30);
    const Bytes global = Enc().i32(3).bytes();
    const Bytes incremental = Enc().i32(1).bytes();

    // Undisturbed histories: without the failed batch, and with it.
    std::string expected_result, next_without, next_with;
    {
        void* a = new_abi_session();
        abi_process(a, history, incremental);
        next_without = abi_process(a, next, global);
        free_abi_session(a);
        void* b = new_abi_session();
        abi_process(b, history, incremental);
        expected_result = abi_process(b, batch, global);
        next_with = abi_process(b, next, global);
        free_abi_session(b);
    }
    ASSERT_NE(expected_result[0], '!');
    ASSERT_NE(next_with, next_without);

    long n = 1, poisoned = 0, kept = 0, ingested = 0;
    for (;; ++n) {
        void* session = new_abi_session();
        abi_process(session, history, incremental);
        Status s;
        void* ref = orvane_core_fn_clone_session(session, &s);
        const ByteBuffer in = cabi::buffer(batch);
        const ByteBuffer m = cabi::buffer(global);
        ByteBuffer out{};
        const bool met = with_failing_allocation(
            n, [&] { out = orvane_core_fn_method_session_process(ref, in, m, &s); });
        if (!met) {
            ASSERT_EQ(s.code, 0) << s.message();
            const Bytes bytes = cabi::take(out);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected_result);
            free_abi_session(session);
            break;
        }
        EXPECT_EQ(s.code, 2) << "allocation " << n;
        EXPECT_EQ(out.data, nullptr);
        EXPECT_EQ(out.len, 0u);
        EXPECT_FALSE(s.message().empty()) << "allocation " << n;

        const std::string later = abi_process(session, next, global);
        if (later.rfind(std::string("!") + kPoisoned, 0) == 0) {
            ++poisoned;
        } else if (later == next_without) {
            ++kept;
        } else if (later == next_with) {
            ++ingested;
        } else {
            ADD_FAILURE() << "allocation " << n << ": a later call read a half-updated session";
        }
        free_abi_session(session);
    }
    std::printf(
        "ABI session process: %ld allocation points (%ld poisoned, %ld kept the state, "
        "%ld kept the batch)\n",
        n - 1, poisoned, kept, ingested);
    EXPECT_GT(poisoned, 0);
    EXPECT_GT(kept, 0);
}

TEST(AbiAllocation, PlannerPollReportsStatusTwo) {
    Status s;
    void* planner = orvane_core_fn_constructor_bufferplanner_new(
        Enc().u32(4).u32(2).u32(8).u32(16).u32(2).buf(), &s);
    ASSERT_EQ(s.code, 0) << s.message();
    const Bytes active = Enc()
                             .i32(2)
                             .str("stale")
                             .rect(0, 0, 10, 10)
                             .u32(3)
                             .f64(0.0)
                             .f64(0.5)
                             .str("ready")
                             .rect(20, 20, 10, 10)
                             .u32(9)
                             .f64(0.0)
                             .f64(9.5)
                             .bytes();
    const Bytes stream = Enc().i32(1).bytes();
    const auto poll = [&](CallStatus* status) {
        void* ref = orvane_core_fn_clone_bufferplanner(planner, status);
        return orvane_core_fn_method_bufferplanner_poll(ref, cabi::buffer(active), 10.0,
                                                        cabi::buffer(stream), 1, 0, status);
    };
    Status first;
    const Bytes expected = cabi::take(poll(&first));
    ASSERT_EQ(first.code, 0);

    long n = 1;
    for (;; ++n) {
        Status call;
        void* ref = orvane_core_fn_clone_bufferplanner(planner, &call);
        const ByteBuffer a = cabi::buffer(active);
        const ByteBuffer m = cabi::buffer(stream);
        ByteBuffer out{};
        const bool met = with_failing_allocation(n, [&] {
            out = orvane_core_fn_method_bufferplanner_poll(ref, a, 10.0, m, 1, 0, &call);
        });
        if (!met) {
            ASSERT_EQ(call.code, 0);
            EXPECT_EQ(cabi::take(out), expected);
            break;
        }
        EXPECT_EQ(call.code, 2) << "allocation " << n;
        EXPECT_EQ(out.data, nullptr);
        EXPECT_FALSE(call.message().empty());
        Status again;
        EXPECT_EQ(cabi::take(poll(&again)), expected);
    }
    orvane_core_fn_free_bufferplanner(planner, &s);
    std::printf("ABI planner poll: %ld allocation points\n", n - 1);
}

}  // namespace
