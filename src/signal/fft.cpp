// 32-byte vectors (Lanes8 below) only pass between always-inlined helpers,
// never across a call boundary, so the compilers' note on the changed AVX
// argument ABI does not apply to this file.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "signal/fft.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numbers>

#include "signal/lanes.hpp"
#include "signal/peaks.hpp"
#include "signal/trig.hpp"
#include "types/numeric.hpp"

namespace orvane {

namespace {

// Longest transform the frequency resolution alone may ask for. A resolution
// near zero would otherwise request an unbounded transform; beyond 2^20 points
// the bin spacing is far below anything a camera recording resolves.
constexpr std::uint64_t kMaxResolutionLength = std::uint64_t{1} << 20;

// Bins of the largest spectrum whose buffers a thread's workspace keeps.
constexpr std::size_t kKeptThreadBins = std::size_t{1} << 16;

// Plan of a complex radix-2 transform of length n, kept in split form
// (separate real and imaginary arrays).
struct FftPlan {
    std::size_t n = 0;
    std::vector<std::uint32_t> reversed;  // bit-reversed index of every k < n
    // Stage tables: entries [h, 2h) hold exp(-i*pi*j/h) for j < h, for every
    // power of two h <= n. The stages of this transform use h <= n/2; the
    // table h = n holds exp(-2*pi*i*k/(2n)), which splits a real transform of
    // length 2n computed as a complex one of length n. Entries [h, 2h) do not
    // depend on n, so a plan may read the tables of a longer one (tw_re and
    // tw_im then point into that plan's storage).
    const float* tw_re = nullptr;
    const float* tw_im = nullptr;

    explicit FftPlan(std::size_t len, const FftPlan* longer = nullptr) : n(len), reversed(len) {
        const int bits = std::countr_zero(len);
        for (std::size_t k = 0; k < len; ++k) {
            std::uint32_t r = 0;
            for (int b = 0; b < bits; ++b)
                r |= ((static_cast<std::uint32_t>(k) >> b) & 1u) << (bits - 1 - b);
            reversed[k] = r;
        }
        if (longer != nullptr && longer->n >= len) {
            tw_re = longer->tw_re;
            tw_im = longer->tw_im;
            return;
        }
        own_re_.resize(2 * len);
        own_im_.resize(2 * len);
        // Twiddles in double, rounded to float; the portable cos/sin give the
        // same table on every platform. Every smaller table is a
        // stride through the largest one (same angles: j/h = (j*len/h)/len,
        // exactly, as len/h is a power of two).
        for (std::size_t j = 0; j < len; ++j) {
            const double angle =
                -std::numbers::pi * static_cast<double>(j) / static_cast<double>(len);
            own_re_[len + j] = static_cast<float>(portable_cos(angle));
            own_im_[len + j] = static_cast<float>(portable_sin(angle));
        }
        for (std::size_t h = len / 2; h >= 1; h /= 2) {
            const std::size_t stride = len / h;
            for (std::size_t j = 0; j < h; ++j) {
                own_re_[h + j] = own_re_[len + j * stride];
                own_im_[h + j] = own_im_[len + j * stride];
            }
        }
        tw_re = own_re_.data();
        tw_im = own_im_.data();
    }
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;

