// Region of interest derived from a detected face box.
#pragma once

#include <optional>

#include "types/records.hpp"

namespace orvane {

Rect calculate_roi(const Rect& face, const RoiMethod& method, FaceDetector detector,
                   std::optional<float> container_width, std::optional<float> container_height,
                   bool force_even) noexcept;

}  // namespace orvane
