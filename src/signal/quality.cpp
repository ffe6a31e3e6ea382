#include "signal/quality.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "signal/peaks.hpp"
#include "types/numeric.hpp"

namespace orvane {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Rate band and estimator resolution of each vital (those of the catalogue's
// rate derivations), the shortest window the session estimates from, how long
// a run of equal samples must last to count as flat, and the length of the
// segments whose amplitudes the motion check compares.
struct VitalParams {
    float min_rate;
    float max_rate;
    float min_seconds;
    float flat_seconds;
    float segment_seconds;
    float env_seconds;           // window of the local RMS that levels the amplitude
    float agree_abs;             // counted and estimated rates agree within the larger of
    float agree_rel;             // these (per minute, share of the estimate)
    float periodic_good;         // periodicity that, with the count, makes it good
    float concentration_good;    // concentration that, with the count, makes it good
    float count_smooth_periods;  // counting smooths over this share of the shortest period
    float count_threshold;       // peak height for counting, in local deviations
    float work_hz;               // rate the window is averaged down to
    bool count_capped;           // the estimate caps the counted rate
    // Breaths are counted as full swings across the window's mid-level (a
    // clipped belt still swings; a bump on the way up is not a breath),
    // beats as peaks (a pulse's peaks are sharp, its swings asymmetric).
    bool count_swings;
};

constexpr VitalParams kHeart{.min_rate = 40.0f,
                             .max_rate = 220.0f,
                             .min_seconds = 5.0f,
                             .flat_seconds = 0.5f,
                             .segment_seconds = 1.5f,
                             .env_seconds = 2.0f,
                             .agree_abs = 5.0f,
                             .agree_rel = 0.08f,
                             .periodic_good = 0.3f,
                             .concentration_good = 0.45f,
                             .count_smooth_periods = 0.5f,
                             .count_threshold = 0.45f,
                             .work_hz = 15.0f,
                             .count_capped = true,
                             .count_swings = false};
constexpr VitalParams kResp{.min_rate = 3.0f,
                            .max_rate = 60.0f,
                            .min_seconds = 10.0f,
                            .flat_seconds = 1.0f,
                            .segment_seconds = 5.0f,
                            .env_seconds = 8.0f,
                            .agree_abs = 2.0f,
                            .agree_rel = 0.15f,
                            .periodic_good = 0.3f,
                            .concentration_good = 0.4f,
                            .count_smooth_periods = 0.5f,
                            .count_threshold = 0.45f,
                            .work_hz = 5.0f,
                            .count_capped = false,
                            .count_swings = true};

const VitalParams& params(RateVital v) {
    return v == RateVital::HeartRate ? kHeart : kResp;
}

// Thresholds of the verdict (see assess_rate).
constexpr float kFlatNothing = 0.8f;       // flat share that leaves nothing to judge
constexpr float kFlatBad = 0.5f;           // flat share that leaves too little signal
constexpr float kFlatUncertain = 0.2f;     // flat share that makes any rate doubtful
constexpr float kClippedBad = 0.4f;        // clipped share that hides the waveform
constexpr float kClippedUncertain = 0.1f;  // clipped share that makes it doubtful
constexpr float kMotionFactor = 2.0f;      // burst: amplitude above this times the median

constexpr float kPeriodicGood = 0.5f;    // periodicity of a clear rhythm
constexpr float kPeriodicStrong = 0.8f;  // periodicity of an unmistakable rhythm
constexpr float kPeriodicWeak = 0.2f;    // below: no rhythm at the estimate
constexpr float kConcentrationNoise = 0.3f;
constexpr float kHarmonicPower = 0.1f;  // power at f/k against f for a lock
constexpr float kHarmonicGain = 0.2f;   // periodicity gain at k periods over one
constexpr float kHarmonicStrongGain = 0.35f;
constexpr float kAlternativeGain = 0.3f;  // periodicity gain at the counted period
constexpr float kLagSpread = 0.06f;       // lags searched around a period (share)
// A swing must reach this share of the breath amplitude (half the window's
// 10-90 % range) above and below the mid-level to count.
constexpr float kSwingLevel = 0.2f;
constexpr float kSwingMidSeconds = 10.0f;  // longest mean the swings are counted about
constexpr float kRivalPower = 0.8f;        // power at f/k against f of a rival slower rhythm

struct BinPeak {
    float power = 0.0f;
    float rate = 0.0f;  // per minute, interpolated
};

// One answer kept with the index range [lo, hi] it was taken over.
template <typename T>
struct RangeMemo {
    std::size_t lo = 0;
    std::size_t hi = 0;
    bool known = false;
    T value{};
};

// The periodicities the verdict reads: at one, two and three periods of the
// estimate, at half a period, and at the counted period.
enum PeriodicitySlot : std::size_t { kAtPeriod, kAtDouble, kAtTriple, kAtHalf, kAtCounted };
constexpr std::size_t kPeriodicitySlots = 5;
// The spectral peaks it reads: near the estimate f, f/2, f/3 and 2f.
enum PeakSlot : std::size_t { kNearF, kNearHalf, kNearThird, kNearDouble };
constexpr std::size_t kPeakSlots = 4;

}  // namespace

struct QualityWorkspace::Impl {
    // The evidence of the window last prepared (prepare_window), which
    // rate_prepared reads: the figures that do not depend on the estimate,
    // the levelled and counting series, and the spectrum up to the Nyquist
    // rate (held in `spectrum`). Correlations and counts found for one
    // estimate are kept for the next, as they depend on the estimate only
    // through a lag or a peak spacing.
    struct Prepared {
        // What every rating reads comes first, side by side: a call beside a
        // live session finds it in few cache lines.
        bool settled = true;          // the window alone decides (short, flat)
        bool finished = true;         // finish_window has run since begin_window
        bool spectral_known = false;  // spectral figures for `spectral_bins` bins
        bool count_known = false;     // counted rate for `count_spacing` or `count_width`
        bool limit_known = false;     // `limit_bins` bins up to `limit_hz`
        float fs = 0.0f;              // of the averaged-down window
        const VitalParams* vp = nullptr;
        std::size_t n = 0;              // samples of the averaged-down window
        std::size_t bins = 0;           // spectrum bins up to the Nyquist rate
        const float* powers = nullptr;  // of those bins (in `spectrum`)
        float spacing = 0.0f;           // between bins (Hz)
        float limit_hz = 0.0f;
        std::size_t limit_bins = 0;
        float concentration = 0.0f;
        std::size_t spectral_bins = 0;
        float spectral_rate = 0.0f;
        float counted_rate = 0.0f;
        PeakSpacing count_spacing;
        std::size_t count_width = 0;  // of the mean breaths swing about
        // The latest answer of each periodicity and peak the verdict reads,
        // by the lags or bins it was taken over: an estimate close to the
        // previous one mostly finds the same ranges, so the same answers.
        std::array<RangeMemo<float>, kPeriodicitySlots> periodicity{};
        std::array<RangeMemo<BinPeak>, kPeakSlots> peak{};
        RateAssessment base;             // the answer when `settled`, else the window's figures
        std::vector<float> squares;      // running sums of the levelled squares
        std::vector<float> correlation;  // by lag, valid where `known`
        std::vector<std::uint8_t> known;
    } prepared;

