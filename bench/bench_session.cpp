// Session throughput for a live host and for an offline Global call, and the
// memory a session holds at steady state (counted by replacing the global
// allocation functions in this binary).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "live_host.hpp"
#include "state/session.hpp"

namespace {

std::atomic<long long> g_live_bytes{0};
std::atomic<long long> g_allocations{0};

void* counted_alloc(std::size_t n, std::size_t align) {
    void* p = align > alignof(std::max_align_t)
                  ? std::aligned_alloc(align, (n + align - 1) / align * align)
                  : std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    g_live_bytes.fetch_add(static_cast<long long>(malloc_usable_size(p)),
                           std::memory_order_relaxed);
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void counted_free(void* p) noexcept {
    if (p == nullptr) return;
    g_live_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)),
                           std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
    return counted_alloc(n, 0);
}
void* operator new[](std::size_t n) {
    return counted_alloc(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return counted_alloc(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return counted_alloc(n, static_cast<std::size_t>(a));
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
void operator delete(void* p, std::align_val_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    counted_free(p);
}

namespace {

using namespace orvane;

using live_host::fill_batch;
using live_host::kFps;
using live_host::live_config;
using live_host::thread_seconds;
using live_host::warm_up;

// Steady live host: 60 s of history, Incremental calls with `new_frames`
// new frames each (plus the repeat of the previous batch's last 10 frames
// when the batch is large enough to overlap, as overlapping model buffers do).
void BM_LiveIncremental(benchmark::State& state) {
    const auto new_frames = static_cast<std::size_t>(state.range(0));
    const std::size_t overlap = new_frames >= 30 ? 10 : 0;
    const WaveformMode mode = waveform::Incremental{};

    const long long before = g_live_bytes.load();
    auto session = std::make_unique<Session>(live_config(false));
    warm_up(*session, 1800, mode);
    std::size_t next = 1800;

    SessionInput in;
    long long allocs = 0;
    long long calls = 0;
    for (auto _ : state) {
        fill_batch(in, next - overlap, new_frames + overlap);
        next += new_frames;
        const long long a0 = g_allocations.load(std::memory_order_relaxed);
        SessionResult r = session->process(in, mode);
        allocs += g_allocations.load(std::memory_order_relaxed) - a0;
        ++calls;
        benchmark::DoNotOptimize(r);
    }
    in = SessionInput{};
    const long long held = g_live_bytes.load() - before;
    state.counters["session_bytes"] = static_cast<double>(held);
    state.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(calls);
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(new_frames));
}
BENCHMARK(BM_LiveIncremental)->Arg(1)->Arg(30)->Unit(benchmark::kMicrosecond);

// The live call as a host runs it: 13 vitals, 3 waveforms, rolling traces
// configured, 60 s of history, one new frame per Incremental call. Arg 1:
// the model's stand-in runs between every two calls (cold caches), and only
// the call is timed (processor time); arg 0: back to back (warm caches).
void BM_LiveHost(benchmark::State& state) {
    const bool cold = state.range(0) != 0;
    const WaveformMode mode = waveform::Incremental{};
    Session session(live_host::host_config());
    warm_up(session, 1800, mode);
    std::size_t next = 1800;

    std::vector<float> memory(std::size_t{8} << 20 >> 2, 1.0f);
    SessionInput in;
    double timed = 0.0;
    for (auto _ : state) {
        fill_batch(in, next, 1);
        ++next;
        if (cold) live_host::model_stand_in(memory);
        const double t0 = thread_seconds();
        SessionResult r = session.process(in, mode);
        const double seconds = thread_seconds() - t0;
        benchmark::DoNotOptimize(r);
        state.SetIterationTime(seconds);
        timed += seconds;
    }
    // Share of a 33.3 ms frame, in percent.
    state.counters["frame_pct"] = 100.0 * timed / static_cast<double>(state.iterations()) * kFps;
}
BENCHMARK(BM_LiveHost)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Offline: one Global call with rolling vitals over 10 minutes of history.
void BM_GlobalRolling10Min(benchmark::State& state) {
    const WaveformMode mode = waveform::Global{};
    const long long before = g_live_bytes.load();
    Session session(live_config(true));
    {
        // Ten minutes of history in one batch (Global keeps it all).
        SessionInput in;
        fill_batch(in, 0, 18000);
        benchmark::DoNotOptimize(session.process(in, mode));
    }
    const long long held = g_live_bytes.load() - before;
    const SessionInput empty;
    std::size_t traces = 0;
    for (auto _ : state) {
        SessionResult r = session.process(empty, mode);
        traces = r.rolling_vitals ? r.rolling_vitals->size() : 0;
        benchmark::DoNotOptimize(r);
    }
    state.counters["rolling_traces"] = static_cast<double>(traces);
    state.counters["session_bytes"] = static_cast<double>(held);
}
BENCHMARK(BM_GlobalRolling10Min)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same call on a session that has just received its 10 minutes (the
// first Global call over them: no window estimated before).
void BM_GlobalRolling10MinFirst(benchmark::State& state) {
    const WaveformMode mode = waveform::Global{};
    SessionInput in;
    fill_batch(in, 0, 18000);
    for (auto _ : state) {
        state.PauseTiming();
        auto session = std::make_unique<Session>(live_config(true));
        state.ResumeTiming();
        SessionResult r = session->process(in, mode);
        benchmark::DoNotOptimize(r);
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GlobalRolling10MinFirst)->Unit(benchmark::kMillisecond)->Iterations(3);

// A host that asks for the Global result with rolling traces after every
// batch, 10 minutes in: each batch holds 30 frames, the first 10 repeats of
// stored ones.
void BM_GlobalRolling10MinGrowing(benchmark::State& state) {
    const WaveformMode mode = waveform::Global{};
    Session session(live_config(true));
    SessionInput in;
    fill_batch(in, 0, 18000);
    benchmark::DoNotOptimize(session.process(in, mode));
    std::size_t next = 18000;
    for (auto _ : state) {
        fill_batch(in, next - 10, 30);
        next += 20;
        SessionResult r = session.process(in, mode);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_GlobalRolling10MinGrowing)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
