// The portable cosine and sine against long-double references: within two
// units in the last place of a double, and, rounded to float, equal to the
// correctly rounded float wherever the exact value is not that close to a
// float rounding boundary.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "signal/trig.hpp"

using orvane::portable_cos;
using orvane::portable_sin;

namespace {

// Arguments of the kind the transforms use: float angles up to 2*pi, the
// twiddle angles -pi*j/n, and points right at the reduction boundaries.
std::vector<double> arguments() {
    std::vector<double> xs;
    for (int j = 0; j <= 4096; ++j) {
        const float angle = 6.2831855f * static_cast<float>(j) / 4096.0f;
        xs.push_back(angle);
        xs.push_back(-std::numbers::pi * j / 4096.0);
    }
    for (int k = -8; k <= 8; ++k) {
        const double b = k * std::numbers::pi / 4;
        for (double d : {0.0, 1e-12, -1e-12, 1e-6, -1e-6})
            xs.push_back(b + d);
    }
    for (double x = -40.0; x <= 40.0; x += 0.0123)
        xs.push_back(x);
    return xs;
}

double ulp(long double ref) {
    const double r = static_cast<double>(std::fabs(ref));
    return std::nextafter(r, std::numeric_limits<double>::infinity()) - r;
}

// True when `ref` lies within `tol` of the midpoint between two floats.
bool near_float_midpoint(long double ref, long double tol) {
    const float f = static_cast<float>(ref);
    const float other = ref > static_cast<long double>(f)
                            ? std::nextafter(f, std::numeric_limits<float>::infinity())
                            : std::nextafter(f, -std::numeric_limits<float>::infinity());
    const long double mid = (static_cast<long double>(f) + static_cast<long double>(other)) / 2;
    return std::fabs(ref - mid) <= tol;
}

struct Fn {
    const char* name;
    double (*portable)(double);
    long double (*reference)(long double);
};

TEST(PortableTrig, CloseToReferenceAndRoundsToTheSameFloat) {
    const Fn fns[] = {
        {"cos", portable_cos, [](long double x) { return std::cos(x); }},
        {"sin", portable_sin, [](long double x) { return std::sin(x); }},
    };
    for (const Fn& fn : fns) {
        for (double x : arguments()) {
            SCOPED_TRACE(::testing::Message() << fn.name << "(" << x << ")");
            const long double ref = fn.reference(x);
            const double got = fn.portable(x);
            // Near a zero of the function the absolute error counts (the
            // reduction leaves an absolute error of about 2^-70).
            const long double tol = std::max<long double>(2 * ulp(ref), 0x1p-66L);
            ASSERT_LE(std::fabs(static_cast<long double>(got) - ref), tol);
            if (!near_float_midpoint(ref, tol)) {
                EXPECT_EQ(static_cast<float>(got), static_cast<float>(ref));
            }
        }
    }
}

TEST(PortableTrig, ExactValuesAndNonFinite) {
    EXPECT_EQ(portable_cos(0.0), 1.0);
    EXPECT_EQ(portable_sin(0.0), 0.0);
    EXPECT_TRUE(std::signbit(portable_sin(-0.0)));
    for (double x :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_TRUE(std::isnan(portable_cos(x)));
        EXPECT_TRUE(std::isnan(portable_sin(x)));
    }
}

}  // namespace
