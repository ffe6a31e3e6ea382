#include "signal/peaks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "signal/filters.hpp"
#include "signal/lanes.hpp"
#include "types/numeric.hpp"

namespace orvane {

namespace {

// Makes v hold at least n elements. Scratch buffers only grow: each
// detection writes the elements it reads, and shrinking and growing again
// would clear memory that is written anyway.
void ensure(std::vector<float>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
}

// Running sum and sum of squares of s over the window [l - h, l + h]
// (clipped to the signal), formed one l after another as a detection asks for
// them at increasing l: a chain of dependent additions where the right end
// enters first, then the left end leaves. Nothing is stored, and candidates
// far apart only wait for the chain between them.
class RunningSums {
  public:
    // h <= n / 2, so the first window's right end h is inside the signal.
    RunningSums(std::span<const float> s, std::size_t h)
        : s_(s.data()), h_(h), last_add_(s.size() - 1 - h) {
        for (std::size_t i = 0; i <= h; ++i)
            enter(i);
    }
    float sum() const { return sum_; }
    float squares() const { return squares_; }

    // The sums at l = m (not before the latest m).
    void advance_to(std::size_t m) {
        // Step l adds s[l + h] while l + h < n and removes s[l - 1 - h] from
        // l = h + 1 on: the ranges of l with both, one or neither.
        const std::size_t h = h_;
        const std::size_t last_add = last_add_;  // >= h - 1
        std::size_t l = l_ + 1;
        if (m < l) return;
        const std::size_t adds = std::min(m, std::min(h, last_add));
        for (; l <= adds; ++l)
            enter(l + h);
        if (l <= h) l = std::min(m, h) + 1;  // only when last_add < h
        const std::size_t both = std::min(m, last_add);
        for (; l <= both; ++l) {
            enter(l + h);
            leave(l - 1 - h);
        }
        for (; l <= m; ++l)
            leave(l - 1 - h);
        l_ = m;
    }

  private:
    void enter(std::size_t i) {
        const float v = s_[i];
        sum_ += v;
        squares_ += v * v;
    }
    void leave(std::size_t i) {
        const float u = s_[i];
        sum_ -= u;
        squares_ -= u * u;
    }

