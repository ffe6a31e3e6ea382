// Cost of the C-ABI boundary against the work it wraps: decoding and encoding
// a 30-frame SessionInput with three signals and a full SessionResult of 60 s
// of history, the core Session::process call, and the whole exported call
// (buffer hand-over, decode, process, encode, release).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "export/codec.hpp"
#include "orvane_core.h"
#include "state/session.hpp"

using namespace orvane;

namespace {

constexpr int kFps = 30;

SessionConfig config() {
    SessionConfig c;
    c.model_name = "bench";
    c.supported_vitals = {"heart_rate", "respiratory_rate", "hrv_sdnn"};
    c.return_waveforms =
        std::vector<std::string>{"ppg_waveform", "respiratory_waveform", "abp_waveform"};
    c.fps_target = kFps;
    c.input_size = 128;
    c.n_inputs = 4;
    c.roi_method = "Face";
    c.estimate_rolling_vitals = true;
    return c;
}

// Frames [first, first + n): pulse, respiration and arterial pressure.
SessionInput batch(int first, int n) {
    SessionInput in;
    FaceInput face;
    SignalInput ppg, resp, abp;
    for (int i = first; i < first + n; ++i) {
        const double t = static_cast<double>(i) / kFps;
        in.timestamp.push_back(t);
        face.coordinates.push_back({10.0f, 20.0f, 100.0f, 120.0f});
        face.confidence.push_back(0.9f);
        const auto phase = [&](double hz) {
            return static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * t));
        };
        ppg.data.push_back(phase(1.2));
        resp.data.push_back(phase(0.25));
        abp.data.push_back(90.0f + 25.0f * phase(1.2));
        ppg.confidence.push_back(0.9f);
        resp.confidence.push_back(0.9f);
        abp.confidence.push_back(0.9f);
    }
    in.face = std::move(face);
    in.signals.emplace("ppg_waveform", std::move(ppg));
    in.signals.emplace("respiratory_waveform", std::move(resp));
    in.signals.emplace("abp_waveform", std::move(abp));
    return in;
}

std::vector<std::uint8_t> bytes_of(const ByteBuffer& b) {
    return std::vector<std::uint8_t>(b.data, b.data + b.len);
}

void release(ByteBuffer b) {
    CallStatus s{0, {0, 0, nullptr}};
    ffi_orvane_core_bytebuffer_free(b, &s);
}

// A SessionResult covering 60 s of history (Global mode): timestamps, face
// track, three waveforms, vitals and their rolling traces.
SessionResult full_result() {
    Session session(config());
    for (int k = 0; k < 60; ++k)
        session.process(batch(k * kFps, kFps), waveform::Incremental{});
    return session.process(SessionInput{}, waveform::Global{});
}

void BM_EncodeSessionInput(benchmark::State& state) {
    const SessionInput in = batch(0, kFps);
    for (auto _ : state) {
        ffi::Writer w;
        ffi::Codec<SessionInput>::write(w, in);
        benchmark::DoNotOptimize(w.size());
    }
}
BENCHMARK(BM_EncodeSessionInput);

