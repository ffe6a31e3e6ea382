#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "signal/fft.hpp"
#include "signal/trig.hpp"

namespace orvane {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Direct DFT in double (first n_out bins).
std::vector<std::complex<double>> direct_dft(const std::vector<std::complex<double>>& x,
                                             std::size_t n_out) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> roots(n);
    for (std::size_t r = 0; r < n; ++r) {
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>(r) / static_cast<double>(n);
        roots[r] = {std::cos(angle), std::sin(angle)};
    }
    std::vector<std::complex<double>> out(n_out);
    for (std::size_t k = 0; k < n_out; ++k) {
        std::complex<double> acc = 0.0;
        for (std::size_t j = 0; j < n; ++j)
            acc += x[j] * roots[(j * k) % n];
        out[k] = acc;
    }
    return out;
}

std::vector<float> sinusoid(std::size_t n, float fs, float hz, float phase) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = std::sin(2.0f * 3.14159265f * hz * static_cast<float>(i) / fs + phase);
    }
    return x;
}

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = dist(gen);
    return x;
}

std::vector<float> copy(std::span<const float> s) {
    return {s.begin(), s.end()};
}

TEST(Fft, MatchesDirectDft) {
    SpectrumWorkspace ws;
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (std::size_t n = 2; n <= 4096; n *= 2) {
        std::vector<std::complex<float>> data(n);
        std::vector<std::complex<double>> ref_in(n);
        for (std::size_t j = 0; j < n; ++j) {
            data[j] = {dist(gen), dist(gen)};
            ref_in[j] = {data[j].real(), data[j].imag()};
        }
        const std::vector<std::complex<double>> ref = direct_dft(ref_in, n);
        ws.fft(data);
        double err = 0.0;
        double norm = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::complex<double> got(data[k].real(), data[k].imag());
            err += std::norm(got - ref[k]);
            norm += std::norm(ref[k]);
        }
        EXPECT_LT(std::sqrt(err / norm), 1e-6) << "n=" << n;
    }
}

TEST(Fft, LengthsOutsideTheContractAreLeftAlone) {
    SpectrumWorkspace ws;
    for (std::size_t n : {0u, 1u, 3u, 6u, 12u}) {
        std::vector<std::complex<float>> data(n);
        for (std::size_t j = 0; j < n; ++j)
            data[j] = {static_cast<float>(j), 1.0f};
        const std::vector<std::complex<float>> before = data;
        ws.fft(data);
        EXPECT_EQ(data, before) << n;
    }
}

TEST(PowerSpectrum, BinCountAndSpacing) {
    struct Case {
        std::size_t n;
        float fs;
        float resolution;
        std::size_t bins;
    };
    const Case cases[] = {
        {0, 30.0f, 0.005f, 0},
        {1, 30.0f, 0.005f, 0},
        {300, 30.0f, 0.005f, 4096},
        {300, 30.0f, 0.01f, 2048},
        {5000, 30.0f, 0.01f, 4096},  // the length dominates
        {2, 30.0f, 100.0f, 1},
        {300, 30.0f, kNan, 256},
        {300, 30.0f, -1.0f, 256},
        {256, 30.0f, 1.0f, 128},
        {257, 30.0f, 1.0f, 256},
        // A vanishing resolution is bounded at 2^20 points.
        {300, 30.0f, 0.0f, std::size_t{1} << 19},
    };
    SpectrumWorkspace ws;
    for (const Case& c : cases) {
        power_spectrum(noise(c.n, 3), c.fs, c.resolution, true, ws);
        ASSERT_EQ(ws.powers().size(), c.bins) << c.n << " " << c.resolution;
        ASSERT_EQ(ws.frequencies().size(), c.bins);
        const double nfft = 2.0 * static_cast<double>(c.bins);
        for (std::size_t l = 0; l < c.bins; l += 97) {
            EXPECT_FLOAT_EQ(ws.frequencies()[l], static_cast<double>(l) * c.fs / nfft);
        }
    }
}