  private:
    std::vector<float> own_re_;
    std::vector<float> own_im_;
};

// One radix-2 decimation-in-time stage: butterflies of span h, in steps of
// T's width (h, from and to must be multiples of it); only the butterflies
// from <= j < to of each block.
template <typename T>
[[gnu::always_inline]] inline void radix2_stage(const FftPlan& plan, float* re, float* im,
                                                std::size_t h, std::size_t from, std::size_t to) {
    constexpr std::size_t step = sizeof(T) / sizeof(float);
    const std::size_t n = plan.n;
    const float* wr = plan.tw_re + h;
    const float* wi = plan.tw_im + h;
    for (std::size_t base = 0; base < n; base += 2 * h) {
        float* ar = re + base;
        float* ai = im + base;
        float* br = re + base + h;
        float* bi = im + base + h;
        for (std::size_t j = from; j < to; j += step) {
            const T xr = load<T>(br + j), xi = load<T>(bi + j);
            const T cr = load<T>(wr + j), ci = load<T>(wi + j);
            const T tr = cr * xr - ci * xi;
            const T ti = cr * xi + ci * xr;
            const T ur = load<T>(ar + j), ui = load<T>(ai + j);
            store(ar + j, ur + tr);
            store(ai + j, ui + ti);
            store(br + j, ur - tr);
            store(bi + j, ui - ti);
        }
    }
}

// Both stages of a stage pair on one group of four inputs x0..x3 (spans h
// and 2h, twiddles c1 = exp(-i*pi*j/h) and c2 = exp(-i*pi*j/2h)); returns
// the outputs at the positions of x0..x3.
template <typename T>
struct Complex4 {
    T r0, i0, r1, i1, r2, i2, r3, i3;
};
template <typename T>
[[gnu::always_inline]] inline Complex4<T> pair_butterflies(const Complex4<T>& x, T c1r, T c1i,
                                                           T c2r, T c2i) {
    // Span h: (x0, x1) and (x2, x3).
    const T t1r = c1r * x.r1 - c1i * x.i1;
    const T t1i = c1r * x.i1 + c1i * x.r1;
    const T t3r = c1r * x.r3 - c1i * x.i3;
    const T t3i = c1r * x.i3 + c1i * x.r3;
    const T b0r = x.r0 + t1r, b0i = x.i0 + t1i;
    const T b1r = x.r0 - t1r, b1i = x.i0 - t1i;
    const T b2r = x.r2 + t3r, b2i = x.i2 + t3i;
    const T b3r = x.r2 - t3r, b3i = x.i2 - t3i;
    // Span 2h: (b0, b2) and (b1, b3).
    const T u2r = c2r * b2r - c2i * b2i;
    const T u2i = c2r * b2i + c2i * b2r;
    // exp(-i*pi*(j+h)/2h) = -i * exp(-i*pi*j/2h): multiply, then rotate.
    const T v3r = c2r * b3r - c2i * b3i;
    const T v3i = c2r * b3i + c2i * b3r;
    const T u3r = v3i;
    const T u3i = -v3r;
    return {b0r + u2r, b0i + u2i, b1r + u3r, b1i + u3i, b0r - u2r, b0i - u2i, b1r - u3r, b1i - u3i};
}

// The radix-2 stages of spans h and 2h in one pass over the data: the same
// butterflies with the same twiddles, kept in registers between the stages.
// Only the butterflies from <= j < to of each block (multiples of T's width).
// Ends: only the outputs j and j + 3h of each are stored (the others are left
// as they are).
template <typename T, bool Ends = false>
[[gnu::always_inline]] inline void radix2_stage_pair(const FftPlan& plan, float* re, float* im,
                                                     std::size_t h, std::size_t from,
                                                     std::size_t to) {
    constexpr std::size_t step = sizeof(T) / sizeof(float);
    const std::size_t n = plan.n;
    const float* w1r = plan.tw_re + h;  // exp(-i*pi*j/h)
    const float* w1i = plan.tw_im + h;
    const float* w2r = plan.tw_re + 2 * h;  // exp(-i*pi*j/2h)
    const float* w2i = plan.tw_im + 2 * h;
    for (std::size_t base = 0; base < n; base += 4 * h) {
        float* r0 = re + base;
        float* i0 = im + base;
        float* r1 = r0 + h;
        float* i1 = i0 + h;
        float* r2 = r0 + 2 * h;
        float* i2 = i0 + 2 * h;
        float* r3 = r0 + 3 * h;
        float* i3 = i0 + 3 * h;
        for (std::size_t j = from; j < to; j += step) {
            const Complex4<T> x{load<T>(r0 + j), load<T>(i0 + j), load<T>(r1 + j), load<T>(i1 + j),
                                load<T>(r2 + j), load<T>(i2 + j), load<T>(r3 + j), load<T>(i3 + j)};
            const Complex4<T> y = pair_butterflies(x, load<T>(w1r + j), load<T>(w1i + j),
                                                   load<T>(w2r + j), load<T>(w2i + j));
            store(r0 + j, y.r0);
            store(i0 + j, y.i0);
            if constexpr (!Ends) {
                store(r2 + j, y.r2);
                store(i2 + j, y.i2);
                store(r1 + j, y.r1);
                store(i1 + j, y.i1);
            }
            store(r3 + j, y.r3);
            store(i3 + j, y.i3);
        }
    }
}

// Eight float lanes: two SSE registers each, or one AVX register in the
// AVX2 build of transform() below. Lane-wise IEEE arithmetic as Lanes.
using Lanes8 = float __attribute__((vector_size(32)));

// Which outputs a pass must complete when the transform's outputs k <= last
// and k >= n - last are read: those at positions p with p mod g <= last or
// p mod g >= g - last, g the pass's block length (2h for a stage of span h,
// 4h for a stage pair). Such a pass reads only inputs of the same form for
// its own span h, so every pass can skip the rest.
// Butterflies [0, low_to) and [high_from, h) of each block make all of them
// (those from the low ones, these from the high ones). The bounds are
// multiples of 8 (or h), so of every vector width.
struct PassRange {
    std::size_t low_to;
    std::size_t high_from;
};

PassRange pass_range(std::size_t h, std::size_t last) {
    constexpr std::size_t width = 8;
    if (h % width != 0 || last >= h / 2) return {h, h};
    const std::size_t low_to = std::min(h, (last + width) / width * width);
    const std::size_t high_from = std::max(low_to, (h - last) / width * width);
    return {low_to, high_from};
}

// The stage pair of span h on T, limited to the butterflies of pass_range;
// when last < h its outputs j + h and j + 2h are not needed either.
template <typename T>
[[gnu::always_inline]] inline void pair_pass(const FftPlan& plan, float* re, float* im,
                                             std::size_t h, std::size_t last) {
    if (last + 1 >= plan.n) {
        radix2_stage_pair<T>(plan, re, im, h, 0, h);
        return;
    }
    const PassRange pass = pass_range(h, last);
    if (last < h) {
        radix2_stage_pair<T, true>(plan, re, im, h, 0, pass.low_to);
        radix2_stage_pair<T, true>(plan, re, im, h, pass.high_from, h);
    } else {
        radix2_stage_pair<T>(plan, re, im, h, 0, pass.low_to);
        radix2_stage_pair<T>(plan, re, im, h, pass.high_from, h);
    }
}

// The stage of span h on T, limited to the butterflies of pass_range.
template <typename T>
[[gnu::always_inline]] inline void single_pass(const FftPlan& plan, float* re, float* im,
                                               std::size_t h, std::size_t last) {
    if (last + 1 >= plan.n) {
        radix2_stage<T>(plan, re, im, h, 0, h);
        return;
    }
    const PassRange pass = pass_range(h, last);
    radix2_stage<T>(plan, re, im, h, 0, pass.low_to);
    radix2_stage<T>(plan, re, im, h, pass.high_from, h);
}

// On x86-64 ELF platforms transform() is built twice, for AVX2 and for the
// baseline, and the loader picks the one the processor runs (the stages are
// always inlined into each). Both perform the same IEEE operations in the same
// order; only the register width differs.
// Not in sanitizer builds: the loader runs the resolver before the
// sanitizer runtime is ready, and an instrumented resolver crashes.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GLIBC__) &&      \
    !defined(ORVANE_NO_TARGET_CLONES) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define ORVANE_TRANSFORM_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVANE_TRANSFORM_CLONES
#endif

#if defined(__wasm__)
// wasm has 128-bit registers only: eight lanes would take two registers per
// value and spill the stage pair's values in the engine's code.
constexpr bool kWideTransform = false;
#else
constexpr bool kWideTransform = true;
#endif

// In-place transform of bit-reversed split data, from the stage of span
// first_span on. Starting later than 1 is for data whose blocks of first_span
// entries each hold one repeated value: that is what the earlier stages make
// of a block whose only nonzero entry is its first.
// Only the outputs k <= last and k >= n - last are complete (the real
// spectrum's bins up to `last` read no others); every pass skips the
// butterflies and outputs that lead to none of them. last >= n - 1 completes
// all.
ORVANE_TRANSFORM_CLONES
void transform(const FftPlan& plan, float* re, float* im, std::size_t first_span,
               std::size_t last) {
    const std::size_t n = plan.n;
    std::size_t h = first_span;
    if (h == 1 && n >= 4) {
        // Spans 1 and 2 (twiddles 1 and -i) as one radix-4 pass.
        for (std::size_t g = 0; g < n; g += 4) {
            const float b0r = re[g] + re[g + 1], b0i = im[g] + im[g + 1];
            const float b1r = re[g] - re[g + 1], b1i = im[g] - im[g + 1];
            const float b2r = re[g + 2] + re[g + 3], b2i = im[g + 2] + im[g + 3];
            const float b3r = re[g + 2] - re[g + 3], b3i = im[g + 2] - im[g + 3];
            re[g] = b0r + b2r;
            im[g] = b0i + b2i;
            re[g + 2] = b0r - b2r;
            im[g + 2] = b0i - b2i;
            re[g + 1] = b1r + b3i;
            im[g + 1] = b1i - b3r;
            re[g + 3] = b1r - b3i;
            im[g + 3] = b1i + b3r;
        }
        h = 4;
    }
    while (h < n) {
        const bool wide = h % kLanes == 0;
        const bool wider = kWideTransform && h % 8 == 0;
        if (4 * h <= n) {
            if (wider) {
                pair_pass<Lanes8>(plan, re, im, h, last);
            } else if (wide) {
                pair_pass<Lanes>(plan, re, im, h, last);
            } else {
                pair_pass<float>(plan, re, im, h, last);
            }
            h *= 4;
        } else {
            if (wider) {
                single_pass<Lanes8>(plan, re, im, h, last);
            } else if (wide) {
                single_pass<Lanes>(plan, re, im, h, last);
            } else {
                single_pass<float>(plan, re, im, h, last);
            }
            h *= 2;
        }
    }
}

// Bins 0 .. bins-1 of the real transform of length 2 * bins from the complex
// transform z of its even (real parts) and odd (imaginary parts) samples:
// X[l] = E[l] + exp(-i*pi*l/bins) * O[l] with the even part
// E = (Z[l] + conj Z[bins-l]) / 2 and the odd part O = (Z[l] - conj Z[bins-l]) / 2i.
// Writes frequency l * spacing and power |X[l]|^2 of the bins l < count, and
// hands each power to visit(l, power) in bin order.
struct NoVisit {
    void operator()(std::size_t, float) const {}
};

template <typename Visit = NoVisit>
void split_real_spectrum(const FftPlan& plan, const float* zr, const float* zi, float spacing,
                         std::size_t count, float* freq, float* power, Visit&& visit = {}) {
    const std::size_t bins = plan.n;
    const float* sr = plan.tw_re + bins;
    const float* si = plan.tw_im + bins;
    if (count == 0) return;
    {
        const float x0 = zr[0] + zi[0];
        if (freq != nullptr) freq[0] = 0.0f * spacing;
        power[0] = x0 * x0;
        visit(0, power[0]);
    }
    std::size_t l = 1;
    // Four bins at a time: the mirrored bins bins-l-3 .. bins-l are loaded
    // and reversed. Every lane performs the scalar steps below, in the same
    // order. Bin numbers are converted through 32-bit integers, exact below 2^24.
    if (bins <= (std::size_t{1} << 24)) {
        using Ints = std::int32_t __attribute__((vector_size(16)));
        const Lanes half{0.5f, 0.5f, 0.5f, 0.5f};
        const Lanes step{spacing, spacing, spacing, spacing};
        const auto reversed = [](Lanes v) { return __builtin_shufflevector(v, v, 3, 2, 1, 0); };
        for (; l + kLanes <= count; l += kLanes) {
            const std::size_t m = bins - l - (kLanes - 1);
            const Lanes a = load<Lanes>(zr + l), b = load<Lanes>(zi + l);
            const Lanes c = reversed(load<Lanes>(zr + m)), d = reversed(load<Lanes>(zi + m));
            const Lanes er = (a + c) * half;
            const Lanes ei = (b - d) * half;
            const Lanes o_r = (b + d) * half;
            const Lanes oi = (c - a) * half;
            const Lanes wr = load<Lanes>(sr + l), wi = load<Lanes>(si + l);
            const Lanes xr = er + (wr * o_r - wi * oi);
            const Lanes xi = ei + (wr * oi + wi * o_r);
            const auto k = static_cast<std::int32_t>(l);
            const Ints index{k, k + 1, k + 2, k + 3};
            if (freq != nullptr) store(freq + l, __builtin_convertvector(index, Lanes) * step);
            store(power + l, xr * xr + xi * xi);
            // Read back as floats: a lane picked by a loop index would go
            // through memory anyway where vectors have no indexed access (wasm).
            for (std::size_t i = 0; i < kLanes; ++i)
                visit(l + i, power[l + i]);
        }
    }
    for (; l < count; ++l) {
        const float a = zr[l];
        const float b = zi[l];
        const float c = zr[bins - l];
        const float d = zi[bins - l];
        const float er = (a + c) * 0.5f;
        const float ei = (b - d) * 0.5f;
        const float o_r = (b + d) * 0.5f;
        const float oi = (c - a) * 0.5f;
        const float xr = er + (sr[l] * o_r - si[l] * oi);
        const float xi = ei + (sr[l] * oi + si[l] * o_r);
        if (freq != nullptr) freq[l] = static_cast<float>(l) * spacing;
        power[l] = xr * xr + xi * xi;
        visit(l, power[l]);
    }
}

bool is_power_of_two(std::size_t n) {
    return n >= 1 && (n & (n - 1)) == 0;
}

// A plan depends on nothing but its length and never changes once built, so
// the plans of the lengths every estimate uses are built once per process and
// shared by all workspaces and threads: a fresh workspace then plans nothing.
// Complex lengths up to 2^16 (real transforms up to 2^17
// points, about 2.6 MB for all of them) are shared; longer plans belong to the
// workspace that asks for them.
// Fuzzing builds share every length up to 2^20: each input starts a new
// session, and rebuilding a long plan for every input would take most of a
// fuzzing run.
#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
constexpr int kSharedPlanBits = 20;
#else
constexpr int kSharedPlanBits = 16;
#endif

// The shared plans up to this length read the tables of the plan of this
// length: a session's spectra (4096 complex points for the heart rate, 2048
// for the respiratory rate and for LF/HF) then read one set of tables, so a
// call brings each table line into the cache once.
constexpr int kCommonTableBits = 12;

const FftPlan* shared_plan(std::size_t n) {
    const int bits = std::countr_zero(n);
    if (bits > kSharedPlanBits) return nullptr;
    struct Table {
        std::array<std::once_flag, kSharedPlanBits + 1> built;
        std::array<std::unique_ptr<const FftPlan>, kSharedPlanBits + 1> plans;
        // The built plans, published once each: a lookup after the first is
        // one load, where call_once sets up its thread-local state every time.
        std::array<std::atomic<const FftPlan*>, kSharedPlanBits + 1> ready{};
    };
    // Never destroyed: a thread may still transform while the process exits.
    static Table& table = *new Table;
    const auto b = static_cast<std::size_t>(bits);
    if (const FftPlan* plan = table.ready[b].load(std::memory_order_acquire)) return plan;
    const FftPlan* tables = nullptr;
    if (bits < kCommonTableBits) tables = shared_plan(std::size_t{1} << kCommonTableBits);
    std::call_once(table.built[b], [&] {
        table.plans[b] = std::make_unique<const FftPlan>(n, tables);
        table.ready[b].store(table.plans[b].get(), std::memory_order_release);
    });
    return table.plans[b].get();
}

}  // namespace

struct SpectrumWorkspace::Impl {
    std::array<std::unique_ptr<FftPlan>, 64> plans;  // by log2, lengths beyond the shared ones
    std::vector<float> real;                         // prepared samples
    std::vector<float> complex_re;                   // transform data, split form
    std::vector<float> complex_im;
    std::vector<float> frequencies;
    std::vector<float> powers;
    std::size_t bins = 0;  // bins of the latest spectrum (the buffers may be longer)
    // Bin l's frequency is l * spacing; the first `frequencies_written` are
    // in `frequencies` (a rate estimate leaves them to frequencies()).
    float spacing = 0.0f;
    std::size_t frequencies_written = 0;
    // Hann weights of the two latest lengths (a session alternates between
    // the heart-rate and the respiratory-rate window).
    struct Hann {
        std::vector<float> weights;
        std::size_t length = 0;
    };
    std::array<Hann, 2> hann;
    std::size_t hann_newest = 0;
    // Window sums the caller formed (know_sum), in a ring.
    struct KnownSum {
        const float* first = nullptr;
        std::size_t n = 0;
        float sum = 0.0f;
    };
    std::array<KnownSum, 16> known_sums;
    std::size_t known_next = 0;

