#include "signal/filters.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "signal/lanes.hpp"
#include "types/numeric.hpp"

namespace orvane {

float detrend_lambda_for_cutoff(float fs, float cutoff) {
    if (cutoff <= 1e-5f) return 0.0f;
    const float r = fs / cutoff;
    return (r * r) * 0.075f;
}

std::uint64_t moving_average_window_for_cutoff(float fs, float cutoff_hz, bool force_odd) {
    if (fs <= 0.0f || cutoff_hz <= 0.0f) return 1;
    const float f = cutoff_hz / fs;
    if (std::fabs(f) < 1e-6f) return std::numeric_limits<std::uint64_t>::max();
    // Inverse of the usual -3 dB approximation of an N-point moving average.
    std::uint64_t n = to_size(std::sqrt(f * f + 0.196202f) / f);
    if (force_odd && n % 2 == 0 && n > 0) n -= 1;
    return std::max<std::uint64_t>(n, 1);
}

std::vector<float> detrend(std::span<const float> samples, float fs, float cutoff) {
    DetrendWorkspace workspace;
    std::vector<float> out;
    detrend_into(samples, fs, cutoff, workspace, out);
    return out;
}

void detrend_into(std::span<const float> samples, float fs, float cutoff,
                  DetrendWorkspace& workspace, std::vector<float>& result) {
    const std::size_t n = samples.size();
    if (n <= 2) {
        result.assign(n, 0.0f);
        return;
    }

    const float lambda = detrend_lambda_for_cutoff(fs, cutoff);
    const float mu = lambda * lambda;

    // Bands of I + mu * D2^T * D2 (diagonal a, first off-diagonal b, second
    // off-diagonal c). The diagonal weight of sample i counts the squared
    // second-difference coefficients (1, -2, 1) of the rows that touch it.
    // Every element of a and b is written below; c starts as mu.
    std::vector<float>& a = workspace.a;
    std::vector<float>& b = workspace.b;
    std::vector<float>& c = workspace.c;
    a.resize(n);
    b.resize(n - 1);
    c.assign(n - 2, mu);
    const std::size_t rows = n - 2;
    for (std::size_t i = 0; i < n; ++i) {
        int k = 0;
        if (i < rows) k += 1;                // row i: coefficient 1
        if (i >= 1 && i - 1 < rows) k += 4;  // row i-1: coefficient -2
        if (i >= 2 && i - 2 < rows) k += 1;  // row i-2: coefficient 1
        a[i] = 1.0f + static_cast<float>(k) * mu;
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        int k = 0;
        if (i < rows) k += 2;                // row i: 1 * -2
        if (i >= 1 && i - 1 < rows) k += 2;  // row i-1: -2 * 1
        b[i] = static_cast<float>(-k) * mu;
    }

    // Banded Cholesky L * L^T with diagonal d, sub-diagonals e and f. Entry j
    // of d and e reads the bands up to j, which do not depend on n while
    // j <= n - 3 (the rows ending there are whole), and f[j] = c[j] / d[j]:
    // with the same mu, the entries up to min(n, kept n) - 3 of the kept
    // factor are this one's, and the factorization goes on from there.
    result.assign(samples.begin(), samples.end());
    auto pivot_ok = [](float p) { return p > 0.0f; };  // false for NaN as well
    if (workspace.d.size() < n) workspace.d.resize(n);
    if (workspace.e.size() < n) workspace.e.resize(n);
    if (workspace.f.size() < n) workspace.f.resize(n);
    float* d = workspace.d.data();
    float* e = workspace.e.data();
    float* f = workspace.f.data();
    std::size_t from = 0;  // first step of the loop below still to take
    if (workspace.factored_n >= 4 && std::memcmp(&workspace.factored_mu, &mu, sizeof mu) == 0) {
        // Known: d and e up to m, f up to m - 1; step i makes f[i], e[i + 1], d[i + 2].
        const std::size_t m = std::min(n, workspace.factored_n) - 3;
        if (m >= 1) from = m;
    }
    workspace.factored_n = 0;
    if (from == 0) {
        if (!pivot_ok(a[0])) return;
        d[0] = std::sqrt(a[0]);
        e[0] = b[0] / d[0];
        {
            const float p = a[1] - e[0] * e[0];
            if (!pivot_ok(p)) return;
            d[1] = std::sqrt(p);
        }
    } else {
        from -= 1;  // f[m - 1] and on are made again from the kept d
    }
    for (std::size_t i = from; i + 2 < n; ++i) {
        f[i] = c[i] / d[i];
        e[i + 1] = (b[i + 1] - e[i] * f[i]) / d[i + 1];
        const float p = a[i + 2] - (f[i] * f[i] + e[i + 1] * e[i + 1]);
        if (!pivot_ok(p)) return;
        d[i + 2] = std::sqrt(p);
    }
    workspace.factored_n = n;
    workspace.factored_mu = mu;

    // Forward substitution L * w = x, then back substitution L^T * z = w.
    std::vector<float>& w = workspace.w;
    w.resize(n);
    w[0] = samples[0] / d[0];
    w[1] = (samples[1] - w[0] * e[0]) / d[1];
    for (std::size_t i = 0; i + 2 < n; ++i) {
        w[i + 2] = (samples[i + 2] - (w[i + 1] * e[i + 1] + f[i] * w[i])) / d[i + 2];
    }
    std::vector<float>& z = w;  // each z[i] only needs w[i] and later z values
    z[n - 1] = w[n - 1] / d[n - 1];
    z[n - 2] = (w[n - 2] - e[n - 2] * z[n - 1]) / d[n - 2];
    for (std::size_t i = n - 2; i-- > 0;) {
        z[i] = (w[i] - (e[i] * z[i + 1] + f[i] * z[i + 2])) / d[i];
    }

    for (std::size_t i = 0; i < n; ++i)
        result[i] = samples[i] - z[i];
}

std::vector<float> moving_average(std::span<const float> samples, std::uint64_t window) {
    std::vector<float> out;
    moving_average_into(samples, window, out);
    return out;
}

void moving_average_into(std::span<const float> samples, std::uint64_t window,
                         std::vector<float>& out) {
    out.resize(samples.size());
    moving_average_to(samples, window, out.data());
}

namespace {

// Average of samples[j - half .. j + half] clipped to the signal, summed in
// index order from -0.
float clipped_average(std::span<const float> samples, std::uint64_t half, std::size_t j) {
    const std::size_t n = samples.size();
    const std::size_t lo = j > half ? j - to_size_t(half) : 0;
    // j + half + 1 cannot wrap: half <= 2^63 - 1 and j < n.
    const std::size_t hi = to_size_t(std::min<std::uint64_t>(n, j + half + 1));
    float sum = -0.0f;
    for (std::size_t k = lo; k < hi; ++k)
        sum += samples[k];
    return sum / static_cast<float>(hi - lo);
}

}  // namespace

bool moving_average_inside_to(std::span<const float> samples, std::uint64_t window,
                              const float* inner, float* out) {
    const std::size_t n = samples.size();
    const std::uint64_t half = window / 2;
    if (!(half < n && 2 * half + 1 <= n)) return false;
    const auto h = static_cast<std::size_t>(half);
    for (std::size_t j = 0; j < h; ++j)
        out[j] = clipped_average(samples, half, j);
    std::copy(inner + h, inner + (n - h), out + h);
    for (std::size_t j = n - h; j < n; ++j)
        out[j] = clipped_average(samples, half, j);
    return true;
}

namespace {

// Outputs j, j + 1, ... of a moving average of width 2h + 1 whose window lies
// inside the signal, G vectors of them per pass while they end by `end`; each
// lane adds its window's samples in index order from -0. Advances j.
template <std::size_t G>
void average_groups(const float* samples, std::size_t h, std::size_t width, Lanes count,
                    std::size_t end, std::size_t& j, float* out) {
    for (; j + G * kLanes <= end; j += G * kLanes) {
        const float* first = samples + (j - h);
        Lanes sum[G];
        for (std::size_t g = 0; g < G; ++g)
            sum[g] = splat(-0.0f);
        for (std::size_t k = 0; k < width; ++k) {
            for (std::size_t g = 0; g < G; ++g)
                sum[g] += load<Lanes>(first + k + g * kLanes);
        }
        for (std::size_t g = 0; g < G; ++g)
            store(out + j + g * kLanes, sum[g] / count);
    }
}

}  // namespace

void moving_average_to(std::span<const float> samples, std::uint64_t window, float* out) {
    const std::size_t n = samples.size();
    const std::uint64_t half = window / 2;
    // Where the whole window fits, vectors of four outputs: each lane adds the
    // same samples in the same order as the loop below.
    std::size_t inner_begin = n;
    std::size_t inner_end = n;
    if (half < n && 2 * half + 1 <= n) {
        const auto h = static_cast<std::size_t>(half);
        const std::size_t width = 2 * h + 1;
        const Lanes count = splat(static_cast<float>(width));
        inner_begin = h;
        std::size_t j = h;
        // Sixteen outputs per pass while they fit (four independent chains of
        // additions, so that each waits less on the latency of its own), then four.
        average_groups<4>(samples.data(), h, width, count, n - h, j, out);
        average_groups<1>(samples.data(), h, width, count, n - h, j, out);
        inner_end = j;
    }
    for (std::size_t j = 0; j < n; ++j) {
        if (j == inner_begin) j = inner_end;
        if (j >= n) break;
        out[j] = clipped_average(samples, half, j);
    }
}

namespace {

// K independent chains of additions, one per window.
template <std::size_t K>
void sums_of(const float* first, std::size_t len, std::size_t step, float* out) {
    float acc[K] = {};
    for (std::size_t j = 0; j < len; ++j) {
        for (std::size_t k = 0; k < K; ++k)
            acc[k] += first[k * step + j];
    }
    for (std::size_t k = 0; k < K; ++k)
        out[k] = acc[k];
}

}  // namespace

void window_sums(const float* first, std::size_t len, std::size_t step, std::size_t count,
                 float* out) {
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8)
        sums_of<8>(first + k * step, len, step, out + k);
    for (; k + 4 <= count; k += 4)
        sums_of<4>(first + k * step, len, step, out + k);
    for (; k < count; ++k)
        sums_of<1>(first + k * step, len, step, out + k);
}

