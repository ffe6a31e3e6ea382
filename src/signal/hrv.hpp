// Heart-rate-variability metrics from RR intervals, and rolling HRV tracks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "signal/fft.hpp"
#include "signal/filters.hpp"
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

// Scratch buffers of the interval cleaning and of LF/HF, kept by a caller
// that estimates repeatedly; the results never depend on them.
struct HrvWorkspace {
    std::vector<float> raw;
    std::vector<float> sorted;
    std::vector<float> times;
    std::vector<float> resampled;
    std::vector<float> detrended;
    std::vector<std::uint64_t> bins;  // interval histogram bins, sorted
    DetrendWorkspace detrend;
    // The metrics taken of the latest intervals given to hrv_from_rr_with_mean
    // (bit i for metric i): a later call with the same intervals, compared
    // bit for bit, reads them here. Consecutive live windows mostly find the
    // same beats, and a metric depends on nothing but the intervals.
    std::vector<float> known_rr;
    std::array<float, 6> known_values{};
    std::uint8_t known_metrics = 0;
};

// Same as rr_intervals, written into `out` (its capacity reused).
void rr_intervals_into(const PeakSequences& sequences, float fs, std::span<const double> timestamps,
                       std::span<const float> confidence, HrvWorkspace& workspace, RrSeries& out);

// LF/HF uses `workspace` for its spectrum when given (the results do not
// depend on it), else a workspace of its own for the call.
float hrv_metric(std::span<const float> rr_ms, HrvMetric metric,
                 SpectrumWorkspace* workspace = nullptr);

// Peak detection settings of the waveform HRV estimate.
PeakConfig hrv_peak_config(float fs, float min_rate, float max_rate,
                           std::optional<float> rate_hint);

// The HRV estimate from intervals already gated and filtered by rr_intervals
// (over detections with the settings above): (0, 0) without intervals. Lets
// several metrics of the same window share one detection.
Estimate hrv_from_rr(const RrSeries& series, HrvMetric metric, std::span<const float> confidence,
                     SpectrumWorkspace* workspace = nullptr);
// Same, with the caller's scratch for LF/HF.
Estimate hrv_from_rr(const RrSeries& series, HrvMetric metric, std::span<const float> confidence,
                     SpectrumWorkspace& workspace, HrvWorkspace& scratch);
// Same, given the mean of the confidence sequence (0 for an empty one), for
// callers that estimate several metrics of one window.
Estimate hrv_from_rr_with_mean(const RrSeries& series, HrvMetric metric, float confidence_mean,
                               SpectrumWorkspace& workspace, HrvWorkspace& scratch);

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
