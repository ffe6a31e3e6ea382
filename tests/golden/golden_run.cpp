// Golden run: streams a deterministic multi-signal recording through sessions
// in every output mode and prints every result value as its IEEE bit pattern,
// one value per line. The same program built for any target must print the
// same bytes, so inputs are generated with basic double arithmetic only (no
// libm), which IEEE 754 defines exactly on every platform.
//
//   golden_run            a 70 s run in every mode
//   golden_run --long     a 3-minute run with 60 s history, rolling vitals and
//                         every mode
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "state/session.hpp"
#include "types/records.hpp"

namespace {

using namespace orvane;

constexpr double kTwoPi = 6.283185307179586476925286766559;

// sin(2*pi*x) from basic operations: reduce to [-0.5, 0.5), then a 13th-order
// odd polynomial of sin on [-pi, pi] (error < 1e-6, ample for test signals).
double sin_turns(double x) {
    // Truncation toward zero leaves r in (-1, 1) with the sign of x, and the two folds bring it
    // into [-0.5, 0.5). For example, x = 1.7 gives 0.7 and then -0.3, while x = -1.7 gives -0.7
    // and then 0.3.
    double r = x - static_cast<double>(static_cast<std::int64_t>(x));
    if (r >= 0.5) r -= 1.0;
    if (r < -0.5) r += 1.0;
    const double a = kTwoPi * r;
    const double a2 = a * a;
    double s = 1.0;
    // Horner over 1 - a^2/3! + a^4/5! - ... + a^12/13!
    const double inv[] = {1.0 / 6227020800.0, 1.0 / 39916800.0, 1.0 / 362880.0,
                          1.0 / 5040.0,       1.0 / 120.0,      1.0 / 6.0};
    // p starts at 1/13!, and each step forms inv[i] - a^2 * p. After five steps, 1 - a^2 * p is
    // the series above, and a * s is the odd polynomial.
    double p = inv[0];
    p = inv[1] - a2 * p;
    p = inv[2] - a2 * p;
    p = inv[3] - a2 * p;
    p = inv[4] - a2 * p;
    p = inv[5] - a2 * p;
    s = 1.0 - a2 * p;
    return a * s;
}

// Deterministic noise in [-1, 1) from a 64-bit LCG.
struct Noise {
    std::uint64_t state;
    double next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // state >> 11 keeps 53 bits, so it converts to double exactly. Dividing by 2^52 maps it
        // into [0, 2), and subtracting 1 maps it into [-1, 1), each step exact in IEEE double.
        return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
    }
};

// One frame of the synthetic recording: its timestamp, six signal samples, confidences for the
// three waveforms, and a face box.
struct Frame {
    double t;
    float ppg, resp, abp, sbp, dbp, spo2;
    float ppg_c, resp_c, abp_c;
    float box[4];
};

std::vector<Frame> make_recording(std::size_t n, double fps) {
    std::vector<Frame> frames(n);
    // One generator feeds the whole recording, so adding, removing or reordering any next() call
    // shifts every later value and changes the golden output.
    Noise noise{12345};
    for (std::size_t i = 0; i < n; ++i) {
        Frame& f = frames[i];
        // A slightly jittered frame clock, as cameras deliver it.
        f.t = static_cast<double>(i) / fps + 0.002 * noise.next();
        const double t = f.t;
        // About 70 beats and 15 breaths per minute, both slowly modulated.
        const double beat = 70.0 / 60.0 * t + 0.6 * sin_turns(t / 40.0) + 0.03 * sin_turns(t / 4.0);
        const double breath = 15.0 / 60.0 * t + 0.5 * sin_turns(t / 50.0);
        // The pulse is the beat, its second harmonic, a breathing component and noise.
        f.ppg = static_cast<float>(sin_turns(beat) + 0.35 * sin_turns(2.0 * beat + 0.1) +
                                   0.3 * sin_turns(breath) + 0.15 * noise.next());
        f.resp = static_cast<float>(sin_turns(breath) + 0.1 * noise.next());
        f.abp = static_cast<float>(95.0 + 20.0 * sin_turns(beat) + 6.0 * sin_turns(2.0 * beat) +
                                   noise.next());
        f.sbp = static_cast<float>(121.0 + 4.0 * sin_turns(t / 30.0) + noise.next());
        f.dbp = static_cast<float>(79.0 + 3.0 * sin_turns(t / 45.0) + noise.next());
        f.spo2 = static_cast<float>(97.0 + 0.5 * noise.next());
        f.ppg_c = static_cast<float>(0.85 + 0.1 * noise.next());
        f.resp_c = static_cast<float>(0.8 + 0.1 * noise.next());
        f.abp_c = static_cast<float>(0.9 + 0.05 * noise.next());
        // Missing samples: a short NaN burst every 47 s.
        if (i % 1410 >= 1400) f.ppg = std::numeric_limits<float>::quiet_NaN();
        // Only the first two box coordinates jitter, by up to 3; the other two stay fixed.
        f.box[0] = static_cast<float>(200.0 + 3.0 * noise.next());
        f.box[1] = static_cast<float>(120.0 + 3.0 * noise.next());
        f.box[2] = 180.0f;
        f.box[3] = 220.0f;
    }
    return frames;
}

