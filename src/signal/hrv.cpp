#include "signal/hrv.hpp"

namespace orvane {

Expected<HrvMetric> parse_hrv_metric(std::string_view) {
    return Expected<HrvMetric>::failure("Invalid HRV metric");
}

RrSeries rr_intervals(const PeakSequences&, float, std::span<const double>,
                      std::span<const float>) {
    return {};
}

float hrv_metric(std::span<const float>, HrvMetric) { return 0.0f; }

Estimate hrv_from_waveform(std::span<const float>, float, HrvMetric, std::span<const float>,
                           float, float, std::optional<float>, std::span<const double>) {
    return {};
}

Estimate hrv_from_detections(const PeakSequences&, float, HrvMetric, std::span<const double>,
                             std::span<const float>) {
    return {};
}

}  // namespace orvane