std::vector<float> standardize(std::span<const float> samples) {
    std::vector<float> out;
    standardize_into(samples, out);
    return out;
}

void standardize_into(std::span<const float> samples, std::vector<float>& out) {
    standardize_tail_into(samples, 0, out);
}

namespace {

// s + (x[from] - mean)^2 + ... in index order; the squares are formed four at
// a time (each lane's product is the scalar one) and added in order.
float squared_deviation_sum(const float* x, std::size_t from, std::size_t n, float mean, float s) {
    std::size_t i = from;
    const Lanes m = splat(mean);
    for (; i + kLanes <= n; i += kLanes) {
        const Lanes dv = load<Lanes>(x + i) - m;
        const Lanes q = dv * dv;
        s += q[0];
        s += q[1];
        s += q[2];
        s += q[3];
    }
    for (; i < n; ++i) {
        const float dv = x[i] - mean;
        s += dv * dv;
    }
    return s;
}

// Up to four signals summed side by side: each has its own running sum, in
// its own index order, so each is that signal's in-order sum; the sums do
// not wait on one another.
struct LaneGroup {
    const float* x[kLanes] = {};
    std::size_t n[kLanes] = {};
    std::size_t used = 0;

    void add(const float* samples, std::size_t count) {
        x[used] = samples;
        n[used] = count;
        ++used;
    }
    std::size_t common() const {
        std::size_t m = n[0];
        for (std::size_t k = 1; k < used; ++k)
            m = std::min(m, n[k]);
        return m;
    }
};

template <std::size_t L>
void square_prefixes(const LaneGroup& g, std::size_t m, const float* means, float* acc) {
    float s[L] = {};
    float mean[L];
    for (std::size_t k = 0; k < L; ++k)
        mean[k] = means[k];
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t k = 0; k < L; ++k) {
            const float dv = g.x[k][i] - mean[k];
            s[k] += dv * dv;
        }
    }
    for (std::size_t k = 0; k < L; ++k)
        acc[k] = s[k];
}

