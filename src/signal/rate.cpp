/*
 * Turns detected beats or breaths into a rate. detection_time maps a fractional sample position to
 * seconds, interpolating per-sample timestamps where given and dividing by fs otherwise.
 * rate_from_detections pools the intervals between neighbouring detections within each sequence
 * and returns the rate from their mean, with a confidence from their spread.
 * detections_from_positions wraps raw positions into sequences for it.
 */
#include "signal/rate.hpp"

#include <cmath>

#include "types/numeric.hpp"

namespace orvane {

double detection_time(float position, float fs, std::span<const double> timestamps) {
    const double fallback = static_cast<double>(position) / static_cast<double>(fs);
    if (timestamps.empty()) return fallback;
    const float floored = std::floor(position);
    const std::size_t i = to_size_t(to_size(floored));  // NaN and negatives give 0
    // frac is the part past the floored index: position 3.25 gives i = 3 and frac 0.25, so the
    // time is timestamps[3] + 0.25 * (timestamps[4] - timestamps[3]).
    const double frac = static_cast<double>(position - static_cast<float>(i));
    const std::size_t len = timestamps.size();
    // Written as i < len - 1 rather than i + 1 < len: i may be the saturated
    // maximum for an infinite position.
    if (len >= 2 && i < len - 1) {
        return timestamps[i] + frac * (timestamps[i + 1] - timestamps[i]);
    }
    // With no later timestamp to interpolate toward, the last one is extrapolated by frac sample
    // periods.
    if (i < len) return timestamps[i] + frac / static_cast<double>(fs);
    return fallback;
}

RateEstimate rate_from_detections(const PeakSequences& sequences, float fs,
                                  std::span<const double> timestamps,
                                  std::span<const float> confidence) {
    std::vector<float> intervals;
    std::vector<float> confidences;
    for (const PeakSequence& seq : sequences) {
        for (std::size_t k = 1; k < seq.size(); ++k) {
            const Peak& a = seq[k - 1];
            const Peak& b = seq[k];
            const double interval = detection_time(b.position, fs, timestamps) -
                                    detection_time(a.position, fs, timestamps);
            // Zero, negative and NaN intervals are dropped, so reversed timestamps or repeated
            // positions add nothing.
            if (!(interval > 0.0)) continue;
            intervals.push_back(static_cast<float>(interval));
            // Both confidences of a pair are taken only when both indices are in range, so the
            // average covers just those pairs.
            if (!confidence.empty() && a.index < confidence.size() && b.index < confidence.size()) {
                confidences.push_back(confidence[a.index]);
                confidences.push_back(confidence[b.index]);
            }
        }
    }
    if (intervals.empty()) return {"PeakDetection", 0.0f, 0.0f};

    const float count = static_cast<float>(intervals.size());
    float sum = 0.0f;
    for (float v : intervals)
        sum += v;
    const float mean = sum / count;
    float sq = 0.0f;
    for (float v : intervals) {
        const float d = v - mean;
        sq += d * d;
    }
    const float sd = std::sqrt(sq / count);

    // Regularity: a coefficient of variation of 0.3 or more gives 0.
    float q = 1.0f;
    // Example: a coefficient of variation of 0.15 gives q = 1 - 0.5 = 0.5.
    if (mean > 0.0f) q = max_num(0.0f, 1.0f + (sd / mean) / -0.3f);
    if (!confidences.empty()) {
        float csum = 0.0f;
        for (float c : confidences)
            csum += c;
        q = (csum / static_cast<float>(confidences.size())) * q;
    }
    // A mean interval of 0.8 s gives 60 / 0.8 = 75 per minute.
    const float value = mean > 0.0f ? 60.0f / mean : 0.0f;
    return {"PeakDetection", value, q};
}

PeakSequences detections_from_positions(const std::vector<std::vector<float>>& positions) {
    PeakSequences out;
    out.reserve(positions.size());
    for (const auto& list : positions) {
        PeakSequence seq;
        seq.reserve(list.size());
        for (float p : list)
            seq.push_back(Peak{to_size_t(to_size(std::floor(p))), p, 1.0f});
        out.push_back(std::move(seq));
    }
    return out;
}

}  // namespace orvane
