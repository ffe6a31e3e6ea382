#include "signal/hrv.hpp"
#include "signal/rate.hpp"

#include <limits>

namespace orvane {

Track rolling_rate(const PeakSequences&, float, const RollingWindows&, std::size_t total_frames,
                   std::span<const double>, std::span<const float>) {
    Track t;
    t.values.assign(total_frames, std::numeric_limits<float>::quiet_NaN());
    t.confidences.assign(total_frames, 0.0f);
    return t;
}

Track rolling_hrv(const PeakSequences&, float, HrvMetric, const RollingWindows&,
                  std::size_t total_frames, std::span<const double>, std::span<const float>) {
    Track t;
    t.values.assign(total_frames, std::numeric_limits<float>::quiet_NaN());
    t.confidences.assign(total_frames, 0.0f);
    return t;
}

}  // namespace orvane