    // The sum of the n samples from first, in index order from 0.
    float sum_of(const float* first, std::size_t n) const {
        for (const KnownSum& k : known_sums) {
            if (k.first == first && k.n == n) return k.sum;
        }
        float sum = 0.0f;
        for (std::size_t i = 0; i < n; ++i)
            sum += first[i];
        return sum;
    }

    const FftPlan& plan(std::size_t n) {
        if (const FftPlan* shared = shared_plan(n)) return *shared;
        auto& slot = plans[static_cast<std::size_t>(std::countr_zero(n))];
        if (!slot) slot = std::make_unique<FftPlan>(n);
        return *slot;
    }

    const std::vector<float>& hann_weights(std::size_t n) {
        for (std::size_t i = 0; i < hann.size(); ++i) {
            if (hann[i].length == n) {
                hann_newest = i;
                return hann[i].weights;
            }
        }
        hann_newest = (hann_newest + 1) % hann.size();
        Hann& h = hann[hann_newest];
        // Every slot keeps room for the longest window seen, so that once each
        // length has been met no later mix of lengths allocates.
        for (Hann& slot : hann)
            slot.weights.reserve(n);
        h.weights.resize(n);
        const float denom = static_cast<float>(n - 1);
        // The cosine of the float angle is taken in double and rounded to
        // float: a float cos from libm differs between C libraries.
        for (std::size_t j = 0; j < n; ++j) {
            const float angle = 6.2831855f * static_cast<float>(j) / denom;
            const float c = static_cast<float>(portable_cos(static_cast<double>(angle)));
            h.weights[j] = (1.0f - c) * 0.5f;
        }
        h.length = n;
        return h.weights;
    }
};

SpectrumWorkspace::SpectrumWorkspace() : impl_(std::make_unique<Impl>()) {}
SpectrumWorkspace::~SpectrumWorkspace() = default;
SpectrumWorkspace::SpectrumWorkspace(SpectrumWorkspace&&) noexcept = default;
SpectrumWorkspace& SpectrumWorkspace::operator=(SpectrumWorkspace&&) noexcept = default;

void SpectrumWorkspace::know_sum(const float* first, std::size_t n, float sum) {
    if (!impl_) impl_ = std::make_unique<Impl>();
    Impl& w = *impl_;
    w.known_sums[w.known_next] = {first, n, sum};
    w.known_next = (w.known_next + 1) % w.known_sums.size();
}

void SpectrumWorkspace::forget_sums() {
    if (!impl_) return;
    impl_->known_sums.fill({});
    impl_->known_next = 0;
}

std::span<const float> SpectrumWorkspace::frequencies() const {
    if (!impl_) return {};
    Impl& w = *impl_;
    // The bins a rate estimate left unwritten, as the spectrum writes them.
    for (std::size_t l = w.frequencies_written; l < w.bins; ++l)
        w.frequencies[l] = static_cast<float>(l) * w.spacing;
    w.frequencies_written = std::max(w.frequencies_written, w.bins);
    return {w.frequencies.data(), w.bins};
}

std::span<const float> SpectrumWorkspace::powers() const {
    if (!impl_) return {};
    return {impl_->powers.data(), impl_->bins};
}

void SpectrumWorkspace::fft(std::span<std::complex<float>> data) {
    const std::size_t n = data.size();
    // Length 1 is its own transform; other lengths are outside the contract
    // and leave the data unchanged.
    if (n < 2 || !is_power_of_two(n)) return;
    if (!impl_) impl_ = std::make_unique<Impl>();
    Impl& w = *impl_;
    const FftPlan& plan = w.plan(n);
    w.complex_re.resize(n);
    w.complex_im.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        // Bit reversal is its own inverse: gather rather than scatter.
        const std::complex<float> v = data[plan.reversed[k]];
        w.complex_re[k] = v.real();
        w.complex_im[k] = v.imag();
    }
    transform(plan, w.complex_re.data(), w.complex_im.data(), 1, n);
    for (std::size_t k = 0; k < n; ++k)
        data[k] = {w.complex_re[k], w.complex_im[k]};
}

