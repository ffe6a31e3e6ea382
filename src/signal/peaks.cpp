#include "signal/peaks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "signal/filters.hpp"
#include "types/numeric.hpp"

namespace orvane {

namespace {

// Makes v hold at least n elements. Scratch buffers only grow: each
// detection writes the elements it reads, and shrinking and growing again
// would clear memory that is written anyway.
void ensure(std::vector<float>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
}

std::uint32_t bits_of(float v) {
    std::uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Whether every b[i] is -a[i], bit for bit.
bool negation_of(std::span<const float> a, std::span<const float> b) {
    std::uint32_t differs = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differs |= bits_of(a[i]) ^ bits_of(b[i]) ^ 0x80000000u;
    return differs == 0;
}

// Running sum and sum of squares of s over the window [l - h, l + h]
// (clipped to the signal) for every l, into mean[0 .. n) and sd[0 .. n):
// a chain of dependent additions where the right end enters first, then the
// left end leaves. The workspace keeps them with the signal: for the same
// signal and h they are already there, and for its negation (every sample
// negated) the sums are the negated ones, since rounding to nearest is
// symmetric (up to the sign of a zero sum, which no comparison, square or
// quotient below can tell), and the sums of squares are the same.
void running_sums(std::span<const float> s, std::size_t h, PeakWorkspace& ws) {
    const std::size_t n = s.size();
    std::vector<float>& mean = ws.mean;
    std::vector<float>& sd = ws.sd;
    if (ws.summed_half == h && ws.summed.size() == n && h > 0) {
        const std::span<const float> known(ws.summed);
        if (std::memcmp(known.data(), s.data(), n * sizeof(float)) == 0) return;
        if (negation_of(known, s)) {
            for (std::size_t l = 0; l < n; ++l)
                mean[l] = -mean[l];
            std::copy(s.begin(), s.end(), ws.summed.begin());
            return;
        }
    }
    ensure(mean, n);
    ensure(sd, n);
    float sum = 0.0f;
    float sum_sq = 0.0f;
    // h <= n / 2, so the first window's right end h is inside the signal.
    for (std::size_t i = 0; i <= h; ++i) {
        sum += s[i];
        sum_sq += s[i] * s[i];
    }
    mean[0] = sum;
    sd[0] = sum_sq;
    // Step l adds s[l + h] while l + h < n and removes s[l - 1 - h] from
    // l = h + 1 on: the ranges of l with both, one or neither.
    const std::size_t last_add = n - 1 - h;  // >= h - 1
    std::size_t l = 1;
    for (; l <= std::min(h, last_add); ++l) {
        const float v = s[l + h];
        sum += v;
        sum_sq += v * v;
        mean[l] = sum;
        sd[l] = sum_sq;
    }
    for (; l <= h; ++l) {  // only when last_add < h
        mean[l] = sum;
        sd[l] = sum_sq;
    }
    for (; l <= last_add; ++l) {
        const float v = s[l + h];
        sum += v;
        sum_sq += v * v;
        const float u = s[l - 1 - h];
        sum -= u;
        sum_sq -= u * u;
        mean[l] = sum;
        sd[l] = sum_sq;
    }
    for (; l < n; ++l) {
        const float u = s[l - 1 - h];
        sum -= u;
        sum_sq -= u * u;
        mean[l] = sum;
        sd[l] = sum_sq;
    }
    ws.summed.assign(s.begin(), s.end());
    ws.summed_half = h;
}

// Mean and population standard deviation at l from the running sums.
struct LocalStats {
    float mean;
    float sd;
};
LocalStats stats_at(const PeakWorkspace& ws, std::size_t n, std::size_t h, std::size_t l) {
    const std::size_t lo = l > h ? l - h : 0;
    const std::size_t hi = std::min(n - 1, l + h);
    const float cnt = static_cast<float>(hi - lo + 1);
    const float m = ws.mean[l] / cnt;
    return {m, std::sqrt(std::max(ws.sd[l] / cnt - m * m, 0.0f))};
}

// The smoothing of the detection: from the named series' smoothing where x
// lies in that series.
void smooth(std::span<const float> x, std::uint64_t w, PeakWorkspace& ws, float* out) {
    const std::span<const float> series = ws.series;
    const auto at = reinterpret_cast<std::uintptr_t>(x.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(series.data());
    const std::uintptr_t bytes = series.size() * sizeof(float);
    if (!series.empty() && at >= begin && at - begin <= bytes &&
        x.size() * sizeof(float) <= bytes - (at - begin)) {
        const std::size_t offset = (at - begin) / sizeof(float);
        const float* average = ws.series_average(w);
        if (average != nullptr && moving_average_inside_to(x, w, average + offset, out)) return;
    }
    moving_average_to(x, w, out);
}

}  // namespace

PeakSpacing peak_spacing(const PeakConfig& config, std::size_t n) {
    const float reference = config.rate_hint ? *config.rate_hint : config.min_rate;
    const std::uint64_t hw =
        round_to_size(60.0f / reference * config.window_cycles * config.fs * 0.5f);
    const std::size_t h =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(hw, 2), n / 2));

