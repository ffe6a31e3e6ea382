/*
 * Checks the signal filters and linear interpolation against slow, plain reference computations
 * written here: a dense double-precision solve for the detrend, straightforward loops for moving
 * averages and window sums, and an in-order float routine for standard scores. Most comparisons
 * use same_bits, so the library's batched and reused-buffer paths must add in exactly the index
 * order the references use. Inputs come from seeded mt19937 generators, so every run sees the same
 * data. The workspace and "_into" tests call in an order where lengths shrink and grow, so stale
 * buffer contents or a kept factor that should have been dropped would change a result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "signal/filters.hpp"
#include "signal/interpolate.hpp"

namespace orvane {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Stands for a window wider than any signal; moving_average_window_for_cutoff is expected to
// saturate to it instead of wrapping.
constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint64_t>::max();

// Trend of x by a dense solve in double of (I + mu * D2^T * D2) z = x, with D2
// built row by row from the second-difference coefficients 1, -2, 1.
std::vector<double> dense_trend(const std::vector<float>& x, double mu) {
    const std::size_t n = x.size();
    // Augmented matrix of n rows by n + 1 columns; the last column holds the right-hand side x and
    // is carried through elimination.
    std::vector<std::vector<double>> m(n, std::vector<double>(n + 1, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        m[i][i] = 1.0;
        m[i][n] = x[i];
    }
    const double coef[3] = {1.0, -2.0, 1.0};
    // Each row r of D2 touches samples r, r+1, r+2, so D2^T * D2 gets the outer product of coef
    // scaled by mu. With n < 3 no row exists and the trend is x itself. For n = 3 the diagonal
    // becomes 1 + mu, 1 + 4 mu, 1 + mu; with mu = 0.09 that is 1.09, 1.36, 1.09, as in
    // ThreeSampleSystemByHand.
    for (std::size_t r = 0; r + 2 < n; ++r) {
        for (int p = 0; p < 3; ++p) {
            for (int q = 0; q < 3; ++q)
                m[r + p][r + q] += mu * coef[p] * coef[q];
        }
    }
    for (std::size_t col = 0; col < n; ++col) {  // symmetric positive definite: no pivoting
        for (std::size_t row = col + 1; row < n; ++row) {
            const double factor = m[row][col] / m[col][col];
            // Starts at col because entries left of the diagonal are already eliminated; k reaches
            // n so the right-hand side is updated too.
            for (std::size_t k = col; k <= n; ++k)
                m[row][k] -= factor * m[col][k];
        }
    }
    std::vector<double> z(n);
    // Back substitution from the last row; the i-- > 0 form visits n - 1 down to 0 without an
    // unsigned index wrapping below zero.
    for (std::size_t i = n; i-- > 0;) {
        double acc = m[i][n];
        for (std::size_t k = i + 1; k < n; ++k)
            acc -= m[i][k] * z[k];
        z[i] = acc / m[i][i];
    }
    return z;
}

// Standard normal samples; the same seed always gives the same vector.
std::vector<float> random_signal(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = dist(gen);
    return x;
}

TEST(DetrendLambda, ConvertsCutoffToSmoothingParameter) {
    // Both expected values fit 0.075 * (fs / cutoff)^2: 4 / 0.04 = 100 gives 750, and 30 / 0.5 =
    // 60 gives 270.
    EXPECT_FLOAT_EQ(detrend_lambda_for_cutoff(4.0f, 0.04f), 750.0f);
    EXPECT_FLOAT_EQ(detrend_lambda_for_cutoff(30.0f, 0.5f), 60.0f * 60.0f * 0.075f);
    EXPECT_EQ(detrend_lambda_for_cutoff(4.0f, 0.0f), 0.0f);
    // Cutoffs at or below 1e-5 give zero while 2e-5 gives a positive value, so the cut to zero
    // lies between them.
    EXPECT_EQ(detrend_lambda_for_cutoff(4.0f, 1e-5f), 0.0f);
    EXPECT_EQ(detrend_lambda_for_cutoff(4.0f, -1.0f), 0.0f);
    EXPECT_GT(detrend_lambda_for_cutoff(4.0f, 2e-5f), 0.0f);
}

TEST(Detrend, ShortInputsGiveZeros) {
    // With fewer than three samples no second difference exists; the result keeps the input length
    // and is all zeros.
    EXPECT_TRUE(detrend({}, 30.0f, 0.5f).empty());
    const std::vector<float> one{7.0f};
    EXPECT_EQ(detrend(one, 30.0f, 0.5f), std::vector<float>{0.0f});
    const std::vector<float> two{7.0f, -3.0f};
    EXPECT_EQ(detrend(two, 30.0f, 0.5f), (std::vector<float>{0.0f, 0.0f}));
}

TEST(Detrend, ZeroLambdaTakesTheWholeSignalAsTrend) {
    // A zero lambda removes the smoothness penalty, so the trend equals x and the residual x - x
    // is exactly zero.
    const std::vector<float> x = random_signal(50, 1);
    for (float cutoff : {0.0f, 1e-5f}) {
        const std::vector<float> out = detrend(x, 30.0f, cutoff);
        ASSERT_EQ(out.size(), x.size());
        for (float v : out)
            EXPECT_EQ(v, 0.0f);
    }
}

TEST(Detrend, MatchesDenseSolve) {
    struct Case {
        std::size_t n;
        float fs;
        float cutoff;
    };
    // n = 3 and 4 exercise the special band ends; larger n the interior.
    const Case cases[] = {{3, 1.0f, 0.5f}, {3, 4.0f, 0.5f},  {4, 1.0f, 0.5f},  {5, 2.0f, 0.5f},
                          {6, 4.0f, 0.4f}, {12, 4.0f, 0.5f}, {40, 4.0f, 0.4f}, {40, 1.0f, 0.45f}};
    unsigned seed = 10;
    for (const Case& c : cases) {
        const std::vector<float> x = random_signal(c.n, seed++);
        const double lambda = detrend_lambda_for_cutoff(c.fs, c.cutoff);
        // The library's lambda is squared here to become the weight mu of the dense system; the
        // detrend output is the residual x - z.
        const std::vector<double> z = dense_trend(x, lambda * lambda);
        const std::vector<float> out = detrend(x, c.fs, c.cutoff);
        ASSERT_EQ(out.size(), c.n);
        for (std::size_t i = 0; i < c.n; ++i) {
            EXPECT_NEAR(out[i], x[i] - z[i], 1e-4) << "n=" << c.n << " i=" << i;
        }
    }
}

TEST(Detrend, ThreeSampleSystemByHand) {
    // lambda = 0.3, mu = 0.09: bands a = 1.09, 1.36, 1.09; b = -0.18, -0.18; c = 0.09.
    // For x = (0, 1, 0) the trend is symmetric, z0 = z2 = t, with
    // 1.09 t - 0.18 z1 + 0.09 t = 0 and -0.36 t + 1.36 z1 = 1.
    const std::vector<float> x{0.0f, 1.0f, 0.0f};
    // From the second equation with the first substituted, 1.18 t = 0.18 z1; solving both gives t
    // ≈ 0.1169 and z1 ≈ 0.7662, so the expected outputs are about -0.117, 0.234, -0.117.
    const double t = 0.18 / (1.18 * 1.36 - 0.36 * 0.18);
    const double z1 = 1.18 * t / 0.18;
    const std::vector<float> out = detrend(x, 1.0f, 0.5f);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NEAR(out[0], -t, 2e-6);
    EXPECT_NEAR(out[1], 1.0 - z1, 2e-6);
    EXPECT_NEAR(out[2], -t, 2e-6);
}

TEST(Detrend, StraightLineHasNoResidual) {
    for (std::size_t n : {3u, 10u, 300u, 2000u}) {
        std::vector<float> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = 0.01f * static_cast<float>(i) - 2.0f;
        // The line is in the null space of D2, so the trend is the line itself
        // up to the 32-bit rounding of a system whose condition grows with mu.
        const float scale = std::max(std::fabs(x[0]), std::fabs(x[n - 1]));
        const std::vector<float> out = detrend(x, 30.0f, 0.5f);
        ASSERT_EQ(out.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(out[i], 0.0f, 1e-2f * scale) << n << " " << i;
        }
    }
}

// The drift reaches 0.05 * 20^2 = 20 at the end, far larger than the unit oscillation that must
// survive.
TEST(Detrend, RemovesSlowDriftAndKeepsFastOscillation) {
    // A 1.2 Hz oscillation on a slow quadratic drift, cutoff 0.5 Hz at 30 Hz.
    const std::size_t n = 600;
    std::vector<float> x(n);
    std::vector<float> fast(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / 30.0f;
        fast[i] = std::sin(2.0f * 3.14159265f * 1.2f * t);
        x[i] = fast[i] + 0.05f * t * t;
    }
    const std::vector<float> out = detrend(x, 30.0f, 0.5f);
    // Only the middle 400 samples are held to the 0.15 bound; the first and last 100 are not
    // checked.
    for (std::size_t i = 100; i < n - 100; ++i)
        EXPECT_NEAR(out[i], fast[i], 0.15f) << i;
}

TEST(Detrend, NonPositivePivotReturnsTheInput) {
    // An infinite lambda makes the first pivot infinite and the next NaN.
    const std::vector<float> x = random_signal(20, 3);
    // With fs = 1e30 and cutoff 1 the solve cannot proceed, and the expected output is the input
    // unchanged, not zeros.
    EXPECT_EQ(detrend(x, 1e30f, 1.0f), x);
}

TEST(Detrend, OutputStaysFiniteForExtremeLambdas) {
    const std::vector<float> x = random_signal(200, 4);
    // The fs / cutoff ratios run from 0.1 up to 5e10, so lambda covers many orders of magnitude;
    // every output must be finite.
    for (float cutoff : {1e-4f, 2e-5f, 1e-3f, 0.01f, 0.1f, 1.0f, 10.0f}) {
        for (float fs : {1.0f, 30.0f, 1000.0f, 1e6f}) {
            for (float v : detrend(x, fs, cutoff)) {
                ASSERT_TRUE(std::isfinite(v)) << fs << " " << cutoff;
            }
        }
    }
}

// The window is centred with half = window / 2 on each side, so windows 2 and 3 agree, as do 4 and
// 5; at the ends fewer samples are averaged, e.g. window 2 at index 0 gives (1 + 2) / 2 = 1.5.
// Window 0 keeps the input and kMaxSize averages everything to 3.
TEST(MovingAverage, CentredWindowTruncatedAtTheEnds) {
    const std::vector<float> x{1, 2, 3, 4, 5};
    struct Case {
        std::uint64_t window;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {0, {1, 2, 3, 4, 5}},        {1, {1, 2, 3, 4, 5}},       {2, {1.5f, 2, 3, 4, 4.5f}},
        {3, {1.5f, 2, 3, 4, 4.5f}},  {4, {2, 2.5f, 3, 3.5f, 4}}, {5, {2, 2.5f, 3, 3.5f, 4}},
        {kMaxSize, {3, 3, 3, 3, 3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(moving_average(x, c.window), c.expected) << "window " << c.window;
    }
    EXPECT_TRUE(moving_average({}, 3).empty());
}

TEST(MovingAverage, EqualsTheWindowSumOfEveryOutputBitForBit) {
    // Long enough for the sixteen- and four-at-a-time middle parts, with every remainder
    // of the middle length and windows from 1 to wider than the signal.
    std::mt19937 gen(3);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    for (std::size_t n : {1u, 4u, 9u, 10u, 11u, 12u, 13u, 37u, 300u}) {
        std::vector<float> x(n);
        for (float& v : x)
            v = dist(gen) * 1e3f;
        for (std::uint64_t window : {1u, 2u, 3u, 5u, 8u, 9u, 17u, 301u}) {
            const std::vector<float> out = moving_average(x, window);
            ASSERT_EQ(out.size(), n);
            // Reference window [lo, hi) clamped to the signal; the sum starts at -0.0f and divides
            // by the true count, and the output must equal it exactly.
            const std::size_t half = window / 2;
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t lo = j > half ? j - half : 0;
                const std::size_t hi = std::min(n, j + half + 1);
                float sum = -0.0f;
                for (std::size_t k = lo; k < hi; ++k)
                    sum += x[k];
                EXPECT_EQ(out[j], sum / static_cast<float>(hi - lo))
                    << "n " << n << " window " << window << " at " << j;
            }
        }
    }
}

TEST(MovingAverage, SumStartsFromNegativeZero) {
    // Starting a sum of negative zeros at +0.0 would give +0.0; starting at -0.0 keeps the sign
    // bit through the division.
    const std::vector<float> x{-0.0f, -0.0f};
    for (float v : moving_average(x, 3))
        EXPECT_TRUE(std::signbit(v));
}

TEST(MovingAverage, SumsInIndexOrder) {
    // 1e8 + 1 - 1e8 in index order loses the 1 in float; other orders keep it.
    const std::vector<float> x{1e8f, 1.0f, -1e8f};
    const std::vector<float> out = moving_average(x, 3);
    EXPECT_EQ(out[1], ((1e8f + 1.0f) + -1e8f) / 3.0f);
}

TEST(MovingAverageWindow, FromCutoff) {
    struct Case {
        float fs;
        float cutoff;
        bool force_odd;
        std::uint64_t expected;
    };
    // Non-positive or NaN rate or cutoff gives 1. At 30 Hz and 3 Hz force_odd turns the even 4
    // into 3, while 13 is already odd. A 1e9 rate saturates to kMaxSize, which is odd and stays
    // unchanged under force_odd.
    const Case cases[] = {
        {0.0f, 3.0f, false, 1},       {-30.0f, 3.0f, true, 1},  {30.0f, 0.0f, false, 1},
        {30.0f, -1.0f, true, 1},      {kNan, 3.0f, true, 1},    {30.0f, 3.0f, false, 4},
        {30.0f, 3.0f, true, 3},       {30.0f, 1.0f, true, 13},  {30.0f, 1.0f, false, 13},
        {30.0f, 15.0f, true, 1},      {30.0f, 60.0f, false, 1}, {1e9f, 1.0f, false, kMaxSize},
        {1e9f, 1.0f, true, kMaxSize},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(moving_average_window_for_cutoff(c.fs, c.cutoff, c.force_odd), c.expected)
            << c.fs << " " << c.cutoff << " " << c.force_odd;
    }
}

TEST(Standardize, FiniteSamplesOnly) {
    struct Case {
        std::vector<float> in;
        std::vector<float> expected;
    };
    // Non-finite samples score 0 and are left out of the mean and deviation; {1, NaN, 3} has mean
    // 2 and deviation 1, hence -1, 0, 1. The last case has mean 5 and variance 32 / 8 = 4,
    // confirming the population deviation (dividing by the count).
    const Case cases[] = {
        {{}, {}},
        {{5, 5, 5}, {0, 0, 0}},
        {{1, kNan, 3}, {-1, 0, 1}},
        {{1, kInf, 3, -kInf}, {-1, 0, 1, 0}},
        {{1, kNan, 3, 1, 3, -kInf, 1, kInf, 3}, {-1, 0, 1, -1, 1, 0, -1, 0, 1}},
        {{kNan, kInf}, {0, 0}},
        {{2, 4, 4, 4, 5, 5, 7, 9}, {-1.5f, -0.5f, -0.5f, -0.5f, 0, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        const std::vector<float> out = standardize(c.in);
        ASSERT_EQ(out.size(), c.expected.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_FLOAT_EQ(out[i], c.expected[i]);
    }
}

TEST(Standardize, ZeroMeanUnitVariance) {
    std::vector<float> x = random_signal(1000, 7);
    for (float& v : x)
        v = 3.0f * v + 10.0f;
    const std::vector<float> out = standardize(x);
    double sum = 0.0;
    double sq = 0.0;
    for (float v : out)
        sum += v;
    for (float v : out)
        sq += (v - sum / 1000.0) * (v - sum / 1000.0);
    EXPECT_NEAR(sum / 1000.0, 0.0, 1e-4);
    EXPECT_NEAR(std::sqrt(sq / 1000.0), 1.0, 1e-4);
}

TEST(Standardize, TinySpreadGivesZeros) {
    // The spread is about one float step around 1; the deviation falls under the cutoff and every
    // score is zero instead of a huge value.
    const std::vector<float> x{1.0f, 1.0f + 1e-7f, 1.0f};
    for (float v : standardize(x))
        EXPECT_EQ(v, 0.0f);
}

TEST(InterpolateLinear, Examples) {
    const std::vector<float> x{0, 1, 2};
    const std::vector<float> y{0, 10, 20};
    const std::vector<float> q{-1, 0.5f, 1.5f, 3};
    // Queries outside the knots take the end value: -1 clamps to 0 and 3 clamps to 20.
    EXPECT_EQ(interpolate_linear(x, y, q), (std::vector<float>{0, 5, 15, 20}));
    EXPECT_TRUE(interpolate_linear(x, y, {}).empty());
}

TEST(InterpolateLinear, MismatchedKnotsGiveNan) {
    const std::vector<float> x{0, 1, 2};
    const std::vector<float> y{0, 10};
    const std::vector<float> q{0, 1, 5};
    // y shorter than x makes every output NaN, including queries inside the knot range.
    const std::vector<float> out = interpolate_linear(x, y, q);
    ASSERT_EQ(out.size(), 3u);
    for (float v : out)
        EXPECT_TRUE(std::isnan(v));
}

TEST(InterpolateLinear, CursorWalksUnevenSegments) {
    const std::vector<float> x{0, 2, 3, 10};
    const std::vector<float> y{1, 5, -1, 6};
    const std::vector<float> q{0.5f, 1, 2, 2.5f, 2.75f, 4, 9, 10, 11};
    // 2.5 lies in segment [2, 3] where y goes 5 to -1, giving 5 - 6 * 0.5 = 2; 4 lies in [3, 10],
    // giving -1 + 7 * (1 / 7) = 0. These queries only ascend.
    const std::vector<float> expected{2, 3, 5, 2, 0.5f, 0, 5, 6, 6};
    const std::vector<float> out = interpolate_linear(x, y, q);
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
}

TEST(InterpolateLinear, RunsOfQueriesWithinSegmentsAndNanAmongThem) {
    const std::vector<float> x{0, 2, 3, 10};
    const std::vector<float> y{1, 5, -1, 6};
    const std::vector<float> q{0.5f, 1, 1.5f, kNan, 1.75f, 2.5f, 2.75f, 4, 5, 9, -3, 12};
    // Here queries also jump back (-3 after 9) and a NaN sits inside a run; the NaN gives NaN and
    // the next query 1.75 still gives 4.5, while -3 and 12 clamp to 1 and 6.
    const std::vector<float> expected{2, 3, 4, kNan, 4.5f, 2, 0.5f, 0, 1, 5, 1, 6};
    const std::vector<float> out = interpolate_linear(x, y, q);
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(out[i])) << i;
        } else {
            EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
        }
    }
}

TEST(InterpolateLinear, DegenerateKnots) {
    const std::vector<float> q{-1, 0, 1, kNan};
    // No knots: nothing to interpolate from.
    for (float v : interpolate_linear({}, {}, q))
        EXPECT_TRUE(std::isnan(v));
    // One knot: its value on both sides; an unordered (NaN) query stays NaN.
    const std::vector<float> x{0};
    const std::vector<float> y{4};
    const std::vector<float> out = interpolate_linear(x, y, q);
    // A single knot gives its value for every ordered query, left, on and right of it.
    EXPECT_EQ(out[0], 4.0f);
    EXPECT_EQ(out[1], 4.0f);
    EXPECT_EQ(out[2], 4.0f);
    EXPECT_TRUE(std::isnan(out[3]));
}

// Bitwise equality, so that NaN outputs compare equal as well.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    // Comparing bits also tells -0.0 from +0.0. The empty check keeps memcmp away from data() of
    // empty vectors, which may be null, and passing null to memcmp is undefined even for a zero
    // length.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Standard scores with the mean and deviation summed one finite sample at a
// time in index order, in float, from index `from` on.
std::vector<float> standardize_in_order(const std::vector<float>& x, std::size_t from) {
    // The mean and deviation use every finite sample, including those before `from`; only the
    // output is cut to start at `from`.
    float sum = 0.0f;
    std::size_t k = 0;
    for (float v : x) {
        if (std::isfinite(v)) {
            sum += v;
            ++k;
        }
    }
    // Output length is x.size() - from, so from must not exceed the size. An overflowing sum
    // becomes infinite and flows into the outputs the same way the library's bits must.
    std::vector<float> out(x.size() - from, 0.0f);
    if (k == 0) return out;
    const float mean = sum / static_cast<float>(k);
    float sq = 0.0f;
    for (float v : x) {
        if (std::isfinite(v)) sq += (v - mean) * (v - mean);
    }
    const float sd = std::sqrt(sq / static_cast<float>(k));
    // Below this deviation every output stays zero, as the TinySpreadGivesZeros case expects.
    if (sd < 1e-6f) return out;
    for (std::size_t i = from; i < x.size(); ++i) {
        if (std::isfinite(x[i])) out[i - from] = (x[i] - mean) / sd;
    }
    return out;
}

TEST(Standardize, TailHasTheBitsOfTheInOrderSums) {
    // Lengths around the four-sample steps, a large offset (where any other
    // order of additions rounds differently), non-finite samples at the start,
    // middle and end, and finite samples whose sum overflows.
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const auto signal = [&](std::size_t n, float offset) {
        std::vector<float> x(n);
        for (float& v : x)
            v = offset + noise(rng);
        return x;
    };
    struct Case {
        std::vector<float> x;
        std::size_t from;
    };
    std::vector<Case> cases;
    // Each length appears twice: with a 1000 offset and the whole signal scored, and with no
    // offset and only the second half scored.
    for (std::size_t n : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 13u, 1800u, 1803u}) {
        cases.push_back({signal(n, 1000.0f), 0});
        cases.push_back({signal(n, 0.0f), n / 2});
    }
    // Nine cases place one NaN or infinity at the start, middle or end of 1800 samples while only
    // the last ten outputs are returned.
    for (std::size_t at : {0u, 617u, 1799u}) {
        for (float bad : {kNan, kInf, -kInf}) {
            std::vector<float> x = signal(1800, 1000.0f);
            x[at] = bad;
            cases.push_back({std::move(x), 1790});
        }
    }
    std::vector<float> pair = signal(9, 5.0f);
    pair[2] = kInf;
    pair[6] = -kInf;
    cases.push_back({pair, 0});
    // Twelve samples of 3e38 overflow the float sum to infinity.
    cases.push_back({std::vector<float>(12, 3e38f), 4});
    std::vector<float> overflow = signal(12, 0.0f);
    overflow[3] = 3e38f;
    overflow[4] = 3e38f;
    cases.push_back({overflow, 0});

    // One output vector is reused for all cases, so each call must resize and overwrite it.
    std::vector<float> out;
    for (const Case& c : cases) {
        standardize_tail_into(c.x, c.from, out);
        EXPECT_TRUE(same_bits(out, standardize_in_order(c.x, c.from)))
            << c.x.size() << " from " << c.from;
    }

    // The same signals standardized together: groups of several sizes mix
    // lengths, non-finite samples and an empty signal (whose output had
    // stale contents), and the larger ones span more than four lanes.
    std::vector<std::vector<float>> outs(cases.size() + 1);
    // Batches of 2, 3 and 5 jobs and one batch of all jobs; outs has one more slot than cases for
    // the empty signal.
    for (std::size_t group : {std::size_t{2}, std::size_t{3}, std::size_t{5}, outs.size()}) {
        std::vector<StandardizeTail> jobs;
        for (std::size_t k = 0; k < cases.size(); ++k)
            jobs.push_back({cases[k].x, cases[k].from, &outs[k]});
        // Filled with ones so that output left untouched by the empty job would show.
        outs.back().assign(3, 1.0f);
        // Inserted at position 3 so that the empty job falls inside a batch, not at its edge.
        jobs.insert(jobs.begin() + 3, StandardizeTail{{}, 0, &outs.back()});
        for (std::size_t first = 0; first < jobs.size(); first += group) {
            const std::size_t count = std::min(group, jobs.size() - first);
            // The last batch may be smaller than group.
            standardize_tails_into(std::span<const StandardizeTail>(jobs).subspan(first, count));
        }
        for (std::size_t k = 0; k < cases.size(); ++k) {
            EXPECT_TRUE(same_bits(outs[k], standardize_in_order(cases[k].x, cases[k].from)))
                << "group " << group << " signal " << k;
        }
        EXPECT_TRUE(outs.back().empty()) << group;
    }
}

TEST(FilterInto, ReusedBuffersMatchTheValueFunctions) {
    // Lengths shrink and grow between calls so stale contents of the reused
    // buffers would show; the short ones take the early exits.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<std::vector<float>> inputs;
    for (std::size_t n : {400u, 37u, 0u, 2u, 1u, 250u, 3u, 600u}) {
        std::vector<float> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = 5.0f + 0.01f * static_cast<float>(i) + noise(rng);
        inputs.push_back(std::move(x));
    }
    inputs.push_back(std::vector<float>(50, 3.0f));          // flat: standardize gives zeros
    inputs.push_back({1.0f, kNan, 2.0f, kInf, 4.0f, 0.5f});  // non-finite samples

    // One workspace and three output buffers are reused for every input; the value functions serve
    // as reference.
    DetrendWorkspace ws;
    std::vector<float> detrended;
    std::vector<float> averaged;
    std::vector<float> standardized;
    for (const std::vector<float>& x : inputs) {
        // The 0, 1, 2 and 3 sample inputs sit between longer ones, so an early exit that left
        // stale data would be seen.
        detrend_into(x, 30.0f, 0.5f, ws, detrended);
        EXPECT_TRUE(same_bits(detrended, detrend(x, 30.0f, 0.5f))) << x.size();
        for (std::uint64_t w : {std::uint64_t{1}, std::uint64_t{5}, std::uint64_t{8}, kMaxSize}) {
            moving_average_into(x, w, averaged);
            EXPECT_TRUE(same_bits(averaged, moving_average(x, w))) << x.size() << " " << w;
        }
        standardize_into(x, standardized);
        EXPECT_TRUE(same_bits(standardized, standardize(x))) << x.size();
    }
}

TEST(Detrend, KeptFactorGivesTheFreshResultForEveryLengthAndWeight) {
    // Lengths step up and down by one, two and many samples, the smoothing
    // weight changes and comes back, and a failing pivot drops the factor;
    // each result must be the one a fresh workspace gives.
    struct Step {
        std::size_t n;
        float cutoff;
        float fs;
    };
    // The 1e30 rate step makes the pivot fail, and the 30 Hz step changes lambda from 750 to 270
    // before 4 Hz brings it back.
    const Step steps[] = {
        {480, 0.04f, 4.0f}, {481, 0.04f, 4.0f}, {479, 0.04f, 4.0f}, {483, 0.04f, 4.0f},
        {4, 0.04f, 4.0f},   {5, 0.04f, 4.0f},   {3, 0.04f, 4.0f},   {600, 0.04f, 4.0f},
        {600, 0.5f, 30.0f}, {598, 0.04f, 4.0f}, {20, 1.0f, 1e30f},  {600, 0.04f, 4.0f},
        {601, 0.04f, 4.0f},
    };
    DetrendWorkspace ws;
    std::vector<float> out;
    unsigned seed = 11;
    for (const Step& s : steps) {
        const std::vector<float> x = random_signal(s.n, seed++);
        detrend_into(x, s.fs, s.cutoff, ws, out);
        EXPECT_TRUE(same_bits(out, detrend(x, s.fs, s.cutoff))) << s.n << " " << s.cutoff;
    }
}

TEST(WindowSums, EachWindowIsItsOwnSumInIndexOrder) {
    // Counts cover the groups of eight and four and the single remainder.
    const std::vector<float> x = random_signal(400, 5);
    struct Case {
        std::size_t len;
        std::size_t step;
        std::size_t count;
    };
    // Window k covers len samples from k * step; step above len leaves gaps, below len windows
    // overlap. Count 0 must write nothing; the largest case reads up to index 310 of 400.
    for (const Case& c : {Case{30, 7, 0}, Case{30, 7, 1}, Case{30, 7, 3}, Case{30, 7, 4},
                          Case{11, 30, 8}, Case{13, 29, 11}, Case{1, 1, 13}, Case{25, 15, 20}}) {
        // Pre-filled with NaN so a slot left unwritten fails the bit comparison.
        std::vector<float> sums(c.count, kNan);
        window_sums(x.data(), c.len, c.step, c.count, sums.data());
        for (std::size_t k = 0; k < c.count; ++k) {
            float sum = 0.0f;
            for (std::size_t j = 0; j < c.len; ++j)
                sum += x[k * c.step + j];
            EXPECT_TRUE(same_bits({sum}, {sums[k]})) << c.len << " " << c.step << " " << k;
        }
    }
}

TEST(SumsInOrder, EachSignalIsItsOwnSumInIndexOrder) {
    // Lengths in every order within groups of four and across groups, equal
    // ones, empty and single samples, and lanes that go on alone; values of
    // mixed magnitudes, so that any other order of the additions shows.
    std::vector<float> x = random_signal(2100, 21);
    // Every seventh sample is scaled by 1e6, so a different addition order rounds differently.
    for (std::size_t i = 0; i < x.size(); i += 7)
        x[i] *= 1e6f;
    const std::vector<std::vector<std::size_t>> cases = {
        {},
        {1800},
        {300, 1800},
        {1800, 300, 300, 900},
        {5, 0, 17, 3},
        {900, 900, 900, 900, 1, 2000, 40, 41, 39},
        {0, 0},
    };
    for (const std::vector<std::size_t>& lengths : cases) {
        std::vector<std::span<const float>> signals;
        std::size_t offset = 0;
        for (std::size_t n : lengths) {
            // Starts move by 13 modulo 97 so the spans begin at different alignments and overlap;
            // the longest, 2000 samples at offset 65, still ends inside the 2100.
            signals.emplace_back(x.data() + offset % 97, n);
            offset += 13;
        }
        // NaN marks any sum the call fails to write.
        std::vector<float> sums(signals.size(), kNan);
        sums_in_order(signals, sums.data());
        for (std::size_t k = 0; k < signals.size(); ++k) {
            float sum = 0.0f;
            for (float v : signals[k])
                sum += v;
            EXPECT_TRUE(same_bits({sum}, {sums[k]})) << lengths.size() << " signals, " << k;
        }
    }
}

TEST(MovingAverage, WindowOfALongerSeriesReadsItsInnerOutputs) {
    const std::vector<float> series = random_signal(500, 9);
    std::vector<float> out;
    for (std::uint64_t w : {std::uint64_t{1}, std::uint64_t{13}, std::uint64_t{14}}) {
        const std::vector<float> whole = moving_average(series, w);
        const std::vector<std::pair<std::size_t, std::size_t>> windows = {
            {0, 500}, {0, 90}, {37, 200}, {480, 20}, {499, 1}, {200, 13}};
        for (const auto& [start, n] : windows) {
            const std::span<const float> window(series.data() + start, n);
            out.assign(n, kNan);
            // Takes the long series' outputs at the window's position and reports whether the
            // window is long enough; when it is, the result must equal the moving average of the
            // window alone.
            const bool fits = moving_average_inside_to(window, w, whole.data() + start, out.data());
            // A fit needs n >= 2 * half + 1: w = 14 has half 7 and needs 15 samples, so the
            // 13-sample window at 200 does not fit, while w = 13 needs exactly 13 and fits.
            EXPECT_EQ(fits, w / 2 < n && 2 * (w / 2) + 1 <= n) << w << " " << start << " " << n;
            if (fits) {
                EXPECT_TRUE(same_bits(out, moving_average(window, w))) << w << " " << start;
            }
        }
    }
}

}  // namespace
}  // namespace orvane
