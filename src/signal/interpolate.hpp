// Linear interpolation onto ascending query positions.
#pragma once

#include <span>
#include <vector>

namespace orvane {

// One value per query; NaN everywhere when x and y differ in length.
std::vector<float> interpolate_linear(std::span<const float> x, std::span<const float> y,
                                      std::span<const float> q);

}  // namespace orvane
