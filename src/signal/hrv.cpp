/*
 * Turns peak detections into cleaned RR intervals and computes one HRV metric from them.
 * rr_intervals_into pairs consecutive peaks of each sequence, drops pairs whose confidence gate is
 * low, converts their times to milliseconds, then keeps only in-range intervals close to a running
 * reference. metric_of dispatches to the time-domain, Poincare, spectral or histogram metric,
 * borrowing caller scratch when given and making its own otherwise. hrv_from_rr_with_mean also
 * remembers each metric of the latest interval series in the HrvWorkspace, so repeated calls on
 * identical intervals reuse the stored value.
 */
#include "signal/hrv.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "signal/fft.hpp"
#include "signal/filters.hpp"
#include "types/numeric.hpp"

namespace orvane {
namespace {

// Intervals outside 300..2000 ms (both ends included) are dropped during cleaning.
constexpr float kMinRrMs = 300.0f;
constexpr float kMaxRrMs = 2000.0f;
// An interval is kept only within this fraction of the reference; for a reference of 800 ms that
// is 600..1000 ms.
constexpr float kMaxRrDeviation = 0.25f;
// A beat whose confidence is below this gate contributes no interval.
constexpr float kMinGate = 0.5f;
constexpr float kSqrt2 = 1.4142135f;

bool in_rr_range(float rr) {
    return rr >= kMinRrMs && rr <= kMaxRrMs;
}

// Sample standard deviation of the intervals.
float sdnn(std::span<const float> r) {
    const std::size_t n = r.size();
    if (n <= 1) return 0.0f;
    float sum = 0.0f;
    for (float v : r)
        sum += v;
    const float mean = sum / static_cast<float>(n);
    float sq = 0.0f;
    for (float v : r) {
        const float d = v - mean;
        sq += d * d;
    }
    // Divides by n - 1, the sample form.
    return std::sqrt(sq / static_cast<float>(n - 1));
}

float rmssd(std::span<const float> r) {
    const std::size_t n = r.size();
    if (n <= 1) return 0.0f;
    float sq = 0.0f;
    for (std::size_t i = 1; i < n; ++i) {
        const float d = r[i] - r[i - 1];
        sq += d * d;
    }
    // There are n - 1 successive differences, so this is the root of their mean square.
    return std::sqrt(sq / static_cast<float>(n - 1));
}

float pnn50(std::span<const float> r) {
    const std::size_t n = r.size();
    if (n <= 1) return 0.0f;
    std::size_t count = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (std::fabs(r[i] - r[i - 1]) > 50.0f) ++count;
    }
    // The percentage of successive differences larger than 50 ms.
    return 100.0f * static_cast<float>(count) / static_cast<float>(n - 1);
}

// Spread of a Poincare axis from its running sums. The one-pass variance can
// round slightly below zero for a (near) constant series; it is clamped so the
// root stays defined.
float axis_spread(float sum, float sum_sq, float m) {
    const float mean = sum / m;
    // Divides by m, so this is the population variance of the axis.
    const float variance = sum_sq / m - mean * mean;
    return std::sqrt(std::max(variance, 0.0f));
}

float sd1_sd2(std::span<const float> r) {
    const std::size_t n = r.size();
    // Needs at least two successive pairs; fewer gives 0.
    if (n <= 2) return 0.0f;
    float sum_d = 0.0f;
    float sum_d2 = 0.0f;
    float sum_s = 0.0f;
    float sum_s2 = 0.0f;
    for (std::size_t i = 1; i < n; ++i) {
        const float x = r[i - 1];
        const float y = r[i];
        // Each pair (previous, next) is rotated by 45 degrees: d runs across the identity line
        // (SD1), s along it (SD2).
        const float d = (y - x) / kSqrt2;
        const float s = (x + y) / kSqrt2;
        sum_d += d;
        sum_d2 += d * d;
        sum_s += s;
        sum_s2 += s * s;
    }
    const float m = static_cast<float>(n - 1);
    const float sd2 = axis_spread(sum_s, sum_s2, m);
    // A near-zero SD2 returns 0 instead of dividing by it.
    if (sd2 <= 1e-6f) return 0.0f;
    const float sd1 = axis_spread(sum_d, sum_d2, m);
    return sd1 / sd2;
}

// Ratio of low- (0.04-0.15 Hz) to high-frequency (0.15-0.4 Hz) power of the
// RR series resampled at 4 Hz.
float lf_hf(std::span<const float> r, SpectrumWorkspace& workspace, HrvWorkspace& scratch) {
    const std::size_t n = r.size();
    if (n <= 1) return 0.0f;

    std::vector<float>& t = scratch.times;
    t.resize(n);
    float acc = 0.0f;
    // Cumulative beat times in seconds; t[i] is the end of interval i.
    for (std::size_t i = 0; i < n; ++i) {
        acc += r[i] / 1000.0f;
        t[i] = acc;
    }

    // Output samples lie every 0.25 s, from 0 up to the last beat time.
    const std::uint64_t count = to_size(t[n - 1] * 4.0f);
    std::vector<float>& resampled = scratch.resampled;
    resampled.clear();
    // The reservation is capped at 2^24 entries; push_back still grows the buffer beyond that if
    // more samples are produced.
    resampled.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1u << 24)));
    std::size_t j = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        const float tau = static_cast<float>(k) * 0.25f;
        bool past_last = false;
        // j only moves forward because tau increases. Samples before t[0] keep j = 0 and are
        // extrapolated along the line through the first two beats. Once tau passes the last beat
        // time, resampling stops.
        while (tau > t[j + 1]) {
            ++j;
            if (j + 1 >= n) {
                past_last = true;
                break;
            }
        }
        if (past_last) break;
        // Linear interpolation of the interval value between beats j and j + 1.
        resampled.push_back((tau - t[j]) * (r[j + 1] - r[j]) / (t[j + 1] - t[j]) + r[j]);
    }

    std::vector<float>& detrended = scratch.detrended;
    // The 0.04 Hz detrend cutoff sits at the lower edge of the LF band, so slower drift does not
    // enter it.
    detrend_into(resampled, 4.0f, 0.04f, scratch.detrend, detrended);
    // Bins above 0.4 Hz count in neither band.
    power_spectrum_up_to(detrended, 4.0f, 0.001f, false, 0.4f, workspace);
    const std::span<const float> freqs = workspace.frequencies();
    const std::span<const float> powers = workspace.powers();

    float lf = 0.0f;
    float hf = 0.0f;
    for (std::size_t l = 0; l < freqs.size(); ++l) {
        const float f = freqs[l];
        // LF covers [0.04, 0.15) and HF covers [0.15, 0.4], so a bin at exactly 0.15 Hz counts
        // only as HF.
        if (f >= 0.04f && f < 0.15f) lf += powers[l];
    }
    for (std::size_t l = 0; l < freqs.size(); ++l) {
        const float f = freqs[l];
        if (f >= 0.15f && f <= 0.4f) hf += powers[l];
    }
    // With no HF power the ratio is reported as 0.
    return hf > 0.0f ? lf / hf : 0.0f;
}

