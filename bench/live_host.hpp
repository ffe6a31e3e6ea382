// The live host's workload shared by the session benchmarks and the profiling
// driver: its configuration, its model outputs and the stand-in for its model
// between two calls.
#pragma once

#include <cmath>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "state/session.hpp"

namespace live_host {

constexpr double kFps = 30.0;
constexpr double kPi = 3.14159265358979323846;

// A live host's configuration: every vital of the catalogue, the three waveforms.
inline orvane::SessionConfig live_config(bool rolling) {
    orvane::SessionConfig c;
    c.model_name = "bench-model";
    c.supported_vitals = {"heart_rate",
                          "respiratory_rate",
                          "hrv_sdnn",
                          "hrv_rmssd",
                          "hrv_lfhf",
                          "hrv_pnn50",
                          "hrv_sd1sd2",
                          "stress_index",
                          "ie_ratio",
                          "sbp",
                          "dbp",
                          "map",
                          "pulse_pressure",
                          "spo2",
                          "pwv",
                          "ptt"};
    c.return_waveforms = std::vector<std::string>{"ppg", "resp", "abp"};
    c.fps_target = static_cast<float>(kFps);
    c.input_size = 36;
    c.n_inputs = 4;
    c.roi_method = "face";
    c.estimate_rolling_vitals = rolling;
    return c;
}

// The host of the cold and warm live figures: 13 vitals (the catalogue's up to
// pulse_pressure), 3 waveforms, rolling traces configured.
inline orvane::SessionConfig host_config() {
    orvane::SessionConfig c = live_config(true);
    c.supported_vitals.resize(13);
    return c;
}

// Pulse at 72 per minute with a slow rate wobble and a harmonic.
inline double pulse(double t) {
    const double ph = 2 * kPi * (1.2 * t + 0.02 * std::sin(2 * kPi * 0.1 * t));
    return std::sin(ph) + 0.4 * std::sin(2 * ph + 0.7);
}

// Model outputs for frames [first, first + n), overwriting `in` in place:
// the first `signals` of pulse, respiration, arterial pressure, SpO2, PWV and
// PTT (the quality benchmarks feed the first three).
inline void fill_batch(orvane::SessionInput& in, std::size_t first, std::size_t n,
                       std::size_t signals = 6) {
    struct Sig {
        const char* name;
        double (*value)(double);
    };
    static const Sig sigs[] = {
        {"ppg", pulse},
        {"resp", [](double t) { return std::sin(2 * kPi * 0.25 * t); }},
        {"abp", [](double t) { return 100.0 + 20.0 * std::sin(2 * kPi * 1.2 * t); }},
        {"spo2", [](double t) { return 97.0 + 0.5 * std::sin(t); }},
        {"pwv", [](double) { return 0.4; }},
        {"ptt", [](double) { return 200.0; }},
    };
    in.timestamp.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        in.timestamp[i] = static_cast<double>(first + i) / kFps;
    if (!in.face) in.face.emplace();
    in.face->coordinates.resize(n, std::vector<float>{100, 80, 120, 140});
    in.face->confidence.resize(n, 0.95f);
    for (std::size_t k = 0; k < signals && k < std::size(sigs); ++k) {
        const Sig& s = sigs[k];
        orvane::SignalInput& sig = in.signals[s.name];
        sig.data.resize(n);
        sig.confidence.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            sig.data[i] = static_cast<float>(s.value(in.timestamp[i]));
            sig.confidence[i] = 0.9f;
        }
    }
}

// Feeds `frames` frames in batches of 30.
inline void warm_up(orvane::Session& s, std::size_t frames, const orvane::WaveformMode& mode) {
    orvane::SessionInput in;
    for (std::size_t first = 0; first < frames; first += 30) {
        fill_batch(in, first, 30);
        const orvane::SessionResult r = s.process(in, mode);
        asm volatile("" : : "r"(&r) : "memory");
    }
}

// Processor time of this thread: on a shared machine it leaves out the time
// other processes hold the core, which wall-clock time does not.
inline double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// What a host's model inference does to the caches between two calls: a
// read-modify-write sweep over `memory` (8 MB in the benchmarks, more than the
// per-core caches of the machines they run on).
inline void model_stand_in(std::vector<float>& memory) {
    for (float& v : memory)
        v = v * 0.5f + 1.0f;
    asm volatile("" : : "r"(memory.data()) : "memory");
}

}  // namespace live_host
