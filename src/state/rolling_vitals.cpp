// Per-frame rolling traces of the vitals over the whole history (Global mode).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <variant>

#include "signal/filters.hpp"
#include "signal/interpolate.hpp"
#include "state/estimation.hpp"
#include "state/session_state.hpp"
#include "types/numeric.hpp"

namespace orvane {

namespace {

// The newest entries of a series are aligned with the newest frames, so a
// series of `len` entries starts at frame total - len (negative when it is
// longer than the frame history).
std::int64_t first_frame(std::size_t total, std::size_t len) {
    return static_cast<std::int64_t>(total) - static_cast<std::int64_t>(len);
}

struct Trace {
    std::vector<float> values;
    std::vector<float> confidences;
};

// Number of leading elements a and b share, compared by their bits (a NaN
// equals itself, 0 and -0 differ).
template <typename T>
std::size_t common_prefix(std::span<const T> a, std::span<const T> b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    if (n > 0 && std::memcmp(a.data(), b.data(), n * sizeof(T)) == 0) return n;
    while (i < n && std::memcmp(&a[i], &b[i], sizeof(T)) == 0)
        ++i;
    return i;
}

// Makes `kept` equal to `now`, copying only what differs; returns the length
// of the common prefix they had.
template <typename T>
std::size_t refresh(std::vector<T>& kept, std::span<const T> now) {
    const std::size_t same = common_prefix<T>(kept, now);
    kept.resize(now.size());
    std::copy(now.begin() + static_cast<std::ptrdiff_t>(same), now.end(),
              kept.begin() + static_cast<std::ptrdiff_t>(same));
    return same;
}

// Frames before the returned one hold the same means of this channel as in
// the previous rolling run (once per run; the snapshot is brought up to date).
std::size_t unchanged_frames(RollingCache& cache, const std::string& id, std::int64_t first_frame,
                             std::span<const float> values, std::span<const float> confidence) {
    auto it = cache.series.find(id);
    if (it == cache.series.end()) it = cache.series.emplace(id, RollingCache::Series{}).first;
    RollingCache::Series& s = it->second;
    if (s.run == cache.run) return s.unchanged;
    const bool comparable =
        s.known && s.first_frame == first_frame && s.confidence.empty() == confidence.empty();
    const std::size_t same_values = refresh<float>(s.values, values);
    const std::size_t same_confidence = refresh<float>(s.confidence, confidence);
    std::size_t same = comparable ? same_values : 0;
    if (comparable && !confidence.empty()) same = std::min(same, same_confidence);
    const std::int64_t frames = first_frame + static_cast<std::int64_t>(same);
    s.unchanged = comparable && frames > 0 ? static_cast<std::size_t>(frames) : 0;
    s.first_frame = first_frame;
    s.known = true;
    s.run = cache.run;
    return s.unchanged;
}

// Frame numbers below this are exact as floats.
constexpr std::size_t kExactFrames = std::size_t{1} << 24;

// interpolate_linear(xs, ys, queries) at the frames xs[0] .. total - 1, into
// out[xs[0] .. total), for ascending whole frame numbers xs (at least two,
// below kExactFrames): segment j takes the frames in (xs[j], xs[j + 1]] (the
// last one those before xs.back()), each from the same expression, so the
// search for the segment of every frame is left out.
void spread(std::span<const float> xs, std::span<const float> ys, std::size_t total, float* out) {
    const std::size_t last = xs.size() - 1;
    out[static_cast<std::size_t>(xs[0])] = ys[0];
    for (std::size_t j = 0; j < last; ++j) {
        const float x0 = xs[j];
        const float x1 = xs[j + 1];
        const float y0 = ys[j];
        const float dy = ys[j + 1] - ys[j];
        const float dx = x1 - x0;
        // Frames as 32-bit integers (exact below kExactFrames), which convert
        // to float several at a time.
        const auto end = static_cast<std::int32_t>(x1) + (j + 1 < last ? 1 : 0);
        for (auto q = static_cast<std::int32_t>(x0) + 1; q < end; ++q)
            out[q] = dy * ((static_cast<float>(q) - x0) / dx) + y0;
    }
    for (std::size_t q = static_cast<std::size_t>(xs[last]); q < total; ++q)
        out[q] = ys[last];
}

bool is_periodogram(const Derivation& d) {
    const auto* rate = std::get_if<derive::Rate>(&d.method);
    return rate != nullptr && std::holds_alternative<Periodogram>(rate->method);
}

// Forms, side by side, the sums of this window and of the next windows of
// the same length `step` frames apart (as far as both series reach, at most
// 8): the means of their confidences go into the call's memo, and for a
// spectral estimate the sums of their samples into the spectrum workspace.
// Returns the number of windows summed.
std::size_t sum_ahead(WindowMemo& memo, SpectrumWorkspace* spectrum, bool spectral,
                      std::span<const float> data, std::span<const float> conf,
                      std::span<const float> data_series, std::span<const float> conf_series,
                      std::size_t step) {
    constexpr std::size_t kAhead = 8;
    const std::size_t len = data.size();
    if (len == 0 || conf.size() != len) return 1;
    const auto room = [&](std::span<const float> window, std::span<const float> series) {
        const auto offset = static_cast<std::size_t>(window.data() - series.data());
        return (series.size() - offset - len) / step + 1;
    };
    const std::size_t count = std::min({kAhead, room(data, data_series), room(conf, conf_series)});
    float sums[kAhead];
    if (memo.means.find(SpanKey{conf.data(), len}) == nullptr) {
        window_sums(conf.data(), len, step, count, sums);
        for (std::size_t k = 0; k < count; ++k) {
            const SpanKey key{conf.data() + k * step, len};
            if (memo.means.find(key) == nullptr)
                memo.means.add(key) = sums[k] / static_cast<float>(len);
        }
    }
    if (spectral && spectrum != nullptr) {
        window_sums(data.data(), len, step, count, sums);
        for (std::size_t k = 0; k < count; ++k)
            spectrum->know_sum(data.data() + k * step, len, sums[k]);
    }
    return count;
}

// Forms ahead, side by side, the running sums of the peak detections of
// this window and of the next windows of the same length `step` frames apart
// (as far as the series reach, at most the workspace's lane count), while
// they are detections of the same kind. Returns the number of windows
// looked at.
std::size_t detect_ahead(const Derivation& d, const EstimationContext& ctx,
                         std::span<const float> data, std::span<const float> conf,
                         std::span<const float> data_series, std::span<const float> conf_series,
                         std::span<const double> stamps, std::size_t start, float fps,
                         std::size_t step) {
    constexpr std::size_t kAhead = PeakWorkspace::kPreparedLanes;
    const std::size_t len = data.size();
    if (ctx.peaks == nullptr || len == 0 || conf.size() != len) return 1;
    const auto room = [&](const void* window, const void* series, std::size_t size) {
        const auto offset = static_cast<std::size_t>(static_cast<const char*>(window) -
                                                     static_cast<const char*>(series)) /
                            sizeof(float);
        return (size - offset - len) / step + 1;
    };
    const std::size_t count =
        std::min({kAhead, room(data.data(), data_series.data(), data_series.size()),
                  room(conf.data(), conf_series.data(), conf_series.size()),
                  (stamps.size() - start - len) / step + 1});
    PeakConfig configs[kAhead];
    std::size_t found = 0;
    bool troughs = false;
    for (std::size_t k = 0; k < count; ++k) {
        const std::span<const float> x(data.data() + k * step, len);
        const std::span<const float> c(conf.data() + k * step, len);
        WindowInputs in;
        in.data = std::span<const std::span<const float>>(&x, 1);
        in.confidence = std::span<const std::span<const float>>(&c, 1);
        in.timestamps = stamps.subspan(start + k * step, len);
        in.fs = measured_fps(in.timestamps, fps);
        const std::optional<WindowDetection> pending = pending_detection(d, in, ctx);
        if (!pending || (k > 0 && pending->troughs != troughs)) break;
        troughs = pending->troughs;
        configs[found++] = pending->config;
    }
    if (found > 1) {
        prepare_detections(*ctx.peaks, data.data(), len, step,
                           std::span<const PeakConfig>(configs, found), troughs);
    }
    return std::max<std::size_t>(found, 1);
}

}  // namespace

std::optional<RollingMap> estimate_rolling_vitals(SessionState& st) {
    const std::size_t total = st.timestamps.size();
    if (total == 0) return std::nullopt;
    const float fps = st.config.fps_target;
    const float nan = std::numeric_limits<float>::quiet_NaN();

    st.memo.clear();
    const EstimationContext ctx = st.estimation_context();

    const std::span<const float> ones = st.ones_span(total);
    const std::span<const double> stamps(st.timestamps);

    // Window estimates of the previous run stay valid for windows whose frames
    // and hint are unchanged.
    RollingCache& cache = st.rolling_cache;
    ++cache.run;
    const std::size_t same_stamps = refresh<double>(cache.timestamps, stamps);
    cache.traces.resize(st.vitals.size());

    RollingMap out;
    std::vector<float> xs;
    std::vector<float> vals;
    std::vector<float> confs;
    std::vector<float> queries;

    for (const std::size_t idx : st.vital_order) {
        const VitalEntry& vital = st.vitals[idx];
        // A vital configured twice gives the same trace twice; keep the first.
        if (out.count(vital.spec.id) != 0) continue;

        // The first derivation whose first input spans the whole history.
        const Derivation* chosen = nullptr;
        std::uint64_t min_samples = 0;
        for (const Derivation& d : vital.spec.derivations) {
            if (d.inputs.empty()) continue;
            st.inputs.clear();
            bool present = true;
            for (const std::string& name : d.inputs) {
                Channel* ch = st.find_channel(name);
                if (ch == nullptr) {
                    present = false;
                    break;
                }
                st.inputs.push_back(ch);
            }
            if (!present || st.inputs[0]->values.size() != total) continue;
            const std::uint64_t ms = to_size(d.min_window_seconds * fps);
            if (total < ms) continue;
            chosen = &d;
            min_samples = ms;
            break;
        }
        if (chosen == nullptr) continue;
        const Derivation& d = *chosen;

        // Whole-history means of every input, and the frame each one starts at.
        const std::size_t k_inputs = st.inputs.size();
        std::size_t unchanged = same_stamps;
        std::vector<std::span<const float>> value_seq(k_inputs);
        std::vector<std::span<const float>> conf_seq(k_inputs);
        std::vector<std::int64_t> value_start(k_inputs);
        std::vector<std::int64_t> conf_start(k_inputs);
        for (std::size_t k = 0; k < k_inputs; ++k) {
            Channel& ch = *st.inputs[k];
            value_seq[k] = st.value_means(ch);
            const std::span<const float> cm = st.confidence_means(ch);
            conf_seq[k] = cm.empty() ? ones : std::span<const float>(cm);
            value_start[k] = first_frame(total, value_seq[k].size());
            conf_start[k] = first_frame(total, conf_seq[k].size());
            if (cm.size() != value_seq[k].size()) {
                unchanged = 0;  // never the case: both series grow together
            } else {
                unchanged = std::min(unchanged, unchanged_frames(cache, d.inputs[k], value_start[k],
                                                                 value_seq[k], cm));
            }
        }

        // The previous run's estimates of this vital, if made the same way.
        RollingCache::Trace& kept = cache.traces[idx];
        const auto derivation = static_cast<std::size_t>(chosen - vital.spec.derivations.data());
        if (kept.derivation != derivation) {
            kept.entries.clear();
            kept.derivation = derivation;
        }
        std::vector<RollingCache::Entry>& fresh = cache.scratch;
        fresh.clear();
        std::size_t next_kept = 0;

        const std::uint64_t preferred = to_size(d.preferred_window_seconds * fps);
        const std::uint64_t step = std::max<std::uint64_t>(round_to_size(d.step_seconds * fps), 1);

        Trace trace{std::vector<float>(total, nan), std::vector<float>(total, nan)};
        xs.clear();
        vals.clear();
        confs.clear();
        std::size_t first_accepted = 0;

        std::vector<std::span<const float>> data(k_inputs);
        std::vector<std::span<const float>> conf(k_inputs);
        // The windows of the first input lie in its whole-history series:
        // their smoothings share its inner sums.
        const PeakWorkspace::ScopedSeries series(ctx.peaks, value_seq[0]);
        // Window sums formed ahead, several windows side by side.
        const SpectrumWorkspace::ScopedSums sums(ctx.workspace);
        const bool spectral = is_periodogram(d);
        std::size_t summed_until = 0;    // windows starting before this have their sums formed
        std::size_t detected_until = 0;  // the same for the detections' running sums
        if (min_samples > 0) {
            std::size_t i = static_cast<std::size_t>(min_samples - 1);
            while (i < total) {
                std::size_t start = 0;
                if (preferred > 0 && i >= preferred - 1) {
                    start = i - static_cast<std::size_t>(preferred - 1);
                }
                const std::size_t len = i - start + 1;

                // Slice every input over frames start..i; a later input that
                // does not cover the whole window leaves this window out.
                bool covered = true;
                for (std::size_t k = 0; k < k_inputs && covered; ++k) {
                    const std::int64_t vs = static_cast<std::int64_t>(start) - value_start[k];
                    const std::int64_t cs = static_cast<std::int64_t>(start) - conf_start[k];
                    if (vs < 0 || cs < 0) {
                        covered = false;
                        break;
                    }
                    data[k] = value_seq[k].subspan(static_cast<std::size_t>(vs), len);
                    conf[k] = conf_seq[k].subspan(static_cast<std::size_t>(cs), len);
                }

                if (covered) {
                    while (next_kept < kept.entries.size() && kept.entries[next_kept].end < i)
                        ++next_kept;
                    const std::span<const double> window_stamps = stamps.subspan(start, len);
                    const float window_fs = measured_fps(window_stamps, fps);
                    const HintUse use = hint_use(d, window_fs, len, ctx);
                    Estimate e;
                    if (i < unchanged && next_kept < kept.entries.size() &&
                        kept.entries[next_kept].end == i && kept.entries[next_kept].use == use) {
                        e = kept.entries[next_kept].estimate;
                    } else {
                        if (len == preferred && step > 0 && start >= summed_until) {
                            const auto stride = static_cast<std::size_t>(step);
                            summed_until =
                                start + stride * sum_ahead(st.memo, ctx.workspace, spectral,
                                                           data[0], conf[0], value_seq[0],
                                                           conf_seq[0], stride);
                        }
                        if (len == preferred && step > 0 && start >= detected_until) {
                            const auto stride = static_cast<std::size_t>(step);
                            detected_until =
                                start + stride * detect_ahead(d, ctx, data[0], conf[0],
                                                              value_seq[0], conf_seq[0], stamps,
                                                              start, fps, stride);
                        }
                        WindowInputs in;
                        in.data = data;
                        in.confidence = conf;
                        in.timestamps = window_stamps;
                        in.fs = window_fs;
                        in.mean_confidence = st.memo.mean(conf[0]);
                        e = estimate_window(d, in, ctx);
                    }
                    fresh.push_back({i, use, e});
                    if (in_range(d, e.value)) {
                        if (xs.empty()) first_accepted = i;
                        xs.push_back(static_cast<float>(i));
                        vals.push_back(e.value);
                        confs.push_back(e.confidence);
                        trace.values[i] = e.value;
                        trace.confidences[i] = e.confidence;
                    }
                }

                if (i == total - 1) break;
                i = step >= total - 1 - i ? total - 1 : i + static_cast<std::size_t>(step);
            }
        }
        kept.entries.swap(fresh);

        // Spread the accepted estimates over the frames from the first one on.
        if (xs.size() >= 2 && total <= kExactFrames) {
            spread(xs, vals, total, trace.values.data());
            spread(xs, confs, total, trace.confidences.data());
        } else if (xs.size() >= 2) {
            const std::size_t f = first_accepted;
            queries.resize(total - f);
            for (std::size_t j = f; j < total; ++j)
                queries[j - f] = static_cast<float>(j);
            const std::vector<float> iv = interpolate_linear(xs, vals, queries);
            const std::vector<float> ic = interpolate_linear(xs, confs, queries);
            std::copy(iv.begin(), iv.end(), trace.values.begin() + static_cast<std::ptrdiff_t>(f));
            std::copy(ic.begin(), ic.end(),
                      trace.confidences.begin() + static_cast<std::ptrdiff_t>(f));
        }

        WaveformResult w;
        w.data = std::move(trace.values);
        w.confidence = std::move(trace.confidences);
        w.unit = vital.spec.unit;
        w.note = vital.rolling_note;
        out.emplace(vital.spec.id, std::move(w));
    }

    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace orvane
