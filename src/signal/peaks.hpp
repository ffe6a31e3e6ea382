// Beat and breath detection on quasi-periodic waveforms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "signal/methods.hpp"

namespace orvane {

struct PeakConfig {
    std::optional<float> rate_hint;
    float fs = 0.0f;
    float min_rate = 0.0f;
    float max_rate = 0.0f;
    float detection_threshold = 0.0f;
    float window_cycles = 0.0f;
    float max_rate_change = 0.0f;
    float distance_tolerance = 0.0f;
    bool refine = false;
    bool smooth = false;
};

struct Peak {
    std::size_t index = 0;  // sample of the maximum in the unsmoothed signal
    float position = 0.0f;  // index plus the sub-sample offset when refined
    float value = 0.0f;     // unsmoothed signal value at index
};

using PeakSequence = std::vector<Peak>;
using PeakSequences = std::vector<PeakSequence>;

PeakSequences detect_peaks(std::span<const float> samples, const PeakConfig& config);

// What the rate hint changes in a detection of n samples: the half-width of
// the local statistics and the least distance between two accepted peaks.
// Two detections of the same samples whose configurations differ only in the
// hint are equal when these are.
struct PeakSpacing {
    std::size_t half_window = 0;
    std::uint64_t min_distance = 0;
    bool operator==(const PeakSpacing&) const = default;
};
PeakSpacing peak_spacing(const PeakConfig& config, std::size_t n);

// Scratch buffers of the peak detection, kept by a caller that detects
// repeatedly so their memory is reused; the results never depend on them.
struct PeakWorkspace {
    std::vector<float> smoothed;
    std::vector<Peak> accepted;
    std::vector<float> negated;
    PeakSequences sequences;
    // Trough slots of the breaths of a sequence, for callers timing them.
    std::vector<std::optional<float>> trough_slots;

    // A caller about to detect in many windows of one series (smoothed
    // detections of overlapping windows) names the series here: a window
    // that lies in it then copies the inner part of its smoothing from one
    // smoothing of the whole series, the same sums. The series must stay
    // unchanged until use_series({}) (ScopedSeries does both).
    void use_series(std::span<const float> series);
    // The moving average of the named series with this window, made once
    // (null once a few windows have been asked for).
    const float* series_average(std::uint64_t window);

    class ScopedSeries {
      public:
        ScopedSeries(PeakWorkspace* workspace, std::span<const float> series) : ws_(workspace) {
            if (ws_ != nullptr) ws_->use_series(series);
        }
        ~ScopedSeries() {
            if (ws_ != nullptr) ws_->use_series({});
        }
        ScopedSeries(const ScopedSeries&) = delete;
        ScopedSeries& operator=(const ScopedSeries&) = delete;

      private:
        PeakWorkspace* ws_;
    };

    // Running sums formed ahead for several windows (prepare_detections),
    // interleaved: element l of lane k at [l * kPreparedLanes + k].
    static constexpr std::size_t kPreparedLanes = 8;
    struct Prepared {
        const float* first = nullptr;  // the window's first sample
        std::size_t n = 0;
        std::size_t half_window = 0;
        std::uint64_t smoothing = 0;  // moving-average length, 0 without smoothing
        bool troughs = false;
        std::size_t lane = 0;
    };
    std::vector<Prepared> prepared;
    std::vector<float> prepared_samples;
    std::vector<float> prepared_sums;
    std::vector<float> prepared_squares;

    std::span<const float> series;
    struct SeriesAverage {
        std::uint64_t window = 0;
        std::vector<float> values;
    };
    std::vector<SeriesAverage> series_averages;  // the first `series_average_count` are valid
    std::size_t series_average_count = 0;
};

// Same as detect_peaks, written into `out` (resized; the capacity of its
// sequences is reused). `out` may be `workspace.sequences`.
void detect_peaks_into(std::span<const float> samples, const PeakConfig& config,
                       PeakWorkspace& workspace, PeakSequences& out);

// Forms, side by side, the running sums of the local statistics of the
// detections that detect_peaks_into (or peak_level, with troughs: over the
// negated samples) will run on windows of n samples starting at
// first + k * step, window k with configs[k] (at most kPreparedLanes of
// them); those detections then read them instead of summing on their own.
// Windows whose half-width or smoothing differs from the first one's are
// left out. The samples must stay unchanged until the workspace's next
// use_series (ScopedSeries), which drops them, or the next preparation.
void prepare_detections(PeakWorkspace& workspace, const float* first, std::size_t n,
                        std::size_t step, std::span<const PeakConfig> configs, bool troughs);

// The detection settings of peak_level.
PeakConfig level_peak_config(float fs);

// Mean peak (or trough) value and the mean model confidence at the peaks;
// (0, 0) without peaks.
struct Level {
    float level = 0.0f;
    float confidence = 0.0f;
};
Level peak_level(std::span<const float> samples, float fs, std::span<const float> confidence,
                 bool troughs);
// Same as above with the caller's scratch buffers.
Level peak_level(std::span<const float> samples, float fs, std::span<const float> confidence,
                 bool troughs, PeakWorkspace& workspace);

}  // namespace orvane
