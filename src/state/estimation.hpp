// Per-window vital estimation: the dispatch from a derivation's method to the
// estimators, shared by the per-call estimates and the rolling traces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "signal/fft.hpp"
#include "signal/hrv.hpp"
#include "signal/methods.hpp"
#include "signal/peaks.hpp"

namespace orvane {

// One estimation window: per derivation input its values and confidences.
struct WindowInputs {
    std::span<const std::span<const float>> data;
    std::span<const std::span<const float>> confidence;
    std::span<const double> timestamps;
    float fs = 0.0f;
    float mean_confidence = 0.0f;
};

// Results of one call that several vitals (or several rolling traces) would
// otherwise compute again from the same window: the HRV metrics of a window
// share its detection and RR intervals, systolic, diastolic and pulse
// pressure share the peak and trough levels of a pressure window, and the
// mean confidence of a window is summed once. Keys hold every input of the
// result; their spans point into the session's per-call series, whose
// contents do not change during a call, and the memo is cleared when a call
// starts. Entries keep their memory across calls.
template <typename Key, typename Value>
class CallMemo {
  public:
    void clear() {
        used_ = 0;
        std::fill(slots_.begin(), slots_.end(), 0u);
    }
    // The entry of key, or null.
    Value* find(const Key& key) {
        if (used_ == 0) return nullptr;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = key.hash() & mask;; i = (i + 1) & mask) {
            const std::uint32_t s = slots_[i];
            if (s == 0) return nullptr;
            if (entries_[s - 1].first == key) return &entries_[s - 1].second;
        }
    }
    // A new entry of key, which find() did not know (its value holds
    // whatever an earlier call left there).
    Value& add(const Key& key) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        if (used_ == entries_.size()) entries_.emplace_back();
        entries_[used_].first = key;
        ++used_;
        place(key, static_cast<std::uint32_t>(used_));
        return entries_[used_ - 1].second;
    }

  private:
    // Open addressing: slots hold entry number + 1, 0 when free.
    void place(const Key& key, std::uint32_t number) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = key.hash() & mask;
        while (slots_[i] != 0)
            i = (i + 1) & mask;
        slots_[i] = number;
    }
    void grow() {
        slots_.assign(std::max<std::size_t>(16, 2 * slots_.size()), 0u);
        for (std::size_t e = 0; e < used_; ++e)
            place(entries_[e].first, static_cast<std::uint32_t>(e + 1));
    }

    std::vector<std::pair<Key, Value>> entries_;
    std::vector<std::uint32_t> slots_;
    std::size_t used_ = 0;
};

inline std::size_t mix_hash(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

struct SpanKey {
    const float* data = nullptr;
    std::size_t size = 0;
    bool operator==(const SpanKey&) const = default;
    std::size_t hash() const { return mix_hash(reinterpret_cast<std::uintptr_t>(data) >> 2, size); }
};

// Rates and fs compared by their bits (a NaN equals itself).
struct HrvKey {
    SpanKey data;
    SpanKey confidence;
    const double* timestamps = nullptr;
    std::size_t timestamp_count = 0;
    std::uint32_t fs = 0;
    bool has_hint = false;
    std::uint32_t hint = 0;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;
    bool operator==(const HrvKey&) const = default;
    std::size_t hash() const { return mix_hash(data.hash(), confidence.hash()); }
};

struct LevelKey {
    SpanKey data;
    SpanKey confidence;
    std::uint32_t fs = 0;
    bool troughs = false;
    bool operator==(const LevelKey&) const = default;
    std::size_t hash() const { return mix_hash(mix_hash(data.hash(), confidence.hash()), troughs); }
};

struct HrvWindow {
    RrSeries series;
    float confidence_mean = 0.0f;
};

struct WindowMemo {
    CallMemo<HrvKey, HrvWindow> hrv;
    CallMemo<LevelKey, Level> levels;
    CallMemo<SpanKey, float> means;
    PeakSequences sequences;  // detection scratch
    HrvWorkspace scratch;

    void clear() {
        hrv.clear();
        levels.clear();
        means.clear();
    }
    // Sum of x in order divided by its length; 0 when empty.
    float mean(std::span<const float> x);
    // The means of windows that mean() will be asked for, formed side by
    // side (each sum still in its own order); the known ones are skipped.
    void know_means(std::span<const std::span<const float>> windows);
};

// Hints from the estimates made earlier in the call, the catalogue's rate
// bounds and the session's workspace.
struct EstimationContext {
    std::optional<float> heart_rate;
    std::optional<float> respiratory_rate;
    float hr_min_rate = 40.0f;
    float hr_max_rate = 220.0f;
    float rr_min_rate = 3.0f;
    float rr_max_rate = 60.0f;
    SpectrumWorkspace* workspace = nullptr;
    // Scratch of the peak detections, and the results shared within the call
    // (both optional; the estimates never depend on them).
    PeakWorkspace* peaks = nullptr;
    WindowMemo* memo = nullptr;
};

Estimate estimate_window(const Derivation& derivation, const WindowInputs& in,
                         const EstimationContext& ctx);

// What estimate_window reads of the context's rate hints for a window of n
// frames at fs, reduced to the integers it derives from them: the spacing of
// its peak detection and the I:E ratio's reference period. Two estimates of
// the same window by the same derivation are equal when these are, whatever
// the hints' bits.
struct HintUse {
    PeakSpacing spacing;
    bool hinted = false;
    std::uint64_t period = 0;
    bool operator==(const HintUse&) const = default;
};
HintUse hint_use(const Derivation& derivation, float fs, std::size_t n,
                 const EstimationContext& ctx);

// The peak detection estimate_window would run on ctx.peaks for this window
// and has not run in this call (it is not in the memo): its settings, and
// whether it looks for troughs (over the negated samples). None for a
// method without one.
struct WindowDetection {
    PeakConfig config;
    bool troughs = false;
};
std::optional<WindowDetection> pending_detection(const Derivation& derivation,
                                                 const WindowInputs& in,
                                                 const EstimationContext& ctx);

// Inhale-to-exhale duration ratio of a respiratory waveform; (0, 0) when no
// complete breath is found.
Estimate ie_ratio(std::span<const float> x, std::span<const float> c, float fs,
                  std::optional<float> rate_hint, float min_rate, float max_rate,
                  PeakWorkspace* workspace = nullptr);

// Measured frame rate over timestamps: (count - 1) / span with at least two
// timestamps and a positive span, else the fallback.
float measured_fps(std::span<const double> timestamps, float fallback);

inline bool in_range(const Derivation& d, float value) {
    return d.min_value <= value && value <= d.max_value;
}

}  // namespace orvane