SessionInput batch(const std::vector<Frame>& frames, std::size_t first, std::size_t count) {
    SessionInput in;
    FaceInput face;
    SignalInput ppg, resp, abp, sbp, dbp, spo2;
    // The i < frames.size() bound lets the final batch run short instead of reading past the
    // recording.
    for (std::size_t i = first; i < first + count && i < frames.size(); ++i) {
        const Frame& f = frames[i];
        in.timestamp.push_back(f.t);
        face.coordinates.push_back({f.box[0], f.box[1], f.box[2], f.box[3]});
        face.confidence.push_back(0.95f);
        ppg.data.push_back(f.ppg);
        ppg.confidence.push_back(f.ppg_c);
        resp.data.push_back(f.resp);
        resp.confidence.push_back(f.resp_c);
        abp.data.push_back(f.abp);
        abp.confidence.push_back(f.abp_c);
        sbp.data.push_back(f.sbp);
        sbp.confidence.push_back(0.7f);
        dbp.data.push_back(f.dbp);
        dbp.confidence.push_back(0.7f);
        spo2.data.push_back(f.spo2);
        spo2.confidence.push_back(0.6f);
    }
    // Each signal gets one sample and one confidence per timestamp, so every length matches the
    // timestamps. The keys are passed as written, aliases included.
    in.face = std::move(face);
    in.signals["ppg"] = std::move(ppg);
    in.signals["resp"] = std::move(resp);
    in.signals["abp_waveform"] = std::move(abp);
    in.signals["bp_sys"] = std::move(sbp);
    in.signals["dbp"] = std::move(dbp);
    in.signals["spo2"] = std::move(spo2);
    return in;
}

