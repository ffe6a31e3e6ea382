// Forward complex FFT for power-of-two lengths, the one-sided power spectrum,
// and spectral / peak-based rate estimation.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "signal/methods.hpp"
#include "signal/peaks.hpp"
#include "signal/rate.hpp"

namespace orvane {

// FFT plans cached per length plus the reusable buffers of the spectrum.
// Serves one call at a time; the spectrum of the latest power_spectrum call
// stays in frequencies() / powers() (after estimate_rate they hold the bins up
// to one past the rate band, the only ones it reads).
class SpectrumWorkspace {
  public:
    SpectrumWorkspace();
    ~SpectrumWorkspace();
    SpectrumWorkspace(SpectrumWorkspace&&) noexcept;
    SpectrumWorkspace& operator=(SpectrumWorkspace&&) noexcept;
    SpectrumWorkspace(const SpectrumWorkspace&) = delete;
    SpectrumWorkspace& operator=(const SpectrumWorkspace&) = delete;

    std::span<const float> frequencies() const;
    std::span<const float> powers() const;

    // In-place forward, unnormalised transform; data.size() must be a power
    // of two of at least 2.
    void fft(std::span<std::complex<float>> data);

    // Sums of sample windows the caller has formed (in index order from 0,
    // as the mean removal of a spectrum forms them), by the window's first
    // sample and length: a spectrum of such a window reads its sum. The
    // caller keeps those samples unchanged until forget_sums() (ScopedSums
    // does both); a few of the latest are kept.
    void know_sum(const float* first, std::size_t n, float sum);
    void forget_sums();

    class ScopedSums {
      public:
        explicit ScopedSums(SpectrumWorkspace* workspace) : ws_(workspace) {
            if (ws_ != nullptr) ws_->forget_sums();
        }
        ~ScopedSums() {
            if (ws_ != nullptr) ws_->forget_sums();
        }
        ScopedSums(const ScopedSums&) = delete;
        ScopedSums& operator=(const ScopedSums&) = delete;

      private:
        SpectrumWorkspace* ws_;
    };

    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

void power_spectrum(std::span<const float> samples, float fs, float resolution_hz, bool hann,
                    SpectrumWorkspace& workspace);

// Number of the first `bins` spectrum bins (bin l at l * spacing Hz) at or
// below max_hz: the bins power_spectrum_up_to keeps.
std::size_t bins_up_to(float max_hz, float spacing, std::size_t bins);

// The same spectrum cut after the last bin whose frequency is at most max_hz:
// frequencies() / powers() hold only the bins up to there, each as
// power_spectrum computes it.
void power_spectrum_up_to(std::span<const float> samples, float fs, float resolution_hz, bool hann,
                          float max_hz, SpectrumWorkspace& workspace);

// workspace may be null: the call then uses the calling thread's workspace
// (its plans and buffers kept for the thread's next call; the result is the
// same as with a fresh one, since every call overwrites what it reads).
RateEstimate estimate_rate(std::span<const float> samples, float fs, float min_rate, float max_rate,
                           const RateMethod& method, std::optional<float> rate_hint,
                           SpectrumWorkspace* workspace);

// Peak detection settings of estimate_rate with the PeakDetection method.
PeakConfig rate_peak_config(float fs, float min_rate, float max_rate, const PeakDetection& method,
                            std::optional<float> rate_hint);

}  // namespace orvane
