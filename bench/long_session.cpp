// Long-session soak: streams 24 simulated hours of 30 fps frames through one
// Session in Incremental mode, 30 frames per batch, with NaN bursts, gaps in
// the stream, batches that repeat frames already sent, and stretches without
// a face. Prints the resident memory at the end of every simulated hour and
// exits non-zero if it grows after the first hour (the history is bounded,
// so memory must level off once it is full).
//   long_session [hours]   (default 24)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "state/session.hpp"

namespace {

// Resident set size in KiB, from /proc/self/statm.
long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4;
}

constexpr double kFps = 30.0;
constexpr std::size_t kBatch = 30;

}  // namespace

int main(int argc, char** argv) {
    const int hours = argc > 1 ? std::atoi(argv[1]) : 24;
    // Growth tolerated after the first hour: allocator noise, not a leak
    // (one history of all signals is about 1800 frames x 6 series x 4 B).
    constexpr long kSlackKib = 1024;

    orvane::SessionConfig config;
    config.model_name = "soak";
    config.supported_vitals = {"heart_rate", "respiratory_rate", "hrv_sdnn",
                               "hrv_rmssd",  "stress_index",     "ie_ratio"};
    config.return_waveforms = std::vector<std::string>{"ppg_waveform", "respiratory_waveform"};
    config.fps_target = static_cast<float>(kFps);
    config.input_size = 128;
    config.n_inputs = 4;
    config.roi_method = "face";
    orvane::Session session(config);

    const std::size_t frames_per_hour = static_cast<std::size_t>(kFps * 3600.0);
    std::size_t frame = 0;     // next new frame index on the stream clock
    std::size_t batch_no = 0;  // batches sent so far
    std::size_t next_gap = 90000;
    std::size_t gaps = 0;
    float heart_rate = 0.0f;
    long first_hour_kib = 0;
    long worst_growth = 0;
    std::printf("hour  resident_KiB  growth_since_hour1_KiB  batches  gaps  heart_rate\n");
    for (int hour = 1; hour <= hours; ++hour) {
        const std::size_t hour_end = static_cast<std::size_t>(hour) * frames_per_hour;
        while (frame < hour_end) {
            ++batch_no;
            // A 5-minute gap in the stream every 50 minutes.
            if (frame >= next_gap) {
                frame += 9000;
                next_gap += 90000;
                ++gaps;
            }
            // Every 7th batch resends its 5 predecessors' last frames.
            const std::size_t first = (batch_no % 7 == 0 && frame >= 5) ? frame - 5 : frame;
            const std::size_t n = kBatch;
            orvane::SessionInput in;
            orvane::SignalInput ppg, resp;
            const bool face = (first / 18000) % 5 != 4;  // no face for 10 min in every 50
            orvane::FaceInput boxes;
            for (std::size_t i = first; i < first + n; ++i) {
                const double t = static_cast<double>(i) / kFps;
                in.timestamp.push_back(t);
                // A 3-second NaN burst every 3 minutes.
                const bool burst = (i % 5400) < 90;
                const double beat = 2.0 * std::numbers::pi * 1.15 * t;
                ppg.data.push_back(
                    burst ? NAN
                          : static_cast<float>(std::sin(beat) + 0.4 * std::sin(2.0 * beat + 0.6)));
                ppg.confidence.push_back(burst ? 0.0f : 0.9f);
                resp.data.push_back(
                    static_cast<float>(std::sin(2.0 * std::numbers::pi * 0.25 * t)));
                resp.confidence.push_back(0.8f);
                if (face) {
                    boxes.coordinates.push_back({100.0f, 80.0f, 200.0f, 240.0f});
                    boxes.confidence.push_back(0.95f);
                }
            }
            in.signals.emplace("ppg", std::move(ppg));
            in.signals.emplace("resp", std::move(resp));
            if (face) in.face = std::move(boxes);
            const orvane::SessionResult r = session.process(in, orvane::waveform::Incremental{});
            if (!r.message.empty() && r.message.rfind("Length mismatch", 0) == 0) {
                std::fprintf(stderr, "unexpected: %s\n", r.message.c_str());
                return 2;
            }
            if (auto it = r.vitals.find("heart_rate"); it != r.vitals.end()) {
                heart_rate = it->second.value;
            }
            frame = first + n;
        }
        const long kib = resident_kib();
        if (hour == 1) first_hour_kib = kib;
        const long growth = kib - first_hour_kib;
        if (hour > 1 && growth > worst_growth) worst_growth = growth;
        std::printf("%4d  %12ld  %22ld  %7zu  %4zu  %10.2f\n", hour, kib, growth, batch_no, gaps,
                    static_cast<double>(heart_rate));
        std::fflush(stdout);
    }
    if (worst_growth > kSlackKib) {
        std::printf("FAIL: resident memory grew by %ld KiB after the first hour\n", worst_growth);
        return 1;
    }
    std::printf("OK: no growth after the first hour beyond %ld KiB\n", kSlackKib);
    return 0;
}
