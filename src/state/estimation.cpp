/*
 * Turns a session's stored channels into one estimate per vital. estimate_vitals walks the vitals
 * in vital_order and tries each derivation in turn: window_frames picks the input channels and
 * frame count, the newest slices are cut, and estimate_window dispatches on the derivation's
 * method variant. The first estimate that passes in_range is kept. A WindowMemo, cleared at the
 * start of each call, caches confidence means, peak levels and HRV intervals keyed by span address
 * and length, so metrics reading the same slice share work; know_confidence_means fills the means
 * in groups first. hint_use and pending_detection report the peak settings a derivation would use,
 * and whether its detection has still to run, without detecting.
 */
#include "state/estimation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>

#include "signal/filters.hpp"
#include "signal/hrv.hpp"
#include "signal/peaks.hpp"
#include "state/session_state.hpp"
#include "types/bit_cast.hpp"
#include "types/numeric.hpp"

namespace orvane {

float measured_fps(std::span<const double> timestamps, float fallback) {
    if (timestamps.size() < 2) return fallback;
    const double span = timestamps.back() - timestamps.front();
    // The negated comparison also sends a NaN span to the fallback, not only a zero or negative
    // one.
    if (!(span > 0.0)) return fallback;
    return static_cast<float>(timestamps.size() - 1) / static_cast<float>(span);
}

namespace {

// An empty window gives 0 rather than dividing by zero.
float mean_of(std::span<const float> x) {
    if (x.empty()) return 0.0f;
    float sum = 0.0f;
    for (float v : x)
        sum += v;
    return sum / static_cast<float>(x.size());
}

// Two-input pressure arithmetic over the common length.
template <typename Term>
Estimate from_pressures(const WindowInputs& in, Term term) {
    // The first channel is taken as sys and the second as dia; fewer than two channels, or an
    // empty one, gives the default Estimate, and a result always has confidence 1.
    if (in.data.size() < 2) return {};
    const std::span<const float> sys = in.data[0];
    const std::span<const float> dia = in.data[1];
    // Lengths 5 and 3 average only the first 3 pairs.
    const std::size_t m = std::min(sys.size(), dia.size());
    if (m == 0) return {};
    float sum = 0.0f;
    for (std::size_t i = 0; i < m; ++i)
        sum += term(sys[i], dia[i]);
    return {sum / static_cast<float>(m), 1.0f};
}

// Keys compare exact bit patterns, so 0.0f and -0.0f are distinct keys.
std::uint32_t bits(float v) {
    return orvane::bit_cast<std::uint32_t>(v);
}

// A span is identified by its address and length, not its contents: equal values at another
// address are a different key.
SpanKey key_of(std::span<const float> x) {
    return {x.data(), x.size()};
}

// Without a memo this is plain peak_level, using the context's workspace when it has one. With a
// memo, a level is stored under both span identities, the exact fs bits and the troughs flag, so
// PeakLevel, TroughLevel and PulsePressureFromWaveform on the same window run each detection once.
Level peak_level_with(std::span<const float> x, float fs, std::span<const float> c, bool troughs,
                      const EstimationContext& ctx) {
    if (ctx.memo == nullptr) {
        if (ctx.peaks != nullptr) return peak_level(x, fs, c, troughs, *ctx.peaks);
        return peak_level(x, fs, c, troughs);
    }
    const LevelKey key{key_of(x), key_of(c), bits(fs), troughs};
    if (const Level* known = ctx.memo->levels.find(key)) return *known;
    const Level l = ctx.peaks != nullptr ? peak_level(x, fs, c, troughs, *ctx.peaks)
                                         : peak_level(x, fs, c, troughs);
    ctx.memo->levels.add(key) = l;
    return l;
}

// Trough position with the parabolic refinement around index t.
float refined_position(std::span<const float> x, std::size_t t) {
    // Fits a parabola through t - 1, t and t + 1; d is twice the second difference. For 3, 1, 2: d
    // = 6, offset = 1/6, so the position is t + 0.167. End samples, near-flat curvature or an
    // offset beyond half a sample keep t.
    float pos = static_cast<float>(t);
    const std::size_t n = x.size();
    if (t > 0 && t + 1 < n) {
        const float d = ((x[t - 1] - 2.0f * x[t]) + x[t + 1]) * 2.0f;
        if (std::fabs(d) > 1e-6f) {
            const float offset = (x[t - 1] - x[t + 1]) / d;
            if (std::fabs(offset) <= 0.5f) pos += offset;
        }
    }
    return pos;
}

// Position of the first minimum of x over [lo, hi) (non-empty), refined.
float trough_in(std::span<const float> x, std::size_t lo, std::size_t hi) {
    // The strict comparison keeps the earliest index among equal minima.
    std::size_t best = lo;
    for (std::size_t j = lo + 1; j < hi; ++j) {
        if (x[j] < x[best]) best = j;
    }
    return refined_position(x, best);
}

// Breath detection settings of the I:E ratio.
PeakConfig ie_peak_config(float fs, std::optional<float> rate_hint, float min_rate,
                          float max_rate) {
    return PeakConfig{.rate_hint = rate_hint,
                      .fs = fs,
                      .min_rate = min_rate,
                      .max_rate = max_rate,
                      .detection_threshold = 1.2f,
                      .window_cycles = 1.5f,
                      .max_rate_change = 0.25f,
                      .distance_tolerance = 0.25f,
                      .refine = true,
                      .smooth = true};
}

// The I:E ratio's reference breath period in samples given a rate hint.
std::uint64_t hinted_period(float fs, float hint, float min_rate) {
    // With a hint of 15 per minute at fs 30 the period is 120 samples; without a usable hint it is
    // the period of min_rate, converted with to_size rather than rounded.
    return hint > 1e-5f ? round_to_size(60.0f * fs / hint) : to_size(60.0f * fs / min_rate);
}

HrvKey hrv_key(std::span<const float> x, std::span<const float> c, const WindowInputs& in,
               const EstimationContext& ctx) {
    // Covers every input the detection and intervals depend on; an absent heart-rate hint is keyed
    // as false with zero bits, so it stays distinct from a hint of 0.
    return HrvKey{key_of(x),
                  key_of(c),
                  in.timestamps.data(),
                  in.timestamps.size(),
                  bits(in.fs),
                  ctx.heart_rate.has_value(),
                  ctx.heart_rate ? bits(*ctx.heart_rate) : 0u,
                  bits(ctx.hr_min_rate),
                  bits(ctx.hr_max_rate)};
}

// The HRV estimate of a window, sharing the detection and the intervals with
// the other metrics of the same window in this call.
Estimate memo_hrv(WindowMemo& memo, std::span<const float> x, std::span<const float> c,
                  const WindowInputs& in, HrvMetric metric, const EstimationContext& ctx) {
    // On a miss, peaks are detected into memo.sequences, a new entry is added, and the RR series
    // and confidence mean are stored in it; every later metric on the same key computes from that
    // cached series.
    const HrvKey key = hrv_key(x, c, in, ctx);
    HrvWindow* window = memo.hrv.find(key);
    if (window == nullptr) {
        PeakWorkspace own;
        // A local workspace is used only when the context supplies none.
        PeakWorkspace& peaks = ctx.peaks != nullptr ? *ctx.peaks : own;
        detect_peaks_into(x,
                          hrv_peak_config(in.fs, ctx.hr_min_rate, ctx.hr_max_rate, ctx.heart_rate),
                          peaks, memo.sequences);
        window = &memo.hrv.add(key);
        rr_intervals_into(memo.sequences, in.fs, in.timestamps, c, memo.scratch, window->series);
        window->confidence_mean = memo.mean(c);
    }
    if (ctx.workspace != nullptr) {
        return hrv_from_rr_with_mean(window->series, metric, window->confidence_mean,
                                     *ctx.workspace, memo.scratch);
    }
    // Without a context workspace each call builds its own spectrum workspace.
    SpectrumWorkspace spectrum;
    return hrv_from_rr_with_mean(window->series, metric, window->confidence_mean, spectrum,
                                 memo.scratch);
}

}  // namespace

// Cached by span identity, so the same slice asked for twice is summed once.
float WindowMemo::mean(std::span<const float> x) {
    const SpanKey key = key_of(x);
    if (const float* known = means.find(key)) return *known;
    const float m = mean_of(x);
    means.add(key) = m;
    return m;
}

// Pending windows are gathered in groups of up to G and their sums formed together by
// sums_in_order, each mean being sum / size. Empty windows (which would divide by zero), windows
// already cached and repeats within the pending group are skipped; repeats across groups are
// caught by means.find once the earlier group is stored.
void WindowMemo::know_means(std::span<const std::span<const float>> windows) {
    constexpr std::size_t G = 4;
    std::span<const float> todo[G];
    std::size_t used = 0;
    const auto form = [&] {
        float sums[G];
        sums_in_order(std::span<const std::span<const float>>(todo, used), sums);
        for (std::size_t k = 0; k < used; ++k)
            means.add(key_of(todo[k])) = sums[k] / static_cast<float>(todo[k].size());
        // Resets the group so the next window lands in slot 0.
        used = 0;
    };
    for (const std::span<const float> w : windows) {
        if (w.empty() || means.find(key_of(w)) != nullptr) continue;
        if (std::any_of(todo, todo + used,
                        [&](std::span<const float> t) { return key_of(t) == key_of(w); }))
            continue;
        todo[used++] = w;
        if (used == G) form();
    }
    // Flushes the last, partly filled group.
    form();
}

// Inhale is trough-to-peak time and exhale peak-to-trough time, in seconds; the ratio is mean
// inhale over mean exhale and the confidence is the mean of c at the counted peaks. Troughs at 0
// and 100 around a peak at 40 with fs 20 give 2 s and 3 s, a ratio of 0.667.
Estimate ie_ratio(std::span<const float> x, std::span<const float> c, float fs,
                  std::optional<float> rate_hint, float min_rate, float max_rate,
                  PeakWorkspace* workspace) {
    const std::size_t n = x.size();
    if (n < 3) return {};

    const PeakConfig cfg = ie_peak_config(fs, rate_hint, min_rate, max_rate);
    std::optional<PeakWorkspace> own;
    // The optional builds a workspace only when none is passed; sequences and trough slots then
    // live in whichever workspace is used.
    PeakWorkspace& ws = workspace != nullptr ? *workspace : own.emplace();
    PeakSequences& sequences = ws.sequences;
    detect_peaks_into(x, cfg, ws, sequences);

    float sum_inhale = 0.0f;
    float sum_exhale = 0.0f;
    float sum_conf = 0.0f;
    std::size_t breaths = 0;

    std::vector<std::optional<float>>& troughs = ws.trough_slots;
    for (const PeakSequence& seq : sequences) {
        const std::size_t k = seq.size();
        if (k == 0) continue;

        // Reference period in samples, then the half-window of the outer troughs.
        std::uint64_t period = 0;
        // Period order: the hint; with one peak, the slowest allowed rate; otherwise mean peak
        // spacing. Positions 10, 70, 130 give 120 / 2 = 60 samples, so h = 36.
        if (rate_hint.has_value()) {
            const float hint = *rate_hint;
            period = hinted_period(fs, hint, min_rate);
        } else if (k == 1) {
            period = to_size((60.0f / min_rate) * fs);
        } else {
            float s = 0.0f;
            for (std::size_t i = 0; i + 1 < k; ++i)
                s += seq[i + 1].position - seq[i].position;
            period = round_to_size(s / static_cast<float>(k - 1));
        }
        const std::uint64_t h = to_size(static_cast<float>(period) * 0.6f);

        // k + 1 trough slots: before the first peak, between peaks, after the last.
        troughs.assign(k + 1, std::nullopt);
        const std::size_t first = seq.front().index;
        // The first trough is searched in [first - h, first) and only when that whole range lies
        // inside x; with h of zero the slot is the refined position of the peak sample itself.
        if (first >= h) {
            troughs[0] = h == 0 ? refined_position(x, first)
                                : trough_in(x, first - static_cast<std::size_t>(h), first);
        }
        for (std::size_t i = 0; i + 1 < k; ++i) {
            const std::size_t lo = seq[i].index + 1;
            const std::size_t hi = std::min(n, seq[i + 1].index);
            // Adjacent peaks, say at 5 and 6, leave no sample between them, so the slot is the
            // bare position lo (6), clamped to n.
            troughs[i + 1] = lo < hi ? trough_in(x, lo, hi) : static_cast<float>(std::min(n, lo));
        }
        // With h = 0 the after-last range would run backwards: that slot stays empty.
        const std::size_t last = seq.back().index;
        // The range [last + 1, last + h) must end inside x. With h of one it is empty, so the slot
        // is the refined position of the sample after the peak.
        if (h > 0 && h < n && last < n - h) {
            const std::size_t hi = last + static_cast<std::size_t>(h);
            troughs[k] = h == 1 ? refined_position(x, last + 1) : trough_in(x, last + 1, hi);
        }

        // Peak i uses slots i and i + 1; it counts only when both troughs exist, the peak lies
        // strictly between them and both durations are positive.
        for (std::size_t i = 0; i < k; ++i) {
            if (!troughs[i] || !troughs[i + 1]) continue;
            const float left = *troughs[i];
            const float right = *troughs[i + 1];
            const Peak& p = seq[i];
            if (!(left < p.position && p.position < right)) continue;
            const float inhale = (p.position - left) / fs;
            const float exhale = (right - p.position) / fs;
            if (!(inhale > 0.0f && exhale > 0.0f)) continue;
            sum_inhale += inhale;
            sum_exhale += exhale;
            // A peak beyond the confidence array adds zero confidence but still counts as a
            // breath.
            sum_conf += p.index < c.size() ? c[p.index] : 0.0f;
            ++breaths;
        }
    }

    if (breaths == 0) return {};
    const float j = static_cast<float>(breaths);
    const float mean_exhale = sum_exhale / j;
    // No breaths, or a near-zero mean exhale, gives the default Estimate instead of a huge ratio.
    if (mean_exhale <= 1e-5f) return {};
    return {(sum_inhale / j) / mean_exhale, sum_conf / j};
}

// Rate reports a spacing only when its method is PeakDetection; IeRatio also reports whether a
// respiratory-rate hint drives it and that hint's period in samples. Other methods return a
// default HintUse.
HintUse hint_use(const Derivation& derivation, float fs, std::size_t n,
                 const EstimationContext& ctx) {
    return std::visit(
        [&](const auto& method) -> HintUse {
            using M = std::decay_t<decltype(method)>;
            HintUse use;
            if constexpr (std::is_same_v<M, derive::Rate>) {
                if (const auto* peaks = std::get_if<PeakDetection>(&method.method)) {
                    use.spacing =
                        peak_spacing(rate_peak_config(fs, derivation.min_value,
                                                      derivation.max_value, *peaks, ctx.heart_rate),
                                     n);
                }
            } else if constexpr (std::is_same_v<M, derive::Hrv>) {
                use.spacing = peak_spacing(
                    hrv_peak_config(fs, ctx.hr_min_rate, ctx.hr_max_rate, ctx.heart_rate), n);
            } else if constexpr (std::is_same_v<M, derive::IeRatio>) {
                use.spacing = peak_spacing(
                    ie_peak_config(fs, ctx.respiratory_rate, ctx.rr_min_rate, ctx.rr_max_rate), n);
                use.hinted = ctx.respiratory_rate.has_value();
                if (use.hinted)
                    use.period = hinted_period(fs, *ctx.respiratory_rate, ctx.rr_min_rate);
            }
            return use;
        },
        derivation.method);
}

std::optional<WindowDetection> pending_detection(const Derivation& derivation,
                                                 const WindowInputs& in,
                                                 const EstimationContext& ctx) {
    // Nothing is pending without a peak workspace or without data.
    if (ctx.peaks == nullptr || in.data.empty()) return std::nullopt;
    const std::span<const float> x = in.data[0];
    const std::span<const float> c =
        in.confidence.empty() ? std::span<const float>{} : in.confidence[0];
    // Uses the same key as peak_level_with, so a memo hit means that level is already known;
    // without a memo the detection is always reported.
    const auto level = [&](bool troughs) -> std::optional<WindowDetection> {
        if (ctx.memo != nullptr &&
            ctx.memo->levels.find(LevelKey{key_of(x), key_of(c), bits(in.fs), troughs}) != nullptr)
            return std::nullopt;
        return WindowDetection{level_peak_config(in.fs), troughs};
    };
    return std::visit(
        [&](const auto& method) -> std::optional<WindowDetection> {
            using M = std::decay_t<decltype(method)>;
            // HRV is reported only when a memo exists to receive the result and has no entry for
            // this window yet.
            if constexpr (std::is_same_v<M, derive::Hrv>) {
                if (ctx.memo == nullptr || ctx.memo->hrv.find(hrv_key(x, c, in, ctx)) != nullptr)
                    return std::nullopt;
                return WindowDetection{
                    hrv_peak_config(in.fs, ctx.hr_min_rate, ctx.hr_max_rate, ctx.heart_rate),
                    false};
            } else if constexpr (std::is_same_v<M, derive::PeakLevel>) {
                return level(false);
            } else if constexpr (std::is_same_v<M, derive::TroughLevel>) {
                return level(true);
            } else if constexpr (std::is_same_v<M, derive::IeRatio>) {
                // The I:E ratio is never memoised, so its detection is always pending.
                return WindowDetection{
                    ie_peak_config(in.fs, ctx.respiratory_rate, ctx.rr_min_rate, ctx.rr_max_rate),
                    false};
            } else {
                return std::nullopt;
            }
        },
        derivation.method);
}

Estimate estimate_window(const Derivation& derivation, const WindowInputs& in,
                         const EstimationContext& ctx) {
    // Missing data or confidence channels become empty spans, which each estimator handles on its
    // own.
    const std::span<const float> x = in.data.empty() ? std::span<const float>{} : in.data[0];
    const std::span<const float> c =
        in.confidence.empty() ? std::span<const float>{} : in.confidence[0];

    return std::visit(
        [&](const auto& method) -> Estimate {
            using M = std::decay_t<decltype(method)>;
            if constexpr (std::is_same_v<M, derive::Rate>) {
                const RateEstimate r =
                    estimate_rate(x, in.fs, derivation.min_value, derivation.max_value,
                                  method.method, ctx.heart_rate, ctx.workspace);
                // Rate and Mean take their confidence from in.mean_confidence, which the caller
                // fills only for them.
                return {r.value, in.mean_confidence};
            } else if constexpr (std::is_same_v<M, derive::Hrv>) {
                if (ctx.memo != nullptr) return memo_hrv(*ctx.memo, x, c, in, method.metric, ctx);
                return hrv_from_waveform(x, in.fs, method.metric, c, ctx.hr_min_rate,
                                         ctx.hr_max_rate, ctx.heart_rate, in.timestamps,
                                         ctx.workspace);
            } else if constexpr (std::is_same_v<M, derive::Mean>) {
                return {mean_of(x), in.mean_confidence};
            } else if constexpr (std::is_same_v<M, derive::PeakLevel>) {
                const Level l = peak_level_with(x, in.fs, c, false, ctx);
                return {l.level, l.confidence};
            } else if constexpr (std::is_same_v<M, derive::TroughLevel>) {
                const Level l = peak_level_with(x, in.fs, c, true, ctx);
                return {l.level, l.confidence};
            } else if constexpr (std::is_same_v<M, derive::PulsePressureFromWaveform>) {
                const Level s = peak_level_with(x, in.fs, c, false, ctx);
                const Level d = peak_level_with(x, in.fs, c, true, ctx);
                // Both levels must be positive; the confidence is the average of the two.
                if (!(s.level > 0.0f && d.level > 0.0f)) return {};
                return {s.level - d.level, (s.confidence + d.confidence) * 0.5f};
            } else if constexpr (std::is_same_v<M, derive::PulsePressureFromPressures>) {
                return from_pressures(in, [](float sys, float dia) { return sys - dia; });
            } else if constexpr (std::is_same_v<M, derive::MeanArterialPressureFromPressures>) {
                return from_pressures(
                    in, [](float sys, float dia) { return (2.0f * dia + sys) / 3.0f; });
            } else {
                // The variant is exhaustive: a new method type fails to compile here until it gets
                // its own branch.
                static_assert(std::is_same_v<M, derive::IeRatio>);
                return ie_ratio(x, c, in.fs, ctx.respiratory_rate, ctx.rr_min_rate, ctx.rr_max_rate,
                                ctx.peaks);
            }
        },
        derivation.method);
}

// ---- Per-call estimates -------------------------------------------------

namespace {

// The window of a derivation: its input channels into st.inputs and the
// number of newest frames it covers; none when an input is missing or the
// history is shorter than the derivation's minimum.
std::optional<std::size_t> window_frames(SessionState& st, const Derivation& d, bool global) {
    const float fps = st.config.fps_target;
    st.inputs.clear();
    // n becomes the shortest input's length; a derivation without inputs gets 0.
    std::size_t n = d.inputs.empty() ? 0 : SIZE_MAX;
    for (const std::string& name : d.inputs) {
        Channel* ch = st.find_channel(name);
        if (ch == nullptr) return std::nullopt;
        n = std::min(n, ch->values.size());
        // st.inputs is shared and rebuilt on every call, so a caller must use it before calling
        // again.
        st.inputs.push_back(ch);
    }
    // A minimum of 10 s at 30 fps needs 300 frames; a global estimate keeps the whole history,
    // otherwise the window is capped at the preferred length.
    const std::uint64_t min_samples = to_size(d.min_window_seconds * fps);
    if (n < min_samples) return std::nullopt;
    if (!global) {
        n = static_cast<std::size_t>(
            std::min<std::uint64_t>(n, to_size(d.preferred_window_seconds * fps)));
    }
    return n;
}

// The mean confidences the first window of every vital reads (rates, means,
// HRV), formed side by side into the memo before the estimates ask for them
// one after another. Windows without confidences (all ones) are left to
// the estimates.
void know_confidence_means(SessionState& st, bool global) {
    st.confidence_slices.clear();
    // Only the first derivation of each vital that has a window is inspected, then the loop
    // breaks.
    for (const std::size_t idx : st.vital_order) {
        for (const Derivation& d : st.vitals[idx].spec.derivations) {
            const std::optional<std::size_t> n = window_frames(st, d, global);
            if (!n) continue;
            const bool reads_mean = std::holds_alternative<derive::Rate>(d.method) ||
                                    std::holds_alternative<derive::Mean>(d.method) ||
                                    std::holds_alternative<derive::Hrv>(d.method);
            if (reads_mean && !st.inputs.empty()) {
                const std::span<const float> cv = st.inputs.front()->confidence.means();
                // last(min(size, n)) gives the same address and length as the slice the estimate
                // loop cuts, so the memo keys match and the precomputed means are found.
                const std::span<const float> newest = cv.last(std::min(cv.size(), *n));
                if (!newest.empty()) st.confidence_slices.push_back(newest);
            }
            break;
        }
    }
    st.memo.know_means(st.confidence_slices);
}

}  // namespace

void estimate_vitals(SessionState& st, bool global) {
    // A vital with no in-range derivation stays none.
    st.estimates.assign(st.vitals.size(), std::nullopt);
    // Keys are addresses, which may now point at changed data, so no entry may survive between
    // calls.
    st.memo.clear();  // the series may have changed since the last call
    const float fps = st.config.fps_target;
    const std::size_t total = st.timestamps.size();
    know_confidence_means(st, global);

    for (const std::size_t idx : st.vital_order) {
        const VitalSpec& spec = st.vitals[idx].spec;
        for (const Derivation& d : spec.derivations) {
            const std::optional<std::size_t> frames = window_frames(st, d, global);
            if (!frames) continue;
            const std::size_t n = *frames;

            // Slices: the newest n means of each input.
            const std::span<const float> ones = st.ones_span(n);
            st.data_slices.clear();
            st.confidence_slices.clear();
            for (const Channel* ch : st.inputs) {
                const std::span<const float> v = ch->values.means();
                const std::span<const float> cv = ch->confidence.means();
                // Every input holds at least n values because n is their minimum length.
                st.data_slices.emplace_back(v.data() + (v.size() - n), n);
                if (cv.empty()) {
                    st.confidence_slices.push_back(ones);
                } else {
                    // Confidences shorter than n give a shorter slice rather than reading before
                    // the array.
                    const std::size_t cn = std::min(cv.size(), n);
                    st.confidence_slices.emplace_back(cv.data() + (cv.size() - cn), cn);
                }
            }

            // Timestamps are clamped to the stored count, and fs is measured over them, falling
            // back to fps_target.
            const std::size_t tn = std::min(n, total);
            WindowInputs in;
            in.data = st.data_slices;
            in.confidence = st.confidence_slices;
            in.timestamps = st.timestamps.span().subspan(total - tn);
            in.fs = measured_fps(in.timestamps, fps);
            // Read by the rate and mean estimates only.
            const bool mean_read = std::holds_alternative<derive::Rate>(d.method) ||
                                   std::holds_alternative<derive::Mean>(d.method);
            // Other methods get 0 here; HRV forms its own mean through the memo.
            in.mean_confidence = !mean_read || st.confidence_slices.empty()
                                     ? 0.0f
                                     : st.memo.mean(st.confidence_slices[0]);

            const EstimationContext ctx = st.estimation_context();

            const Estimate e = estimate_window(d, in, ctx);
            // The first in-range estimate wins; later derivations act only as fallbacks.
            if (in_range(d, e.value)) {
                st.estimates[idx] = e;
                break;
            }
        }
    }
}

}  // namespace orvane