    SpectrumWorkspace spectrum;
    PeakWorkspace peaks;
    PeakSequences sequences;
    std::vector<float> detrended;  // slow drift removed
    std::vector<float> levelled;   // detrended over its local RMS
    std::vector<float> decimated;  // levelled, averaged for the periodicity
    std::vector<float> smoothed;   // for counting
    std::vector<float> prefix;     // running sums
    std::vector<float> segments;   // amplitudes for the motion check
    std::vector<float> intervals;  // between counted beats or breaths
    std::vector<float> counting;   // levelled and smoothed, for counting
    std::vector<float> unlined;    // the window less its straight line, for counting breaths
    std::vector<float> swings;     // about the mean over one period, for counting breaths
};

QualityWorkspace::QualityWorkspace() : impl_(std::make_unique<Impl>()) {}
QualityWorkspace::~QualityWorkspace() = default;
QualityWorkspace::QualityWorkspace(QualityWorkspace&&) noexcept = default;
QualityWorkspace& QualityWorkspace::operator=(QualityWorkspace&&) noexcept = default;

namespace {

std::size_t samples_of(float seconds, float fs) {
    return to_size_t(to_size(round_half_away(seconds * fs)));
}

// Centred running mean of x over `width` samples (odd), the window shrinking
// at the ends, into out. O(n) with one prefix-sum pass.
ORVANE_MONITOR_CODE void running_mean(std::span<const float> x, std::size_t width,
                                      std::vector<float>& prefix, std::vector<float>& out) {
    const std::size_t n = x.size();
    prefix.resize(n + 1);
    out.resize(n);
    prefix[0] = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
        prefix[i + 1] = prefix[i] + x[i];
    const std::size_t half = width / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = i >= half ? i - half : 0;
        const std::size_t b = std::min(n, i + half + 1);
        out[i] = (prefix[b] - prefix[a]) / static_cast<float>(b - a);
    }
}

// x minus its least-squares straight line, into out.
ORVANE_MONITOR_CODE void remove_line(std::span<const float> x, std::vector<float>& out) {
    const std::size_t n = x.size();
    out.resize(n);
    const float mid = static_cast<float>(n - 1) * 0.5f;
    float mean = 0.0f;
    for (float v : x)
        mean += v;
    mean /= static_cast<float>(n);
    float sxy = 0.0f;
    float sxx = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float d = static_cast<float>(i) - mid;
        sxy += d * (x[i] - mean);
        sxx += d * d;
    }
    const float slope = sxx > 0.0f ? sxy / sxx : 0.0f;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = (x[i] - mean) - slope * (static_cast<float>(i) - mid);
}

// Largest power among bins lo ... hi of p (1 <= lo, hi + 2 <= p.size()),
// with its rate interpolated as the estimator interpolates.
[[gnu::noinline]] ORVANE_MONITOR_CODE BinPeak peak_in(std::span<const float> p, float df,
                                                      std::size_t lo, std::size_t hi) {
    BinPeak out;
    std::size_t k = 0;
    for (std::size_t i = lo; i <= hi && i < p.size(); ++i) {
        if (p[i] > out.power) {
            out.power = p[i];
            k = i;
        }
    }
    if (k == 0) return out;
    const float a = std::sqrt(p[k - 1]);
    const float b = std::sqrt(p[k]);
    const float c = std::sqrt(p[k + 1]);
    const float den = 2.0f * ((a - 2.0f * b) + c);
    float delta = 0.0f;
    if (std::fabs(den) > 1e-9f) delta = std::clamp((a - c) / den, -0.5f, 0.5f);
    out.rate = df * (static_cast<float>(k) + delta) * 60.0f;
    return out;
}

// Largest power among the bins within `tol` per minute of `rate`, with its
// interpolated rate (as the estimator interpolates). With `memo`, an answer
// over the same bins is read from it, and a new one kept there.
ORVANE_MONITOR_CODE BinPeak peak_near(std::span<const float> p, float df, float rate, float tol,
                                      RangeMemo<BinPeak>* memo = nullptr) {
    BinPeak out;
    if (p.size() < 3 || !(df > 0.0f) || !(rate > 0.0f)) return out;
    const float lo_f = std::floor((rate - tol) / 60.0f / df);
    const float hi_f = std::ceil((rate + tol) / 60.0f / df);
    const std::size_t lo = std::max<std::size_t>(1, to_size_t(to_size(lo_f)));
    const std::size_t hi = std::min(p.size() - 2, to_size_t(to_size(hi_f)));
    if (memo != nullptr) {
        if (memo->known && memo->lo == lo && memo->hi == hi) return memo->value;
        out = peak_in(p, df, lo, hi);
        *memo = RangeMemo<BinPeak>{lo, hi, true, out};
        return out;
    }
    return peak_in(p, df, lo, hi);
}

