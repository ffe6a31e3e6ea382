// Signal-processing hot paths: spectral rate estimation with a reused
// workspace, smoothed peak detection and the FFT itself. This binary counts
// calls of the global operator new so that it can check that a warmed-up
// workspace estimates without allocating.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <random>
#include <vector>

#include "signal/fft.hpp"
#include "signal/peaks.hpp"

#if defined(ORVANE_BENCH_FFTW)
#include <fftw3.h>
#endif

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// Not inlined: GCC would otherwise see malloc() paired with operator delete
// (or operator new with free()) and warn about a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using orvane::Periodogram;
using orvane::SpectrumWorkspace;

// A pulse-like waveform: 72 per minute with a harmonic, drift and noise.
std::vector<float> pulse(std::size_t n, float fs, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / fs;
        x[i] = std::sin(2.0f * 3.14159265f * 1.2f * t) +
               0.4f * std::sin(2.0f * 3.14159265f * 2.4f * t + 0.5f) + 0.05f * t + noise(gen);
    }
    return x;
}

orvane::RateEstimate heart_rate(const std::vector<float>& x, SpectrumWorkspace* ws) {
    return orvane::estimate_rate(x, 30.0f, 40.0f, 220.0f, Periodogram{0.005f}, std::nullopt, ws);
}

void BM_EstimateRate_Heart300_Reused(benchmark::State& state) {
    const std::vector<float> x = pulse(300, 30.0f, 1);
    SpectrumWorkspace ws;
    heart_rate(x, &ws);  // warm-up: plans and buffers
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(heart_rate(x, &ws));
    const std::uint64_t allocations = g_allocations.load() - before;
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (allocations != 0) state.SkipWithError("the reused workspace allocated after warm-up");
}
BENCHMARK(BM_EstimateRate_Heart300_Reused);

void BM_EstimateRate_Heart300_OwnWorkspace(benchmark::State& state) {
    const std::vector<float> x = pulse(300, 30.0f, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(heart_rate(x, nullptr));
}
BENCHMARK(BM_EstimateRate_Heart300_OwnWorkspace);

// Varying lengths and presets through one workspace, as a session does:
// after one round every plan and buffer exists and nothing is allocated.
void BM_Workspace_NoAllocationAfterWarmUp(benchmark::State& state) {
    const std::vector<float> a = pulse(300, 30.0f, 2);
    const std::vector<float> b = pulse(450, 30.0f, 3);
    const std::vector<float> c = pulse(1800, 30.0f, 4);
    SpectrumWorkspace ws;
    auto round = [&] {
        benchmark::DoNotOptimize(heart_rate(a, &ws));
        benchmark::DoNotOptimize(
            orvane::estimate_rate(b, 30.0f, 3.0f, 60.0f, Periodogram{0.01f}, std::nullopt, &ws));
        benchmark::DoNotOptimize(heart_rate(c, &ws));
        benchmark::DoNotOptimize(heart_rate(a, &ws));
    };
    round();
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state)
        round();
    const std::uint64_t allocations = g_allocations.load() - before;
    state.counters["allocs_per_round"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (allocations != 0) state.SkipWithError("the reused workspace allocated after warm-up");
}
BENCHMARK(BM_Workspace_NoAllocationAfterWarmUp);

void BM_PowerSpectrum_300_Nfft8192(benchmark::State& state) {
    const std::vector<float> x = pulse(300, 30.0f, 5);
    SpectrumWorkspace ws;
    for (auto _ : state) {
        orvane::power_spectrum(x, 30.0f, 0.005f, true, ws);
        benchmark::DoNotOptimize(ws.powers().data());
    }
}
BENCHMARK(BM_PowerSpectrum_300_Nfft8192);

// The spectra of the two rate presets: 300 samples into 8192 points (heart
// rate) and 900 samples into 4096 points (respiratory rate).
void BM_PowerSpectrum_900_Nfft4096(benchmark::State& state) {
    const std::vector<float> x = pulse(900, 30.0f, 5);
    SpectrumWorkspace ws;
    for (auto _ : state) {
        orvane::power_spectrum(x, 30.0f, 0.01f, true, ws);
        benchmark::DoNotOptimize(ws.powers().data());
    }
}
BENCHMARK(BM_PowerSpectrum_900_Nfft4096);

#if defined(ORVANE_BENCH_FFTW)
// FFTW's planned float32 real-to-complex transform of the whole zero-padded
// input, the fastest known transform: compare with BM_PowerSpectrum_* of the
// same length (which also removes the mean, windows and squares).
void BM_FftwR2c(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    float* in = fftwf_alloc_real(static_cast<std::size_t>(n));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    const std::vector<float> x = pulse(n == 8192 ? 300 : 900, 30.0f, 5);
    std::fill(in, in + n, 0.0f);
    std::copy(x.begin(), x.end(), in);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}
BENCHMARK(BM_FftwR2c)->Arg(4096)->Arg(8192);
#endif

void BM_Fft(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::mt19937 gen(6);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<std::complex<float>> input(n);
    for (auto& v : input)
        v = {dist(gen), dist(gen)};
    std::vector<std::complex<float>> data = input;
    SpectrumWorkspace ws;
    ws.fft(data);  // warm-up: plan
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        data = input;  // same size: a copy, no allocation
        ws.fft(data);
        benchmark::DoNotOptimize(data.data());
    }
    const std::uint64_t allocations = g_allocations.load() - before;
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Fft)->Arg(4096)->Arg(8192);

void BM_DetectPeaks_Smoothed1800(benchmark::State& state) {
    const std::vector<float> x = pulse(1800, 30.0f, 7);
    orvane::PeakConfig config;
    config.fs = 30.0f;
    config.min_rate = 40.0f;
    config.max_rate = 220.0f;
    config.detection_threshold = 0.45f;
    config.window_cycles = 2.5f;
    config.max_rate_change = 1.0f;
    config.distance_tolerance = 0.25f;
    config.refine = true;
    config.smooth = true;
    std::size_t peaks = 0;
    for (auto _ : state) {
        const orvane::PeakSequences found = orvane::detect_peaks(x, config);
        peaks = 0;
        for (const auto& seq : found)
            peaks += seq.size();
        benchmark::DoNotOptimize(peaks);
    }
    state.counters["peaks"] = static_cast<double>(peaks);
}
BENCHMARK(BM_DetectPeaks_Smoothed1800);

}  // namespace
