/*
 * Turns a detected face box into a region of interest: an optional correction for the AppleVision
 * detector, then the method's fractional side offsets, then clipping to the container when both
 * its sizes are given, then optional rounding to whole, even-sized pixels.
 */
#include "types/roi.hpp"

#include <cstdint>

#include "types/numeric.hpp"

namespace orvane {
namespace {

struct Offsets {
    float left, top, right, bottom;
};

Offsets method_offsets(const RoiMethod& method) {
    struct Visitor {
        Offsets operator()(roi::Face) const { return {-0.2f, -0.1f, -0.2f, -0.1f}; }
        Offsets operator()(roi::Forehead) const { return {-0.35f, -0.15f, -0.35f, -0.75f}; }
        Offsets operator()(roi::UpperBody) const { return {0.25f, 0.2f, 0.25f, 0.4f}; }
        Offsets operator()(roi::UpperBodyCropped) const { return {0.19f, 0.1455f, 0.19f, 0.2769f}; }
        Offsets operator()(const roi::Custom& c) const {
            return {c.left, c.top, c.right, c.bottom};
        }
    };
    return std::visit(Visitor{}, method);
}

// Moves each side by its fraction of the box width (left, right) or height
// (top, bottom); positive fractions move outwards.
Rect apply_offsets(const Rect& r, const Offsets& o) {
    // E.g. Face offsets on (100,100,50,100): lw and th are both −10, giving (110,110,30,80).
    const float lw = o.left * r.width;
    const float th = o.top * r.height;
    return Rect{r.x - lw, r.y - th, (r.width + lw) + o.right * r.width,
                (r.height + th) + o.bottom * r.height};
}

// Rounds, saturates to i32 and makes the size even (odd sizes shrink by one,
// odd sizes of 1 or less become 0).
float even_size(float v) {
    std::int32_t n = saturating_cast<std::int32_t>(round_half_away(v));
    // E.g. 6.6 rounds to 7 and becomes 6, while 7.5 rounds to 8 and stays.
    if (n % 2 != 0) n = n > 1 ? n - 1 : 0;
    return static_cast<float>(n);
}

}  // namespace

Rect calculate_roi(const Rect& face, const RoiMethod& method, FaceDetector detector,
                   std::optional<float> container_width, std::optional<float> container_height,
                   bool force_even) noexcept {
    Rect box = face;
    if (detector == FaceDetector::AppleVision)
        box = apply_offsets(box, {-0.05f, 0.1f, -0.05f, 0.25f});
    Rect r = apply_offsets(box, method_offsets(method));

    // E.g. x of −10 with width 50 in a 30-wide container gives x 0 and width 30; a box wholly
    // outside the container gets size 0.
    if (container_width && container_height) {
        const float x0 = max_num(r.x, 0.0f);
        const float y0 = max_num(r.y, 0.0f);
        const float w = max_num(min_num(r.x + r.width, *container_width) - x0, 0.0f);
        const float h = max_num(min_num(r.y + r.height, *container_height) - y0, 0.0f);
        r = Rect{x0, y0, w, h};
    }
    // Only the sizes are made even; x and y are just rounded.
    if (force_even) {
        r.x = round_half_away(r.x);
        r.y = round_half_away(r.y);
        r.width = even_size(r.width);
        r.height = even_size(r.height);
    }
    return r;
}

}  // namespace orvane
