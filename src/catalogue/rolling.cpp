#include "catalogue/rolling.hpp"

namespace orvane {

Expected<Track> rolling_rate_from_detections(const PeakSequences&, float, std::string_view,
                                             std::size_t, std::span<const double>,
                                             std::span<const float>) {
    return Track{};
}

Expected<Track> rolling_hrv_from_detections(const PeakSequences&, float, std::string_view,
                                            std::size_t, std::span<const double>,
                                            std::span<const float>) {
    return Track{};
}

}  // namespace orvane
