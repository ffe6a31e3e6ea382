#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "types/geometry.hpp"

using orvane::compute_iou;
using orvane::is_contained;
using orvane::Rect;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct IouCase {
    const char* name;
    Rect a, b;
    float expected;
};

class IouTable : public testing::TestWithParam<IouCase> {};

TEST_P(IouTable, MatchesExpectedAndIsSymmetric) {
    const IouCase& c = GetParam();
    EXPECT_EQ(compute_iou(c.a, c.b), c.expected) << c.name;
    EXPECT_EQ(compute_iou(c.b, c.a), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, IouTable,
    testing::Values(IouCase{"identical", {0, 0, 10, 10}, {0, 0, 10, 10}, 1.0f},
                    IouCase{"shared edge", {0, 0, 10, 10}, {10, 0, 10, 10}, 0.0f},
                    IouCase{"disjoint", {0, 0, 10, 10}, {50, 50, 10, 10}, 0.0f},
                    IouCase{"one third", {0, 0, 10, 10}, {5, 0, 10, 10}, 50.0f / 150.0f},
                    IouCase{"zero width", {0, 0, 0, 10}, {0, 0, 10, 10}, 0.0f},
                    IouCase{"negative height", {0, 0, 10, -5}, {0, -5, 10, 10}, 0.0f},
                    IouCase{"NaN width", {0, 0, kNaN, 10}, {0, 0, 10, 10}, 0.0f},
                    IouCase{"NaN height", {0, 0, 10, kNaN}, {0, 0, 10, 10}, 0.0f},
                    // A NaN x is ignored by minNum/maxNum on the horizontal axis, but the
                    // union is still finite: the boxes overlap fully on x = 0..10.
                    IouCase{"NaN x ignored", {kNaN, 0, 10, 10}, {0, 0, 10, 10}, 1.0f}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(Geometry, IsContainedPerAxisFraction) {
    const Rect inner{5, 5, 10, 10};
    const Rect outer{10, 10, 100, 100};
    EXPECT_TRUE(is_contained(inner, outer, 0.5f));
    EXPECT_FALSE(is_contained(inner, outer, 0.51f));
    // A quarter of the area passes 0.5 because each axis shows half.
    EXPECT_TRUE(is_contained({0, 0, 10, 10}, {5, 5, 100, 100}, 0.5f));
}

TEST(Geometry, IsContainedDegenerateCases) {
    const Rect outer{0, 0, 10, 10};
    // A zero-size box passes every finite non-negative fraction, wherever it is.
    EXPECT_TRUE(is_contained({500, 500, 0, 0}, outer, 0.9f));
    EXPECT_TRUE(is_contained({500, 500, 0, 0}, outer, 0.0f));
    // p = 0 and negative p pass for any finite pair.
    EXPECT_TRUE(is_contained({100, 100, 5, 5}, outer, 0.0f));
    EXPECT_TRUE(is_contained({100, 100, 5, 5}, outer, -1.0f));
    // Fully outside with positive size fails any p > 0.
    EXPECT_FALSE(is_contained({100, 100, 5, 5}, outer, 0.01f));
    // A NaN threshold fails.
    EXPECT_FALSE(is_contained({0, 0, 5, 5}, outer, kNaN));
    EXPECT_FALSE(is_contained({0, 0, kNaN, 5}, outer, 0.5f));
}

}  // namespace
