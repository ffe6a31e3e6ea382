// Spectral rate estimation from several threads at once: the per-thread
// workspace and the shared plans. Needs threads (ctest label "threads").
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "signal/fft.hpp"

namespace orvane {
namespace {

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = dist(gen);
    return x;
}

RateEstimate heart_rate(const std::vector<float>& x, SpectrumWorkspace* ws) {
    return estimate_rate(x, 30.0f, 40.0f, 220.0f, Periodogram{0.005f}, std::nullopt, ws);
}

// Without a workspace each thread reuses its own, and every thread shares the
// plans: from several threads at once, over lengths that evict Hann weights,
// share plans (up to 2^16 bins) or own them (beyond), every estimate equals the
// one of a fresh workspace.
TEST(EstimateRate, ConcurrentCallsWithoutWorkspaceEqualFreshWorkspaces) {
    const std::size_t lengths[] = {300, 2, 900, 1800, 300, 3, 140000, 900, 70000, 300};
    std::vector<std::vector<float>> inputs;
    std::vector<RateEstimate> expected;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        inputs.push_back(noise(lengths[i], static_cast<unsigned>(40 + i)));
        SpectrumWorkspace fresh;
        expected.push_back(heart_rate(inputs.back(), &fresh));
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (std::size_t k = 0; k < inputs.size(); ++k) {
                    const std::size_t i = (k + t) % inputs.size();
                    const RateEstimate r = heart_rate(inputs[i], nullptr);
                    if (r.value != expected[i].value || r.confidence != expected[i].confidence)
                        ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (std::size_t t = 0; t < mismatches.size(); ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace orvane