// In-order sums of the group's signals into sums[0 .. used).
void sums_side_by_side(const LaneGroup& g, float* sums) {
    std::span<const float> signals[kLanes];
    for (std::size_t k = 0; k < g.used; ++k)
        signals[k] = std::span<const float>(g.x[k], g.n[k]);
    sums_in_order(std::span<const std::span<const float>>(signals, g.used), sums);
}

// In-order sums of squared deviations from means[k] of the group's signals.
void squares_side_by_side(const LaneGroup& g, const float* means, float* sums) {
    const std::size_t m = g.common();
    float acc[kLanes] = {};
    switch (g.used) {
        case 2:
            square_prefixes<2>(g, m, means, acc);
            break;
        case 3:
            square_prefixes<3>(g, m, means, acc);
            break;
        case 4:
            square_prefixes<4>(g, m, means, acc);
            break;
        default:
            break;
    }
    const std::size_t from = g.used > 1 ? m : 0;
    for (std::size_t k = 0; k < g.used; ++k)
        sums[k] = squared_deviation_sum(g.x[k], from, g.n[k], means[k], acc[k]);
}

// acc[k] + x[k][from] + ... + x[k][to - 1] for the first L lanes, each lane in
// index order; the lanes' additions do not depend on one another.
template <std::size_t L>
void add_in_order(const float* const* x, std::size_t from, std::size_t to, float* acc) {
    float s[L];
    for (std::size_t k = 0; k < L; ++k)
        s[k] = acc[k];
    for (std::size_t i = from; i < to; ++i) {
        for (std::size_t k = 0; k < L; ++k)
            s[k] += x[k][i];
    }
    for (std::size_t k = 0; k < L; ++k)
        acc[k] = s[k];
}