// Baevsky's stress index from a 50 ms histogram of the intervals.
float stress_index(std::span<const float> r, std::vector<std::uint64_t>& bins) {
    const std::size_t n = r.size();
    // Fewer than five intervals, or an almost constant series (range below float epsilon), gives
    // 0.
    if (n < 5) return 0.0f;
    float hi = r[0];
    float lo = r[0];
    for (float v : r) {
        hi = max_num(hi, v);
        lo = min_num(lo, v);
    }
    const float range = hi - lo;
    if (range < 1.1920929e-7f) return 0.0f;

    // The mode of the bin numbers, found by sorting them so that no histogram
    // sized by the largest interval is needed; a tie goes to the higher bin.
    bins.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        bins[i] = to_size(std::floor(r[i] / 50.0f));
    std::sort(bins.begin(), bins.end());
    std::uint64_t mode_bin = 0;
    std::size_t mode_count = 0;
    for (std::size_t i = 0; i < n;) {
        std::size_t end = i + 1;
        while (end < n && bins[end] == bins[i])
            ++end;
        // Using >= lets a later run of the sorted bins replace an equal count, which is how ties
        // go to the higher bin.
        if (end - i >= mode_count) {
            mode_count = end - i;
            mode_bin = bins[i];
        }
        i = end;
    }

    // Mo is the mode bin's midpoint in seconds and AMo the percentage of intervals in it. For
    // example, bin 16 (800..850 ms) gives Mo = 0.825. With 10 of 20 intervals there, AMo = 50. A
    // 200 ms range then gives 50 / (2 * 0.825 * 0.2), about 151.5.
    const float mo = (static_cast<float>(mode_bin) * 50.0f + 25.0f) / 1000.0f;
    const float amo = static_cast<float>(mode_count) / static_cast<float>(n) * 100.0f;
    if (range / 1000.0f <= 0.0f || mo <= 0.0f) return 0.0f;
    return amo / (2.0f * mo * range / 1000.0f);
}

