#include "signal/peaks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "signal/filters.hpp"
#include "signal/lanes.hpp"
#include "types/numeric.hpp"

namespace orvane {

namespace {

// Correctly rounded square roots of each lane (the same bits as std::sqrt).
Lanes sqrt_lanes(Lanes v) {
#if defined(__SSE__)
    return __builtin_ia32_sqrtps(v);
#elif defined(__wasm_simd128__)
    return __builtin_wasm_sqrt_f32x4(v);
#else
    for (std::size_t i = 0; i < kLanes; ++i)
        v[i] = std::sqrt(v[i]);
    return v;
#endif
}

// Mean and population standard deviation of s over the window [l - h, l + h]
// (clipped to the signal) for every l, from running sums.
// Makes v hold at least n elements. Scratch buffers only grow: each
// detection writes the elements it reads, and shrinking and growing again
// would clear memory that is written anyway.
void ensure(std::vector<float>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
}

// Into mean[0 .. n) and sd[0 .. n) (both at least n long).
void local_statistics(std::span<const float> s, std::size_t h, std::vector<float>& mean,
                      std::vector<float>& sd) {
    const std::size_t n = s.size();
    ensure(mean, n);
    ensure(sd, n);
    float sum = 0.0f;
    float sum_sq = 0.0f;
    const std::size_t first_right = std::min(n - 1, h);
    for (std::size_t i = 0; i <= first_right; ++i) {
        sum += s[i];
        sum_sq += s[i] * s[i];
    }
    // The running sums first (a chain of dependent additions), then the
    // statistics of every window from them; where the window is whole, four
    // at a time with the scalar steps in every lane.
    for (std::size_t l = 0; l < n; ++l) {
        if (l > 0) {
            // The right end enters first, then the left end leaves.
            if (l + h <= n - 1) {
                const float v = s[l + h];
                sum += v;
                sum_sq += v * v;
            }
            if (l > h) {
                const float v = s[l - 1 - h];
                sum -= v;
                sum_sq -= v * v;
            }
        }
        mean[l] = sum;
        sd[l] = sum_sq;
    }
    const auto stats = [&](std::size_t l) {
        const std::size_t lo = l > h ? l - h : 0;
        const std::size_t hi = std::min(n - 1, l + h);
        const float cnt = static_cast<float>(hi - lo + 1);
        const float m = mean[l] / cnt;
        mean[l] = m;
        sd[l] = std::sqrt(std::max(sd[l] / cnt - m * m, 0.0f));
    };
    std::size_t l = 0;
    for (; l < n && l < h; ++l)
        stats(l);
    if (h + 1 <= n) {
        const Lanes cnt = splat(static_cast<float>(2 * h + 1));
        const Lanes zero = splat(0.0f);
        for (; l + kLanes <= n - h; l += kLanes) {
            const Lanes m = load<Lanes>(mean.data() + l) / cnt;
            const Lanes v = load<Lanes>(sd.data() + l) / cnt - m * m;
            // std::max(v, 0): v unless v < 0 (a NaN stays).
            const Lanes clamped = v < zero ? zero : v;
            store(mean.data() + l, m);
            store(sd.data() + l, sqrt_lanes(clamped));
        }
    }
    for (; l < n; ++l)
        stats(l);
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
        moving_average_to(x, w, smoothed.data());
        s = std::span<const float>(smoothed.data(), n);
    }

    const PeakSpacing spacing = peak_spacing(config, n);
    const std::size_t h = spacing.half_window;
    std::vector<float>& mean = workspace.mean;
    std::vector<float>& sd = workspace.sd;
    local_statistics(s, h, mean, sd);

    const std::uint64_t min_distance = spacing.min_distance;
    const std::uint64_t max_gap = to_size(std::floor((60.0f / config.min_rate) * 2.5f * config.fs));

    std::vector<Peak>& accepted = workspace.accepted;
    accepted.clear();
    std::size_t last = 0;  // candidate sample of the latest pushed or replaced peak
    for (std::size_t m = 1; m + 1 < n; ++m) {
        if (!(sd[m] > 1e-6f)) continue;
        if (!(s[m] - mean[m] > sd[m] * config.detection_threshold)) continue;
        if (!(s[m] > s[m - 1] && s[m] >= s[m + 1])) continue;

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
