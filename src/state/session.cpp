// Session lifecycle, batch validation and ingest, history limit, reset and
// the lock around every call.
#include "state/session.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <variant>

#include "state/batch.hpp"
#include "state/session_state.hpp"
#include "types/numeric.hpp"

namespace orvane {

namespace {

// Priority of a vital's first derivation, or 0 when it has none, so such a vital sorts to the
// front of vital_order.
std::uint8_t first_priority(const VitalSpec& spec) {
    return spec.derivations.empty() ? 0 : spec.derivations.front().priority;
}

// Plain concatenation with a closing period; the literal parts must carry their own spacing.
std::string note_text(const char* prefix, const std::string& name, const char* middle,
                      const std::string& model) {
    std::string s(prefix);
    s += name;
    s += middle;
    s += model;
    s += '.';
    return s;
}

}  // namespace

// ---- State ---------------------------------------------------------------

SessionState::SessionState(SessionConfig cfg) : config(std::move(cfg)) {
    const std::string& model = config.model_name;

    // Configured vitals: one entry per canonical id, ordered by the priority of
    // their first derivation (stable, so equal priorities keep the given order).
    std::vector<std::size_t> candidates;
    for (const std::string& name : config.supported_vitals) {
        // Unknown names are skipped and get no entry.
        std::optional<VitalSpec> spec = lookup_vital(name);
        if (!spec) continue;
        // Searched before the new entry is added: a later name resolving to an id already present
        // replaces that entry at its existing index.
        auto it = std::find_if(vitals.begin(), vitals.end(),
                               [&](const VitalEntry& v) { return v.spec.id == spec->id; });
        VitalEntry entry;
        entry.note_latest = note_text("Latest estimate of ", spec->display_name,
                                      " with confidence score using ", model);
        entry.note_global = note_text("Global estimate of ", spec->display_name,
                                      " with confidence score using ", model);
        entry.rolling_note =
            "Rolling estimate of " + spec->display_name + " with frame-wise confidence levels.";
        entry.spec = std::move(*spec);
        std::size_t index = 0;
        if (it != vitals.end()) {
            index = static_cast<std::size_t>(it - vitals.begin());
            *it = std::move(entry);
        } else {
            index = vitals.size();
            vitals.push_back(std::move(entry));
        }
        candidates.push_back(index);
    }
    // Ascending by priority, e.g. priorities 2, 0, 2 at indices 0, 1, 2 give the order 1, 0, 2.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
        return first_priority(vitals[a].spec) < first_priority(vitals[b].spec);
    });
    vital_order = std::move(candidates);
    // Left unset when the vital is not configured, so the matching hint returns nothing.
    for (std::size_t i = 0; i < vitals.size(); ++i) {
        if (vitals[i].spec.id == "heart_rate") heart_rate_index = i;
        if (vitals[i].spec.id == "respiratory_rate") respiratory_rate_index = i;
    }

    // Rate bounds used by the HRV and I:E estimators.
    if (auto hr = lookup_vital("heart_rate"); hr && !hr->derivations.empty()) {
        hr_min_rate = hr->derivations.front().min_value;
        hr_max_rate = hr->derivations.front().max_value;
    }
    if (auto rr = lookup_vital("respiratory_rate"); rr && !rr->derivations.empty()) {
        rr_min_rate = rr->derivations.front().min_value;
        rr_max_rate = rr->derivations.front().max_value;
    }

    // Requested waveforms: known, non-derived entries; a repeated id keeps
    // its first position (its result would be the same).
    if (config.return_waveforms) {
        for (const std::string& name : *config.return_waveforms) {
            std::optional<VitalSpec> spec = lookup_vital(name);
            if (!spec || spec->derived) continue;
            const bool seen =
                std::any_of(waveforms.begin(), waveforms.end(),
                            [&](const WaveformRequest& w) { return w.id == spec->id; });
            if (seen) continue;
            WaveformRequest w;
            w.id = spec->id;
            w.unit = spec->unit;
            w.filter = spec->filter;
            w.note_latest = note_text("Latest estimate of ", spec->display_name,
                                      " with frame-wise confidence scores using ", model);
            w.note_global = note_text("Global estimate of ", spec->display_name,
                                      " with frame-wise confidence scores using ", model);
            waveforms.push_back(std::move(w));
        }
    }

    // One minute at the target rate, truncated and saturated: 30 fps gives 1800 frames, 29.97
    // gives 1798, and a zero, negative or NaN rate gives 0.
    max_frames = to_size(config.fps_target * 60.0f);
}

Channel* SessionState::find_channel(std::string_view id) {
    auto it = channels.find(id);
    return it == channels.end() ? nullptr : &it->second;
}

// Grows only, padding with 1; a larger n can reallocate and invalidate spans returned earlier.
std::span<const float> SessionState::ones_span(std::size_t n) {
    if (ones.size() < n) ones.resize(n, 1.0f);
    return std::span<const float>(ones.data(), n);
}

std::optional<float> SessionState::heart_rate_hint() const {
    // Expects estimates to hold a slot for every vitals index; an empty slot gives no hint.
    if (!heart_rate_index || !estimates[*heart_rate_index]) return std::nullopt;
    return estimates[*heart_rate_index]->value;
}

std::optional<float> SessionState::respiratory_rate_hint() const {
    if (!respiratory_rate_index || !estimates[*respiratory_rate_index]) return std::nullopt;
    return estimates[*respiratory_rate_index]->value;
}

