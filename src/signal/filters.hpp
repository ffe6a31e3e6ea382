// Waveform conditioning: smoothness-priors detrending, centred moving average,
// standardisation, and the cutoff-to-parameter conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane {

float detrend_lambda_for_cutoff(float fs, float cutoff);
std::uint64_t moving_average_window_for_cutoff(float fs, float cutoff_hz, bool force_odd);

std::vector<float> detrend(std::span<const float> samples, float fs, float cutoff);
std::vector<float> moving_average(std::span<const float> samples, std::uint64_t window);
std::vector<float> standardize(std::span<const float> samples);

// Banded-solver scratch of detrend, kept by a caller that detrends repeatedly.
// The factor of the latest detrend stays in d, e, f: its entries up to
// factored_n - 3 depend only on mu (not on the length), so a later detrend
// with the same mu starts its factorization there.
struct DetrendWorkspace {
    std::vector<float> a;
    std::vector<float> b;
    std::vector<float> c;
    std::vector<float> w;
    std::vector<float> d;
    std::vector<float> e;
    std::vector<float> f;
    std::size_t factored_n = 0;  // 0: no factor kept
    float factored_mu = 0.0f;
};

// Same as the functions above, written into `out` (resized; its capacity is
// reused). `out` must not alias `samples`.
void detrend_into(std::span<const float> samples, float fs, float cutoff,
                  DetrendWorkspace& workspace, std::vector<float>& out);
void moving_average_into(std::span<const float> samples, std::uint64_t window,
                         std::vector<float>& out);
void standardize_into(std::span<const float> samples, std::vector<float>& out);
// The standardized samples from index `from` on (statistics over all of them).
void standardize_tail_into(std::span<const float> samples, std::size_t from,
                           std::vector<float>& out);
// The same for several signals at once: jobs[k].out gets the standardized
// jobs[k].samples from jobs[k].from on. The sums of different signals run
// side by side, each in its own order, so each result is that of its own
// standardize_tail_into. No out may alias any samples.
struct StandardizeTail {
    std::span<const float> samples;
    std::size_t from = 0;
    std::vector<float>* out = nullptr;
};
void standardize_tails_into(std::span<const StandardizeTail> jobs);
// Sums of `count` windows of `len` samples, window k starting at
// first + k * step, into out[0 .. count). Each is summed in index order from
// 0 (the sum of a loop `s += v` over the window); the windows' sums are
// formed side by side, so they do not wait on one another.
void window_sums(const float* first, std::size_t len, std::size_t step, std::size_t count,
                 float* out);
// The in-order sum of every signal (the sum of a loop `s += v` over it) into
// out[k]. The sums of up to four signals are formed side by side, so they do
// not wait on one another; each is still added one sample at a time in index
// order.
void sums_in_order(std::span<const std::span<const float>> signals, float* out);
// moving_average into out[0 .. samples.size()).
void moving_average_to(std::span<const float> samples, std::uint64_t window, float* out);
// The same when `inner` holds the moving average of a longer series that
// samples lie in, aligned with samples: the outputs whose whole window lies
// within samples are those of the longer series (the same sums) and are
// copied from inner; only the clipped ones at both ends are summed. Returns
// false, writing nothing, when the window does not fit in samples.
bool moving_average_inside_to(std::span<const float> samples, std::uint64_t window,
                              const float* inner, float* out);

}  // namespace orvane
