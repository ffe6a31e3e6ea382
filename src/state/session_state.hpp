// Internal state of a Session and the steps of one `process` call. Touched
// only under the session's lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "signal/fft.hpp"
#include "signal/filters.hpp"
#include "signal/methods.hpp"
#include "state/batch.hpp"
#include "state/estimation.hpp"
#include "state/rolling_cache.hpp"
#include "state/series.hpp"
#include "types/records.hpp"

namespace orvane {

// The value and confidence series of one signal id (always created together,
// so they always have the same length).
struct Channel {
    SignalSeries values;
    SignalSeries confidence;
};

// One distinct configured vital, with its notes prepared at creation.
struct VitalEntry {
    VitalSpec spec;
    std::string note_latest;
    std::string note_global;
    std::string rolling_note;
};

// Moving average of a channel's means over the whole history, kept from one
// call to the next. An output depends only on the means in its window and on
// where the window is cut by the ends of the history, so a call computes only
// the outputs whose window changed: those near the two ends and those reaching
// into frames merged or added since.
struct SmoothedSeries {
    SlidingBuffer<float> values;  // outputs of the entries numbered first, first + 1, ...
    std::uint64_t first = 0;      // number of values[0] in the series
    std::uint64_t window = 0;     // moving-average width the outputs have
    std::uint64_t appends = 0;    // the series' appends() when they were computed
    bool known = false;
};

// One requested output waveform, resolved to its catalogue entry at creation.
struct WaveformRequest {
    std::string id;
    std::string unit;
    std::optional<WaveformFilter> filter;
    std::string note_latest;
    std::string note_global;
    SmoothedSeries smoothed;
};

struct SessionState {
    explicit SessionState(SessionConfig cfg);

    SessionConfig config;
    SpectrumWorkspace workspace;
    std::vector<VitalEntry> vitals;        // vital_specs, one entry per canonical id
    std::vector<std::size_t> vital_order;  // indices into vitals, estimation order
    std::vector<WaveformRequest> waveforms;
    std::optional<std::size_t> heart_rate_index;
    std::optional<std::size_t> respiratory_rate_index;
    // Rate bounds of the catalogue's heart-rate and respiratory-rate entries.
    float hr_min_rate = 40.0f;
    float hr_max_rate = 220.0f;
    float rr_min_rate = 3.0f;
    float rr_max_rate = 60.0f;

    // Per stored frame, oldest first; each a contiguous span that drops its
    // oldest frames without moving the others.
    SlidingBuffer<double> timestamps;
    SlidingBuffer<std::array<float, 4>> face_boxes;
    SlidingBuffer<float> face_confidence;
    // timestamps[ordered_from..] are numbers in non-decreasing order.
    std::size_t ordered_from = 0;
    std::map<std::string, Channel, std::less<>> channels;
    double last_output_timestamp = -1.0;
    std::uint64_t max_frames = 0;

    // Per-call scratch, kept to reuse its memory.
    std::vector<std::optional<Estimate>> estimates;  // per vitals index, this call
    std::vector<float> ones;
    std::vector<std::span<const float>> data_slices;
    std::vector<std::span<const float>> confidence_slices;
    std::vector<Channel*> inputs;
    PeakWorkspace peak_workspace;
    DetrendWorkspace detrend_workspace;
    std::vector<float> condition_a;  // waveform conditioning stages
    std::vector<float> condition_b;
    // Standardized waveforms of one call, one per request, formed together
    // before the result is assembled and moved into it.
    std::vector<std::vector<float>> standardized;
    WindowMemo memo;
    RollingCache rolling_cache;  // window estimates of the previous Global run
    BatchIds batch_ids;          // scratch of the batch check

    Channel* find_channel(std::string_view id);
    // Means of a channel's series, in place (valid until the next ingest).
    static std::span<const float> value_means(const Channel& ch) { return ch.values.means(); }
    static std::span<const float> confidence_means(const Channel& ch) {
        return ch.confidence.means();
    }
    // A span of n ones.
    std::span<const float> ones_span(std::size_t n);
    std::optional<float> heart_rate_hint() const;
    std::optional<float> respiratory_rate_hint() const;
    // Hints from this call's estimates so far, the rate bounds and the workspace.
    EstimationContext estimation_context();
};

using RollingMap = std::unordered_map<std::string, WaveformResult>;

// The steps of `process`, in order.
// Validates and stores a batch; returns the error text of an invalid batch
// (nothing stored then).
std::optional<std::string> ingest_batch(SessionState& st, const SessionInput& input,
                                        const WaveformMode& mode);
void estimate_vitals(SessionState& st, bool global);
std::optional<RollingMap> estimate_rolling_vitals(SessionState& st);
SessionResult assemble_result(SessionState& st, const WaveformMode& mode,
                              std::optional<RollingMap> rolling);
void reset_state(SessionState& st);

SessionResult error_result(const SessionState& st, std::string message);

}  // namespace orvane
