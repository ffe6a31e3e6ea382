// Cosine and sine built from IEEE additions and multiplications alone, so the
// same argument gives the same bits on every platform (the libm versions
// differ between C libraries, e.g. glibc and musl).
#pragma once

namespace orvane {

// Within 1.5 units in the last place of the exact value for |x| up to
// 2^20 * pi/2; rounded to float it is the correctly rounded result but for
// values within that distance of a float rounding boundary.
double portable_cos(double x);
double portable_sin(double x);

}  // namespace orvane