// Median interval (NaN without one) of `intervals`, which it reorders.
ORVANE_MONITOR_CODE float median_of(std::vector<float>& intervals) {
    if (intervals.empty()) return kNaN;
    const std::size_t mid = intervals.size() / 2;
    const auto at = intervals.begin() + static_cast<std::ptrdiff_t>(mid);
    std::nth_element(intervals.begin(), at, intervals.end());
    float median = *at;
    if (intervals.size() % 2 == 0) {
        const float below = *std::max_element(intervals.begin(), at);
        median = (below + median) * 0.5f;
    }
    return median;
}

// Rate from the median interval between consecutive detections of each
// sequence (a missed or an extra beat moves it less than the mean); NaN
// without an interval. `intervals` is scratch.
ORVANE_MONITOR_CODE float counted_rate(const PeakSequences& sequences, float fs,
                                       std::vector<float>& intervals) {
    intervals.clear();
    for (const PeakSequence& seq : sequences) {
        for (std::size_t i = 1; i < seq.size(); ++i) {
            const float interval = (seq[i].position - seq[i - 1].position) / fs;
            if (interval > 0.0f) intervals.push_back(interval);
        }
    }
    const float median = median_of(intervals);
    return median > 0.0f ? 60.0f / median : kNaN;
}

// Rate from the median interval between full swings of y about its
// mid-level: a swing counts when y rises above +h after it last fell below
// -h, h being kSwingLevel of the swing amplitude (half the 10-90 % range of
// y). Its time is the interpolated crossing of +h. Ripples and bumps smaller
// than h are not counted; a belt clipped at one or both ends still swings.
// `scratch` and `intervals` are scratch; NaN without two swings.
ORVANE_MONITOR_CODE float swing_rate(std::span<const float> y, float fs,
                                     std::vector<float>& scratch, std::vector<float>& intervals) {
    const std::size_t n = y.size();
    intervals.clear();
    if (n < 3) return kNaN;
    scratch.assign(y.begin(), y.end());
    const std::size_t i10 = (n - 1) / 10;
    const std::size_t i90 = (n - 1) - i10;
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(i10),
                     scratch.end());
    const float p10 = scratch[i10];
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(i90),
                     scratch.end());
    const float p90 = scratch[i90];
    const float mid = (p90 + p10) * 0.5f;
    const float h = kSwingLevel * ((p90 - p10) * 0.5f);
    if (!(h > 0.0f)) return kNaN;
    int state = 0;  // 1 after rising above +h, -1 after falling below -h
    float last = kNaN;
    for (std::size_t i = 1; i < n; ++i) {
        const float v = y[i] - mid;
        if (state <= 0 && v > h) {
            if (state < 0) {
                const float u = y[i - 1] - mid;
                const float frac = v > u ? (h - u) / (v - u) : 0.0f;
                const float at = static_cast<float>(i - 1) + std::clamp(frac, 0.0f, 1.0f);
                if (!std::isnan(last)) intervals.push_back((at - last) / fs);
                last = at;
            }
            state = 1;
        } else if (state >= 0 && v < -h) {
            state = -1;
        }
    }
    const float median = median_of(intervals);
    return median > 0.0f ? 60.0f / median : kNaN;
}

bool agree(float a, float b, const VitalParams& vp) {
    return std::fabs(a - b) <= std::max(vp.agree_abs, vp.agree_rel * b);
}

// The evidence that depends only on the (decimated) window x at fs, first
// part: drift removed, amplitude levelled, motion (x has 3 samples or more).
ORVANE_MONITOR_CODE void prepare_decimated(std::span<const float> x, float fs,
                                           QualityWorkspace::Impl& w) {
    QualityWorkspace::Impl::Prepared& pr = w.prepared;
    const VitalParams& vp = *pr.vp;
    QualityFigures& fig = pr.base.figures;
    const std::size_t n = x.size();
    // Slow drift removed: the window minus its running mean over the longest
    // plausible period (a rhythm within the band keeps its shape).
    std::size_t drift_width = samples_of(60.0f / vp.min_rate, fs) | 1u;
    running_mean(x, drift_width, w.prefix, w.smoothed);
    std::vector<float>& y = w.detrended;
    y.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        y[i] = x[i] - w.smoothed[i];

    // Amplitude levelled: y over its local RMS, so that bursts of large
    // amplitude do not dominate the periodicity or the count.
    {
        const std::size_t env_width = samples_of(vp.env_seconds, fs) | 1u;
        std::vector<float>& sq = w.smoothed;
        sq.resize(n);
        float total_sq = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            sq[i] = y[i] * y[i];
            total_sq += sq[i];
        }
        const float floor_sq = total_sq / static_cast<float>(n) * 1e-2f;
        running_mean(std::span<const float>(sq), env_width, w.prefix, w.levelled);
        for (std::size_t i = 0; i < n; ++i) {
            const float ms = w.levelled[i] + floor_sq;
            w.levelled[i] = ms > 0.0f ? y[i] / std::sqrt(ms) : 0.0f;
        }
    }

    // Motion: segments whose peak-to-peak amplitude is far above the median
    // segment's.
    const std::size_t seg = std::max<std::size_t>(3, samples_of(vp.segment_seconds, fs));
    w.segments.clear();
    for (std::size_t a = 0; a + seg / 2 < n || a == 0; a += seg) {
        std::size_t b = std::min(n, a + seg);
        if (n - b < seg / 2) b = n;  // a short tail joins the last segment
        float smin = y[a];
        float smax = y[a];
        for (std::size_t i = a; i < b; ++i) {
            smin = std::min(smin, y[i]);
            smax = std::max(smax, y[i]);
        }
        w.segments.push_back(smax - smin);
        if (b == n) break;
    }
    {
        std::vector<float>& amps = w.prefix;  // reused as scratch
        amps.assign(w.segments.begin(), w.segments.end());
        const std::size_t mid = amps.size() / 2;
        std::nth_element(amps.begin(), amps.begin() + static_cast<std::ptrdiff_t>(mid), amps.end());
        const float median = amps[mid];
        std::size_t burst = 0;
        std::size_t a = 0;
        for (std::size_t s = 0; s < w.segments.size(); ++s) {
            const std::size_t b = s + 1 == w.segments.size() ? n : std::min(n, a + seg);
            if (w.segments[s] > kMotionFactor * median) burst += b - a;
            a = b;
        }
        fig.motion_share = static_cast<float>(burst) / static_cast<float>(n);
    }
}

