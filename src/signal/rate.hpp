// Rates from detected beats or breaths, and rolling rate tracks.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "signal/methods.hpp"
#include "signal/peaks.hpp"

namespace orvane {

struct RateEstimate {
    std::string_view method;  // "Periodogram" or "PeakDetection"
    float value = 0.0f;       // per minute; 0 when no rate was found
    float confidence = 0.0f;  // 0 ... 1
};

// Seconds of a fractional sample position, interpolating per-sample timestamps
// when there are any (an empty span means none).
double detection_time(float position, float fs, std::span<const double> timestamps);

// Rate from the intervals within each sequence. An empty confidence span means
// no confidences.
RateEstimate rate_from_detections(const PeakSequences& sequences, float fs,
                                  std::span<const double> timestamps,
                                  std::span<const float> confidence);

PeakSequences detections_from_positions(const std::vector<std::vector<float>>& positions);

// A per-frame track: NaN values and 0 confidences where there is no estimate.
struct Track {
    std::vector<float> values;
    std::vector<float> confidences;
};

// The shared rolling procedure with the rate estimator (at least 2 detections,
// values kept when positive).
Track rolling_rate(const PeakSequences& sequences, float fs, const RollingWindows& windows,
                   std::size_t total_frames, std::span<const double> timestamps,
                   std::span<const float> confidence);

}  // namespace orvane
