// Per-signal history of one session: per frame the sum of the values received
// and how many were summed, so repeated frames of overlapping batches merge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace orvane {

class SignalSeries {
public:
    // The first `overlap` values belong to frames already stored and merge
    // into the last entries; the rest are appended (NaN forward-filled).
    void append(std::span<const float> values, std::uint64_t overlap);
    std::vector<float> averages() const;
    void retain_last(std::uint64_t max);
    void clear();
    std::size_t size() const { return sums_.size(); }

private:
    std::deque<float> sums_;
    std::deque<std::uint32_t> counts_;
};

}  // namespace orvane