// The evidence of the averaged-down window kept by begin_window: drift,
// levelling and motion, the spectrum, the series the count runs on and the
// running sums the correlations read.
ORVANE_MONITOR_CODE void finish_decimated(QualityWorkspace::Impl& w) {
    QualityWorkspace::Impl::Prepared& pr = w.prepared;
    const VitalParams& vp = *pr.vp;
    const std::span<const float> x = w.decimated;
    const std::size_t n = x.size();
    const float fs = pr.fs;
    prepare_decimated(x, fs, w);
    // Spectrum as the estimator computes it (Hann window, mean removed), but
    // zero-padded to twice the window only: the figures compare powers a few
    // bins wide, and the estimator's finer padding would cost a transform
    // several times longer. Computed up to the Nyquist rate, the most any
    // estimate reads (up to twice the estimate for the 2f figure); each
    // estimate reads the bins up to its own limit (rate_prepared).
    const float resolution = fs / static_cast<float>(2 * n);
    power_spectrum_up_to(x, fs, resolution, true, fs * 0.5f, w.spectrum);
    const std::span<const float> freq = w.spectrum.frequencies();
    pr.bins = freq.size();
    pr.spacing = pr.bins >= 2 ? freq[1] : 0.0f;
    pr.powers = w.spectrum.powers().data();
    pr.n = n;

    // Beats are counted on the levelled window, smoothed over half the
    // shortest plausible period so that ripples are not counted. Breaths
    // are counted on the window less its straight line (rate_prepared takes
    // the mean they swing about, which depends on the estimate): not
    // levelled, as levelling lifts the noise of a pause to the size of a
    // breath, and the line goes first because the running mean shrinks at
    // the ends, where a ramp would otherwise leave swings of its own.
    if (vp.count_swings) {
        remove_line(x, w.unlined);
    } else {
        const std::size_t smooth_width =
            std::max<std::size_t>(1, samples_of(60.0f / vp.max_rate * vp.count_smooth_periods, fs));
        running_mean(w.levelled, smooth_width | 1u, w.prefix, w.counting);
    }

    // Running sums of the squares, in the order a correlation adds them: the
    // sum over the first n - lag samples is the same for every lag.
    pr.squares.resize(n + 1);
    pr.squares[0] = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
        pr.squares[i + 1] = pr.squares[i] + w.levelled[i] * w.levelled[i];
    pr.correlation.resize(n);
    pr.known.assign(n, 0);
    pr.periodicity = {};
    pr.peak = {};
    pr.limit_known = false;
}

