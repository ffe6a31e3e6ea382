/*
 * Overlap tests for two boxes, built on min_num/max_num so that a single NaN edge falls back to
 * the other box's edge.
 */
#include "types/geometry.hpp"

#include "types/numeric.hpp"

namespace orvane {

float compute_iou(const Rect& a, const Rect& b) noexcept {
    // E.g. (0,0,2,2) and (1,1,2,2) overlap by 1 on each axis, and the union is 4 + 4 − 1 = 7, so
    // the result is 1/7.
    const float ih = min_num(a.y + a.height, b.y + b.height) - max_num(a.y, b.y);
    if (ih <= 0.0f) return 0.0f;
    const float iw = min_num(a.x + a.width, b.x + b.width) - max_num(a.x, b.x);
    if (iw <= 0.0f) return 0.0f;
    const float inter = ih * iw;
    const float uni = (a.width * a.height + b.width * b.height) - inter;
    // A NaN union fails the test as well.
    if (uni > 0.0f) return inter / uni;
    return 0.0f;
}

bool is_contained(const Rect& inner, const Rect& outer, float p) noexcept {
    const float vw = max_num(
        min_num(inner.x + inner.width, outer.x + outer.width) - max_num(inner.x, outer.x), 0.0f);
    // The negated test also fails when either side is NaN.
    if (!(vw >= inner.width * p)) return false;
    const float vh = max_num(
        min_num(inner.y + inner.height, outer.y + outer.height) - max_num(inner.y, outer.y), 0.0f);
    return vh >= inner.height * p;
}

}  // namespace orvane