void BM_DecodeSessionInput(benchmark::State& state) {
    const ByteBuffer buf = ffi::encode(batch(0, kFps));
    const auto bytes = bytes_of(buf);
    release(buf);
    for (auto _ : state) {
        SessionInput in = ffi::decode_exact<SessionInput>(bytes);
        benchmark::DoNotOptimize(in.timestamp.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_DecodeSessionInput);

void BM_EncodeSessionResult60s(benchmark::State& state) {
    const SessionResult r = full_result();
    std::size_t size = 0;
    for (auto _ : state) {
        ffi::Writer w;
        ffi::Codec<SessionResult>::write(w, r);
        size = w.size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.counters["frames"] = static_cast<double>(r.timestamp.size());
}
BENCHMARK(BM_EncodeSessionResult60s);

void BM_DecodeSessionResult60s(benchmark::State& state) {
    const ByteBuffer buf = ffi::encode(full_result());
    const auto bytes = bytes_of(buf);
    release(buf);
    for (auto _ : state) {
        SessionResult r = ffi::decode_exact<SessionResult>(bytes);
        benchmark::DoNotOptimize(r.timestamp.data());
    }
}
BENCHMARK(BM_DecodeSessionResult60s);

// The core call alone: one 30-frame batch on a session holding 60 s.
void BM_ProcessCoreIncremental(benchmark::State& state) {
    Session session(config());
    int frame = 0;
    for (; frame < 60 * kFps; frame += kFps)
        session.process(batch(frame, kFps), waveform::Incremental{});
    for (auto _ : state) {
        state.PauseTiming();
        const SessionInput in = batch(frame, kFps);
        frame += kFps;
        state.ResumeTiming();
        SessionResult r = session.process(in, waveform::Incremental{});
        benchmark::DoNotOptimize(r.fps);
    }
}
BENCHMARK(BM_ProcessCoreIncremental)->Unit(benchmark::kMicrosecond);

// A Global call on a session holding 60 s: the work behind a full result
// (vitals, rolling traces, conditioned waveforms over the whole history).
void BM_ProcessCoreGlobal60s(benchmark::State& state) {
    Session session(config());
    for (int k = 0; k < 60; ++k)
        session.process(batch(k * kFps, kFps), waveform::Incremental{});
    const SessionInput empty;
    for (auto _ : state) {
        SessionResult r = session.process(empty, waveform::Global{});
        benchmark::DoNotOptimize(r.fps);
    }
}
BENCHMARK(BM_ProcessCoreGlobal60s)->Unit(benchmark::kMicrosecond);

// A live session through the exported function: 60 s of history, then one
// call per iteration with `frames` new frames (copy the encoded batch into a
// library buffer, call, release the result).
void process_abi(benchmark::State& state, int frames) {
    CallStatus s{0, {0, 0, nullptr}};
    const ByteBuffer cfg = ffi::encode(config());
    void* session = orvane_core_fn_constructor_session_new(cfg, &s);
    const ByteBuffer incremental = ffi::encode(WaveformMode{waveform::Incremental{}});
    const auto mode = bytes_of(incremental);
    release(incremental);
    const auto call = [&](const std::vector<std::uint8_t>& input) {
        const ByteBuffer in = ffi_orvane_core_bytebuffer_from_bytes(
            BorrowedBytes{static_cast<std::int32_t>(input.size()), input.data()}, &s);
        const ByteBuffer m = ffi_orvane_core_bytebuffer_from_bytes(
            BorrowedBytes{static_cast<std::int32_t>(mode.size()), mode.data()}, &s);
        release(orvane_core_fn_method_session_process(orvane_core_fn_clone_session(session, &s), in,
                                                      m, &s));
    };
    int frame = 0;
    const auto encoded = [&](int n) {
        const ByteBuffer b = ffi::encode(batch(frame, n));
        frame += n;
        auto out = bytes_of(b);
        release(b);
        return out;
    };
    while (frame < 60 * kFps)
        call(encoded(kFps));
    for (auto _ : state) {
        state.PauseTiming();
        const auto input = encoded(frames);
        state.ResumeTiming();
        call(input);
    }
    if (s.code != 0) state.SkipWithError("call failed");
    orvane_core_fn_free_session(session, &s);
}

// A batch of 30 new frames per call.
void BM_ProcessAbiIncremental(benchmark::State& state) {
    process_abi(state, kFps);
}
BENCHMARK(BM_ProcessAbiIncremental)->Unit(benchmark::kMicrosecond);

// One new frame per call: the call a live host makes per camera frame. The
// JavaScript binding's benchmark (bindings/js/bench) runs the same session in wasm.
void BM_ProcessAbiOneFrame(benchmark::State& state) {
    process_abi(state, 1);
}
BENCHMARK(BM_ProcessAbiOneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