// Normalised correlation of y with itself shifted by each of up to four lags,
// over the overlapping parts (NaN when they overlap by fewer than a quarter
// of y), into pr.correlation, marked known. Each lag's sums run from the
// first sample on; the lags go side by side so that their chains of
// additions overlap, and the sum of the leading squares is read from
// `squares`.
[[gnu::noinline]] ORVANE_MONITOR_CODE void correlations(std::span<const float> y,
                                                        std::span<const float> squares,
                                                        const std::size_t* lags, std::size_t count,
                                                        QualityWorkspace::Impl::Prepared& pr) {
    const std::size_t n = y.size();
    std::size_t lag[4];
    std::size_t longest = 0;
    std::size_t valid = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t l = lags[k];
        pr.known[l] = 1;
        if (l == 0 || l >= n || n - l < n / 4 || n - l < 3) {
            pr.correlation[l] = kNaN;
            continue;
        }
        lag[valid++] = l;
        longest = std::max(longest, l);
    }
    if (valid == 0) return;
    for (std::size_t k = valid; k < 4; ++k)
        lag[k] = lag[0];
    float ab[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float bb[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const std::size_t common = n - longest;
    for (std::size_t i = 0; i < common; ++i) {
        const float a = y[i];
        for (std::size_t k = 0; k < 4; ++k) {
            const float b = y[i + lag[k]];
            ab[k] += a * b;
            bb[k] += b * b;
        }
    }
    for (std::size_t k = 0; k < valid; ++k) {
        for (std::size_t i = common; i + lag[k] < n; ++i) {
            const float a = y[i];
            const float b = y[i + lag[k]];
            ab[k] += a * b;
            bb[k] += b * b;
        }
        const float aa = squares[n - lag[k]];
        const float den = std::sqrt(aa * bb[k]);
        pr.correlation[lag[k]] = den > 0.0f ? ab[k] / den : 0.0f;
    }
}

// Highest correlation of y over lags lo ... hi (at most 5 of them, evenly
// spaced), each computed once per window.
[[gnu::noinline]] ORVANE_MONITOR_CODE float lag_range_best(std::span<const float> y, std::size_t lo,
                                                           std::size_t hi,
                                                           QualityWorkspace::Impl::Prepared& pr) {
    const std::size_t step = std::max<std::size_t>(1, (hi - lo + 4) / 5);
    // Lags from the window's length on have no overlap; stopping there also
    // keeps a period near the size_t limit (a rate near 0) from wrapping `lag`.
    const std::size_t n = y.size();
    std::size_t todo[4];
    std::size_t count = 0;
    for (std::size_t lag = lo; lag <= hi && lag < n; lag += step) {
        if (pr.known[lag] != 0) continue;
        todo[count++] = lag;
        if (count == 4) {
            correlations(y, pr.squares, todo, count, pr);
            count = 0;
        }
    }
    if (count > 0) correlations(y, pr.squares, todo, count, pr);
    float best = kNaN;
    for (std::size_t lag = lo; lag <= hi && lag < n; lag += step) {
        const float r = pr.correlation[lag];
        if (!std::isnan(r) && (std::isnan(best) || r > best)) best = r;
    }
    return best;
}

// Highest correlation over lags within kLagSpread of `period` samples of the
// prepared levelled window (at most 9 lags tried); NaN when no lag fits in
// the window. The answer over the lags of `slot`'s previous call, when they
// are the same, is read from its memo.
ORVANE_MONITOR_CODE float periodicity_at(QualityWorkspace::Impl& w, float period,
                                         PeriodicitySlot slot) {
    if (!(period >= 1.0f)) return kNaN;
    QualityWorkspace::Impl::Prepared& pr = w.prepared;
    const float lo_f = std::max(1.0f, std::floor(period * (1.0f - kLagSpread)));
    const float hi_f = std::ceil(period * (1.0f + kLagSpread));
    const std::size_t lo = to_size_t(to_size(lo_f));
    const std::size_t hi = to_size_t(to_size(hi_f));
    RangeMemo<float>& memo = pr.periodicity[slot];
    if (memo.known && memo.lo == lo && memo.hi == hi) return memo.value;
    memo = RangeMemo<float>{lo, hi, true, lag_range_best(w.levelled, lo, hi, pr)};
    return memo.value;
}

}  // namespace

ORVANE_MONITOR_CODE void begin_window(std::span<const float> window, float fs, RateVital vital,
                                      QualityWorkspace& workspace) {
    QualityWorkspace::Impl& w = workspace.impl();
    QualityWorkspace::Impl::Prepared& pr = w.prepared;
    const VitalParams& vp = params(vital);
    pr.vp = &vp;
    pr.settled = true;
    pr.finished = false;
    pr.spectral_known = false;
    pr.count_known = false;
    pr.base = RateAssessment{};
    RateAssessment& out = pr.base;
    QualityFigures& fig = out.figures;
    const std::size_t n = window.size();
    const bool fs_ok = std::isfinite(fs) && fs > 0.0f;
    fig.seconds = fs_ok ? static_cast<float>(n) / fs : 0.0f;
    fig.spectral_rate = kNaN;
    fig.periodicity = kNaN;
    fig.periodicity_double = kNaN;
    fig.periodicity_triple = kNaN;
    fig.counted_rate = kNaN;
    fig.half_ratio = kNaN;
    fig.third_ratio = kNaN;
    fig.double_ratio = kNaN;
    out.verdict = QualityVerdict::Bad;
    out.reason = QualityReason::Short;
    if (!fs_ok || n < 3 || fig.seconds < vp.min_seconds) return;

    // Missing samples hold the last value (the first value before it), as
    // the session stores them; they count as flat. The held window is not
    // stored: the pass that finds its range also averages it down (the rest
    // works on the window averaged over blocks of `step` samples, down to
    // about work_hz: enough for the band, and cheap enough to run beside
    // every live call), and the pass over its runs holds it again.
    float first = 0.0f;
    for (float v : window) {
        if (std::isfinite(v)) {
            first = v;
            break;
        }
    }
    const std::size_t step = std::max<std::size_t>(1, to_size_t(to_size(fs / vp.work_hz)));
    w.decimated.resize(n / step);
    float* const decimated = w.decimated.data();
    const std::size_t blocks = w.decimated.size();
    float hold = first;
    float lo_v = std::numeric_limits<float>::infinity();
    float hi_v = -std::numeric_limits<float>::infinity();
    std::size_t missing = 0;
    auto hold_next = [&](float v) {
        if (std::isfinite(v)) {
            hold = v;
        } else {
            ++missing;
        }
        lo_v = std::min(lo_v, hold);
        hi_v = std::max(hi_v, hold);
        return hold;
    };
    std::size_t i = 0;
    for (std::size_t block = 0; block < blocks; ++block) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < step; ++j)
            sum += hold_next(window[i++]);
        decimated[block] = sum / static_cast<float>(step);
    }
    for (; i < n; ++i)
        hold_next(window[i]);
    const float range = hi_v - lo_v;

    // Flat: missing samples and runs of equal samples lasting flat_seconds
    // away from the extremes; clipped: runs of at least three samples pinned
    // at the window's maximum or minimum. Every missing sample counts as flat
    // unless its run is clipped; a flat run counts whole.
    const std::size_t flat_run = std::max<std::size_t>(3, samples_of(vp.flat_seconds, fs));
    const float pin = range * 1e-4f;
    std::size_t flat = 0;
    std::size_t clipped = 0;
    if (!(range > 0.0f) || !std::isfinite(range)) {
        flat = n;
    } else {
        flat = missing;
        float held = std::isfinite(window[0]) ? window[0] : first;
        float run_value = held;  // of the run from `start`
        std::size_t start = 0;
        for (std::size_t i = 1; i <= n; ++i) {
            if (i < n) {
                if (std::isfinite(window[i])) held = window[i];
                if (held == run_value) continue;
            }
            const std::size_t len = i - start;
            if (len >= 3) {
                const bool at_edge = run_value >= hi_v - pin || run_value <= lo_v + pin;
                if (at_edge || len >= flat_run) {
                    std::size_t run_missing = 0;
                    for (std::size_t j = start; j < i; ++j)
                        run_missing += std::isfinite(window[j]) ? 0 : 1;
                    if (at_edge) {
                        clipped += len;
                        flat -= run_missing;
                    } else {
                        flat += len - run_missing;
                    }
                }
            }
            start = i;
            run_value = held;
        }
    }
    fig.flat_share = static_cast<float>(flat) / static_cast<float>(n);
    fig.clipped_share = static_cast<float>(clipped) / static_cast<float>(n);
    if (fig.flat_share >= kFlatNothing) {
        out.reason = QualityReason::Flat;
        return;
    }

    if (w.decimated.size() < 3) return;
    pr.settled = false;
    pr.fs = fs / static_cast<float>(step);
}

