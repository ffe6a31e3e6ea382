// Results a session keeps from one call to the next (the smoothed waveforms)
// must be exactly what the call would compute from scratch: every call of a
// stream is checked bit for bit against a twin state whose kept results are
// dropped before each call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "state/session_state.hpp"
#include "test_session_helpers.hpp"

using namespace orvane;
using namespace orvane::test_support;

namespace {

// One call of a stream: the frames it sends and how.
struct Call {
    std::size_t new_frames = 1;
    std::size_t repeated = 0;  // stored frames sent again first
    bool without_resp = false;
    bool reset_before = false;
    WaveformMode mode = waveform::Incremental{};
};

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Frame i of a clock whose spacing changes every 500 frames when `drift`.
double frame_time(std::size_t i, bool drift) {
    if (!drift) return static_cast<double>(i) / 30.0;
    double t = 0.0;
    for (std::size_t block = 0; block * 500 < i; ++block) {
        const std::size_t frames = std::min<std::size_t>(500, i - block * 500);
        const double rate = block % 2 == 0 ? 30.0 : 21.0;
        t += static_cast<double>(frames) / rate;
    }
    return t;
}

// The model's outputs for frames [first, first + n); `call` shifts them a
// little, so a frame sent again merges a different value into its mean.
SessionInput batch(std::size_t first, std::size_t n, bool drift, bool with_resp, std::size_t call) {
    const double shift = 1e-3 * static_cast<double>(call % 4);
    SessionInput in;
    SignalInput ppg;
    SignalInput resp;
    for (std::size_t i = first; i < first + n; ++i) {
        const double t = frame_time(i, drift);
        in.timestamp.push_back(t);
        // NaN now and then: forward-filled when new, skipped when merged.
        const bool gap = i % 37 == 5;
        ppg.data.push_back(gap ? std::numeric_limits<float>::quiet_NaN()
                               : static_cast<float>(std::sin(2 * kPi * 1.2 * t) + shift));
        ppg.confidence.push_back(0.9f);
        resp.data.push_back(static_cast<float>(std::sin(2 * kPi * 0.25 * t) + shift));
        resp.confidence.push_back(0.8f);
    }
    in.signals["ppg"] = std::move(ppg);
    if (with_resp) in.signals["resp"] = std::move(resp);
    return in;
}

TEST(KeptResults, SmoothedWaveformsMatchAFreshComputation) {
    const struct {
        const char* name;
        std::size_t first_batch;  // frames of the first call
        bool drift;
        std::size_t calls;
        std::function<Call(std::size_t)> call;
    } streams[] = {
        {"one new frame per call at the history limit", 1800, false, 120,
         [](std::size_t) { return Call{}; }},
        {"batches of 30 repeating 10 stored frames", 1800, false, 60,
         [](std::size_t) {
             return Call{20, 10};
         }},
        {"now and then a batch resending 200 stored frames", 1800, false, 60,
         [](std::size_t k) {
             return Call{5, k % 9 == 4 ? 200u : 0u};
         }},
        {"a drifting clock changes the smoothing width", 900, true, 80,
         [](std::size_t) {
             return Call{30, 3};
         }},
        {"repeat-only batches and batches without one signal", 1800, false, 60,
         [](std::size_t k) {
             Call c;
             if (k % 5 == 2) c = Call{0, 4};
             c.without_resp = k % 7 == 3;
             return c;
         }},
        {"Global calls, every third one repeating stored frames only", 600, false, 45,
         [](std::size_t k) {
             Call c = k % 3 == 1 ? Call{0, 6} : Call{10, 0};
             c.mode = waveform::Global{};
             return c;
         }},
        {"short history: the first calls are below the filtering minimum", 10, false, 60,
         [](std::size_t) {
             return Call{7, 2};
         }},
        {"reset midway, then Global and Windowed calls", 1800, false, 90,
         [](std::size_t k) {
             Call c{k < 40 ? 1u : 30u, 0};
             c.reset_before = k == 30;
             if (k >= 50) c.mode = waveform::Global{};
             if (k >= 75) c.mode = waveform::Windowed{20.0f};
             return c;
         }},
    };
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream.name);
        const SessionConfig config = make_config({}, std::vector<std::string>{"ppg", "resp"});
        SessionState kept(config);
        SessionState fresh(config);
        std::size_t next = 0;
        for (std::size_t k = 0; k <= stream.calls; ++k) {
            Call c = stream.call(k);
            if (k == 0) c = Call{stream.first_batch, 0};
            if (c.reset_before) {
                reset_state(kept);
                reset_state(fresh);
            }
            const std::size_t repeated = std::min(c.repeated, next);
            const SessionInput in =
                batch(next - repeated, repeated + c.new_frames, stream.drift, !c.without_resp, k);
            next += c.new_frames;
            ASSERT_FALSE(ingest_batch(kept, in, c.mode));
            ASSERT_FALSE(ingest_batch(fresh, in, c.mode));
            for (WaveformRequest& w : fresh.waveforms)
                w.smoothed = SmoothedSeries{};
            const SessionResult a = assemble_result(kept, c.mode, std::nullopt);
            const SessionResult b = assemble_result(fresh, c.mode, std::nullopt);
            ASSERT_EQ(a.waveforms.size(), b.waveforms.size()) << "call " << k;
            for (const auto& [id, w] : b.waveforms) {
                ASSERT_TRUE(a.waveforms.count(id)) << id << " call " << k;
                ASSERT_TRUE(same_bits(a.waveforms.at(id).data, w.data)) << id << " call " << k;
            }
        }
        // The streams reach the smoothed waveforms (not only raw ones).
        for (const WaveformRequest& w : kept.waveforms)
            EXPECT_TRUE(w.smoothed.known) << w.id;
    }
}

}  // namespace