TEST(PowerSpectrum, MatchesDirectDftOfThePreparedSamples) {
    struct Case {
        std::size_t n;
        float fs;
        float resolution;
        bool hann;
    };
    const Case cases[] = {{300, 30.0f, 0.005f, true}, {301, 30.0f, 0.01f, false},
                          {5, 10.0f, 1.0f, true},     {2, 30.0f, 5.0f, false},
                          {1000, 4.0f, 0.004f, true}, {900, 30.0f, 0.01f, true},
                          {41, 30.0f, 0.005f, true}};
    SpectrumWorkspace ws;
    unsigned seed = 20;
    for (const Case& c : cases) {
        std::vector<float> x = noise(c.n, seed++);
        for (float& v : x)
            v += 3.0f;  // an offset for the mean removal to take out
        power_spectrum(x, c.fs, c.resolution, c.hann, ws);

        // Mean removal and Hann weighting as 32-bit steps, then the transform in double.
        float sum = 0.0f;
        for (float v : x)
            sum += v;
        const float mean = sum / static_cast<float>(c.n);
        std::vector<std::complex<double>> prepared(ws.powers().size() * 2, 0.0);
        for (std::size_t j = 0; j < c.n; ++j) {
            float v = x[j] - mean;
            if (c.hann) {
                const float w = (1.0f - std::cos(6.2831855f * static_cast<float>(j) /
                                                 static_cast<float>(c.n - 1))) *
                                0.5f;
                v = v * w;
            }
            prepared[j] = v;
        }
        const std::vector<std::complex<double>> ref = direct_dft(prepared, ws.powers().size());
        double max_power = 0.0;
        for (const auto& v : ref)
            max_power = std::max(max_power, std::norm(v));
        for (std::size_t l = 0; l < ref.size(); ++l) {
            EXPECT_NEAR(ws.powers()[l], std::norm(ref[l]), 1e-5 * max_power) << c.n << " " << l;
        }
    }
}

TEST(PowerSpectrum, CutSpectrumIsThePrefixUpToTheLimit) {
    const std::vector<float> x = noise(240, 21);
    SpectrumWorkspace full;
    power_spectrum(x, 4.0f, 0.001f, false, full);
    const std::vector<float> freqs(full.frequencies().begin(), full.frequencies().end());
    const std::vector<float> powers(full.powers().begin(), full.powers().end());
    ASSERT_EQ(freqs.size(), 2048u);
    const float exact = freqs[409];  // a limit equal to a bin frequency keeps that bin
    for (float max_hz :
         {0.4f, exact, std::nextafter(exact, 0.0f), 0.0f, -1.0f, 1.999f, 2.0f, 100.0f, kNan}) {
        SpectrumWorkspace cut;
        power_spectrum_up_to(x, 4.0f, 0.001f, false, max_hz, cut);
        std::size_t expected = 0;
        while (expected < freqs.size() && freqs[expected] <= max_hz)
            ++expected;
        ASSERT_EQ(cut.powers().size(), expected) << max_hz;
        ASSERT_EQ(cut.frequencies().size(), expected) << max_hz;
        for (std::size_t l = 0; l < expected; ++l) {
            EXPECT_EQ(cut.frequencies()[l], freqs[l]) << max_hz << " " << l;
            EXPECT_EQ(cut.powers()[l], powers[l]) << max_hz << " " << l;
        }
    }
}

