// Small value types shared by the signal estimators and the vital catalogue.
#pragma once

#include <cstdint>
#include <variant>

namespace orvane {

// The HRV metrics; the numbers are their codes wherever a metric is stored
// as a number.
enum class HrvMetric : std::uint8_t {
    Sdnn = 0,
    Rmssd = 1,
    LfHf = 2,
    StressIndex = 3,
    Pnn50 = 4,
    Sd1Sd2 = 5,
};

// Parameters of a rate derivation.
struct Periodogram {
    float resolution_hz = 0.0f;
};
struct PeakDetection {
    bool refine = false;
    float distance_tolerance = 0.0f;
};
using RateMethod = std::variant<Periodogram, PeakDetection>;

// A scalar estimate with its confidence.
struct Estimate {
    float value = 0.0f;
    float confidence = 0.0f;
};

// Window settings of a rolling estimate, in seconds.
struct RollingWindows {
    float min_window_seconds = 0.0f;
    float preferred_window_seconds = 0.0f;
    float step_seconds = 0.0f;
};

}  // namespace orvane
