// Numeric helpers shared by every layer: IEEE minNum/maxNum, truncating and
// saturating float-to-integer conversions, saturating narrowing into size_t,
// half-away-from-zero rounding.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace orvane {

// IEEE 754-2008 minNum / maxNum: when exactly one operand is NaN the other wins.
inline float min_num(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b < a ? b : a;
}
inline float max_num(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b > a ? b : a;
}

// Truncate toward zero and saturate: NaN and negatives give 0, values beyond
// the range give the largest value.
template <typename Int, typename Float>
inline Int saturating_cast(Float v) {
    static_assert(std::numeric_limits<Int>::is_integer);
    if (std::isnan(v)) return 0;
    // 2^digits is exactly representable in both float widths.
    constexpr Float upper = static_cast<Float>(std::numeric_limits<Int>::max()) + Float(1);
    if constexpr (std::numeric_limits<Int>::is_signed) {
        constexpr Float lower = -upper;
        if (v >= upper) return std::numeric_limits<Int>::max();
        if (v <= lower) return std::numeric_limits<Int>::min();
        return static_cast<Int>(v);
    } else {
        if (v <= Float(0)) return 0;
        if (v >= upper) return std::numeric_limits<Int>::max();
        return static_cast<Int>(v);
    }
}

inline std::uint64_t to_size(float v) {
    return saturating_cast<std::uint64_t>(v);
}
inline std::uint64_t to_size(double v) {
    return saturating_cast<std::uint64_t>(v);
}

// A 64-bit count as a size_t. Where size_t is narrower (32-bit targets) a
// count beyond its range saturates to the largest size_t instead of wrapping:
// it still compares as larger than any buffer that can exist.
inline std::size_t to_size_t(std::uint64_t v) {
    constexpr std::uint64_t max = std::numeric_limits<std::size_t>::max();
    return v < max ? static_cast<std::size_t>(v) : static_cast<std::size_t>(max);
}

// Rounding halves away from zero (std::round semantics), in the value's own width.
inline float round_half_away(float v) {
    return std::round(v);
}
inline double round_half_away(double v) {
    return std::round(v);
}

// Round half away from zero, then convert to a size with saturation.
inline std::uint64_t round_to_size(float v) {
    return to_size(round_half_away(v));
}
inline std::uint64_t round_to_size(double v) {
    return to_size(round_half_away(v));
}

}  // namespace orvane
