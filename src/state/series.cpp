/*
 * Implements SignalSeries, a per-frame history that keeps for each frame a sum, a count and their
 * mean. append adds the leading overlap values to the newest stored frames, then appends the rest,
 * replacing NaN with the last known value. retain_last and clear drop entries but advance
 * first_number_, so entry numbers are never reused. The means buffer is updated on every change,
 * so averages_into only copies it.
 */
#include "state/series.hpp"

#include <algorithm>
#include <cmath>

#include "types/fault.hpp"

namespace orvane {

void SignalSeries::append(std::span<const float> values, std::uint64_t overlap) {
    const std::size_t len = sums_.size();
    const std::size_t n = values.size();
    // The overlap is capped at the stored length, and k also at the batch size. With len 5,
    // overlap 3 and n 2: m is 3 and k is 2, values land on entries 3 and 4, and nothing is
    // appended.
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(len, overlap));
    const std::size_t k = std::min(n, m);
    ++appends_;
    latest_write_ = first_number_ + (len - k);

    // Repeated frames: the first k values land on the last k entries.
    for (std::size_t i = 0; i < k; ++i) {
        const std::size_t e = len - k + i;
        if (e >= sums_.size() || e >= counts_.size()) throw InternalFault("Out of bounds access");
        const float v = values[i];
        // A NaN overlap value leaves that frame's sum, count and mean untouched.
        if (std::isnan(v)) continue;
        sums_[e] += v;
        counts_[e] += 1;
        means_[e] = mean_at(e);
    }
    if (m >= n) return;

    // New frames: NaN repeats the last known mean (0 for an empty series).
    float fill = 0.0f;
    // The fill starts from the last entry's mean, not its latest raw value.
    if (len > 0 && counts_[len - 1] != 0) {
        fill = sums_[len - 1] / static_cast<float>(counts_[len - 1]);
    }
    const std::size_t added = n - m;
    // Room first, so that a failed allocation leaves the series as it was.
    sums_.reserve(len + added);
    counts_.reserve(len + added);
    means_.make_room(added);
    sums_.extend(added);
    counts_.extend(added);
    float* means = means_.extend(added);
    for (std::size_t i = 0; i < added; ++i) {
        const float v = carried_forward(values[m + i], fill);
        sums_[len + i] = v;
        counts_[len + i] = 1;
        means[i] = mean_of(v, 1);
    }
}

void SignalSeries::averages_into(std::vector<float>& out) const {
    out.assign(means_.begin(), means_.end());
}

std::vector<float> SignalSeries::averages() const {
    std::vector<float> out;
    averages_into(out);
    return out;
}

void SignalSeries::retain_last(std::uint64_t max) {
    const std::size_t len = sums_.size();
    if (len <= max) return;
    const std::size_t drop = len - static_cast<std::size_t>(max);
    // The first number moves by the dropped count so later numbers still name the same entries.
    first_number_ += drop;
    sums_.pop_front(drop);
    counts_.pop_front(std::min(drop, counts_.size()));
    means_.pop_front(std::min(drop, means_.size()));
}

void SignalSeries::clear() {
    first_number_ += sums_.size();
    ++appends_;
    latest_write_ = first_number_;
    sums_.clear();
    counts_.clear();
    means_.clear();
}

}  // namespace orvane
