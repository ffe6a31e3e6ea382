/*
 * Tests calculate_roi, which turns a face rectangle, a region method, a face detector, optional
 * container width and height, and a force-even flag into a region of interest. The cases pin
 * worked outputs for simple faces, show that clipping happens only when both container sizes are
 * given, and show how force-even rounds positions and sizes, including negative, NaN and huge
 * widths. Each test builds its inputs inline, so the tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "types/roi.hpp"

using namespace orvane;

namespace {

// With the default tolerance of 0, EXPECT_NEAR passes only when the difference is 0, so the
// default demands exact equality.
void expect_rect(const Rect& got, const Rect& want, float tol = 0.0f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.width, want.width, tol);
    EXPECT_NEAR(got.height, want.height, tol);
}

// Stands for an absent container width or height in the calls below.
constexpr std::nullopt_t none = std::nullopt;

TEST(Roi, FaceMethodWithAndWithoutContainer) {
    const Rect face{100, 100, 100, 100};
    // With no container, the 100 by 100 face at (100, 100) gives {120, 110, 60, 80}.
    expect_rect(calculate_roi(face, roi::Face{}, FaceDetector::Default, none, none, false),
                {120, 110, 60, 80}, 1e-4f);
    // With a 150 by 150 container, the same region keeps its origin and is cut at the container
    // edge: 150 - 120 = 30 wide and 150 - 110 = 40 high.
    expect_rect(calculate_roi(face, roi::Face{}, FaceDetector::Default, 150.0f, 150.0f, false),
                {120, 110, 30, 40}, 1e-4f);
}

TEST(Roi, MethodsAndDetectors) {
    const Rect unit{0, 0, 100, 100};
    expect_rect(calculate_roi(unit, roi::Forehead{}, FaceDetector::Default, none, none, false),
                {35, 15, 30, 10}, 1e-4f);
    // The Apple Vision correction alone, observed through a zero Custom offset.
    expect_rect(
        calculate_roi(unit, roi::Custom{0, 0, 0, 0}, FaceDetector::AppleVision, none, none, false),
        {5, -10, 90, 135}, 1e-4f);
    const Rect face{37.5f, 12.25f, 81.0f, 64.5f};
    // A zero Custom offset with the Default detector returns the face bit for bit, because
    // expect_rect is called with no tolerance.
    const Rect same =
        calculate_roi(face, roi::Custom{0, 0, 0, 0}, FaceDetector::Default, none, none, false);
    expect_rect(same, face);
    expect_rect(
        calculate_roi(unit, roi::UpperBodyCropped{}, FaceDetector::Default, none, none, false),
        {-19, -14.55f, 138, 142.24f}, 1e-3f);
}

TEST(Roi, ClippingNeedsBothContainerSizes) {
    const Rect corner{0, 0, 100, 100};
    const Rect free =
        calculate_roi(corner, roi::UpperBody{}, FaceDetector::Default, none, none, false);
    EXPECT_LT(free.x, 0.0f);
    EXPECT_LT(free.y, 0.0f);
    // A width alone is ignored, so the result matches the unclipped one exactly.
    expect_rect(
        calculate_roi(corner, roi::UpperBody{}, FaceDetector::Default, 1000.0f, none, false), free);
    const Rect clipped =
        calculate_roi(corner, roi::UpperBody{}, FaceDetector::Default, 1000.0f, 1000.0f, false);
    // Clipping moves the negative origin to 0 and shortens each side by the part that was cut off,
    // which is width + x and height + y.
    expect_rect(clipped, {0, 0, free.width + free.x, free.height + free.y}, 1e-4f);
    // Entirely outside the container: sizes 0, never negative.
    const Rect outside = calculate_roi({500, 500, 10, 10}, roi::Face{}, FaceDetector::Default,
                                       100.0f, 100.0f, false);
    EXPECT_EQ(outside.width, 0.0f);
    EXPECT_EQ(outside.height, 0.0f);
}

// One square input width and the width and height that force-even should produce for it.
struct EvenCase {
    float width;
    float expected;
};

TEST(Roi, ForceEvenRoundsAndEvens) {
    // 61.4 becomes 60 and 1.2 becomes 0, since the odd rounded value drops to the even number
    // below it. Either way of rounding the half makes 62.5 end at 62. A width of 3e10 ends at
    // 2147483646, one below the signed 32-bit maximum.
    const EvenCase cases[] = {{61.4f, 60}, {62.5f, 62}, {1.2f, 0},   {0.4f, 0},
                              {64.0f, 64}, {-3.0f, 0},  {-4.0f, -4}, {3e10f, 2147483646.0f}};
    for (const EvenCase& c : cases) {
        const Rect r = calculate_roi({0, 0, c.width, c.width}, roi::Custom{0, 0, 0, 0},
                                     FaceDetector::Default, none, none, true);
        EXPECT_EQ(r.width, c.expected) << c.width;
        EXPECT_EQ(r.height, c.expected) << c.width;
    }
    const Rect pos = calculate_roi({10.5f, -10.5f, 4, 4}, roi::Custom{0, 0, 0, 0},
                                   FaceDetector::Default, none, none, true);
    // Positions are rounded away from zero at halves: 10.5 becomes 11 and -10.5 becomes -11.
    EXPECT_EQ(pos.x, 11.0f);
    EXPECT_EQ(pos.y, -11.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Rect nan_size = calculate_roi({0, 0, nan, nan}, roi::Custom{0, 0, 0, 0},
                                        FaceDetector::Default, none, none, true);
    // A NaN size comes out as 0.
    EXPECT_EQ(nan_size.width, 0.0f);
}

// With no container there is no clipping to stop the negative width, so it reaches force-even as
// it is.
TEST(Roi, NegativeOddWidthWithoutClipping) {
    // Custom offsets below -0.5 on both sides give a negative width.
    const Rect r = calculate_roi({0, 0, 10, 10}, roi::Custom{-0.6f, 0, -0.6f, 0},
                                 FaceDetector::Default, none, none, true);
    EXPECT_EQ(r.width, -2.0f);  // (10 - 6) - 6 = -2, even: kept
    const Rect odd = calculate_roi({0, 0, 15, 10}, roi::Custom{-0.6f, 0, -0.6f, 0},
                                   FaceDetector::Default, none, none, true);
    EXPECT_EQ(odd.width, 0.0f);  // -3 is odd and not above 1
}

}  // namespace