float mean_of(std::span<const float> v) {
    if (v.empty()) return 0.0f;
    float sum = 0.0f;
    for (float x : v)
        sum += x;
    return sum / static_cast<float>(v.size());
}

float metric_of(std::span<const float> rr_ms, HrvMetric metric, SpectrumWorkspace* workspace,
                HrvWorkspace* scratch) {
    switch (metric) {
        case HrvMetric::Sdnn:
            return sdnn(rr_ms);
        case HrvMetric::Rmssd:
            return rmssd(rr_ms);
        case HrvMetric::LfHf: {
            // When the caller gives no workspace, one is constructed in these optionals and lives
            // only for this call.
            std::optional<SpectrumWorkspace> own_spectrum;
            std::optional<HrvWorkspace> own_scratch;
            return lf_hf(rr_ms, workspace != nullptr ? *workspace : own_spectrum.emplace(),
                         scratch != nullptr ? *scratch : own_scratch.emplace());
        }
        case HrvMetric::StressIndex: {
            std::vector<std::uint64_t> own_bins;
            // The histogram bins live in the caller's scratch when it is given, else in a local
            // vector.
            return stress_index(rr_ms, scratch != nullptr ? scratch->bins : own_bins);
        }
        case HrvMetric::Pnn50:
            return pnn50(rr_ms);
        case HrvMetric::Sd1Sd2:
            return sd1_sd2(rr_ms);
    }
    return 0.0f;
}

}  // namespace

Expected<HrvMetric> parse_hrv_metric(std::string_view name) {
    // Every accepted name is ASCII. Under full Unicode lower-casing the only
    // non-ASCII characters that map into ASCII are KELVIN SIGN (to "k", a
    // letter none of the names contains) and CAPITAL I WITH DOT ABOVE (to "i"
    // plus a combining dot, which no name contains), so ASCII lower-casing
    // followed by an exact match accepts exactly the same names.
    constexpr std::size_t kLongest = 12;  // "stress_index"
    // Rejecting longer names first ensures the copy below never overruns buf.
    if (name.size() > kLongest) return Expected<HrvMetric>::failure("Invalid HRV metric");
    char buf[kLongest];
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // Only ASCII A..Z is lower-cased; every other byte is compared unchanged.
        buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view lower(buf, name.size());
    struct Name {
        std::string_view text;
        HrvMetric metric;
    };
    static constexpr Name kNames[] = {
        {"sdnn", HrvMetric::Sdnn},      {"hrv_sdnn", HrvMetric::Sdnn},
        {"rmssd", HrvMetric::Rmssd},    {"hrv_rmssd", HrvMetric::Rmssd},
        {"lfhf", HrvMetric::LfHf},      {"hrv_lfhf", HrvMetric::LfHf},
        {"si", HrvMetric::StressIndex}, {"stress_index", HrvMetric::StressIndex},
        {"pnn50", HrvMetric::Pnn50},    {"hrv_pnn50", HrvMetric::Pnn50},
        {"sd1sd2", HrvMetric::Sd1Sd2},  {"hrv_sd1sd2", HrvMetric::Sd1Sd2},
    };
    for (const Name& n : kNames) {
        if (n.text == lower) return n.metric;
    }
    return Expected<HrvMetric>::failure("Invalid HRV metric");
}

