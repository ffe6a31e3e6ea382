// Object handles shared between threads: clones, calls and frees of one
// session and one planner from several threads at once. Needs threads (ctest
// label "threads").
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "handles.hpp"

using cabi::Enc;
using cabi::Status;
using namespace handles;

namespace {

TEST(Handles, ConcurrentClonesCallsAndFrees) {
    // Both originals stay alive until every thread is joined, and the threads only work on clones
    // of them.
    void* session = new_session();
    void* planner = new_planner();
    // 4 threads times 50 rounds give 200 session clones and 400 planner clones, all racing against
    // each other's calls and frees.
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                Status s;
                void* sc = orvane_core_fn_clone_session(session, &s);
                // The batch start t*100 + i keeps the threads' timestamps apart: thread 2 in round
                // 7 starts at 207, and rounds stop at 49, below the gap of 100.
                const ByteBuffer out = orvane_core_fn_method_session_process(
                    sc, cabi::buffer(batch(t * 100.0 + i, 3)), Enc().i32(1).buf(), &s);
                void* pc = orvane_core_fn_clone_bufferplanner(planner, &s);
                void* pc2 = orvane_core_fn_clone_bufferplanner(planner, &s);
                orvane_core_fn_method_bufferplanner_is_ready(pc, 3, Enc().i32(1).buf(), 0, 0, &s);
                // Only pc2 is freed here; sc and pc are handed to the calls above instead.
                orvane_core_fn_free_bufferplanner(pc2, &s);
                // A nonzero code left in s after the round counts as one failure.
                if (s.code != 0) ++failures;
                Status fs;
                ffi_orvane_core_bytebuffer_free(out, &fs);
            }
        });
    }
    // Joining before the checks and frees below means no thread can still be using a clone when
    // the originals are freed.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    free_session(session);
    Status s;
    orvane_core_fn_free_bufferplanner(planner, &s);
    EXPECT_EQ(s.code, 0);
}

}  // namespace