ORVANE_MONITOR_CODE void finish_window(QualityWorkspace& workspace) {
    QualityWorkspace::Impl& w = workspace.impl();
    if (w.prepared.finished) return;
    w.prepared.finished = true;
    if (!w.prepared.settled) finish_decimated(w);
}

void prepare_window(std::span<const float> window, float fs, RateVital vital,
                    QualityWorkspace& workspace) {
    begin_window(window, fs, vital, workspace);
    finish_window(workspace);
}

namespace {

// The band's spectral figures over the bins of p (the spectrum up to an
// estimate's limit), kept in pr.
[[gnu::noinline]] ORVANE_MONITOR_CODE void spectral_figures(std::span<const float> p, float df,
                                                            const VitalParams& vp,
                                                            const QualityFigures& fig,
                                                            QualityWorkspace::Impl::Prepared& pr) {
    pr.spectral_known = true;
    pr.spectral_bins = p.size();
    pr.concentration = fig.concentration;
    pr.spectral_rate = fig.spectral_rate;
    if (df > 0.0f) {
        const std::size_t lo = to_size_t(to_size(std::floor(vp.min_rate / 60.0f / df)));
        const std::size_t hi = to_size_t(to_size(std::ceil(vp.max_rate / 60.0f / df)));
        const std::size_t end = std::min(p.size() - 1, hi);
        float best = -1.0f;
        std::size_t k = 0;
        float total = 0.0f;
        for (std::size_t i = lo; i <= end && lo < end; ++i) {
            if (p[i] > best) {
                best = p[i];
                k = i;
            }
            total += p[i];
        }
        if (best > 0.0f && k > 0 && k + 1 < p.size()) {
            const std::size_t half = to_size_t(to_size(std::ceil(0.083333336f / df)));
            float energy = 0.0f;
            const std::size_t from = std::max(lo, k >= half ? k - half : 0);
            for (std::size_t i = from; i <= std::min(end, k + half); ++i)
                energy += p[i];
            pr.concentration = total > 0.0f ? std::min(energy / total, 1.0f) : 0.0f;
            pr.spectral_rate = peak_near(p, df, static_cast<float>(k) * df * 60.0f, 0.0f).rate;
        }
    }
}

// Breaths counted as swings about the running mean over `mid_width`
// samples, kept in the prepared evidence.
[[gnu::noinline]] ORVANE_MONITOR_CODE void count_swings(std::size_t mid_width,
                                                        QualityWorkspace::Impl& w) {
    QualityWorkspace::Impl::Prepared& pr = w.prepared;
    const VitalParams& vp = *pr.vp;
    const float fs = pr.fs;
    const std::size_t n = w.unlined.size();
    running_mean(w.unlined, mid_width, w.prefix, w.smoothed);
    w.swings.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        w.swings[i] = w.unlined[i] - w.smoothed[i];
    const std::size_t smooth_width =
        std::max<std::size_t>(1, samples_of(60.0f / vp.max_rate * vp.count_smooth_periods, fs));
    running_mean(w.swings, smooth_width | 1u, w.prefix, w.smoothed);
    pr.counted_rate = swing_rate(w.smoothed, fs, w.prefix, w.intervals);
    pr.count_width = mid_width;
    pr.count_known = true;
}

// Beats counted as the peaks `pc` detects (`spacing` is its peak spacing),
// kept in the prepared evidence.
[[gnu::noinline]] ORVANE_MONITOR_CODE void count_beats(const PeakConfig& pc,
                                                       const PeakSpacing& spacing,
                                                       QualityWorkspace::Impl& w) {
    QualityWorkspace::Impl::Prepared& pr = w.prepared;
    detect_peaks_into(w.counting, pc, w.peaks, w.sequences);
    pr.counted_rate = counted_rate(w.sequences, pr.fs, w.intervals);
    pr.count_spacing = spacing;
    pr.count_known = true;
}

// The evidence that depends on the estimate, read from the prepared window,
// and the verdict.
ORVANE_MONITOR_CODE void judge(float estimate, QualityWorkspace::Impl& w, RateAssessment& out) {
    QualityWorkspace::Impl::Prepared& pr = w.prepared;
    const VitalParams& vp = *pr.vp;
    const float fs = pr.fs;
    QualityFigures& fig = out.figures;

    // The spectrum up to the larger of the band and twice the estimate (for
    // the 2f figure).
    const float nyquist = fs * 0.5f;
    float max_hz = vp.max_rate / 60.0f;
    if (std::isfinite(estimate)) max_hz = std::max(max_hz, estimate / 60.0f * 2.2f);
    std::size_t bins = pr.bins;
    if (bins >= 2) {
        // The band's limit, the same for every estimate within the band.
        const float limit_hz = std::min(max_hz, nyquist);
        if (!pr.limit_known || pr.limit_hz != limit_hz) {
            pr.limit_bins = bins_up_to(limit_hz, pr.spacing, pr.bins);
            pr.limit_hz = limit_hz;
            pr.limit_known = true;
        }
        bins = pr.limit_bins;
    }
    const std::span<const float> p(pr.powers, bins);
    const float df = bins >= 2 ? pr.spacing : 0.0f;
    if (!pr.spectral_known || pr.spectral_bins != bins) spectral_figures(p, df, vp, fig, pr);
    fig.concentration = pr.concentration;
    fig.spectral_rate = pr.spectral_rate;

    // The count: the estimate caps how fast it may go (a beat cannot follow
    // the last one much sooner than the estimated rhythm allows), so ripples
    // and dicrotic waves are not counted; a count below the estimate still
    // shows. The cap changes the detection only through the peak spacing.
    PeakConfig pc;
    pc.fs = fs;
    pc.min_rate = vp.min_rate;
    pc.max_rate = vp.max_rate;
    pc.detection_threshold = vp.count_threshold;
    pc.window_cycles = 2.5f;
    pc.max_rate_change = 1.0f;
    pc.distance_tolerance = 0.25f;
    pc.refine = true;
    pc.smooth = false;
    if (vp.count_capped && std::isfinite(estimate) && estimate > 0.0f) pc.rate_hint = estimate;
    if (vp.count_swings) {
        // Breaths swing about the mean over one estimated period: breaths at
        // that rate average out of it, so they swing about it whole, while a
        // drift slower than it is gone. Were the estimate a drift, breaths
        // still swing about its longer mean and the count disagrees. (A
        // harmonic of a square-ish belt can swing about its shorter mean;
        // the periodicity at two periods tells that case.) The mean lasts at
        // most kSwingMidSeconds: a slower estimate is likelier a drift than
        // breathing, and a shorter mean still leaves slow breaths their
        // swings (smaller, never doubled). Smoothed as beats are.
        float mid_seconds = kSwingMidSeconds;
        if (std::isfinite(estimate) && estimate > 60.0f / kSwingMidSeconds)
            mid_seconds = 60.0f / estimate;
        const std::size_t mid_width = samples_of(mid_seconds, fs) | 1u;
        if (!pr.count_known || pr.count_width != mid_width) count_swings(mid_width, w);
    } else {
        const PeakSpacing spacing = peak_spacing(pc, pr.n);
        if (!pr.count_known || !(pr.count_spacing == spacing)) count_beats(pc, spacing, w);
    }
    fig.counted_rate = pr.counted_rate;

    if (!(std::isfinite(estimate) && estimate > 0.0f)) {
        out.reason = QualityReason::Noise;
        return;
    }

    // Periodicity at one, two and three periods of the estimate, and at half
    // a period (a rhythm at twice the estimate).
    const float period = 60.0f / estimate * fs;
    const auto window_length = static_cast<float>(pr.n);
    fig.periodicity = periodicity_at(w, period, kAtPeriod);
    fig.periodicity_double = periodicity_at(w, 2.0f * period, kAtDouble);
    fig.periodicity_triple = periodicity_at(w, 3.0f * period, kAtTriple);
    const float periodicity_half = periodicity_at(w, 0.5f * period, kAtHalf);
    // Power near f/2, f/3 and 2f against the power at the estimate.
    BinPeak at_f;
    BinPeak at_half;
    BinPeak at_third;
    BinPeak at_double;
    if (df > 0.0f) {
        const float tol_bins = 2.0f * df * 60.0f;
        at_f = peak_near(p, df, estimate, std::max(tol_bins, 0.04f * estimate), &pr.peak[kNearF]);
        if (at_f.power > 0.0f) {
            at_half = peak_near(p, df, estimate / 2.0f, std::max(tol_bins, 0.04f * estimate),
                                &pr.peak[kNearHalf]);
            at_third = peak_near(p, df, estimate / 3.0f, std::max(tol_bins, 0.04f * estimate),
                                 &pr.peak[kNearThird]);
            fig.half_ratio = at_half.power / at_f.power;
            fig.third_ratio = at_third.power / at_f.power;
            if (2.0f * estimate / 60.0f < nyquist) {
                at_double = peak_near(p, df, estimate * 2.0f, std::max(tol_bins, 0.08f * estimate),
                                      &pr.peak[kNearDouble]);
                fig.double_ratio = at_double.power / at_f.power;
            }
        }
    }

    auto verdict = [&](QualityVerdict v, QualityReason r) {
        out.verdict = v;
        out.reason = r;
        return;
    };
    auto periodic = [](float r, float level) { return !std::isnan(r) && r >= level; };
    const float per = std::isnan(fig.periodicity) ? 0.0f : fig.periodicity;
    const bool counted_ok = !std::isnan(fig.counted_rate) && fig.counted_rate > 0.0f;
    const bool counted_agrees = counted_ok && agree(fig.counted_rate, estimate, vp);

    // Harmonic lock: the rhythm repeats every k periods of the estimate and
    // there is power at f/k; either the count finds f/k, or the periodicity
    // at k periods is far above that at one period.
    const BinPeak at_fraction[] = {at_half, at_third};
    const float fraction_ratio[] = {fig.half_ratio, fig.third_ratio};
    const float fraction_periodicity[] = {fig.periodicity_double, fig.periodicity_triple};
    for (int i = 0; i < 2; ++i) {
        const float fundamental = estimate / static_cast<float>(i + 2);
        if (fundamental < vp.min_rate * 0.95f) continue;
        // The window must hold two periods of the fundamental for its
        // repeat to show: a correlation over less than one period (two or
        // three slow breaths in a 30 s window) is a coincidence of shape.
        if (2.0f * static_cast<float>(i + 2) * period > window_length) continue;
        const float rk = fraction_periodicity[i];
        if (!(fraction_ratio[i] >= kHarmonicPower) || !periodic(rk, kPeriodicGood) ||
            !(rk - per >= kHarmonicGain))
            continue;
        const bool count_fundamental = counted_ok && agree(fig.counted_rate, fundamental, vp);
        if (!count_fundamental && !(rk >= kPeriodicStrong && rk - per >= kHarmonicStrongGain))
            continue;
        float suggestion = at_fraction[i].rate > 0.0f ? at_fraction[i].rate : fundamental;
        if (count_fundamental) suggestion = fig.counted_rate;
        out.suggested_rate = suggestion;
        return verdict(QualityVerdict::Bad, QualityReason::Harmonic);
    }

    // A rhythm at the counted rate that the estimate misses: clearly more
    // periodic at the counted period than at the estimated one.
    if (counted_ok && !counted_agrees) {
        const float pc = periodicity_at(w, 60.0f / fig.counted_rate * fs, kAtCounted);
        if (periodic(pc, kPeriodicWeak) && pc - per >= kAlternativeGain) {
            const float ratio = fig.counted_rate / estimate;
            auto near = [](float r, float k) { return std::fabs(r - k) <= 0.1f * k; };
            QualityReason why = QualityReason::Noise;
            if (near(ratio, 2.0f) || near(ratio, 3.0f) || near(ratio, 0.5f) ||
                near(ratio, 1.0f / 3.0f)) {
                why = QualityReason::Harmonic;
            } else if (ratio > 1.0f) {
                why = QualityReason::Drift;
            }
            out.suggested_rate = fig.counted_rate;
            // Bursts of movement can make the count as wrong as the estimate.
            if (fig.motion_share > 0.0f)
                return verdict(QualityVerdict::Uncertain, QualityReason::Motion);
            return verdict(QualityVerdict::Bad, why);
        }
    }

    // The estimate at half the rhythm: power at 2f, periodicity at half the
    // period as strong as at the whole, and the count finds 2f.
    if (2.0f * estimate <= vp.max_rate && fig.double_ratio >= 0.5f &&
        periodic(periodicity_half, kPeriodicGood) && periodicity_half >= per - 0.05f &&
        counted_ok && agree(fig.counted_rate, 2.0f * estimate, vp)) {
        out.suggested_rate = at_double.rate > 0.0f ? at_double.rate : 2.0f * estimate;
        return verdict(QualityVerdict::Bad, QualityReason::Harmonic);
    }

    // Alternate cycles differ (the rhythm repeats every two estimated
    // periods, not every one), where the window holds enough of them to say.
    const bool alternates = 4.0f * period <= window_length &&
                            periodic(fig.periodicity_double, kPeriodicGood) &&
                            fig.periodicity_double - per >= kHarmonicGain;

    // Good: the count agrees and the rhythm repeats at the estimated period
    // or its power gathers at the estimate.
    // For breathing, where two or three slow breaths in the window give the
    // periodicity little to go on, concentration alone may carry it, unless
    // a slower rhythm (power at f/2 or f/3 as large as at f) could as well.
    const bool slower_rival = std::max(fig.half_ratio, fig.third_ratio) >= kRivalPower;
    const bool concentrated = fig.concentration >= vp.concentration_good &&
                              !(vp.count_swings && per < vp.periodic_good && slower_rival);
    if (counted_agrees && !(vp.count_swings && alternates) &&
        (per >= vp.periodic_good || concentrated)) {
        if (fig.flat_share >= kFlatUncertain)
            return verdict(QualityVerdict::Uncertain, QualityReason::Flat);
        return verdict(QualityVerdict::Good, QualityReason::None);
    }

    // Nothing supports the estimate: the artefact that explains it.
    if (fig.flat_share >= kFlatBad) return verdict(QualityVerdict::Bad, QualityReason::Flat);
    if (fig.clipped_share >= kClippedBad)
        return verdict(QualityVerdict::Bad, QualityReason::Clipped);
    if (per < kPeriodicWeak && fig.concentration < kConcentrationNoise && !counted_agrees &&
        fig.motion_share <= 0.0f)
        return verdict(QualityVerdict::Bad, QualityReason::Noise);
    if (fig.motion_share > 0.0f) return verdict(QualityVerdict::Uncertain, QualityReason::Motion);
    if (fig.flat_share >= kFlatUncertain)
        return verdict(QualityVerdict::Uncertain, QualityReason::Flat);
    if (fig.clipped_share >= kClippedUncertain)
        return verdict(QualityVerdict::Uncertain, QualityReason::Clipped);
    if (counted_ok && fig.counted_rate > 1.5f * estimate)
        return verdict(QualityVerdict::Uncertain, QualityReason::Drift);
    if (alternates) return verdict(QualityVerdict::Uncertain, QualityReason::Harmonic);
    return verdict(QualityVerdict::Uncertain, QualityReason::Noise);
}

}  // namespace

ORVANE_MONITOR_CODE RateAssessment rate_prepared(float estimate, QualityWorkspace& workspace) {
    QualityWorkspace::Impl& w = workspace.impl();
    finish_window(workspace);
    if (w.prepared.settled) return w.prepared.base;
    RateAssessment out = w.prepared.base;
    judge(estimate, w, out);
    return out;
}

RateAssessment assess_rate(std::span<const float> window, float fs, RateVital vital, float estimate,
                           QualityWorkspace& workspace) {
    prepare_window(window, fs, vital, workspace);
    return rate_prepared(estimate, workspace);
}

}  // namespace orvane