// Mean and deviation of the finite samples, each summed one finite sample at
// a time in index order; `count` 0 when no sample is finite.
struct Spread {
    float mean = 0.0f;
    float sd = 0.0f;
    std::size_t count = 0;
    bool all_finite = false;
};

// The spread when some sample is not finite: the sums skip those samples.
Spread spread_skipping_non_finite(std::span<const float> samples) {
    Spread r;
    float sum = 0.0f;
    for (float v : samples) {
        if (!std::isfinite(v)) continue;
        sum += v;
        ++r.count;
    }
    if (r.count == 0) return r;
    const float count = static_cast<float>(r.count);
    r.mean = sum / count;
    float sq = 0.0f;
    for (float v : samples) {
        if (!std::isfinite(v)) continue;
        const float dv = v - r.mean;
        sq += dv * dv;
    }
    r.sd = std::sqrt(sq / count);
    return r;
}

// out = the standard scores of samples[from ..) under `spread`.
void write_scores(std::span<const float> samples, std::size_t from, const Spread& spread,
                  std::vector<float>& out) {
    const std::size_t n = samples.size();
    // Every output is written once below; the zeros only where a sample (or
    // the whole signal) gives no standard score.
    out.resize(n - from);
    if (spread.count == 0 || spread.sd < 1e-6f) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    const float mean = spread.mean;
    const float sd = spread.sd;
    // Four at a time: a lane keeps its 0 unless its sample is finite
    // (v - v is 0 exactly for finite v, NaN for infinities and NaN).
    const float* x = samples.data() + from;
    const std::size_t m_out = n - from;
    std::size_t i = 0;
    const Lanes m = splat(mean);
    const Lanes d = splat(sd);
    const Lanes zero = splat(0.0f);
    if (spread.all_finite) {
        for (; i + kLanes <= m_out; i += kLanes)
            store(out.data() + i, (load<Lanes>(x + i) - m) / d);
    }
    for (; i + kLanes <= m_out; i += kLanes) {
        const Lanes v = load<Lanes>(x + i);
        const Lanes z = (v - m) / d;
        store(out.data() + i, v - v == zero ? z : zero);
    }
    for (; i < m_out; ++i) {
        out[i] = std::isfinite(x[i]) ? (x[i] - mean) / sd : 0.0f;
    }
}