RrSeries rr_intervals(const PeakSequences& sequences, float fs, std::span<const double> timestamps,
                      std::span<const float> confidence) {
    HrvWorkspace workspace;
    RrSeries out;
    rr_intervals_into(sequences, fs, timestamps, confidence, workspace, out);
    return out;
}

void rr_intervals_into(const PeakSequences& sequences, float fs, std::span<const double> timestamps,
                       std::span<const float> confidence, HrvWorkspace& workspace, RrSeries& out) {
    std::vector<float>& rr = workspace.raw;
    rr.clear();
    out.rr_ms.clear();
    out.quality = 0.0f;
    float quality = 1.0f;
    const auto gate = [&](std::size_t index) {
        // With no confidence, or a peak index past its end, the beat is treated as fully
        // confident.
        if (confidence.empty() || index >= confidence.size()) return 1.0f;
        return confidence[index];
    };
    for (const PeakSequence& seq : sequences) {
        // The time of a beat that ended one interval starts the next.
        double time_a = 0.0;
        bool known_a = false;
        for (std::size_t i = 1; i < seq.size(); ++i) {
            const Peak& a = seq[i - 1];
            const Peak& b = seq[i];
            const float ga = gate(a.index);
            const float gb = gate(b.index);
            // Written as a negated conjunction, so a NaN gate is rejected too. The reset makes the
            // next accepted pair recompute its start time.
            if (!(ga >= kMinGate && gb >= kMinGate)) {
                known_a = false;
                continue;
            }
            // The end time of the previous accepted interval is reused as this start, so each
            // beat's time is computed once per run of accepted pairs.
            const double start = known_a ? time_a : detection_time(a.position, fs, timestamps);
            time_a = detection_time(b.position, fs, timestamps);
            known_a = true;
            const double interval = time_a - start;
            // Non-positive intervals are skipped without breaking the chain. Quality is the lowest
            // gate among the pairs that produced an interval, even ones later removed by the range
            // and deviation filters.
            if (interval > 0.0) {
                rr.push_back(static_cast<float>(interval * 1000.0));
                quality = min_num(quality, ga);
                quality = min_num(quality, gb);
            }
        }
    }

    if (rr.empty()) return;
    // A single interval is returned as is, without the range or deviation checks.
    if (rr.size() == 1) {
        out.rr_ms.assign(rr.begin(), rr.end());
        out.quality = quality;
        return;
    }

    const auto first_in_range = std::find_if(rr.begin(), rr.end(), in_rr_range);
    if (first_in_range == rr.end()) return;
    std::vector<float>& sorted = workspace.sorted;
    sorted.clear();
    std::copy_if(first_in_range, rr.end(), std::back_inserter(sorted), in_rr_range);
    std::sort(sorted.begin(), sorted.end());
    // The median of the in-range intervals is the starting reference; for an even count this takes
    // the upper one, e.g. {800, 820, 900, 950} gives 900.
    float reference = sorted[sorted.size() / 2];

    std::vector<float>& kept = out.rr_ms;
    kept.reserve(rr.size());
    for (float v : rr) {
        if (in_rr_range(v) && std::fabs(v - reference) <= kMaxRrDeviation * reference) {
            kept.push_back(v);
            // The reference follows the last kept interval, so a gradual rate change is tracked
            // while an isolated jump is rejected.
            reference = v;
        }
    }
    // If nothing survives, rr_ms stays empty and quality stays 0.
    if (kept.empty()) return;
    out.quality = quality;
}