// memcpy reads the value's bytes without an aliasing violation. The printed pattern tells -0, NaN
// payloads and last-bit rounding apart.
std::uint32_t bits(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

std::uint64_t bits(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    return u;
}

void put_floats(const char* what, const std::vector<float>& v) {
    // A vector prints as its length and then one value per line, so a length change shows even
    // where the values agree.
    std::printf("%s %zu\n", what, v.size());
    for (float x : v)
        std::printf("%08" PRIx32 "\n", bits(x));
}

template <class Map>
std::vector<std::string> sorted_keys(const Map& m) {
    // The iteration order of unordered_map depends on the library's hashing, so keys are sorted to
    // keep the output identical on every target.
    std::vector<std::string> keys;
    for (const auto& kv : m)
        keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

void put_waveforms(const char* what, const std::unordered_map<std::string, WaveformResult>& m) {
    for (const std::string& k : sorted_keys(m)) {
        const WaveformResult& w = m.at(k);
        std::printf("%s %s [%s] %s\n", what, k.c_str(), w.unit.c_str(), w.note.c_str());
        put_floats("data", w.data);
        put_floats("confidence", w.confidence);
    }
}

void put_result(const SessionResult& r) {
    std::printf("message %s\nfps %08" PRIx32 "\ntimestamps %zu\n", r.message.c_str(), bits(r.fps),
                r.timestamp.size());
    for (double t : r.timestamp)
        std::printf("%016" PRIx64 "\n", bits(t));
    // A face section is printed only when the result carries one, and a missing note prints as -.
    if (r.face) {
        std::printf("face %zu %s\n", r.face->coordinates.size(),
                    r.face->note ? r.face->note->c_str() : "-");
        for (const auto& c : r.face->coordinates)
            put_floats("box", c);
        put_floats("face_confidence", r.face->confidence);
    }
    put_waveforms("waveform", r.waveforms);
    for (const std::string& k : sorted_keys(r.vitals)) {
        const VitalResult& v = r.vitals.at(k);
        std::printf("vital %s %08" PRIx32 " %08" PRIx32 " [%s] %s\n", k.c_str(), bits(v.value),
                    bits(v.confidence), v.unit.c_str(), v.note.c_str());
    }
    if (r.rolling_vitals) put_waveforms("rolling", *r.rolling_vitals);
}

SessionConfig config(bool rolling, std::uint64_t input_size) {
    SessionConfig c;
    c.model_name = "golden";
    c.supported_vitals = {"heart_rate",
                          "respiratory_rate",
                          "hrv_sdnn",
                          "hrv_rmssd",
                          "hrv_lfhf",
                          "hrv_pnn50",
                          "hrv_sd1sd2",
                          "stress_index",
                          "ie_ratio",
                          "sbp",
                          "dbp",
                          "map",
                          "pulse_pressure",
                          "spo2"};
    c.return_waveforms = std::vector<std::string>{"ppg", "resp", "abp"};
    c.fps_target = 30.0f;
    c.input_size = input_size;
    c.n_inputs = 4;
    c.roi_method = "face";
    c.estimate_rolling_vitals = rolling;
    return c;
}

// Streams `frames` in batches of `take` frames that overlap by `keep`, calling
// `process` in `mode` after every batch and printing results every `every` calls.
void stream(const char* title, const SessionConfig& cfg, const std::vector<Frame>& frames,
            const WaveformMode& mode, std::size_t take, std::size_t keep, std::size_t every) {
    std::printf("== %s\n", title);
    // Each stream builds a fresh session, so no state passes from one mode to the next.
    Session session(cfg);
    std::size_t call = 0;
    // Batch starts advance by take - keep, so neighbouring batches share keep frames; take must
    // exceed keep or first never advances. With take 40 and keep 10, batches start at 0, 30, 60
    // and so on.
    for (std::size_t first = 0; first < frames.size(); first += take - keep, ++call) {
        const SessionResult r = session.process(batch(frames, first, take), mode);
        // The batch that reaches the end is always printed. In the 70 s run, 2070 is the first
        // start with first + 40 >= 2100, so call 69 is printed, covering the 30-frame tail, and
        // the loop stops.
        if (call % every == 0 || first + take >= frames.size()) {
            std::printf("-- call %zu\n", call);
            put_result(r);
        }
        if (first + take >= frames.size()) break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool long_run = argc > 1 && std::strcmp(argv[1], "--long") == 0;
    const double fps = 30.0;
    const std::vector<Frame> frames = make_recording(long_run ? 180 * 30 : 70 * 30, fps);
    if (long_run) {
        // The long run has 5400 frames and input_size 60. Its global stream sends 300-frame
        // batches and prints every call.
        stream("incremental", config(false, 60), frames, waveform::Incremental{}, 40, 10, 1);
        stream("windowed", config(false, 60), frames, waveform::Windowed{12.5f}, 40, 10, 1);
        stream("global rolling", config(true, 60), frames, waveform::Global{}, 300, 30, 1);
        stream("incremental rolling", config(true, 60), frames, waveform::Incremental{}, 40, 10, 7);
    } else {
        stream("incremental", config(false, 36), frames, waveform::Incremental{}, 40, 10, 12);
        stream("windowed", config(false, 36), frames, waveform::Windowed{4.0f}, 40, 10, 12);
        // Global mode with take 1200 and keep 30 needs two calls: frames 0 to 1199, then 1170 to
        // 2099.
        stream("global rolling", config(true, 36), frames, waveform::Global{}, 1200, 30, 1);
    }
    return 0;
}
