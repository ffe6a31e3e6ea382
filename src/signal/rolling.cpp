// Rolling rate and HRV tracks: one trailing-window procedure shared by both
// estimators.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "signal/hrv.hpp"
#include "signal/rate.hpp"
#include "types/numeric.hpp"

namespace orvane {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// First index m < k with times[m] >= threshold, or k when there is none.
// prefix_max[i] is the largest time among 0 ... i (NaN times ignored), which
// is non-decreasing, so the first index where it reaches the threshold is the
// first index whose own time reaches it.
std::size_t window_start(const std::vector<double>& prefix_max, std::size_t k, double threshold) {
    const auto begin = prefix_max.begin();
    const auto it = std::partition_point(begin, begin + static_cast<std::ptrdiff_t>(k),
                                         [threshold](double v) { return !(v >= threshold); });
    return static_cast<std::size_t>(it - begin);
}

// End (exclusive) of the frames covered by detection k of seq: up to the next
// detection, and for the last one the last spacing repeated (to total_frames
// for a lone detection). Computed without wrap-around.
std::size_t covered_end(const PeakSequence& seq, std::size_t k, std::size_t total_frames) {
    const std::size_t index = seq[k].index;
    if (k + 1 < seq.size()) return seq[k + 1].index;
    if (seq.size() == 1) return total_frames;
    const std::size_t previous = seq[k - 1].index;
    if (previous > index) return index;  // a negative spacing covers nothing
    const std::size_t spacing = index - previous;
    if (index >= total_frames || spacing >= total_frames - index) return total_frames;
    return index + spacing;
}

// The shared procedure. estimate(window) gives the estimator's Estimate for
// the detections of one trailing window (a single sequence); keep(estimate)
// is the variant's acceptance rule.
template <typename EstimateFn, typename KeepFn>
Track rolling_track(const PeakSequences& sequences, float fs, const RollingWindows& windows,
                    std::size_t total_frames, std::span<const double> timestamps,
                    std::size_t min_detections, EstimateFn estimate, KeepFn keep) {
    Track track;
    track.values.assign(total_frames, kNaN);
    track.confidences.assign(total_frames, 0.0f);

    const double min_window = windows.min_window_seconds;
    const double preferred_window = windows.preferred_window_seconds;
    const double step = windows.step_seconds;

    std::vector<double> times;
    std::vector<double> prefix_max;
    std::vector<float> values;
    std::vector<float> confidences;
    PeakSequences window(1);

    for (const PeakSequence& seq : sequences) {
        if (seq.empty()) continue;
        const std::size_t count = seq.size();

        times.resize(count);
        prefix_max.resize(count);
        for (std::size_t k = 0; k < count; ++k) {
            times[k] = detection_time(seq[k].position, fs, timestamps);
            prefix_max[k] = k == 0 ? times[k] : std::fmax(prefix_max[k - 1], times[k]);
        }

        values.assign(count, kNaN);
        confidences.assign(count, 0.0f);
        double last_time = -1.0;
        float last_value = kNaN;
        float last_confidence = 0.0f;
        for (std::size_t k = 0; k < count; ++k) {
            if (times[k] - times[0] < min_window) continue;
            if (last_time >= 0.0 && times[k] - last_time < step) {
                values[k] = last_value;
                confidences[k] = last_confidence;
                continue;
            }
            const std::size_t m = window_start(prefix_max, k, times[k] - preferred_window);
            if (k - m + 1 < min_detections) continue;
            window[0].assign(seq.begin() + static_cast<std::ptrdiff_t>(m),
                             seq.begin() + static_cast<std::ptrdiff_t>(k + 1));
            const Estimate e = estimate(static_cast<const PeakSequences&>(window));
            values[k] = keep(e) ? e.value : kNaN;
            confidences[k] = e.confidence;
            last_value = values[k];
            last_confidence = confidences[k];
            last_time = times[k];
        }

        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t end = std::min(covered_end(seq, k, total_frames), total_frames);
            for (std::size_t f = seq[k].index; f < end; ++f) {
                track.values[f] = values[k];
                track.confidences[f] = confidences[k];
            }
        }
    }
    return track;
}

}  // namespace

Track rolling_rate(const PeakSequences& sequences, float fs, const RollingWindows& windows,
                   std::size_t total_frames, std::span<const double> timestamps,
                   std::span<const float> confidence) {
    const auto estimate = [&](const PeakSequences& window) {
        const RateEstimate r = rate_from_detections(window, fs, timestamps, confidence);
        return Estimate{r.value, r.confidence};
    };
    const auto keep = [](const Estimate& e) { return e.value > 0.0f; };
    return rolling_track(sequences, fs, windows, total_frames, timestamps, 2, estimate, keep);
}

Track rolling_hrv(const PeakSequences& sequences, float fs, HrvMetric metric,
                  const RollingWindows& windows, std::size_t total_frames,
                  std::span<const double> timestamps, std::span<const float> confidence) {
    const auto estimate = [&](const PeakSequences& window) {
        return hrv_from_detections(window, fs, metric, timestamps, confidence);
    };
    const auto keep = [](const Estimate& e) {
        return e.value > 0.0f || (e.value == 0.0f && e.confidence > 0.0f);
    };
    return rolling_track(sequences, fs, windows, total_frames, timestamps, 3, estimate, keep);
}

}  // namespace orvane