float hrv_metric(std::span<const float> rr_ms, HrvMetric metric, SpectrumWorkspace* workspace) {
    // No HrvWorkspace is passed, so LF/HF and the stress index use buffers of their own for this
    // call.
    return metric_of(rr_ms, metric, workspace, nullptr);
}

PeakConfig hrv_peak_config(float fs, float min_rate, float max_rate,
                           std::optional<float> rate_hint) {
    return PeakConfig{.rate_hint = rate_hint,
                      .fs = fs,
                      .min_rate = min_rate,
                      .max_rate = max_rate,
                      .detection_threshold = 0.45f,
                      .window_cycles = 2.5f,
                      .max_rate_change = 1.0f,
                      .distance_tolerance = 0.25f,
                      .refine = true,
                      .smooth = true};
}

Estimate hrv_from_rr(const RrSeries& series, HrvMetric metric, std::span<const float> confidence,
                     SpectrumWorkspace* workspace) {
    if (series.rr_ms.empty()) return {};
    // The confidence is the lower of the mean confidence and the interval quality.
    return Estimate{metric_of(series.rr_ms, metric, workspace, nullptr),
                    min_num(mean_of(confidence), series.quality)};
}

Estimate hrv_from_rr(const RrSeries& series, HrvMetric metric, std::span<const float> confidence,
                     SpectrumWorkspace& workspace, HrvWorkspace& scratch) {
    if (series.rr_ms.empty()) return {};
    return hrv_from_rr_with_mean(series, metric, mean_of(confidence), workspace, scratch);
}

Estimate hrv_from_rr_with_mean(const RrSeries& series, HrvMetric metric, float confidence_mean,
                               SpectrumWorkspace& workspace, HrvWorkspace& scratch) {
    const std::vector<float>& rr = series.rr_ms;
    if (rr.empty()) return {};
    const std::vector<float>& known = scratch.known_rr;
    // The intervals are compared byte for byte, so a stored metric is reused only for identical
    // floats. Any difference clears every stored bit.
    const bool same = known.size() == rr.size() &&
                      std::memcmp(known.data(), rr.data(), rr.size() * sizeof(float)) == 0;
    if (!same) {
        scratch.known_metrics = 0;
        scratch.known_rr.assign(rr.begin(), rr.end());
    }
    const auto slot = static_cast<std::size_t>(metric);
    const auto bit = static_cast<std::uint8_t>(1u << slot);
    // A metric without a slot in known_values is computed each time and not stored.
    if (slot >= scratch.known_values.size()) {
        return Estimate{metric_of(rr, metric, &workspace, &scratch),
                        min_num(confidence_mean, series.quality)};
    }
    if ((scratch.known_metrics & bit) == 0) {
        scratch.known_values[slot] = metric_of(rr, metric, &workspace, &scratch);
        scratch.known_metrics = static_cast<std::uint8_t>(scratch.known_metrics | bit);
    }
    return Estimate{scratch.known_values[slot], min_num(confidence_mean, series.quality)};
}

Estimate hrv_from_waveform(std::span<const float> samples, float fs, HrvMetric metric,
                           std::span<const float> confidence, float min_rate, float max_rate,
                           std::optional<float> rate_hint, std::span<const double> timestamps,
                           SpectrumWorkspace* workspace) {
    const PeakSequences peaks =
        detect_peaks(samples, hrv_peak_config(fs, min_rate, max_rate, rate_hint));
    const RrSeries series = rr_intervals(peaks, fs, timestamps, confidence);
    return hrv_from_rr(series, metric, confidence, workspace);
}

Estimate hrv_from_detections(const PeakSequences& sequences, float fs, HrvMetric metric,
                             std::span<const double> timestamps,
                             std::span<const float> confidence) {
    const RrSeries series = rr_intervals(sequences, fs, timestamps, confidence);
    if (series.rr_ms.empty()) return {};
    // Unlike hrv_from_rr, the confidence here is the interval quality alone, with no mean of the
    // confidence sequence.
    return Estimate{hrv_metric(series.rr_ms, metric), series.quality};
}

}  // namespace orvane