// The spectrum skips the stages that only copy the zero padding, fills the
// padded input and the first stage pair in one pass, and completes only the
// outputs its bins read; every power must still be the one a plain transform of
// the whole padded sequence gives, split into bins the textbook way.
TEST(PowerSpectrum, EqualsThePlainTransformOfThePaddedSamplesBitForBit) {
    struct Case {
        std::size_t n;
        float fs;
        float resolution;
    };
    // Padded lengths whose nonzero inputs start blocks of 1 to 128 entries,
    // odd and even sample counts.
    const Case cases[] = {{300, 30.0f, 0.005f}, {301, 30.0f, 0.005f}, {900, 30.0f, 0.01f},
                          {500, 30.0f, 0.01f},  {120, 30.0f, 0.01f},  {41, 30.0f, 0.005f},
                          {70, 30.0f, 0.1f},    {9, 30.0f, 1.0f},     {1000, 4.0f, 0.004f},
                          {255, 4.0f, 0.001f}};
    SpectrumWorkspace ws;
    unsigned seed = 40;
    for (const Case& c : cases) {
        std::vector<float> x = noise(c.n, seed++);
        for (float& v : x)
            v += 3.0f;
        power_spectrum(x, c.fs, c.resolution, false, ws);
        const std::vector<float> powers = copy(ws.powers());
        const std::size_t bins = powers.size();

        // Even samples as real parts, odd ones as imaginary parts, zero padded.
        float sum = 0.0f;
        for (float v : x)
            sum += v;
        const float mean = sum / static_cast<float>(c.n);
        std::vector<std::complex<float>> z(bins, {0.0f, 0.0f});
        for (std::size_t j = 0; j < c.n; ++j) {
            const float v = x[j] - mean;
            if (j % 2 == 0) {
                z[j / 2].real(v);
            } else {
                z[j / 2].imag(v);
            }
        }
        SpectrumWorkspace plain;
        plain.fft(z);
        for (std::size_t l = 0; l < bins; ++l) {
            float power = 0.0f;
            if (l == 0) {
                const float x0 = z[0].real() + z[0].imag();
                power = x0 * x0;
            } else {
                const float a = z[l].real(), b = z[l].imag();
                const float cr = z[bins - l].real(), d = z[bins - l].imag();
                const double angle =
                    -std::numbers::pi * static_cast<double>(l) / static_cast<double>(bins);
                const auto wr = static_cast<float>(portable_cos(angle));
                const auto wi = static_cast<float>(portable_sin(angle));
                const float er = (a + cr) * 0.5f, ei = (b - d) * 0.5f;
                const float o_r = (b + d) * 0.5f, oi = (cr - a) * 0.5f;
                const float xr = er + (wr * o_r - wi * oi);
                const float xi = ei + (wr * oi + wi * o_r);
                power = xr * xr + xi * xi;
            }
            ASSERT_EQ(powers[l], power) << c.n << " " << c.resolution << " bin " << l;
        }
    }
}

TEST(PowerSpectrum, ReusedWorkspaceGivesTheFreshResult) {
    struct Call {
        std::size_t n;
        float fs;
        float resolution;
        bool hann;
        unsigned seed;
    };
    const Call calls[] = {{300, 30.0f, 0.005f, true, 1}, {64, 30.0f, 1.0f, false, 2},
                          {300, 30.0f, 0.005f, true, 3}, {1800, 30.0f, 0.01f, true, 4},
                          {301, 30.0f, 0.005f, true, 5}, {300, 30.0f, 0.005f, false, 1},
                          {300, 30.0f, 0.005f, true, 1}};
    SpectrumWorkspace reused;
    for (const Call& c : calls) {
        const std::vector<float> x = noise(c.n, c.seed);
        SpectrumWorkspace fresh;
        power_spectrum(x, c.fs, c.resolution, c.hann, fresh);
        power_spectrum(x, c.fs, c.resolution, c.hann, reused);
        EXPECT_EQ(copy(reused.powers()), copy(fresh.powers())) << c.n << " " << c.seed;
        EXPECT_EQ(copy(reused.frequencies()), copy(fresh.frequencies()));

        // A plain transform in between shares the workspace's scratch space.
        std::vector<std::complex<float>> scratch(512, {1.0f, -1.0f});
        reused.fft(scratch);
    }
    // Moving the workspace keeps the latest spectrum.
    SpectrumWorkspace moved = std::move(reused);
    SpectrumWorkspace fresh;
    power_spectrum(noise(300, 1), 30.0f, 0.005f, true, fresh);
    EXPECT_EQ(copy(moved.powers()), copy(fresh.powers()));
}

RateEstimate heart_rate(const std::vector<float>& x, SpectrumWorkspace* ws) {
    return estimate_rate(x, 30.0f, 40.0f, 220.0f, Periodogram{0.005f}, std::nullopt, ws);
}

TEST(EstimateRate, TooFewSamples) {
    for (std::size_t n : {0u, 1u}) {
        const RateEstimate r = heart_rate(std::vector<float>(n, 1.0f), nullptr);
        EXPECT_EQ(r.method, "Periodogram");
        EXPECT_EQ(r.value, 0.0f);
        EXPECT_EQ(r.confidence, 0.0f);
    }
}

