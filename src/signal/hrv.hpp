// Heart-rate-variability metrics from RR intervals, and rolling HRV tracks.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "signal/fft.hpp"
#include "signal/methods.hpp"
#include "signal/peaks.hpp"
#include "signal/rate.hpp"
#include "types/fault.hpp"

namespace orvane {

// "sdnn", "hrv_sdnn", ... matched after lower-casing; "Invalid HRV metric" otherwise.
Expected<HrvMetric> parse_hrv_metric(std::string_view name);

struct RrSeries {
    std::vector<float> rr_ms;
    float quality = 0.0f;
};

RrSeries rr_intervals(const PeakSequences& sequences, float fs, std::span<const double> timestamps,
                      std::span<const float> confidence);

// LF/HF uses `workspace` for its spectrum when given (the results do not
// depend on it), else a workspace of its own for the call.
float hrv_metric(std::span<const float> rr_ms, HrvMetric metric,
                 SpectrumWorkspace* workspace = nullptr);

Estimate hrv_from_waveform(std::span<const float> samples, float fs, HrvMetric metric,
                           std::span<const float> confidence, float min_rate, float max_rate,
                           std::optional<float> rate_hint, std::span<const double> timestamps,
                           SpectrumWorkspace* workspace = nullptr);

Estimate hrv_from_detections(const PeakSequences& sequences, float fs, HrvMetric metric,
                             std::span<const double> timestamps, std::span<const float> confidence);

// The shared rolling procedure with the HRV estimator (at least 3 detections,
// values kept when positive, or zero with a positive confidence).
Track rolling_hrv(const PeakSequences& sequences, float fs, HrvMetric metric,
                  const RollingWindows& windows, std::size_t total_frames,
                  std::span<const double> timestamps, std::span<const float> confidence);

}  // namespace orvane