namespace {

// Makes v hold at least n elements. The buffers of the workspace only grow:
// every call writes the elements it reads, and shrinking and growing again
// would clear memory that is written anyway, once per call.
void ensure(std::vector<float>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
}

// Room for the first `count` bins of a spectrum, which the caller writes.
void spectrum_room(SpectrumWorkspace::Impl& w, std::size_t count) {
    ensure(w.frequencies, count);
    ensure(w.powers, count);
    w.bins = count;
    w.frequencies_written = count;
}

// Block k of `span` entries, at the bit-reversed position of k, filled with
// complex input k: (real[2k], real[2k + 1]) for the n real samples (0 past
// them). Span S when it is a constant (0: span at run time).
template <std::size_t S>
void fill_blocks(const FftPlan& plan, const float* real, std::size_t n, std::size_t span, float* zr,
                 float* zi) {
    const std::size_t width = S != 0 ? S : span;
    const auto fill = [&](std::size_t k, float vr, float vi) {
        const std::size_t start = plan.reversed[k];
        if constexpr (S != 0 && S % kLanes == 0) {
            const Lanes fill_r = splat(vr);
            const Lanes fill_i = splat(vi);
            for (std::size_t o = start; o < start + S; o += kLanes) {
                store(zr + o, fill_r);
                store(zi + o, fill_i);
            }
        } else {
            std::fill(zr + start, zr + start + width, vr);
            std::fill(zi + start, zi + start + width, vi);
        }
    };
    // The blocks are written in the order they lie in memory, so that the
    // stores stream (in the order of k they would jump across the buffers,
    // each one waiting for its line). Block k starts at reversed[k], which is
    // the bit reversal of k among the block numbers times the width; that
    // reversal is its own inverse, so the block at position p is k =
    // reversed[p] / width.
    const std::size_t blocks = plan.n / width;
    const int shift = std::countr_zero(width);
    const std::size_t pairs = n / 2;
    for (std::size_t p = 0; p < blocks; ++p) {
        const std::size_t k = plan.reversed[p] >> shift;
        if (k < pairs) {
            fill(k, real[2 * k], real[2 * k + 1]);
        } else if (k == pairs && n % 2 != 0) {
            fill(k, real[2 * k], 0.0f);
        } else {
            fill(k, 0.0f, 0.0f);
        }
    }
}

// fill_blocks followed by the stage pair of span `span` (4 * span <= plan.n)
// in one pass: the four blocks a group of that pair reads each repeat one
// input, so their vectors are formed from the inputs instead of being stored
// and loaded again. Every output equals the two passes' bit for bit.
// span must be a multiple of T's width.
template <typename T>
[[gnu::always_inline]] inline void fill_blocks_and_pair_on(const FftPlan& plan, const float* real,
                                                           std::size_t n, std::size_t span,
                                                           float* zr, float* zi) {
    constexpr std::size_t step = sizeof(T) / sizeof(float);
    const std::size_t h = span;
    const float* w1r = plan.tw_re + h;
    const float* w1i = plan.tw_im + h;
    const float* w2r = plan.tw_re + 2 * h;
    const float* w2i = plan.tw_im + 2 * h;
    // Block at position p (a multiple of span) holds complex input
    // reversed[p], which is reversed[p / span] / span: read that way, only the
    // first n / span entries of the table are touched (as fill_blocks does).
    const int shift = std::countr_zero(span);
    // The two samples of complex input k as one vector each (0 past the end).
    const auto block = [&](std::size_t p, T& re, T& im) {
        const std::size_t i = 2 * (std::size_t{plan.reversed[p >> shift]} >> shift);
        re = splat_as<T>(i < n ? real[i] : 0.0f);
        im = splat_as<T>(i + 1 < n ? real[i + 1] : 0.0f);
    };
    const auto group = [&](std::size_t base, std::size_t j, const Complex4<T>& x, T c1r, T c1i,
                           T c2r, T c2i) {
        const Complex4<T> y = pair_butterflies(x, c1r, c1i, c2r, c2i);
        float* r0 = zr + base + j;
        float* i0 = zi + base + j;
        store(r0, y.r0);
        store(i0, y.i0);
        store(r0 + h, y.r1);
        store(i0 + h, y.i1);
        store(r0 + 2 * h, y.r2);
        store(i0 + 2 * h, y.i2);
        store(r0 + 3 * h, y.r3);
        store(i0 + 3 * h, y.i3);
    };
    const auto inputs = [&](std::size_t base) {
        Complex4<T> x;
        block(base, x.r0, x.i0);
        block(base + h, x.r1, x.i1);
        block(base + 2 * h, x.r2, x.i2);
        block(base + 3 * h, x.r3, x.i3);
        return x;
    };
    if (h == step) {
        // One vector of butterflies per group: the twiddles are the same for all.
        const T c1r = load<T>(w1r), c1i = load<T>(w1i), c2r = load<T>(w2r), c2i = load<T>(w2i);
        for (std::size_t base = 0; base < plan.n; base += 4 * h)
            group(base, 0, inputs(base), c1r, c1i, c2r, c2i);
        return;
    }
    for (std::size_t base = 0; base < plan.n; base += 4 * h) {
        const Complex4<T> x = inputs(base);
        for (std::size_t j = 0; j < h; j += step)
            group(base, j, x, load<T>(w1r + j), load<T>(w1i + j), load<T>(w2r + j),
                  load<T>(w2i + j));
    }
}

// The fill and first stage pair on the widest vectors the span allows,
// built like transform() for each instruction set.
ORVANE_TRANSFORM_CLONES
void fill_blocks_and_pair(const FftPlan& plan, const float* real, std::size_t n, std::size_t span,
                          float* zr, float* zi) {
    if (kWideTransform && span % 8 == 0) {
        fill_blocks_and_pair_on<Lanes8>(plan, real, n, span, zr, zi);
    } else {
        fill_blocks_and_pair_on<Lanes>(plan, real, n, span, zr, zi);
    }
}

// Mean removal, the optional Hann window and the transform of the spectrum
// of the samples, into the workspace's complex buffers; returns the plan of
// the complex transform (half the real length), null for fewer than 2 samples.
// last_bin(bins) is the last bin the caller splits off the transform of `bins`
// complex points (only the outputs those bins read are completed).
template <typename LastBin>
const FftPlan* transform_samples(std::span<const float> samples, float fs, float resolution_hz,
                                 bool hann, SpectrumWorkspace::Impl& w, LastBin last_bin) {
    const std::size_t n = samples.size();
    if (n <= 1) return nullptr;

    const float sum = w.sum_of(samples.data(), n);
    const float mean = sum / static_cast<float>(n);
    ensure(w.real, n);
    if (hann) {
        const std::vector<float>& weights = w.hann_weights(n);
        for (std::size_t j = 0; j < n; ++j)
            w.real[j] = (samples[j] - mean) * weights[j];
    } else {
        for (std::size_t j = 0; j < n; ++j)
            w.real[j] = samples[j] - mean;
    }

    const std::uint64_t wanted = std::min(to_size(fs / resolution_hz), kMaxResolutionLength);
    const std::size_t nfft = std::bit_ceil(std::max(n, to_size_t(wanted)));
    const std::size_t bins = nfft / 2;

    // The input is real: transform it as a complex sequence of half length
    // (even samples as real parts, odd samples as imaginary parts) and split
    // the result into the bins of the full-length transform.
    // Only the first `used` complex inputs can be nonzero (the rest is zero
    // padding). In bit-reversed order they start blocks of `span` entries that
    // are otherwise zero, so the first log2(span) stages would only copy each
    // block's first entry across the block: fill the blocks and skip them.
    const FftPlan& plan = w.plan(bins);
    const std::size_t used = (n + 1) / 2;
    const std::size_t span = bins / std::bit_ceil(used);
    ensure(w.complex_re, bins);
    ensure(w.complex_im, bins);
    float* zr_out = w.complex_re.data();
    float* zi_out = w.complex_im.data();
    // The fill and the first stage pair in one pass over the buffers.
    if (span % kLanes == 0 && 4 * span <= bins) {
        fill_blocks_and_pair(plan, w.real.data(), n, span, zr_out, zi_out);
        transform(plan, zr_out, zi_out, 4 * span, last_bin(bins));
        return &plan;
    }
    switch (span) {
        case 1:
            fill_blocks<1>(plan, w.real.data(), n, span, zr_out, zi_out);
            break;
        case 2:
            fill_blocks<2>(plan, w.real.data(), n, span, zr_out, zi_out);
            break;
        case 4:
            fill_blocks<4>(plan, w.real.data(), n, span, zr_out, zi_out);
            break;
        case 8:
            fill_blocks<8>(plan, w.real.data(), n, span, zr_out, zi_out);
            break;
        case 16:
            fill_blocks<16>(plan, w.real.data(), n, span, zr_out, zi_out);
            break;
        default:
            fill_blocks<0>(plan, w.real.data(), n, span, zr_out, zi_out);
            break;
    }
    transform(plan, zr_out, zi_out, span, last_bin(bins));
    return &plan;
}

}  // namespace

