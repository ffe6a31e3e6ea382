// Cost of the rate-quality assessment: assess_rate on its own, and the
// quality monitor beside the live Session::process call it accompanies
// (1-frame Incremental batches, every vital, three waveforms, 60 s of
// history), with the ratio of the two and the monitor's allocations per call
// (counted by replacing the global allocation functions in this binary).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "live_host.hpp"
#include "signal/quality.hpp"
#include "state/quality_monitor.hpp"
#include "state/session.hpp"

namespace {

std::atomic<long long> g_allocations{0};

void* counted_alloc(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void counted_free(void* p) noexcept {
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
    return counted_alloc(n);
}
void* operator new[](std::size_t n) {
    return counted_alloc(n);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}

namespace {

using namespace orvane;

using live_host::fill_batch;
using live_host::kFps;
using live_host::kPi;
using live_host::thread_seconds;

// The live session the monitor accompanies: 13 vitals, 3 waveforms, fed
// pulse, respiration and arterial pressure.
constexpr std::size_t kSignals = 3;
SessionConfig live_config() {
    SessionConfig c = live_host::live_config(false);
    c.supported_vitals.resize(13);
    return c;
}

void BM_AssessRate(benchmark::State& state) {
    const bool heart = state.range(0) == 0;
    const std::size_t n = heart ? 300 : 900;
    std::vector<float> window(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kFps;
        window[i] = static_cast<float>(heart ? live_host::pulse(t) : std::sin(2 * kPi * 0.25 * t));
    }
    const RateVital vital = heart ? RateVital::HeartRate : RateVital::RespiratoryRate;
    const float estimate = heart ? 72.0f : 15.0f;
    QualityWorkspace ws;
    benchmark::DoNotOptimize(assess_rate(window, 30.0f, vital, estimate, ws));
    const long long a0 = g_allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(assess_rate(window, 30.0f, vital, estimate, ws));
    const long long allocs = g_allocations.load() - a0;
    state.counters["allocs_per_call"] =
        static_cast<double>(allocs) / static_cast<double>(state.iterations());
    if (allocs != 0) state.SkipWithError("assess_rate allocated on a warm workspace");
}
BENCHMARK(BM_AssessRate)->Arg(0)->Arg(1)->ArgNames({"rr"})->Unit(benchmark::kMicrosecond);

// Per-call times in 0.1 us bins up to 100 us (the last bin holds the rest),
// for the slowest calls without allocating in the timed loop.
struct CallTimes {
    std::array<long long, 1000> bins{};
    double max_s = 0.0;
    void add(double s) {
        const double tenths = s * 1e7;
        const std::size_t b = tenths >= 999.0 ? 999 : static_cast<std::size_t>(tenths);
        ++bins[b];
        max_s = std::max(max_s, s);
    }
    // Upper edge (us) of the bin holding the q-quantile.
    double quantile_us(double q) const {
        long long total = 0;
        for (long long c : bins)
            total += c;
        long long seen = 0;
        for (std::size_t b = 0; b < bins.size(); ++b) {
            seen += bins[b];
            if (static_cast<double>(seen) >= q * static_cast<double>(total))
                return static_cast<double>(b + 1) * 0.1;
        }
        return static_cast<double>(bins.size()) * 0.1;
    }
};

// The live call and the monitor's push plus both assessments, timed in the
// same loop; `monitor_share` is the monitor's time over the process call's;
// `monitor_p99_us` and `monitor_max_us` show the slowest monitor calls (the
// window of each rate is read afresh every few frames).

// The live call and the monitor after it, one new frame per call. Cold: the
// model's stand-in (an 8 MB sweep) runs before every live call, as a host's
// inference does; only the two calls are timed (processor time).
void monitor_beside_live_process(benchmark::State& state, bool cold) {
    const WaveformMode mode = waveform::Incremental{};
    const SessionConfig config = live_config();
    Session session(config);
    QualityMonitor monitor(config);
    SessionInput in;
    for (std::size_t first = 0; first < 1800; first += 30) {
        fill_batch(in, first, 30, kSignals);
        benchmark::DoNotOptimize(session.process(in, mode));
        monitor.push(in);
    }
    std::vector<float> memory(std::size_t{8} << 20 >> 2, 1.0f);
    std::size_t next = 1800;
    double process_s = 0.0;
    double monitor_s = 0.0;
    long long monitor_allocs = 0;
    CallTimes monitor_calls;
    for (auto _ : state) {
        fill_batch(in, next++, 1, kSignals);
        if (cold) {
            state.PauseTiming();
            live_host::model_stand_in(memory);
            state.ResumeTiming();
        }
        const double t0 = thread_seconds();
        SessionResult r = session.process(in, mode);
        const double t1 = thread_seconds();
        const long long a0 = g_allocations.load(std::memory_order_relaxed);
        monitor.push(in);
        for (const auto& [id, v] : r.vitals) {
            if (id == "heart_rate")
                benchmark::DoNotOptimize(monitor.assess(RateVital::HeartRate, v.value));
            if (id == "respiratory_rate")
                benchmark::DoNotOptimize(monitor.assess(RateVital::RespiratoryRate, v.value));
        }
        monitor_allocs += g_allocations.load(std::memory_order_relaxed) - a0;
        const double t2 = thread_seconds();
        process_s += t1 - t0;
        monitor_s += t2 - t1;
        monitor_calls.add(t2 - t1);
        benchmark::DoNotOptimize(r);
    }
    const auto calls = static_cast<double>(state.iterations());
    state.counters["process_us"] = process_s / calls * 1e6;
    state.counters["monitor_us"] = monitor_s / calls * 1e6;
    state.counters["monitor_share"] = monitor_s / process_s;
    state.counters["monitor_p99_us"] = monitor_calls.quantile_us(0.99);
    state.counters["monitor_max_us"] = monitor_calls.max_s * 1e6;
    state.counters["monitor_allocs_per_call"] = static_cast<double>(monitor_allocs) / calls;
}

// Back to back (warm caches).
void BM_MonitorBesideLiveProcess(benchmark::State& state) {
    monitor_beside_live_process(state, false);
}
BENCHMARK(BM_MonitorBesideLiveProcess)->Unit(benchmark::kMicrosecond);

// As a host runs it: the model's stand-in between calls (cold caches).
void BM_MonitorBesideLiveProcessCold(benchmark::State& state) {
    monitor_beside_live_process(state, true);
}
BENCHMARK(BM_MonitorBesideLiveProcessCold)->Unit(benchmark::kMicrosecond);

}  // namespace