    const float* s_;
    std::size_t h_;
    std::size_t last_add_;
    std::size_t l_ = 0;
    float sum_ = 0.0f;
    float squares_ = 0.0f;
};

// Lane-wise comparison results (all bits set where true).
using Mask = std::int32_t __attribute__((vector_size(16)));

bool any_lane(Mask v) {
#if defined(__SSE__)
    return __builtin_ia32_movmskps(reinterpret_cast<Lanes>(v)) != 0;
#elif defined(__wasm_simd128__)
    return wasm_v128_any_true(reinterpret_cast<v128_t>(v));
#else
    std::uint64_t halves[2];
    std::memcpy(halves, &v, sizeof halves);
    return (halves[0] | halves[1]) != 0;
#endif
}

// Running sums of one detection, element l at [l * stride].
struct Sums {
    const float* sum;
    const float* squares;
    std::size_t stride;
};

// Mean and population standard deviation at l from the running sums.
struct LocalStats {
    float mean;
    float sd;
};
LocalStats stats_of(float sum, float squares, std::size_t n, std::size_t h, std::size_t l) {
    const std::size_t lo = l > h ? l - h : 0;
    const std::size_t hi = std::min(n - 1, l + h);
    const float cnt = static_cast<float>(hi - lo + 1);
    const float m = sum / cnt;
    return {m, std::sqrt(std::max(squares / cnt - m * m, 0.0f))};
}

// The running sums of RunningSums in every lane of interleaved signals
// (element l of lane k at [l * K + k]), the same steps in each lane.
void interleaved_running_sums(const float* s, std::size_t n, std::size_t h, float* sum,
                              float* squares) {
    constexpr std::size_t K = PeakWorkspace::kPreparedLanes;
    static_assert(K == 2 * kLanes);
    Lanes a0 = splat(0.0f), a1 = splat(0.0f), q0 = splat(0.0f), q1 = splat(0.0f);
    const auto put = [&](std::size_t l) {
        store(sum + l * K, a0);
        store(sum + l * K + kLanes, a1);
        store(squares + l * K, q0);
        store(squares + l * K + kLanes, q1);
    };
    const auto enter = [&](std::size_t i) {
        const Lanes v0 = load<Lanes>(s + i * K), v1 = load<Lanes>(s + i * K + kLanes);
        a0 += v0;
        a1 += v1;
        q0 += v0 * v0;
        q1 += v1 * v1;
    };
    const auto leave = [&](std::size_t i) {
        const Lanes u0 = load<Lanes>(s + i * K), u1 = load<Lanes>(s + i * K + kLanes);
        a0 -= u0;
        a1 -= u1;
        q0 -= u0 * u0;
        q1 -= u1 * u1;
    };
    for (std::size_t i = 0; i <= h; ++i)
        enter(i);
    put(0);
    const std::size_t last_add = n - 1 - h;
    std::size_t l = 1;
    for (; l <= std::min(h, last_add); ++l) {
        enter(l + h);
        put(l);
    }
    for (; l <= h; ++l)
        put(l);
    for (; l <= last_add; ++l) {
        enter(l + h);
        leave(l - 1 - h);
        put(l);
    }
    for (; l < n; ++l) {
        leave(l - 1 - h);
        put(l);
    }
}

// Smoothing length of a detection, 0 without smoothing.
std::uint64_t smoothing_of(const PeakConfig& config) {
    return config.smooth
               ? moving_average_window_for_cutoff(config.fs, config.max_rate / 60.0f, true)
               : 0;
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

namespace {

// detect_peaks_into over x, which is the window from `first` (troughs
// false) or its negation (troughs true): what prepared sums are found by.
void detect(std::span<const float> x, const float* first, bool troughs, const PeakConfig& config,
            PeakWorkspace& workspace, PeakSequences& out) {
    const std::size_t n = x.size();
    if (n < 3) {
        out.clear();
        return;
    }

    // Smoothing: detection runs on s, heights and positions come from x.
    std::vector<float>& smoothed = workspace.smoothed;
    std::span<const float> s = x;
    std::uint64_t half = 0;
    const std::uint64_t w = smoothing_of(config);
    if (config.smooth) {
        half = w / 2;
        ensure(smoothed, n);
        smooth(x, w, workspace, smoothed.data());
        s = std::span<const float>(smoothed.data(), n);
    }

    const PeakSpacing spacing = peak_spacing(config, n);
    const std::size_t h = spacing.half_window;
    Sums sums{nullptr, nullptr, 1};
    for (const PeakWorkspace::Prepared& p : workspace.prepared) {
        if (p.first == first && p.n == n && p.half_window == h && p.smoothing == w &&
            p.troughs == troughs) {
            sums = {workspace.prepared_sums.data() + p.lane,
                    workspace.prepared_squares.data() + p.lane, PeakWorkspace::kPreparedLanes};
            break;
        }
    }
    // Without prepared sums the running sums are formed as the candidates
    // ask for them.
    std::optional<RunningSums> running;
    if (sums.sum == nullptr) running.emplace(s, h);

    const std::uint64_t min_distance = spacing.min_distance;
    const std::uint64_t max_gap = to_size(std::floor((60.0f / config.min_rate) * 2.5f * config.fs));

    std::vector<Peak>& accepted = workspace.accepted;
    accepted.clear();
    std::size_t last = 0;  // candidate sample of the latest pushed or replaced peak
    // A candidate m (in increasing order) that is a local maximum of s.
    const auto consider = [&](std::size_t m) {
        LocalStats local;
        if (running) {
            running->advance_to(m);
            local = stats_of(running->sum(), running->squares(), n, h, m);
        } else {
            local = stats_of(sums.sum[m * sums.stride], sums.squares[m * sums.stride], n, h, m);
        }
        if (!(local.sd > 1e-6f)) return;
        if (!(s[m] - local.mean > local.sd * config.detection_threshold)) return;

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
    };
    // A local maximum with a spread above zero that stands out from the
    // local mean. The tests have no side effects; the cheapest, which few
    // samples pass, goes first, four samples at a time, and the statistics
    // are only formed where it passes.
    const auto local_max = [&](std::size_t m) {
        const Lanes c = load<Lanes>(s.data() + m);
        return (c > load<Lanes>(s.data() + m - 1)) & (c >= load<Lanes>(s.data() + m + 1));
    };
    std::size_t m = 1;
    for (; m + 2 * kLanes < n; m += 2 * kLanes) {
        const Mask first = local_max(m);
        const Mask second = local_max(m + kLanes);
        if (!any_lane(first | second)) continue;
        for (std::size_t k = 0; k < kLanes; ++k) {
            if (first[k] != 0) consider(m + k);
        }
        for (std::size_t k = 0; k < kLanes; ++k) {
            if (second[k] != 0) consider(m + kLanes + k);
        }
    }
    for (; m + 1 < n; ++m) {
        if (s[m] > s[m - 1] && s[m] >= s[m + 1]) consider(m);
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

}  // namespace

void detect_peaks_into(std::span<const float> x, const PeakConfig& config, PeakWorkspace& workspace,
                       PeakSequences& out) {
    detect(x, x.data(), false, config, workspace, out);
}

void prepare_detections(PeakWorkspace& ws, const float* first, std::size_t n, std::size_t step,
                        std::span<const PeakConfig> configs, bool troughs) {
    constexpr std::size_t K = PeakWorkspace::kPreparedLanes;
    ws.prepared.clear();
    if (n < 3 || configs.empty()) return;
    const std::uint64_t w = smoothing_of(configs[0]);
    const std::size_t h = peak_spacing(configs[0], n).half_window;
    ensure(ws.prepared_samples, n * K);
    ensure(ws.prepared_sums, n * K);
    ensure(ws.prepared_squares, n * K);
    float* lanes = ws.prepared_samples.data();
    std::size_t lane = 0;
    for (std::size_t k = 0; k < configs.size() && lane < K; ++k) {
        const PeakConfig& c = configs[k];
        if (smoothing_of(c) != w || peak_spacing(c, n).half_window != h) continue;
        const float* x = first + k * step;
        std::span<const float> s(x, n);
        if (troughs) {
            ensure(ws.negated, n);
            for (std::size_t i = 0; i < n; ++i)
                ws.negated[i] = -x[i];
            s = std::span<const float>(ws.negated.data(), n);
        }
        if (c.smooth) {
            ensure(ws.smoothed, n);
            smooth(s, w, ws, ws.smoothed.data());
            s = std::span<const float>(ws.smoothed.data(), n);
        }
        for (std::size_t i = 0; i < n; ++i)
            lanes[i * K + lane] = s[i];
        ws.prepared.push_back({x, n, h, w, troughs, lane});
        ++lane;
    }
    // Lanes without a window run on zeros.
    for (; lane < K; ++lane) {
        for (std::size_t i = 0; i < n; ++i)
            lanes[i * K + lane] = 0.0f;
    }
    interleaved_running_sums(lanes, n, h, ws.prepared_sums.data(), ws.prepared_squares.data());
}

PeakConfig level_peak_config(float fs) {
    return PeakConfig{.rate_hint = std::nullopt,
                      .fs = fs,
                      .min_rate = 40.0f,
                      .max_rate = 220.0f,
                      .detection_threshold = 1.0f,
                      .window_cycles = 2.5f,
                      .max_rate_change = 1.0f,
                      .distance_tolerance = 0.25f,
                      .refine = true,
                      .smooth = false};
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
    PeakSequences& sequences = workspace.sequences;
    detect(x, samples.data(), troughs, level_peak_config(fs), workspace, sequences);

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
    prepared.clear();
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
