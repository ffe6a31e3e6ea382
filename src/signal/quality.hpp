// Signal quality of one heart- or respiratory-rate estimate: evidence from the
// window the estimate came from (spectral concentration, power at harmonics
// and sub-harmonics, periodicity, a counted rate, flat / clipped / motion
// stretches) turned into a verdict, a reason and, where the evidence points to
// one, a suggested rate. A pure function of the window; a reused workspace
// keeps warm calls free of allocation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "signal/fft.hpp"

// Marks a function that a quality monitor call runs: they are placed side by
// side in the binary, so that a call that finds the caches cold (the host's
// model ran in between) reads their code from a few neighbouring pages and
// lines rather than from wherever the linker put them.
#if defined(__ELF__) && defined(__GNUC__)
#define ORVANE_MONITOR_CODE [[gnu::section(".text.hot.orvane_monitor")]]
#else
#define ORVANE_MONITOR_CODE
#endif

namespace orvane {

enum class QualityVerdict : std::uint8_t { Good = 0, Uncertain = 1, Bad = 2 };

// Why an estimate is not good (None when it is).
enum class QualityReason : std::uint8_t {
    None = 0,
    Harmonic = 1,  // the peak sits on a harmonic (or sub-harmonic) of the rhythm
    Drift = 2,     // a slow drift, not a rhythm, gives the peak
    Noise = 3,     // power spread over the band, no periodicity
    Flat = 4,      // the window is (mostly) flat or missing
    Clipped = 5,   // the window is (mostly) clipped or saturated
    Short = 6,     // too little signal to judge
    Motion = 7,    // bursts of large amplitude dominate the window
};

enum class RateVital : std::uint8_t { HeartRate = 0, RespiratoryRate = 1 };

// The evidence behind a verdict. Shares are 0 ... 1; rates are per minute;
// periodicities -1 ... 1; a figure that could not be computed is NaN.
// Flat, clipped and seconds are measured on the window as given; the others
// on the window averaged down to about 15 Hz (heart rate) or 5 Hz
// (respiratory rate), with the slow drift (a running mean over the longest
// plausible period) removed and, for periodicity and count, the amplitude
// levelled by its local RMS.
struct QualityFigures {
    // Share of the band's power within 5 per minute of its highest peak, as
    // the spectral estimator computes its confidence (Hann window), on a
    // spectrum padded to twice the window.
    float concentration = 0.0f;
    float spectral_rate = 0.0f;       // rate of the band's highest spectral peak
    float periodicity = 0.0f;         // normalised autocorrelation at the estimated period
    float periodicity_double = 0.0f;  // ... at twice the estimated period
    float periodicity_triple = 0.0f;  // ... at three times the estimated period
    // Rate from the median interval between counted beats or breaths. Beats
    // are the peaks the peak detector finds on the smoothed window (the
    // estimate caps how fast they may follow each other). Breaths are full
    // swings of the window about its mean over one estimated period (at
    // most 10 s), past a fifth of the swing amplitude either way, so that a
    // clipped belt still counts and a bump on the way up does not.
    float counted_rate = 0.0f;
    float half_ratio = 0.0f;     // largest power near f/2 against that near the estimate f
    float third_ratio = 0.0f;    // ... near f/3
    float double_ratio = 0.0f;   // ... near 2f (NaN beyond the Nyquist rate)
    float flat_share = 0.0f;     // missing samples and held runs (0.5 s heart, 1 s breath)
    float clipped_share = 0.0f;  // runs of 3 or more samples pinned at the window's max or min
    float motion_share = 0.0f;   // segments whose amplitude exceeds twice the median segment's
    float seconds = 0.0f;        // length of the window
};

struct RateAssessment {
    QualityVerdict verdict = QualityVerdict::Bad;
    QualityReason reason = QualityReason::Short;
    std::optional<float> suggested_rate;  // per minute
    QualityFigures figures;
};

// Reusable buffers of assess_rate (spectrum, autocorrelation, smoothing).
// Serves one call at a time.
class QualityWorkspace {
  public:
    QualityWorkspace();
    ~QualityWorkspace();
    QualityWorkspace(QualityWorkspace&&) noexcept;
    QualityWorkspace& operator=(QualityWorkspace&&) noexcept;
    QualityWorkspace(const QualityWorkspace&) = delete;
    QualityWorkspace& operator=(const QualityWorkspace&) = delete;

    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// Rates one estimate (per minute) against the window it came from, sampled
// at fs Hz. Missing samples (NaN) count as flat. Never fails: a window that
// cannot be judged is Bad with reason Short or Flat.
RateAssessment assess_rate(std::span<const float> window, float fs, RateVital vital, float estimate,
                           QualityWorkspace& workspace);

// assess_rate in two steps, for a caller that rates several estimates against
// one window: prepare_window keeps in the workspace the evidence that depends
// only on the window; rate_prepared rates an estimate against the window last
// prepared in that workspace (Bad with reason Short before any). The result
// is assess_rate's, figure for figure.
void prepare_window(std::span<const float> window, float fs, RateVital vital,
                    QualityWorkspace& workspace);
RateAssessment rate_prepared(float estimate, QualityWorkspace& workspace);

// prepare_window in two parts, for a caller that spreads the work over calls:
// begin_window reads the window (which may change afterwards) and averages it
// down, finish_window computes the evidence from that (rate_prepared runs it
// first if needed).
void begin_window(std::span<const float> window, float fs, RateVital vital,
                  QualityWorkspace& workspace);
void finish_window(QualityWorkspace& workspace);

}  // namespace orvane
