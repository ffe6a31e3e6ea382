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
    std::vector<float> mean;
    std::vector<float> sd;
    std::vector<Peak> accepted;
    std::vector<float> negated;
    PeakSequences sequences;
};

// Same as detect_peaks, written into `out` (resized; the capacity of its
// sequences is reused). `out` may be `workspace.sequences`.
void detect_peaks_into(std::span<const float> samples, const PeakConfig& config,
                       PeakWorkspace& workspace, PeakSequences& out);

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