    float upper = config.max_rate;
    if (config.rate_hint) {
        const float n_f = static_cast<float>(n);
        upper = min_num(config.max_rate,
                        *config.rate_hint + (n_f / config.fs) * 0.5f * config.max_rate_change);
    }
    const std::uint64_t min_distance =
        to_size(std::ceil((1.0f - config.distance_tolerance) * (60.0f / upper) * config.fs));
    return {h, min_distance};
}

PeakSequences detect_peaks(std::span<const float> x, const PeakConfig& config) {
    PeakWorkspace workspace;
    PeakSequences sequences;
    detect_peaks_into(x, config, workspace, sequences);
    return sequences;
}

void detect_peaks_into(std::span<const float> x, const PeakConfig& config, PeakWorkspace& workspace,
                       PeakSequences& out) {
    const std::size_t n = x.size();
    if (n < 3) {
        out.clear();
        return;
    }

    // Smoothing: detection runs on s, heights and positions come from x.
    std::vector<float>& smoothed = workspace.smoothed;
    std::span<const float> s = x;
    std::uint64_t half = 0;
    if (config.smooth) {
        const std::uint64_t w =
            moving_average_window_for_cutoff(config.fs, config.max_rate / 60.0f, true);
        half = w / 2;
        ensure(smoothed, n);
        smooth(x, w, workspace, smoothed.data());
        s = std::span<const float>(smoothed.data(), n);
    }

    const PeakSpacing spacing = peak_spacing(config, n);
    const std::size_t h = spacing.half_window;
    running_sums(s, h, workspace);

    const std::uint64_t min_distance = spacing.min_distance;
    const std::uint64_t max_gap = to_size(std::floor((60.0f / config.min_rate) * 2.5f * config.fs));

    std::vector<Peak>& accepted = workspace.accepted;
    accepted.clear();
    std::size_t last = 0;  // candidate sample of the latest pushed or replaced peak
    for (std::size_t m = 1; m + 1 < n; ++m) {
        // A local maximum with a spread above zero that stands out from the
        // local mean. The tests have no side effects; the cheapest, which
        // few samples pass, goes first, and the statistics are only
        // formed where it passes.
        if (!(s[m] > s[m - 1] && s[m] >= s[m + 1])) continue;
        const LocalStats local = stats_at(workspace, n, h, m);
        if (!(local.sd > 1e-6f)) continue;
        if (!(s[m] - local.mean > local.sd * config.detection_threshold)) continue;

        // Largest unsmoothed sample within +-half of the candidate; the
        // candidate keeps a tie, otherwise the leftmost maximum wins.
        std::size_t a = m;
        float v = x[m];
        if (half > 0) {
            const std::size_t lo = m > half ? m - to_size_t(half) : 0;
            const std::size_t hi = to_size_t(std::min<std::uint64_t>(n, m + half + 1));
            for (std::size_t j = lo; j < hi; ++j) {
                if (x[j] > v) {
                    a = j;
                    v = x[j];
                }
            }
        }
        float position = static_cast<float>(a);
        if (config.refine && a > 0 && a + 1 < n) {
            const float y0 = x[a - 1];
            const float y1 = x[a];
            const float y2 = x[a + 1];
            const float d = ((y0 - 2.0f * y1) + y2) * 2.0f;
            if (std::fabs(d) > 1e-6f) {
                const float delta = (y0 - y2) / d;
                if (std::fabs(delta) <= 0.5f) position = static_cast<float>(a) + delta;
            }
        }

        const Peak peak{a, position, v};
        if (!accepted.empty() && m - last < min_distance) {
            const float prev = accepted.back().value;
            if (v > prev && (x[m - 1] > prev || x[m + 1] > prev)) {
                accepted.back() = peak;
                last = m;
            }
        } else {
            accepted.push_back(peak);
            last = m;
        }
    }

    // Split at gaps: count the sequences first so that `out` keeps the
    // capacity of the ones it already holds.
    if (accepted.empty()) {
        out.clear();
        return;
    }
    const float gap = static_cast<float>(max_gap);
    std::size_t count = 1;
    for (std::size_t k = 1; k < accepted.size(); ++k) {
        if (accepted[k].position - accepted[k - 1].position > gap) ++count;
    }
    out.resize(count);
    std::size_t seq = 0;
    out[0].clear();
    out[0].push_back(accepted[0]);
    for (std::size_t k = 1; k < accepted.size(); ++k) {
        if (accepted[k].position - accepted[k - 1].position > gap) {
            ++seq;
            out[seq].clear();
        }
        out[seq].push_back(accepted[k]);
    }
}

Level peak_level(std::span<const float> samples, float fs, std::span<const float> confidence,
                 bool troughs) {
    PeakWorkspace workspace;
    return peak_level(samples, fs, confidence, troughs, workspace);
}

Level peak_level(std::span<const float> samples, float fs, std::span<const float> confidence,
                 bool troughs, PeakWorkspace& workspace) {
    std::vector<float>& negated = workspace.negated;
    std::span<const float> x = samples;
    if (troughs) {
        ensure(negated, samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            negated[i] = -samples[i];
        x = std::span<const float>(negated.data(), samples.size());
    }
    const PeakConfig config{.rate_hint = std::nullopt,
                            .fs = fs,
                            .min_rate = 40.0f,
                            .max_rate = 220.0f,
                            .detection_threshold = 1.0f,
                            .window_cycles = 2.5f,
                            .max_rate_change = 1.0f,
                            .distance_tolerance = 0.25f,
                            .refine = true,
                            .smooth = false};
    PeakSequences& sequences = workspace.sequences;
    detect_peaks_into(x, config, workspace, sequences);

    std::size_t count = 0;
    float value_sum = 0.0f;
    float confidence_sum = 0.0f;
    for (const PeakSequence& seq : sequences) {
        for (const Peak& p : seq) {
            ++count;
            value_sum += p.value;
            if (p.index < confidence.size()) confidence_sum += confidence[p.index];
        }
    }
    if (count == 0) return {};
    const float k = static_cast<float>(count);
    const float mean = value_sum / k;
    return {troughs ? -mean : mean, confidence_sum / k};
}

}  // namespace orvane

namespace orvane {

namespace {
constexpr std::size_t kSeriesAverages = 4;
}  // namespace

void PeakWorkspace::use_series(std::span<const float> s) {
    series = s;
    series_average_count = 0;
}

const float* PeakWorkspace::series_average(std::uint64_t window) {
    for (std::size_t i = 0; i < series_average_count; ++i) {
        if (series_averages[i].window == window) return series_averages[i].values.data();
    }
    // Windows whose frame rates give many smoothing lengths smooth on their own.
    if (series_average_count == kSeriesAverages) return nullptr;
    if (series_average_count == series_averages.size()) series_averages.emplace_back();
    SeriesAverage& a = series_averages[series_average_count++];
    a.window = window;
    moving_average_into(series, window, a.values);
    return a.values.data();
}

}  // namespace orvane
