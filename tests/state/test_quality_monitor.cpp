#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "signal/quality.hpp"
#include "state/quality_monitor.hpp"
#include "state/session.hpp"
#include "state/test_session_helpers.hpp"

namespace orvane {
namespace {

using test_support::kPi;
using test_support::make_batch;
using test_support::make_config;
using test_support::SignalSpec;

// A pulse with a wobbling rate and breathing, with a jittered frame clock so
// that the measured frame rate differs from the target.
std::vector<SignalSpec> signals() {
    return {
        {"ppg",
         [](std::size_t, double t) {
             return static_cast<float>(
                 std::sin(2 * kPi * (1.25 * t + 0.05 * std::sin(2 * kPi * 0.1 * t))));
         }},
        {"resp",
         [](std::size_t, double t) { return static_cast<float>(std::sin(2 * kPi * 0.25 * t)); }},
    };
}

void expect_same(const RateAssessment& a, const RateAssessment& b) {
    EXPECT_EQ(a.verdict, b.verdict);
    EXPECT_EQ(a.reason, b.reason);
    EXPECT_EQ(a.suggested_rate, b.suggested_rate);
    EXPECT_EQ(std::memcmp(&a.figures, &b.figures, sizeof(QualityFigures)), 0);
}

// The monitor, fed the batches a session gets (overlapping, with repeated
// frames and missing samples, new and repeated), rates a value exactly as
// assess_rate rates the window the session estimated from.
TEST(QualityMonitor, AgreesWithAssessRateOnTheSessionWindow) {
    const SessionConfig config = make_config({"heart_rate", "respiratory_rate"});
    Session session(config);
    QualityMonitor monitor(config);
    std::vector<float> ppg;  // the merged series as the session keeps it
    std::vector<float> resp;
    std::vector<double> times;
    std::size_t stored = 0;
    for (std::size_t first = 0; first < 2400; first += 20) {
        // 30-frame batches repeating the last 10 frames of the previous one.
        const std::size_t from = first >= 10 ? first - 10 : 0;
        SessionInput in = make_batch(from, first + 20 - from, 30.0, signals());
        if (first == 600) in.signals["ppg"].data[15] = std::nanf("");
        if (first == 800) in.signals["ppg"].data[4] = std::nanf("");  // a repeated frame
        ASSERT_FALSE(monitor.push(in).has_value());
        const SessionResult r = session.process(in, waveform::Incremental{});
        // Track the session's series by hand: repeats merge (mean), new
        // frames append, a missing new sample holds the last value.
        const std::size_t overlap = stored - from;
        for (std::size_t i = 0; i < in.timestamp.size(); ++i) {
            const float p = in.signals["ppg"].data[i];
            const float q = in.signals["resp"].data[i];
            if (i < overlap) {
                const std::size_t e = ppg.size() - overlap + i;
                if (!std::isnan(p)) ppg[e] = (ppg[e] + p) / 2.0f;
                resp[e] = (resp[e] + q) / 2.0f;
            } else {
                ppg.push_back(std::isnan(p) ? ppg.back() : p);
                resp.push_back(q);
                times.push_back(in.timestamp[i]);
            }
        }
        stored = first + 20;
        if (first % 200 != 0) continue;
        for (RateVital v : {RateVital::HeartRate, RateVital::RespiratoryRate}) {
            const char* id = v == RateVital::HeartRate ? "heart_rate" : "respiratory_rate";
            auto it = r.vitals.find(id);
            const std::size_t window = v == RateVital::HeartRate ? 300 : 900;
            if (it == r.vitals.end()) {
                EXPECT_EQ(monitor.assess(v, 70.0f).reason, QualityReason::Short);
                continue;
            }
            const std::vector<float>& series = v == RateVital::HeartRate ? ppg : resp;
            const std::size_t n = std::min(window, series.size());
            const std::vector<float> w(series.end() - static_cast<std::ptrdiff_t>(n), series.end());
            const float span = static_cast<float>(times.back() - times[times.size() - n]);
            const float fs = static_cast<float>(n - 1) / span;
            QualityWorkspace ws;
            expect_same(monitor.assess(v, it->second.value),
                        assess_rate(w, fs, v, it->second.value, ws));
        }
    }
}

// Fed one frame per call, as beside a live session, the monitor reads each
// vital's window afresh once every refresh_frames frames (the respiratory
// rate half a cycle after the heart rate), prepares its evidence over that
// call and the next two, and rates against it from the call after; every
// call's estimate is rated exactly as assess_rate rates the window held.
// Checked call by call against a replica of the session's series (a missing
// sample held, a jittered clock), past the 60 s the monitor keeps; refresh 1
// reads the current window on every call.
TEST(QualityMonitor, RatesEachCallAgainstTheWindowReadAtItsLastRefresh) {
    const SessionConfig config = make_config({"heart_rate", "respiratory_rate"});
    for (std::uint64_t refresh :
         {std::uint64_t{1}, std::uint64_t{7}, QualityMonitor::kRefreshFrames}) {
        const bool staged = refresh >= QualityMonitor::kStagedFrom;
        QualityMonitor monitor(config, refresh);
        std::vector<float> ppg;
        std::vector<float> resp;
        std::vector<double> times;
        struct Window {
            std::vector<float> samples;
            float fs = 0.0f;
            std::size_t frame = 0;  // stored frames when it was read
        };
        struct Held {
            bool active = false;
            Window rated;
            int stage = 0;  // of the next window: 0 none, 1 read, 2 finished, 3 warmed
            Window next;
            std::uint64_t cycle = 0;
        };
        Held held[2];
        QualityWorkspace ws;
        std::size_t both_busy = 0;  // calls on which both vitals read or prepare
        for (std::size_t frame = 0; frame < 1900; ++frame) {
            SessionInput in = make_batch(frame, 1, 30.0, signals());
            in.timestamp[0] += 0.004 * std::sin(1.7 * static_cast<double>(frame));
            if (frame == 700) in.signals["ppg"].data[0] = std::nanf("");
            ASSERT_FALSE(monitor.push(in).has_value());
            const float p = in.signals["ppg"].data[0];
            ppg.push_back(std::isnan(p) ? ppg.back() : p);
            resp.push_back(in.signals["resp"].data[0]);
            times.push_back(in.timestamp[0]);
            const std::size_t stored = frame + 1;
            int busy = 0;
            for (RateVital v : {RateVital::HeartRate, RateVital::RespiratoryRate}) {
                const bool heart = v == RateVital::HeartRate;
                const std::size_t min_window = heart ? 150 : 300;
                const float t = static_cast<float>(frame);
                // The estimate moves every call, now and then to a harmonic.
                float estimate =
                    heart ? 75.0f + 6.0f * std::sin(t / 40.0f) : 15.0f + 2.0f * std::sin(t / 70.0f);
                if (frame % 13 == 0) estimate *= 2.0f;
                Held& h = held[heart ? 0 : 1];
                const RateAssessment got = monitor.assess(v, estimate);
                if (stored < min_window) {
                    EXPECT_EQ(got.reason, QualityReason::Short);
                    continue;
                }
                const auto current = [&] {
                    const std::vector<float>& series = heart ? ppg : resp;
                    const std::size_t n = std::min<std::size_t>(heart ? 300 : 900, series.size());
                    Window w;
                    w.samples.assign(series.end() - static_cast<std::ptrdiff_t>(n), series.end());
                    w.fs = static_cast<float>(n - 1) /
                           static_cast<float>(times.back() - times[times.size() - n]);
                    w.frame = stored;
                    return w;
                };
                const std::uint64_t cycle = (stored + (heart ? 0 : refresh / 2)) / refresh;
                const bool first = !h.active;
                if (first || (!staged && cycle != h.cycle)) {
                    h.rated = current();
                    h.active = true;
                    h.cycle = cycle;
                    if (!first) ++busy;
                } else if (h.stage == 1 || h.stage == 2) {
                    ++h.stage;
                    ++busy;
                } else if (h.stage == 3) {
                    h.rated = h.next;
                    h.stage = 0;
                } else if (cycle != h.cycle) {
                    h.next = current();
                    h.cycle = cycle;
                    h.stage = 1;
                    ++busy;
                }
                ASSERT_LE(stored - h.rated.frame, staged ? refresh + 2 : 0)
                    << "refresh " << refresh;
                expect_same(got, assess_rate(h.rated.samples, h.rated.fs, v, estimate, ws));
                if (::testing::Test::HasFailure()) {
                    FAIL() << "refresh " << refresh << " frame " << frame
                           << (heart ? " HR" : " RR");
                }
            }
            if (busy > 1) ++both_busy;
        }
        // Staged, the two vitals take turns; read every call, both work on
        // every call.
        if (staged) {
            EXPECT_EQ(both_busy, 0u) << "refresh " << refresh;
        }
    }
}

TEST(QualityMonitor, InvalidBatchStoresNothingAndReportsTheSessionsText) {
    const SessionConfig config = make_config({"heart_rate"});
    QualityMonitor monitor(config);
    Session session(config);
    for (std::size_t first = 0; first < 300; first += 30) {
        monitor.push(make_batch(first, 30, 30.0, signals()));
    }
    const RateAssessment before = monitor.assess(RateVital::HeartRate, 75.0f);
    SessionInput broken = make_batch(300, 30, 30.0, signals());
    broken.signals["ppg"].confidence.pop_back();
    const std::optional<std::string> error = monitor.push(broken);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, session.process(broken, waveform::Incremental{}).message);
    SessionInput face = make_batch(300, 30, 30.0, signals());
    face.face->coordinates.pop_back();
    EXPECT_EQ(*monitor.push(face), session.process(face, waveform::Incremental{}).message);
    expect_same(monitor.assess(RateVital::HeartRate, 75.0f), before);
}

TEST(QualityMonitor, ResetForgetsTheHistory) {
    const SessionConfig config = make_config({"heart_rate"});
    QualityMonitor used(config);
    for (std::size_t first = 0; first < 600; first += 30)
        used.push(make_batch(first, 30, 30.0, signals()));
    EXPECT_NE(used.assess(RateVital::HeartRate, 75.0f).reason, QualityReason::Short);
    used.reset();
    EXPECT_EQ(used.assess(RateVital::HeartRate, 75.0f).reason, QualityReason::Short);
    // After a reset it behaves as a new monitor given the same batches.
    QualityMonitor fresh(config);
    for (std::size_t first = 0; first < 330; first += 30) {
        used.push(make_batch(first + 1000, 30, 30.0, signals()));
        fresh.push(make_batch(first + 1000, 30, 30.0, signals()));
    }
    expect_same(used.assess(RateVital::HeartRate, 75.0f),
                fresh.assess(RateVital::HeartRate, 75.0f));
}

// A reset drops the window read before it, even when the frame count comes
// back to the same refresh cycle.
TEST(QualityMonitor, ResetDropsTheWindowReadBeforeIt) {
    const SessionConfig config = make_config({"heart_rate"});
    const std::vector<SignalSpec> faster = {
        {"ppg",
         [](std::size_t, double t) { return static_cast<float>(std::sin(2 * kPi * 1.9 * t)); }},
    };
    QualityMonitor used(config);
    used.push(make_batch(0, 600, 30.0, signals()));
    used.assess(RateVital::HeartRate, 75.0f);
    used.reset();
    QualityMonitor fresh(config);
    for (QualityMonitor* m : {&used, &fresh})
        m->push(make_batch(0, 600, 30.0, faster));
    expect_same(used.assess(RateVital::HeartRate, 114.0f),
                fresh.assess(RateVital::HeartRate, 114.0f));
}

// Until the vital's minimum window has been stored the session reports no
// value, and the monitor says Short; 60 s of history are kept.
TEST(QualityMonitor, WindowsFollowTheSessionsLimits) {
    const SessionConfig config = make_config({"heart_rate", "respiratory_rate"});
    QualityMonitor monitor(config);
    monitor.push(make_batch(0, 149, 30.0, signals()));
    EXPECT_EQ(monitor.assess(RateVital::HeartRate, 75.0f).reason, QualityReason::Short);
    monitor.push(make_batch(149, 1, 30.0, signals()));
    const RateAssessment at_min = monitor.assess(RateVital::HeartRate, 75.0f);
    EXPECT_NE(at_min.reason, QualityReason::Short);
    EXPECT_NEAR(at_min.figures.seconds, 5.0f, 0.05f);
    EXPECT_EQ(monitor.assess(RateVital::RespiratoryRate, 15.0f).reason, QualityReason::Short);
    monitor.push(make_batch(150, 3000, 30.0, signals()));
    EXPECT_NEAR(monitor.assess(RateVital::HeartRate, 75.0f).figures.seconds, 10.0f, 0.05f);
    EXPECT_NEAR(monitor.assess(RateVital::RespiratoryRate, 15.0f).figures.seconds, 30.0f, 0.05f);
    // Without the waveform there is nothing to judge.
    QualityMonitor no_resp(config);
    SessionInput in = make_batch(0, 1000, 30.0, signals());
    in.signals.erase("resp");
    no_resp.push(in);
    EXPECT_EQ(no_resp.assess(RateVital::RespiratoryRate, 15.0f).reason, QualityReason::Short);
}

}  // namespace
}  // namespace orvane
