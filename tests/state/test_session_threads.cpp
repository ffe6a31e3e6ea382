/*
 * Runs Session and PoisonLock from several threads at once. Frame starts come from an atomic
 * counter, so no two calls share one. Per-thread results go into pre-sized slots that only their
 * own thread writes. The Session tests check that results stay consistent while resets race other
 * calls, that Incremental results share out the stored frames without repeats, and that separate
 * sessions match a single-threaded reference. The PoisonLock tests check that an exception poisons
 * the lock and that callers are serialised.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "state/poison_lock.hpp"
#include "state/session.hpp"
#include "test_session_helpers.hpp"

using namespace orvane;
using namespace orvane::test_support;

namespace {

const std::vector<SignalSpec> kSignals{
    {"ppg", pulse_wave(70)}, {"resp", sine_wave(15)}, {"spo2", constant(97.0f)}};

SessionConfig shared_config() {
    return make_config({"heart_rate", "respiratory_rate", "spo2", "ie_ratio"},
                       std::vector<std::string>{"ppg", "resp"}, 30.0f, true);
}

// What every successful result satisfies, whatever the interleaving.
void check_consistent(const SessionResult& r) {
    ASSERT_EQ(r.message, kDisclaimer);
    // Sorted with no equal neighbours means timestamps strictly increase, so overlapping or
    // out-of-order batches must never give a repeated or backwards frame.
    ASSERT_TRUE(std::is_sorted(r.timestamp.begin(), r.timestamp.end()));
    ASSERT_EQ(std::adjacent_find(r.timestamp.begin(), r.timestamp.end()), r.timestamp.end());
    if (r.face) {
        ASSERT_EQ(r.face->coordinates.size(), r.timestamp.size());
    }
    for (const auto& [id, w] : r.waveforms) {
        ASSERT_EQ(w.data.size(), r.timestamp.size()) << id;
        ASSERT_EQ(w.confidence.size(), w.data.size()) << id;
    }
}

TEST(SessionThreads, SharedSessionUnderConcurrentCalls) {
    Session session(shared_config());
    constexpr int kThreads = 4;
    constexpr int kCalls = 60;
    std::atomic<std::size_t> next_frame{0};
    std::atomic<int> failures{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kCalls; ++k) {
                // Thread 0 resets at k = 19, 39 and 59, racing the other threads; those iterations
                // take no frame number.
                if (t == 0 && k % 20 == 19) {
                    session.reset();
                    continue;
                }
                // Steps of 15 with 30-frame batches make each batch overlap the next-started one
                // by 15 frames, though threads may submit them out of order.
                const std::size_t first = next_frame.fetch_add(15);
                WaveformMode mode = waveform::Incremental{};
                // k % 3 == 1 is Windowed; k = 2, 17, 32, 47 are Global, and none of these is also
                // 1 mod 3.
                if (k % 3 == 1) mode = waveform::Windowed{2.0f};
                if (k % 15 == 2) mode = waveform::Global{};
                // Overlapping batches: 30 frames, advancing by 15.
                const SessionResult r =
                    session.process(make_batch(first, 30, 30.0, kSignals), mode);
                check_consistent(r);
                // An ASSERT inside check_consistent only returns from that helper, so the thread
                // checks for a recorded failure itself and stops.
                if (::testing::Test::HasFailure()) {
                    ++failures;
                    return;
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(SessionThreads, IncrementalCallsShareOutFramesOnce) {
    // Without pruning or reset, the Incremental results of all threads
    // together hold every stored frame exactly once.
    Session session(make_config({"spo2"}, std::vector<std::string>{"ppg"}, 30.0f));
    constexpr int kThreads = 4;
    constexpr int kCalls = 50;
    std::atomic<std::size_t> next_frame{0};
    std::vector<std::vector<double>> returned(kThreads);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kCalls; ++k) {
                // Steps of 5 with 5-frame batches give disjoint, gap-free ranges, so no frame is
                // submitted twice.
                const std::size_t first = next_frame.fetch_add(5);
                const SessionResult r =
                    session.process(make_batch(first, 5, 30.0, kSignals), waveform::Incremental{});
                returned[static_cast<std::size_t>(t)].insert(
                    returned[static_cast<std::size_t>(t)].end(), r.timestamp.begin(),
                    r.timestamp.end());
            }
        });
    }
    for (std::thread& th : threads)
        th.join();

    std::vector<double> all;
    for (const auto& v : returned)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    // After sorting, no equal neighbours means no frame went to two calls.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());

    // An empty input in Global mode returns the whole stored history, which must equal the union
    // of the Incremental results.
    const SessionResult final_state = session.process(SessionInput{}, waveform::Global{});
    EXPECT_EQ(all, final_state.timestamp);
    EXPECT_LE(final_state.timestamp.size(), static_cast<std::size_t>(kThreads * kCalls * 5));
}

TEST(SessionThreads, SeparateSessionsAreIndependent) {
    // Each thread's session gives exactly what a session on its own gives.
    const SessionConfig cfg = shared_config();
    auto run = [&](Session& s) {
        SessionResult last;
        // Twenty 45-frame calls starting every 30 frames, so consecutive batches overlap by 15;
        // starts 0, 90, ..., 540 use Global.
        for (std::size_t first = 0; first < 600; first += 30) {
            last = s.process(make_batch(first, 45, 30.0, kSignals),
                             first % 90 == 0 ? WaveformMode{waveform::Global{}}
                                             : WaveformMode{waveform::Incremental{}});
        }
        return last;
    };
    Session reference_session(cfg);
    const SessionResult reference = run(reference_session);
    ASSERT_EQ(reference.vitals.count("heart_rate"), 1u);

    constexpr int kThreads = 3;
    std::vector<SessionResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Session own(cfg);
            results[static_cast<std::size_t>(t)] = run(own);
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (const SessionResult& r : results)
        expect_same_result(r, reference);
}

TEST(PoisonLock, AnyExceptionPoisonsAndOtherThreadsSeeIt) {
    PoisonLock lock("Failed to lock Session core");
    // The bad_alloc passes through run unchanged and leaves the lock poisoned.
    EXPECT_THROW(lock.run([] { throw std::bad_alloc(); }), std::bad_alloc);

    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            try {
                // Every later caller must get InternalFault, even though this callback cannot
                // throw.
                lock.run([] {});
            } catch (const InternalFault&) {
                ++refused;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(refused.load(), 4);
}

TEST(PoisonLock, SerialisesCallers) {
    PoisonLock lock("poisoned");
    int counter = 0;  // plain int: only touched under the lock
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int k = 0; k < 10000; ++k)
                lock.run([&] { ++counter; });
        });
    }
    for (std::thread& th : threads)
        th.join();
    // 4 threads × 10000 increments; a lost update would show callbacks ran without mutual
    // exclusion.
    EXPECT_EQ(counter, 40000);
    EXPECT_FALSE(lock.poisoned());
}

}  // namespace
