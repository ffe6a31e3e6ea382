// HRV and rolling-estimate benchmarks on synthetic recordings.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "catalogue/rolling.hpp"
#include "signal/hrv.hpp"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Beat times of a rhythm around 75 per minute with 0.1 Hz and 0.25 Hz
// modulation of the intervals.
std::vector<double> beat_times(double seconds) {
    std::vector<double> beats;
    for (double t = 0.3; t < seconds;) {
        beats.push_back(t);
        // Each interval is 0.8 s (75 per minute) plus two sines evaluated at the current beat. It
        // therefore stays within 0.74 to 0.86 s, and the loop always terminates.
        t += 0.8 + 0.04 * std::sin(kTwoPi * 0.1 * t) + 0.02 * std::sin(kTwoPi * 0.25 * t);
    }
    return beats;
}

// A pulse wave: a narrow Gaussian per beat plus a slow baseline drift.
std::vector<float> pulse_wave(const std::vector<double>& beats, float fs, double seconds) {
    // The sample count is truncated: 120 s at 30 Hz gives 3600 samples.
    const std::size_t n = static_cast<std::size_t>(seconds * fs);
    std::vector<float> x(n);
    std::size_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        // Beats are ascending and t only grows, so next never moves back. Beats more than 0.5 s
        // behind are skipped for good, and each sample scans only the beats within 0.5 s of it.
        while (next < beats.size() && beats[next] < t - 0.5)
            ++next;
        double v = 0.2 * std::sin(kTwoPi * 0.05 * t);
        for (std::size_t b = next; b < beats.size() && beats[b] < t + 0.5; ++b) {
            // The Gaussian is 0.08 s wide. At the 0.5 s cut-off d is 6.25, so the dropped tails
            // are negligible.
            const double d = (t - beats[b]) / 0.08;
            v += std::exp(-0.5 * d * d);
        }
        x[i] = static_cast<float>(v);
    }
    return x;
}

void BM_HrvFromWaveformLfHf120s(benchmark::State& state) {
    const float fs = 30.0f;
    const std::vector<float> x = pulse_wave(beat_times(120.0), fs, 120.0);
    const std::vector<float> confidence(x.size(), 0.9f);
    for (auto _ : state) {
        const orvane::Estimate e = orvane::hrv_from_waveform(
            x, fs, orvane::HrvMetric::LfHf, confidence, 40.0f, 220.0f, std::nullopt, {});
        benchmark::DoNotOptimize(e);
    }
    // Throughput is reported in samples, 3600 per iteration.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(x.size()));
}
BENCHMARK(BM_HrvFromWaveformLfHf120s)->Unit(benchmark::kMillisecond);

orvane::PeakSequences detections_at(float fs, double seconds) {
    orvane::PeakSequence seq;
    for (double t : beat_times(seconds)) {
        // A beat at 1.25 s becomes p = 37.5, stored as index 37 beside the unrounded position.
        const float p = static_cast<float>(t * fs);
        seq.push_back(orvane::Peak{static_cast<std::size_t>(p), p, 1.0f});
    }
    return {seq};
}

void BM_RollingRateFromDetections10min(benchmark::State& state) {
    const float fs = 30.0f;
    // 18000 frames span the same 600 s as the detections, so the confidence covers every beat.
    const std::size_t frames = 600 * 30;
    const orvane::PeakSequences seqs = detections_at(fs, 600.0);
    const std::vector<float> confidence(frames, 0.9f);
    for (auto _ : state) {
        const auto t =
            orvane::rolling_rate_from_detections(seqs, fs, "heart_rate", frames, {}, confidence);
        benchmark::DoNotOptimize(t);
    }
    // The average interval is about 0.8 s, so this is roughly 750.
    state.counters["detections"] = static_cast<double>(seqs[0].size());
}
BENCHMARK(BM_RollingRateFromDetections10min)->Unit(benchmark::kMillisecond);

// It uses the same detections and confidence as the rate benchmark, so the two timings differ only
// in the rolling estimator called.
void BM_RollingSdnnFromDetections10min(benchmark::State& state) {
    const float fs = 30.0f;
    const std::size_t frames = 600 * 30;
    const orvane::PeakSequences seqs = detections_at(fs, 600.0);
    const std::vector<float> confidence(frames, 0.9f);
    for (auto _ : state) {
        const auto t =
            orvane::rolling_hrv_from_detections(seqs, fs, "hrv_sdnn", frames, {}, confidence);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_RollingSdnnFromDetections10min)->Unit(benchmark::kMillisecond);

}  // namespace