TEST(EstimateRate, SinusoidAtSeventyTwo) {
    SpectrumWorkspace ws;
    for (float phase : {0.0f, 0.7f, 2.0f}) {
        const RateEstimate r = heart_rate(sinusoid(300, 30.0f, 1.2f, phase), &ws);
        EXPECT_EQ(r.method, "Periodogram");
        EXPECT_NEAR(r.value, 72.0f, 0.22f) << phase;
        // Within +-1/12 Hz of the peak lies 86 % of the band's power: the Hann
        // main lobe of a 10 s window is +-0.2 Hz wide (0.8597 in double).
        EXPECT_NEAR(r.confidence, 0.8597f, 2e-3f) << phase;
    }
}

TEST(EstimateRate, SinusoidsAcrossTheBand) {
    SpectrumWorkspace ws;
    for (float rate : {45.0f, 58.3f, 90.0f, 121.7f, 150.0f, 199.9f}) {
        const RateEstimate r = heart_rate(sinusoid(300, 30.0f, rate / 60.0f, 0.3f), &ws);
        EXPECT_NEAR(r.value, rate, 0.22f) << rate;
        // 0.86 as above; near the band's lower edge part of the lobe's power
        // falls outside the band total, so the share rises (0.926 at 45).
        EXPECT_GE(r.confidence, 0.85f) << rate;
        EXPECT_LE(r.confidence, rate < 50.0f ? 0.93f : 0.87f) << rate;
    }
    // Respiratory preset on 30 s of 15 breaths per minute.
    const RateEstimate resp = estimate_rate(sinusoid(900, 30.0f, 0.25f, 1.0f), 30.0f, 3.0f, 60.0f,
                                            Periodogram{0.01f}, std::nullopt, &ws);
    EXPECT_NEAR(resp.value, 15.0f, 0.44f);
}

TEST(EstimateRate, NoisyPulseHasLowerConfidence) {
    std::vector<float> x = sinusoid(300, 30.0f, 1.2f, 0.0f);
    const std::vector<float> n = noise(300, 9);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += 1.5f * n[i];
    const RateEstimate noisy = heart_rate(x, nullptr);
    EXPECT_GT(noisy.confidence, 0.0f);
    EXPECT_LT(noisy.confidence, 0.8f);
}

TEST(EstimateRate, ConstantSignalGivesZero) {
    const RateEstimate r = heart_rate(std::vector<float>(300, 4.5f), nullptr);
    EXPECT_EQ(r.value, 0.0f);
    EXPECT_EQ(r.confidence, 0.0f);
}

TEST(EstimateRate, EmptyBandGivesZero) {
    // 87.890625 per minute is exactly bin 400 (df = 30/8192 Hz): lo = end = 400.
    const std::vector<float> x = sinusoid(300, 30.0f, 1.2f, 0.0f);
    for (auto [lo, hi] : {std::pair{87.890625f, 87.890625f}, std::pair{120.0f, 60.0f}}) {
        const RateEstimate r =
            estimate_rate(x, 30.0f, lo, hi, Periodogram{0.005f}, std::nullopt, nullptr);
        EXPECT_EQ(r.value, 0.0f);
        EXPECT_EQ(r.confidence, 0.0f);
    }
    for (float fs : {0.0f, -30.0f, kNan}) {
        const RateEstimate r =
            estimate_rate(x, fs, 40.0f, 220.0f, Periodogram{0.005f}, std::nullopt, nullptr);
        EXPECT_EQ(r.value, 0.0f) << fs;
        EXPECT_EQ(r.confidence, 0.0f) << fs;
    }
}

// nfft = 256 at 30 Hz: 128 bins spaced 30/256 Hz, the last at 127.
constexpr float kCoarseDf = 30.0f / 256.0f;

std::size_t first_max_in(std::span<const float> p, std::size_t lo, std::size_t end) {
    return static_cast<std::size_t>(std::max_element(p.begin() + static_cast<long>(lo),
                                                     p.begin() + static_cast<long>(end) + 1) -
                                    p.begin());
}

