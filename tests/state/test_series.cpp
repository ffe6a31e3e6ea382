#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "state/series.hpp"

using namespace orvane;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<std::uint32_t> counts(const SignalSeries& s) {
    std::vector<std::uint32_t> c;
    for (std::size_t i = 0; i < s.size(); ++i)
        c.push_back(s.count(i));
    return c;
}

TEST(SignalSeries, AppendAndMergeOverlap) {
    SignalSeries s;
    EXPECT_EQ(s.size(), 0u);
    EXPECT_TRUE(s.averages().empty());

    s.append(std::vector<float>{1, 2, 3}, 0);
    EXPECT_EQ(s.averages(), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(counts(s), (std::vector<std::uint32_t>{1, 1, 1}));

    // Two repeated frames merge into the last two entries, the third appends.
    s.append(std::vector<float>{4, 6, 9}, 2);
    EXPECT_EQ(s.averages(), (std::vector<float>{1, 3, 4.5f, 9}));
    EXPECT_EQ(counts(s), (std::vector<std::uint32_t>{1, 2, 2, 1}));
    EXPECT_EQ(s.sum(1), 6.0f);
    EXPECT_EQ(s.sum(2), 9.0f);
}

TEST(SignalSeries, NaNSkippedOnMergeAndForwardFilledOnAppend) {
    SignalSeries merged;
    merged.append(std::vector<float>{1, 2, 3}, 0);
    merged.append(std::vector<float>{kNaN, 5, kNaN}, 2);
    // Entry 1 untouched by the NaN, entry 2 gets 5 (mean 4), the appended NaN repeats 4.
    EXPECT_EQ(merged.averages(), (std::vector<float>{1, 2, 4, 4}));
    EXPECT_EQ(counts(merged), (std::vector<std::uint32_t>{1, 1, 2, 1}));

    SignalSeries fresh;
    fresh.append(std::vector<float>{kNaN, kNaN, 5, kNaN}, 0);
    EXPECT_EQ(fresh.averages(), (std::vector<float>{0, 0, 5, 5}));
    EXPECT_EQ(counts(fresh), (std::vector<std::uint32_t>{1, 1, 1, 1}));

    SignalSeries mean_two;
    mean_two.append(std::vector<float>{1}, 0);
    mean_two.append(std::vector<float>{3}, 1);  // one entry, sum 4, count 2
    mean_two.append(std::vector<float>{kNaN}, 0);
    EXPECT_EQ(mean_two.averages(), (std::vector<float>{2, 2}));
    EXPECT_EQ(mean_two.sum(1), 2.0f);
    EXPECT_EQ(mean_two.count(1), 1u);
}

TEST(SignalSeries, OverlapBeyondLengthAndAllRepeated) {
    SignalSeries s;
    s.append(std::vector<float>{10, 20}, 0);
    // Overlap 5 on two entries: values 0 and 1 merge, 2 and 3 append.
    s.append(std::vector<float>{30, 40, 50, 60}, 5);
    EXPECT_EQ(s.averages(), (std::vector<float>{20, 30, 50, 60}));

    // Fewer values than the overlap: all merge into the last entries.
    s.append(std::vector<float>{70}, 3);
    EXPECT_EQ(s.averages(), (std::vector<float>{20, 30, 50, 65}));

    // Overlap on an empty series appends everything.
    SignalSeries e;
    e.append(std::vector<float>{1, 2}, 2);
    EXPECT_EQ(e.averages(), (std::vector<float>{1, 2}));
}

TEST(SignalSeries, RetainLastAndClear) {
    SignalSeries s;
    s.append(std::vector<float>{1, 2, 3, 4, 5}, 0);
    s.retain_last(3);
    EXPECT_EQ(s.averages(), (std::vector<float>{3, 4, 5}));
    s.retain_last(5);
    EXPECT_EQ(s.averages(), (std::vector<float>{3, 4, 5}));
    // The trimmed series keeps merging at its back.
    s.append(std::vector<float>{7, 8}, 1);
    EXPECT_EQ(s.averages(), (std::vector<float>{3, 4, 6, 8}));
    s.retain_last(0);
    EXPECT_EQ(s.size(), 0u);
    s.append(std::vector<float>{kNaN}, 0);  // empty again: NaN starts at 0
    EXPECT_EQ(s.averages(), (std::vector<float>{0}));
    s.clear();
    EXPECT_TRUE(s.averages().empty());
}

// The ring wraps around its storage many times: contents must stay in frame
// order through growth, trimming and merging across the wrap point.
TEST(SignalSeries, RingWrapsKeepOrder) {
    SignalSeries s;
    std::vector<float> expected;
    float next = 0.0f;
    for (int round = 0; round < 200; ++round) {
        std::vector<float> batch;
        const int n = 1 + round % 7;
        for (int i = 0; i < n; ++i)
            batch.push_back(next++);
        s.append(batch, 0);
        expected.insert(expected.end(), batch.begin(), batch.end());
        const std::size_t keep = 10 + static_cast<std::size_t>(round % 13);
        s.retain_last(keep);
        if (expected.size() > keep) expected.erase(expected.begin(), expected.end() - keep);
        ASSERT_EQ(s.averages(), expected) << "round " << round;
    }
    const std::size_t cap = s.capacity_bytes();
    for (int i = 0; i < 1000; ++i) {
        s.append(std::vector<float>{1.0f}, 0);
        s.retain_last(20);
    }
    EXPECT_EQ(s.capacity_bytes(), cap);  // steady state does not grow
}

}  // namespace
