/*
 * Looks up a named vital in the catalogue and runs the rolling rate or HRV estimator with the
 * window settings of that vital's first derivation. Both entry points return a failure message
 * before any computation when the name is unknown or has no recipes. The HRV path also parses the
 * same name as an HRV metric, so the name must be accepted by both the catalogue and
 * parse_hrv_metric.
 */
#include "catalogue/rolling.hpp"

#include <string>

#include "catalogue/catalogue.hpp"
#include "signal/hrv.hpp"

namespace orvane {
namespace {

// Packs the minimum, preferred and step seconds, in that order.
RollingWindows windows_of(const Derivation& d) {
    return RollingWindows{d.min_window_seconds, d.preferred_window_seconds, d.step_seconds};
}

}  // namespace

Expected<Track> rolling_rate_from_detections(const PeakSequences& sequences, float fs,
                                             std::string_view vital_name, std::size_t total_frames,
                                             std::span<const double> timestamps,
                                             std::span<const float> confidence) {
    const std::optional<VitalSpec> spec = lookup_vital(vital_name);
    if (!spec) {
        return Expected<Track>::failure("Unknown vital rate: " + std::string(vital_name));
    }
    if (spec->derivations.empty()) {
        return Expected<Track>::failure("No derivations found for vital");
    }
    // Only the first recipe is used; for heart_rate that means windows of 5 s minimum, 10 s
    // preferred and a 1 s step.
    return rolling_rate(sequences, fs, windows_of(spec->derivations.front()), total_frames,
                        timestamps, confidence);
}

Expected<Track> rolling_hrv_from_detections(const PeakSequences& sequences, float fs,
                                            std::string_view metric_name, std::size_t total_frames,
                                            std::span<const double> timestamps,
                                            std::span<const float> confidence) {
    const std::optional<VitalSpec> spec = lookup_vital(metric_name);
    if (!spec) {
        return Expected<Track>::failure("Unknown HRV metric: " + std::string(metric_name));
    }
    if (spec->derivations.empty()) {
        return Expected<Track>::failure("No derivations found for metric");
    }
    // The metric is parsed from the name as given, not from spec->id, so the result depends on
    // which spelling the caller passed.
    const Expected<HrvMetric> metric = parse_hrv_metric(metric_name);
    if (!metric.ok()) return Expected<Track>::failure(metric.error());
    return rolling_hrv(sequences, fs, metric.value(), windows_of(spec->derivations.front()),
                       total_frames, timestamps, confidence);
}

}  // namespace orvane