TEST(EstimateRate, ReadsTheBinsOfTheFullSpectrum) {
    // The estimate transforms only what its bins read: the bins it leaves in
    // the workspace (up to one past the band) must be those of the full
    // spectrum, bit for bit, whichever pass of the transform comes last and
    // however little of it the band needs.
    struct Case {
        std::size_t n;
        float resolution;
        float min_rate, max_rate;
        unsigned seed;
    };
    const Case cases[] = {
        {300, 0.005f, 40.0f, 220.0f, 1},  // 4096 complex points, a stage pair last
        {300, 0.005f, 40.0f, 90.0f, 2},   // the same, a quarter of the last pass
        {300, 0.005f, 1.0f, 4.0f, 3},     // a few bins only
        {900, 0.01f, 3.0f, 60.0f, 4},     // 2048 points, a single stage last
        {900, 0.01f, 3.0f, 400.0f, 5},    // past half of the last stage
        {301, 0.005f, 40.0f, 220.0f, 6},  // odd length
        {64, 1.0f, 60.0f, 200.0f, 7},     // short transforms: narrow lanes
        {32, 1.0f, 60.0f, 120.0f, 8},
        {256, 1.0f, 60.0f, 900.0f, 9},     // band past the last bin: everything
        {1800, 0.01f, 40.0f, 220.0f, 10},  // no zero padding skipped
    };
    SpectrumWorkspace reused;
    for (const Case& c : cases) {
        const std::vector<float> x = noise(c.n, c.seed);
        SpectrumWorkspace full;
        power_spectrum(x, 30.0f, c.resolution, true, full);
        for (SpectrumWorkspace* ws : {&reused, static_cast<SpectrumWorkspace*>(nullptr)}) {
            SpectrumWorkspace fresh;
            SpectrumWorkspace& used = ws != nullptr ? *ws : fresh;
            estimate_rate(x, 30.0f, c.min_rate, c.max_rate, Periodogram{c.resolution}, std::nullopt,
                          &used);
            const std::span<const float> read = used.powers();
            ASSERT_FALSE(read.empty()) << c.n << " " << c.max_rate;
            ASSERT_LE(read.size(), full.powers().size());
            EXPECT_EQ(copy(read), copy(full.powers().first(read.size())))
                << c.n << " " << c.min_rate << " " << c.max_rate;
            EXPECT_EQ(copy(used.frequencies()), copy(full.frequencies().first(read.size())));
        }
    }
}

TEST(EstimateRate, MaximumOnTheLastBinIsRejected) {
    std::vector<float> x(256);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = i % 2 == 0 ? 1.0f : -1.0f;  // 15 Hz
    SpectrumWorkspace ws;
    const RateEstimate r =
        estimate_rate(x, 30.0f, 60.0f, 900.0f, Periodogram{1.0f}, std::nullopt, &ws);
    ASSERT_EQ(ws.powers().size(), 128u);
    ASSERT_EQ(first_max_in(ws.powers(), 8, 127), 127u);
    EXPECT_EQ(r.value, 0.0f);
    EXPECT_EQ(r.confidence, 0.0f);
}

TEST(EstimateRate, MaximumOnTheUpperBandEdgeIsAcceptedWithinHalfABin) {
    // A tone on bin 101 and a band ending at bin 100 (703.125 / 60 / df = 100).
    std::vector<float> x(256);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = std::sin(2.0f * 3.14159265f * 101.0f * static_cast<float>(i) / 256.0f);
    }
    SpectrumWorkspace ws;
    const RateEstimate r =
        estimate_rate(x, 30.0f, 60.0f, 703.125f, Periodogram{1.0f}, std::nullopt, &ws);
    ASSERT_EQ(first_max_in(ws.powers(), 8, 100), 100u);
    const float bins = r.value / 60.0f / kCoarseDf;
    EXPECT_GE(bins, 99.5f - 1e-3f);
    EXPECT_LE(bins, 100.5f + 1e-3f);
    EXPECT_GT(r.confidence, 0.0f);
}