// Built per call so the hints follow this call's estimates so far; the scratch members are shared
// by pointer, so the context must not outlive the state.
EstimationContext SessionState::estimation_context() {
    EstimationContext ctx;
    ctx.heart_rate = heart_rate_hint();
    ctx.respiratory_rate = respiratory_rate_hint();
    ctx.hr_min_rate = hr_min_rate;
    ctx.hr_max_rate = hr_max_rate;
    ctx.rr_min_rate = rr_min_rate;
    ctx.rr_max_rate = rr_max_rate;
    ctx.workspace = &workspace;
    ctx.peaks = &peak_workspace;
    ctx.memo = &memo;
    return ctx;
}

// ---- Ingest ----------------------------------------------------------------

std::optional<std::string> ingest_batch(SessionState& st, const SessionInput& input,
                                        const WaveformMode& mode) {
    const std::size_t n = input.timestamp.size();

    // Validation: every per-frame array has one entry per timestamp.
    if (std::optional<std::string> error = validate_batch(input, st.batch_ids)) return error;

    // Leading frames within 5 ms of the newest stored one repeat stored frames.
    std::optional<double> newest;
    if (!st.timestamps.empty()) newest = st.timestamps.back();
    const std::size_t overlap = batch_overlap(input.timestamp, newest);
    for (std::size_t i = overlap; i < n; ++i) {
        const double t = input.timestamp[i];
        const std::size_t index = st.timestamps.size();
        // A NaN time moves the ordered suffix past itself; a time below its predecessor in the
        // suffix restarts the suffix at the new frame. E.g. stored 1, 2, 3 with ordered_from 0 and
        // a new 2.5 give ordered_from 3.
        if (std::isnan(t)) {
            st.ordered_from = index + 1;
        } else if (index > st.ordered_from && !(st.timestamps.back() <= t)) {
            st.ordered_from = index;
        }
        st.timestamps.push_back(t);
    }

    // Signals, under their canonical id when the catalogue knows the name.
    for (const auto& [name, signal] : input.signals) {
        // Unresolved names are kept as given.
        const std::string_view id = canonical_vital_id(name).value_or(std::string_view(name));
        auto it = st.channels.find(id);
        // Created on first sight; a batch that omits a channel appends nothing to it, so a channel
        // can be shorter than timestamps, which is why the trim below keeps each channel's last
        // max_frames instead of dropping a fixed count.
        if (it == st.channels.end()) it = st.channels.emplace(std::string(id), Channel{}).first;
        it->second.values.append(signal.data, overlap);
        it->second.confidence.append(signal.confidence, overlap);
    }

    // Face rows of the new frames only.
    for (std::size_t i = overlap; i < n; ++i) {
        // No face input, or a row under four values, gives a zero box (a short row still takes its
        // confidence), keeping one face row per stored timestamp.
        std::array<float, 4> box{0.0f, 0.0f, 0.0f, 0.0f};
        float conf = 0.0f;
        if (input.face) {
            const std::vector<float>& row = input.face->coordinates[i];
            if (row.size() >= 4) box = {row[0], row[1], row[2], row[3]};
            conf = input.face->confidence[i];
        }
        st.face_boxes.push_back(box);
        st.face_confidence.push_back(conf);
    }

    // History limit, except in Global mode.
    const std::size_t total = st.timestamps.size();
    // E.g. max_frames 1800 with 1850 stored frames drops the 50 oldest.
    if (!std::holds_alternative<waveform::Global>(mode) && total > st.max_frames) {
        const auto drop = static_cast<std::size_t>(total - st.max_frames);
        st.timestamps.pop_front(drop);
        // Clamps at 0 when the ordered suffix began inside the dropped frames: ordered_from 30
        // with 50 dropped becomes 0.
        st.ordered_from -= std::min(drop, st.ordered_from);
        st.face_boxes.pop_front(drop);
        st.face_confidence.pop_front(drop);
        for (auto& [id, ch] : st.channels) {
            ch.values.retain_last(st.max_frames);
            ch.confidence.retain_last(st.max_frames);
        }
    }
    return std::nullopt;
}

// Clears the frames and every channel's data but keeps the channel entries, the configuration, and
// the resolved vitals and requests; each request's smoothing restarts empty.
void reset_state(SessionState& st) {
    st.timestamps.clear();
    st.ordered_from = 0;
    st.face_boxes.clear();
    st.face_confidence.clear();
    for (auto& [id, ch] : st.channels) {
        ch.values.clear();
        ch.confidence.clear();
    }
    for (WaveformRequest& w : st.waveforms)
        w.smoothed = SmoothedSeries{};
    st.last_output_timestamp = -1.0;
}

// Only fps and the message are filled; every other field stays empty.
SessionResult error_result(const SessionState& st, std::string message) {
    SessionResult r;
    r.fps = st.config.fps_target;
    r.message = std::move(message);
    return r;
}

// ---- Session -----------------------------------------------------------------

Session::Session(SessionConfig config)
    : state_(std::make_unique<SessionState>(std::move(config))) {}

// Defined here, where SessionState is complete, because std::unique_ptr must see its full type to
// destroy it.
Session::~Session() = default;

SessionResult Session::process(const SessionInput& input, const WaveformMode& mode) {
    // Ingest through assembly runs inside lock_.run as one unit.
    return lock_.run([&]() -> SessionResult {
        SessionState& st = *state_;
        if (std::optional<std::string> error = ingest_batch(st, input, mode)) {
            return error_result(st, std::move(*error));
        }
        const bool global = std::holds_alternative<waveform::Global>(mode);
        estimate_vitals(st, global);
        std::optional<RollingMap> rolling;
        // An unset option counts as false.
        if (global && st.config.estimate_rolling_vitals.value_or(false)) {
            rolling = estimate_rolling_vitals(st);
        }
        return assemble_result(st, mode, std::move(rolling));
    });
}

void Session::reset() {
    // Takes the same lock as process.
    lock_.run([&] { reset_state(*state_); });
}

}  // namespace orvane