void power_spectrum(std::span<const float> samples, float fs, float resolution_hz, bool hann,
                    SpectrumWorkspace& workspace) {
    SpectrumWorkspace::Impl& w = workspace.impl();
    w.bins = 0;
    const FftPlan* plan = transform_samples(samples, fs, resolution_hz, hann, w,
                                            [](std::size_t bins) { return bins; });
    if (plan == nullptr) return;
    const std::size_t bins = plan->n;
    spectrum_room(w, bins);
    split_real_spectrum(*plan, w.complex_re.data(), w.complex_im.data(),
                        fs / static_cast<float>(2 * bins), bins, w.frequencies.data(),
                        w.powers.data());
}

// Bin frequencies l * spacing never decrease with l: start from the quotient
// and step to the first bin above max_hz.
std::size_t bins_up_to(float max_hz, float spacing, std::size_t bins) {
    std::size_t count = std::min(to_size_t(to_size(max_hz / spacing)), bins);
    while (count < bins && static_cast<float>(count) * spacing <= max_hz)
        ++count;
    while (count > 0 && !(static_cast<float>(count - 1) * spacing <= max_hz))
        --count;
    return count;
}

void power_spectrum_up_to(std::span<const float> samples, float fs, float resolution_hz, bool hann,
                          float max_hz, SpectrumWorkspace& workspace) {
    SpectrumWorkspace::Impl& w = workspace.impl();
    w.bins = 0;
    const auto bins_kept = [&](std::size_t bins) {
        return bins_up_to(max_hz, fs / static_cast<float>(2 * bins), bins);
    };
    // The transform completes the outputs of the bins up to count - 1 (all
    // when count is 0: an empty cut reads nothing anyway).
    const FftPlan* plan =
        transform_samples(samples, fs, resolution_hz, hann, w, [&](std::size_t bins) {
            const std::size_t count = bins_kept(bins);
            return count > 0 ? count - 1 : bins;
        });
    if (plan == nullptr) return;
    const std::size_t bins = plan->n;
    const float spacing = fs / static_cast<float>(2 * bins);
    const std::size_t count = bins_kept(bins);
    spectrum_room(w, count);
    split_real_spectrum(*plan, w.complex_re.data(), w.complex_im.data(), spacing, count,
                        w.frequencies.data(), w.powers.data());
}