TEST(EstimateRate, MaximumOnBinZeroGivesZero) {
    // A parabola windowed by Hann has its largest power at 0 Hz.
    std::vector<float> x(300);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float d = static_cast<float>(i) - 150.0f;
        x[i] = d * d / 1000.0f;
    }
    SpectrumWorkspace ws;
    const RateEstimate r =
        estimate_rate(x, 30.0f, 0.0f, 220.0f, Periodogram{0.005f}, std::nullopt, &ws);
    ASSERT_EQ(first_max_in(ws.powers(), 0, 100), 0u);
    EXPECT_EQ(r.value, 0.0f);
    EXPECT_EQ(r.confidence, 0.0f);
    // The same signal with the band starting above 0 Hz finds a rate.
    EXPECT_GT(heart_rate(x, &ws).value, 0.0f);
}

TEST(EstimateRate, TieGoesToTheLowerBin) {
    // (x - mean) * hann leaves only sample 1 nonzero: a flat spectrum whose
    // powers are equal up to the rounding of the twiddles.
    const std::vector<float> x{-1.0f, 1.0f, 0.0f, 0.0f};
    SpectrumWorkspace ws;
    const RateEstimate r = heart_rate(x, &ws);
    const std::span<const float> p = ws.powers();
    const float df = ws.frequencies()[1];
    const std::size_t lo = static_cast<std::size_t>(std::floor(40.0f / 60.0f / df));
    const std::size_t end = static_cast<std::size_t>(std::ceil(220.0f / 60.0f / df));
    const std::size_t first = first_max_in(p, lo, end);
    std::size_t last = first;
    for (std::size_t l = first; l <= end; ++l) {
        if (p[l] == p[first]) last = l;
    }
    ASSERT_GE(last, first + 2) << "no tie to decide";
    EXPECT_NEAR(r.value / 60.0f / df, static_cast<float>(first), 0.5f);
}

TEST(EstimateRate, WithoutWorkspaceEqualsWithWorkspace) {
    const std::vector<float> x = noise(300, 11);
    SpectrumWorkspace ws;
    const RateEstimate a = heart_rate(x, &ws);
    const RateEstimate b = heart_rate(x, nullptr);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.confidence, b.confidence);
}

TEST(EstimateRate, PeakDetectionMethod) {
    const std::vector<float> x = sinusoid(300, 30.0f, 1.2f, 0.0f);
    for (std::optional<float> hint : {std::optional<float>{}, std::optional<float>{72.0f}}) {
        const RateEstimate r =
            estimate_rate(x, 30.0f, 40.0f, 220.0f, PeakDetection{true, 0.25f}, hint, nullptr);
        EXPECT_EQ(r.method, "PeakDetection");
        EXPECT_NEAR(r.value, 72.0f, 0.1f);
        EXPECT_GT(r.confidence, 0.98f);
    }
    const RateEstimate flat = estimate_rate(std::vector<float>(300, 1.0f), 30.0f, 40.0f, 220.0f,
                                            PeakDetection{false, 0.25f}, std::nullopt, nullptr);
    EXPECT_EQ(flat.method, "PeakDetection");
    EXPECT_EQ(flat.value, 0.0f);
    EXPECT_EQ(flat.confidence, 0.0f);
}

TEST(EstimateRate, SumsKnownInAScopeAreForgottenAfterIt) {
    // A sum the caller gave for these samples must not outlive its scope:
    // the samples may change while the workspace lives on.
    std::vector<float> x(300);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 2.0f +
               std::sin(2.0f * std::numbers::pi_v<float> * 1.2f * static_cast<float>(i) / 30.0f);
    SpectrumWorkspace ws;
    {
        const SpectrumWorkspace::ScopedSums scope(&ws);
        ws.know_sum(x.data(), x.size(), 1.0e6f);
    }
    const RateMethod method = Periodogram{0.005f};
    const RateEstimate fresh =
        estimate_rate(x, 30.0f, 40.0f, 220.0f, method, std::nullopt, nullptr);
    const RateEstimate reused = estimate_rate(x, 30.0f, 40.0f, 220.0f, method, std::nullopt, &ws);
    EXPECT_EQ(reused.value, fresh.value);
    EXPECT_EQ(reused.confidence, fresh.confidence);
    EXPECT_NEAR(fresh.value, 72.0f, 1.0f);
}

}  // namespace
}  // namespace orvane
