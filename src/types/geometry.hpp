// Rectangle geometry in 32-bit float arithmetic.
#pragma once

#include "types/records.hpp"

namespace orvane {

// Intersection over union of two boxes; 0 for touching, disjoint, degenerate
// or NaN-sized boxes.
float compute_iou(const Rect& a, const Rect& b) noexcept;

// True when `inner` is visible inside `outer` by at least the fraction
// `min_overlap_pct` along each axis separately.
bool is_contained(const Rect& inner, const Rect& outer, float min_overlap_pct) noexcept;

}  // namespace orvane
