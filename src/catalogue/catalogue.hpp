// The fixed table of known signals and vital signs: aliases, display data,
// estimation recipes (derivations) and waveform conditioning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "signal/methods.hpp"
#include "types/records.hpp"

namespace orvane {

namespace derive {
struct Rate {
    RateMethod method;
};
struct Hrv {
    HrvMetric metric;
};
struct Mean {};
struct PeakLevel {};
struct TroughLevel {};
struct PulsePressureFromWaveform {};
struct PulsePressureFromPressures {};
struct MeanArterialPressureFromPressures {};
struct IeRatio {};
}  // namespace derive

using DerivationMethod =
    std::variant<derive::Rate, derive::Hrv, derive::Mean, derive::PeakLevel, derive::TroughLevel,
                 derive::PulsePressureFromWaveform, derive::PulsePressureFromPressures,
                 derive::MeanArterialPressureFromPressures, derive::IeRatio>;

struct Derivation {
    std::vector<std::string> inputs;  // canonical signal ids, in the method's order
    DerivationMethod method;
    float min_window_seconds = 0.0f;
    float preferred_window_seconds = 0.0f;
    float step_seconds = 0.0f;
    float min_value = 0.0f;
    float max_value = 0.0f;
    std::uint8_t priority = 0;
};

enum class FilterMode {
    Unfiltered,
    Detrend,
    MovingAverage,
    Standardize,
    MovingAverageStandardize,
    DetrendMovingAverageStandardize,
};

struct WaveformFilter {
    std::optional<float> highpass_cutoff;  // 0.5 Hz when absent
    std::optional<float> lowpass_cutoff;   // 3.0 Hz when absent
    float min_filter_seconds = 0.0f;
    FilterMode mode = FilterMode::Unfiltered;
};

struct VitalSpec {
    std::string id;
    std::vector<Derivation> derivations;
    std::string unit;
    std::string display_name;
    std::string short_name;
    std::string color;
    std::string emoji;
    std::optional<WaveformFilter> filter;
    bool derived = false;
};

// Exact, case-sensitive match of the id or an alias.
std::optional<VitalSpec> lookup_vital(std::string_view name);

// The canonical id of a known name, without building the entry.
std::optional<std::string_view> canonical_vital_id(std::string_view name);

std::optional<VitalInfo> get_vital_info(std::string_view vital_id);

// Every entry's canonical id, in table order. For tools that list the whole
// catalogue; the session only looks names up.
std::vector<std::string_view> vital_ids();

// The aliases of the entry with this canonical id (shortest first), without
// the id itself; empty for a name that is not a canonical id.
std::vector<std::string_view> vital_aliases(std::string_view id);

}  // namespace orvane
