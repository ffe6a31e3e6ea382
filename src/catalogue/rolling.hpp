// Rolling rate and HRV tracks from detections, with the window settings taken
// from the catalogue entry of the named vital.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "signal/peaks.hpp"
#include "signal/rate.hpp"
#include "types/fault.hpp"

namespace orvane {

// Errors: "Unknown vital rate: {}", "No derivations found for vital".
Expected<Track> rolling_rate_from_detections(const PeakSequences& sequences, float fs,
                                             std::string_view vital_name, std::size_t total_frames,
                                             std::span<const double> timestamps,
                                             std::span<const float> confidence);

// Errors: "Unknown HRV metric: {}", "No derivations found for metric",
// "Invalid HRV metric".
Expected<Track> rolling_hrv_from_detections(const PeakSequences& sequences, float fs,
                                            std::string_view metric_name, std::size_t total_frames,
                                            std::span<const double> timestamps,
                                            std::span<const float> confidence);

}  // namespace orvane
