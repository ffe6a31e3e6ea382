// Per-window vital estimation: the dispatch from a derivation's method to the
// estimators, shared by the per-call estimates and the rolling traces.
#pragma once

#include <optional>
#include <span>

#include "catalogue/catalogue.hpp"
#include "signal/fft.hpp"
#include "signal/hrv.hpp"
#include "signal/methods.hpp"
#include "signal/peaks.hpp"

namespace orvane {

// One estimation window: per derivation input its values and confidences.
struct WindowInputs {
    std::span<const std::span<const float>> data;
    std::span<const std::span<const float>> confidence;
    std::span<const double> timestamps;
    float fs = 0.0f;
    float mean_confidence = 0.0f;
};

// The RR intervals of the latest HRV window of a call: the HRV metrics of one
// window share its detection. The key holds every input of the detection
// and the interval gating; the spans point into the session's per-call
// series, whose contents do not change during a call, and the cache is
// invalidated when a call starts.
struct HrvCache {
    bool valid = false;
    std::span<const float> data;
    std::span<const float> confidence;
    std::span<const double> timestamps;
    float fs = 0.0f;
    std::optional<float> rate_hint;
    float min_rate = 0.0f;
    float max_rate = 0.0f;
    PeakWorkspace peaks;
    PeakSequences sequences;
    HrvWorkspace scratch;
    RrSeries series;
};

// Hints from the estimates made earlier in the call, the catalogue's rate
// bounds and the session's workspace.
struct EstimationContext {
    std::optional<float> heart_rate;
    std::optional<float> respiratory_rate;
    float hr_min_rate = 40.0f;
    float hr_max_rate = 220.0f;
    float rr_min_rate = 3.0f;
    float rr_max_rate = 60.0f;
    SpectrumWorkspace* workspace = nullptr;
    // Scratch of the peak detections, and the HRV cache of the call (both
    // optional; the estimates never depend on them).
    PeakWorkspace* peaks = nullptr;
    HrvCache* hrv = nullptr;
};

Estimate estimate_window(const Derivation& derivation, const WindowInputs& in,
                         const EstimationContext& ctx);

// Inhale-to-exhale duration ratio of a respiratory waveform; (0, 0) when no
// complete breath is found.
Estimate ie_ratio(std::span<const float> x, std::span<const float> c, float fs,
                  std::optional<float> rate_hint, float min_rate, float max_rate,
                  PeakWorkspace* workspace = nullptr);

// Measured frame rate over timestamps: (count - 1) / span with at least two
// timestamps and a positive span, else the fallback.
float measured_fps(std::span<const double> timestamps, float fallback);

inline bool in_range(const Derivation& d, float value) {
    return d.min_value <= value && value <= d.max_value;
}

}  // namespace orvane
