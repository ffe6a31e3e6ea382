#include "signal/trig.hpp"

#include <cmath>
#include <cstdint>

namespace orvane {
namespace {

// pi/2 as three parts of 33, 33 and 53 bits: k times each of the first two is
// exact for |k| < 2^20, so the reduction below loses nothing there.
constexpr double kPio2Hi = 0x1.921fb544p+0;
constexpr double kPio2Mid = 0x1.0b4611a6p-34;
constexpr double kPio2Lo = 0x1.3198a2e037073p-69;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;

// Taylor series on |r| <= pi/4 in z = r^2; the first omitted terms are below
// 2^-58 there. Coefficients are (-1)^i / (2i)! and (-1)^i / (2i + 1)!.
double cos_kernel(double r) {
    const double z = r * r;
    double p = 0x1.ae7f3e733b81fp-45;
    p = p * z + -0x1.93974a8c07c9dp-37;
    p = p * z + 0x1.1eed8eff8d898p-29;
    p = p * z + -0x1.27e4fb7789f5cp-22;
    p = p * z + 0x1.a01a01a01a01ap-16;
    p = p * z + -0x1.6c16c16c16c17p-10;
    p = p * z + 0x1.5555555555555p-5;
    p = p * z * z;
    return 1.0 + (-0.5 * z + p);
}

double sin_kernel(double r) {
    const double z = r * r;
    double p = 0x1.952c77030ad4ap-49;
    p = p * z + -0x1.ae7f3e733b81fp-41;
    p = p * z + 0x1.6124613a86d09p-33;
    p = p * z + -0x1.ae64567f544e4p-26;
    p = p * z + 0x1.71de3a556c734p-19;
    p = p * z + -0x1.a01a01a01a01ap-13;
    p = p * z + 0x1.1111111111111p-7;
    p = p * z + -0x1.5555555555555p-3;
    return r + r * z * p;
}

struct Reduced {
    double r;         // x - k * pi/2, |r| <= pi/4 (slightly more from rounding)
    std::uint32_t q;  // k mod 4
};

Reduced reduce(double x) {
    // std::nearbyint is exact (no approximation) under the default rounding.
    const double k = std::nearbyint(x * kTwoOverPi);
    const double r = ((x - k * kPio2Hi) - k * kPio2Mid) - k * kPio2Lo;
    // k mod 4 in 0..3: through a 64-bit integer where k fits one exactly
    // (two's complement & 3 is the non-negative remainder), else fmod (exact).
    if (std::fabs(k) < 0x1p62) {
        return {r, static_cast<std::uint32_t>(static_cast<std::int64_t>(k) & 3)};
    }
    const double m = std::fmod(k, 4.0);
    return {r, static_cast<std::uint32_t>(m < 0.0 ? m + 4.0 : m)};
}

}  // namespace

double portable_cos(double x) {
    if (!std::isfinite(x)) return x - x;  // NaN
    const Reduced a = reduce(x);
    switch (a.q) {
        case 0:
            return cos_kernel(a.r);
        case 1:
            return -sin_kernel(a.r);
        case 2:
            return -cos_kernel(a.r);
        default:
            return sin_kernel(a.r);
    }
}

double portable_sin(double x) {
    if (!std::isfinite(x)) return x - x;
    if (x == 0.0) return x;  // keeps the sign of zero
    const Reduced a = reduce(x);
    switch (a.q) {
        case 0:
            return sin_kernel(a.r);
        case 1:
            return cos_kernel(a.r);
        case 2:
            return -sin_kernel(a.r);
        default:
            return -cos_kernel(a.r);
    }
}

}  // namespace orvane