// Up to four non-empty signals standardized together. A float sum that ends
// finite had no infinity or NaN among its terms (either would stay in the
// sum), so when a signal's plain in-order sum is finite every sample counts
// and it is the sum of its finite samples; otherwise that signal is summed
// again, skipping the non-finite samples.
void standardize_group(std::span<const StandardizeTail> jobs) {
    LaneGroup all;
    for (const StandardizeTail& j : jobs)
        all.add(j.samples.data(), j.samples.size());
    float sums[kLanes];
    sums_side_by_side(all, sums);

    Spread spread[kLanes];
    LaneGroup finite;
    float means[kLanes];
    std::size_t slot[kLanes];
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        if (!std::isfinite(sums[k])) {
            spread[k] = spread_skipping_non_finite(jobs[k].samples);
            continue;
        }
        spread[k].count = jobs[k].samples.size();
        spread[k].all_finite = true;
        spread[k].mean = sums[k] / static_cast<float>(spread[k].count);
        slot[finite.used] = k;
        means[finite.used] = spread[k].mean;
        finite.add(all.x[k], all.n[k]);
    }
    if (finite.used > 0) {
        float squares[kLanes];
        squares_side_by_side(finite, means, squares);
        for (std::size_t f = 0; f < finite.used; ++f) {
            Spread& sp = spread[slot[f]];
            sp.sd = std::sqrt(squares[f] / static_cast<float>(sp.count));
        }
    }
    for (std::size_t k = 0; k < jobs.size(); ++k)
        write_scores(jobs[k].samples, jobs[k].from, spread[k], *jobs[k].out);
}

}  // namespace

void sums_in_order(std::span<const std::span<const float>> signals, float* out) {
    constexpr std::size_t G = 4;
    for (std::size_t first = 0; first < signals.size(); first += G) {
        const std::size_t used = std::min(G, signals.size() - first);
        // The group's lanes, longest first: all of them run over the shortest
        // length, then the longer ones go on with fewer lanes.
        std::size_t lane[G];
        for (std::size_t k = 0; k < used; ++k) {
            std::size_t j = k;
            while (j > 0 && signals[first + lane[j - 1]].size() < signals[first + k].size()) {
                lane[j] = lane[j - 1];
                --j;
            }
            lane[j] = k;
        }
        const float* x[G] = {};
        std::size_t n[G] = {};
        for (std::size_t k = 0; k < used; ++k) {
            x[k] = signals[first + lane[k]].data();
            n[k] = signals[first + lane[k]].size();
        }
        float acc[G] = {};
        std::size_t from = 0;
        for (std::size_t active = used; active > 0; --active) {
            const std::size_t to = n[active - 1];
            switch (active) {
                case 4:
                    add_in_order<4>(x, from, to, acc);
                    break;
                case 3:
                    add_in_order<3>(x, from, to, acc);
                    break;
                case 2:
                    add_in_order<2>(x, from, to, acc);
                    break;
                default:
                    add_in_order<1>(x, from, to, acc);
                    break;
            }
            from = to;
        }
        for (std::size_t k = 0; k < used; ++k)
            out[first + lane[k]] = acc[k];
    }
}

void standardize_tails_into(std::span<const StandardizeTail> jobs) {
    StandardizeTail group[kLanes];
    std::size_t used = 0;
    const auto flush = [&] {
        standardize_group(std::span<const StandardizeTail>(group, used));
        used = 0;
    };
    for (StandardizeTail j : jobs) {
        j.from = std::min(j.from, j.samples.size());
        if (j.samples.empty()) {
            j.out->clear();
            continue;
        }
        group[used++] = j;
        if (used == kLanes) flush();
    }
    if (used > 0) flush();
}

void standardize_tail_into(std::span<const float> samples, std::size_t from,
                           std::vector<float>& out) {
    const StandardizeTail job{samples, from, &out};
    standardize_tails_into(std::span<const StandardizeTail>(&job, 1));
}

}  // namespace orvane
