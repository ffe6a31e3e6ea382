// Result assembly: the output window of the mode, conditioned waveforms with
// their notes, the vitals, the face track, the measured frame rate.
#include <algorithm>
#include <cstddef>
#include <variant>

#include "signal/filters.hpp"
#include "state/estimation.hpp"
#include "state/session_state.hpp"
#include "types/numeric.hpp"

namespace orvane {

namespace {

constexpr const char* kDisclaimer =
    "The provided values are estimates and should be interpreted according to the provided "
    "confidence scores. The Orvane API is not a medical device and its estimates are not "
    "intended for any medical purposes.";

// First stored frame the mode returns.
std::size_t start_index(const SessionState& st, const WaveformMode& mode) {
    const std::size_t total = st.timestamps.size();
    if (std::holds_alternative<waveform::Incremental>(mode)) {
        // The first frame newer than the last output: searched for before the
        // ordered run, where the frames newer than it are a suffix found from
        // the end (usually just the new frames).
        const double last = st.last_output_timestamp;
        const double* first = st.timestamps.begin();
        const double* run = first + st.ordered_from;
        const double* it = std::find_if(first, run, [&](double t) { return t > last; });
        if (it == run) {
            it = st.timestamps.end();
            while (it != run && *(it - 1) > last)
                --it;
        }
        return static_cast<std::size_t>(it - first);
    }
    if (const auto* w = std::get_if<waveform::Windowed>(&mode)) {
        const std::uint64_t k = to_size(w->seconds * st.config.fps_target);
        return k >= total ? 0 : total - static_cast<std::size_t>(k);
    }
    return 0;
}

template <typename T>
std::vector<T> tail(std::span<const T> v, std::size_t from) {
    if (from >= v.size()) return {};
    return std::vector<T>(v.begin() + static_cast<std::ptrdiff_t>(from), v.end());
}

// Output numbered j of a moving average of width 2h + 1 over the entries
// numbered [base, end) covers [max(base, j - h), min(end, j + h + 1)).
// Writes the outputs numbered [a, b) to out, computing them over just the
// entries their windows cover.
void smooth_range(std::span<const float> x, std::uint64_t base, std::uint64_t window,
                  std::uint64_t a, std::uint64_t b, std::vector<float>& scratch, float* out) {
    const std::uint64_t h = window / 2;
    const std::uint64_t end = base + x.size();
    const std::uint64_t s0 = a - base > h ? a - h : base;
    const std::uint64_t s1 = end - b > h ? b + h : end;
    const std::span<const float> covered = x.subspan(to_size_t(s0 - base), to_size_t(s1 - s0));
    scratch.resize(covered.size());
    moving_average_to(covered, window, scratch.data());
    std::copy_n(scratch.begin() + static_cast<std::ptrdiff_t>(a - s0), to_size_t(b - a), out);
}

// The moving average of the series' means in `cache`, brought up to date.
std::span<const float> smoothed_means(const SignalSeries& series, std::uint64_t window,
                                      SmoothedSeries& cache, std::vector<float>& scratch) {
    const std::span<const float> x = series.means();
    const std::uint64_t n = x.size();
    const std::uint64_t base = series.first_number();
    const std::uint64_t end = base + n;
    const std::uint64_t h = window / 2;
    const std::uint64_t appends = series.appends();

    // Outputs numbered [keep_from, keep_to) have the window they had: it lies
    // in entries not written since and neither end of the history cuts it
    // differently.
    std::uint64_t keep_from = 0;
    std::uint64_t keep_to = 0;
    const std::uint64_t old_end = cache.first + cache.values.size();
    if (cache.known && cache.window == window && h < n && cache.first <= base && base <= old_end &&
        (appends == cache.appends || appends == cache.appends + 1)) {
        // Entries numbered [base, unchanged) hold the means the outputs were
        // computed from.
        std::uint64_t unchanged = std::min(old_end, end);
        if (appends != cache.appends) {
            unchanged = std::max(base, std::min(unchanged, series.latest_write()));
        }
        keep_from = base == cache.first ? base : base + h;
        if (unchanged == end && old_end == end) {
            keep_to = end;
        } else {
            keep_to = unchanged - base > h ? unchanged - h : base;
        }
    }

    cache.window = window;
    cache.appends = appends;
    cache.known = true;
    if (keep_from >= keep_to) {
        cache.values.clear();
        cache.first = base;
        moving_average_to(x, window, cache.values.extend(to_size_t(n)));
        return cache.values.span();
    }
    cache.values.pop_front(to_size_t(base - cache.first));
    cache.first = base;
    cache.values.truncate(to_size_t(keep_to - base));
    if (keep_from > base) {
        smooth_range(x, base, window, base, keep_from, scratch, cache.values.mutable_data());
    }
    if (keep_to < end) {
        smooth_range(x, base, window, keep_to, end, scratch,
                     cache.values.extend(to_size_t(end - keep_to)));
    }
    return cache.values.span();
}

// The catalogue's conditioning chain over the whole history, returned from
// index s on. Standardizing is the last stage of a chain: its statistics cover
// the whole history, but only the returned samples are computed.
std::vector<float> condition_tail(SessionState& st, const SignalSeries& series,
                                  WaveformRequest& req, float fs, std::size_t s,
                                  std::vector<float>& standardized) {
    const WaveformFilter& f = *req.filter;
    const std::span<const float> x = series.means();
    const float lo = f.highpass_cutoff.value_or(0.5f);
    const auto window = [&] {
        return moving_average_window_for_cutoff(fs, f.lowpass_cutoff.value_or(3.0f), true);
    };
    std::vector<float>& a = st.condition_a;
    std::vector<float>& b = st.condition_b;
    std::vector<float> out;
    switch (f.mode) {
        case FilterMode::Unfiltered:
            return tail<float>(x, s);
        case FilterMode::Detrend:
            detrend_into(x, fs, lo, st.detrend_workspace, a);
            return tail<float>(a, s);
        case FilterMode::MovingAverage:
            return tail<float>(smoothed_means(series, window(), req.smoothed, a), s);
        case FilterMode::Standardize:
        case FilterMode::MovingAverageStandardize:
            return std::move(standardized);
        case FilterMode::DetrendMovingAverageStandardize:
            detrend_into(x, fs, lo, st.detrend_workspace, a);
            moving_average_into(a, window(), b);
            standardize_tail_into(b, s, out);
            return out;
    }
    return tail<float>(x, s);
}

// Whether the request's waveform is conditioned (else returned as stored).
bool conditioned(const WaveformRequest& req, std::size_t n, float fs) {
    return req.filter && n >= to_size(req.filter->min_filter_seconds * fs);
}

// The waveforms whose chain ends in standardizing straight from a kept
// series (the means or their kept moving average), into st.standardized, up
// to four at a time so that their sums run side by side.
void standardize_waveforms(SessionState& st, float fs, std::size_t s) {
    st.standardized.resize(st.waveforms.size());
    StandardizeTail jobs[4];
    std::size_t used = 0;
    const auto flush = [&] {
        standardize_tails_into(std::span<const StandardizeTail>(jobs, used));
        used = 0;
    };
    for (std::size_t k = 0; k < st.waveforms.size(); ++k) {
        WaveformRequest& req = st.waveforms[k];
        const Channel* ch = st.find_channel(req.id);
        if (ch == nullptr) continue;
        const std::span<const float> x = ch->values.means();
        if (s >= x.size() || !conditioned(req, x.size(), fs)) continue;
        const WaveformFilter& f = *req.filter;
        std::span<const float> samples;
        if (f.mode == FilterMode::Standardize) {
            samples = x;
        } else if (f.mode == FilterMode::MovingAverageStandardize) {
            const std::uint64_t window =
                moving_average_window_for_cutoff(fs, f.lowpass_cutoff.value_or(3.0f), true);
            samples = smoothed_means(ch->values, window, req.smoothed, st.condition_a);
        } else {
            continue;
        }
        jobs[used++] = {samples, s, &st.standardized[k]};
        if (used == 4) flush();
    }
    if (used > 0) flush();
}

}  // namespace

SessionResult assemble_result(SessionState& st, const WaveformMode& mode,
                              std::optional<RollingMap> rolling) {
    SessionResult r;
    const std::size_t total = st.timestamps.size();
    const std::size_t s = start_index(st, mode);
    const bool global = std::holds_alternative<waveform::Global>(mode);
    if (total > 0) st.last_output_timestamp = st.timestamps.back();

    r.timestamp = tail<double>(st.timestamps.span(), s);
    r.fps = measured_fps(r.timestamp, st.config.fps_target);

    // Output waveforms, conditioned over the whole history, returned from s on.
    const float fs_all = measured_fps(st.timestamps, st.config.fps_target);
    standardize_waveforms(st, fs_all, s);
    for (std::size_t k = 0; k < st.waveforms.size(); ++k) {
        WaveformRequest& req = st.waveforms[k];
        Channel* ch = st.find_channel(req.id);
        if (ch == nullptr) continue;
        const std::span<const float> means = ch->values.means();
        if (s >= means.size()) continue;

        WaveformResult w;
        if (conditioned(req, means.size(), fs_all)) {
            w.data = condition_tail(st, ch->values, req, fs_all, s, st.standardized[k]);
        } else {
            w.data = tail<float>(means, s);
        }
        if (w.data.empty()) continue;
        const std::span<const float> conf = ch->confidence.means();
        if (conf.empty()) {
            w.confidence.assign(w.data.size(), 1.0f);
        } else {
            w.confidence = tail<float>(conf, s);
        }
        w.unit = req.unit;
        w.note = global ? req.note_global : req.note_latest;
        r.waveforms.insert_or_assign(req.id, std::move(w));
    }

    // Vitals accepted in this call, in estimation order.
    for (const std::size_t idx : st.vital_order) {
        const std::optional<Estimate>& e = st.estimates[idx];
        if (!e) continue;
        const VitalEntry& v = st.vitals[idx];
        VitalResult vr;
        vr.value = e->value;
        vr.confidence = e->confidence;
        vr.unit = v.spec.unit;
        vr.note = global ? v.note_global : v.note_latest;
        r.vitals.insert_or_assign(v.spec.id, std::move(vr));
    }

    // Face track as stored, without smoothing.
    if (!st.face_boxes.empty()) {
        FaceResult face;
        const std::size_t from = std::min(s, st.face_boxes.size());
        face.coordinates.reserve(st.face_boxes.size() - from);
        for (std::size_t i = from; i < st.face_boxes.size(); ++i) {
            const auto& b = st.face_boxes[i];
            face.coordinates.emplace_back(b.begin(), b.end());
        }
        face.confidence = tail<float>(st.face_confidence.span(), s);
        r.face = std::move(face);
    }

    r.rolling_vitals = std::move(rolling);
    r.message = kDisclaimer;
    return r;
}

}  // namespace orvane