namespace {

// The spectrum of power_spectrum with the Hann window, but only the bins the
// estimate reads (up to one past the band); the workspace then holds those.
RateEstimate periodogram_rate(std::span<const float> samples, float fs, float min_rate,
                              float max_rate, float resolution_hz, SpectrumWorkspace& workspace) {
    constexpr RateEstimate none{"Periodogram", 0.0f, 0.0f};
    SpectrumWorkspace::Impl& w = workspace.impl();
    w.bins = 0;
    // The band's bins lo .. end for `bins` bins, and the number of bins the
    // estimate reads (up to one past the band).
    struct Band {
        std::size_t lo, end, count;
    };
    const auto band = [&](std::size_t bins) {
        // Bin spacing as the difference of the first two bin frequencies.
        const float spacing = fs / static_cast<float>(2 * bins);
        const float df = 1.0f * spacing - 0.0f * spacing;
        const std::size_t lo = to_size_t(to_size(std::floor(min_rate / 60.0f / df)));
        const std::size_t hi = to_size_t(to_size(std::ceil(max_rate / 60.0f / df)));
        const std::size_t end = std::min(bins - 1, hi);
        return Band{lo, end, end + 2 < bins ? end + 2 : bins};
    };
    const FftPlan* plan = transform_samples(samples, fs, resolution_hz, true, w,
                                            [&](std::size_t bins) { return band(bins).count - 1; });
    const std::size_t bins = plan != nullptr ? plan->n : 0;
    // One bin has no spacing to convert into a rate.
    if (bins < 2) return none;

    const float spacing = fs / static_cast<float>(2 * bins);
    const float df = 1.0f * spacing - 0.0f * spacing;
    const auto [lo, end, count] = band(bins);
    if (lo >= end) return none;

    // The band's strongest bin (the first of equals) and its total power,
    // summed in bin order as the split produces the bins.
    float best = -1.0f;
    std::size_t k = 0;
    float total = 0.0f;
    const auto scan = [&, lo = lo, end = end](std::size_t l, float p) {
        if (l < lo || l > end) return;
        if (p > best) {
            best = p;
            k = l;
        }
        total += p;
    };
    spectrum_room(w, count);
    // The estimate reads no frequency: they are formed only if asked for.
    w.spacing = spacing;
    w.frequencies_written = 0;
    split_real_spectrum(*plan, w.complex_re.data(), w.complex_im.data(), spacing, count, nullptr,
                        w.powers.data(), scan);
    const std::span<const float> power(w.powers.data(), count);
    if (!(best > 0.0f) || k == 0 || k == bins - 1) return none;

    // Parabolic interpolation of the magnitude around the peak bin.
    const float alpha = std::sqrt(power[k - 1]);
    const float beta = std::sqrt(power[k]);
    const float gamma = std::sqrt(power[k + 1]);
    const float denom = 2.0f * ((alpha - 2.0f * beta) + gamma);
    float delta = 0.0f;
    if (std::fabs(denom) > 1e-9f) delta = std::clamp((alpha - gamma) / denom, -0.5f, 0.5f);

    // Share of the band's power within 1/12 Hz (5 per minute) of the peak.
    const std::size_t half_width = to_size_t(to_size(std::ceil(0.083333336f / df)));
    const std::size_t from = std::max(lo, k > half_width ? k - half_width : std::size_t{0});
    const std::size_t to = half_width >= end - k ? end : k + half_width;
    float concentrated = 0.0f;
    for (std::size_t l = from; l <= to; ++l)
        concentrated += power[l];
    const float confidence = total > 0.0f ? std::min(concentrated / total, 1.0f) : 0.0f;

    const float value = df * (static_cast<float>(k) + delta) * 60.0f;
    return {"Periodogram", value, confidence};
}

}  // namespace

RateEstimate estimate_rate(std::span<const float> samples, float fs, float min_rate, float max_rate,
                           const RateMethod& method, std::optional<float> rate_hint,
                           SpectrumWorkspace* workspace) {
    if (const auto* periodogram = std::get_if<Periodogram>(&method)) {
        if (workspace) {
            return periodogram_rate(samples, fs, min_rate, max_rate, periodogram->resolution_hz,
                                    *workspace);
        }
        // Callers without a workspace of their own (each Python call) reuse
        // the thread's: no buffers to allocate and Hann weights already at hand.
        thread_local SpectrumWorkspace own;
        const RateEstimate r =
            periodogram_rate(samples, fs, min_rate, max_rate, periodogram->resolution_hz, own);
        // A thread keeps no more than the buffers of a 2^17-point transform.
        if (own.impl().complex_re.capacity() > kKeptThreadBins) own = SpectrumWorkspace{};
        return r;
    }
    const PeakConfig config =
        rate_peak_config(fs, min_rate, max_rate, std::get<PeakDetection>(method), rate_hint);
    return rate_from_detections(detect_peaks(samples, config), fs, {}, {});
}

PeakConfig rate_peak_config(float fs, float min_rate, float max_rate, const PeakDetection& method,
                            std::optional<float> rate_hint) {
    return PeakConfig{.rate_hint = rate_hint,
                      .fs = fs,
                      .min_rate = min_rate,
                      .max_rate = max_rate,
                      .detection_threshold = 1.0f,
                      .window_cycles = 2.5f,
                      .max_rate_change = 1.0f,
                      .distance_tolerance = method.distance_tolerance,
                      .refine = method.refine,
                      .smooth = false};
}

}  // namespace orvane
