// The workload every Node benchmark shares with bench_abi.cpp: a session of
// three vitals and three waveforms at 30 fps, and batches of pulse,
// respiration and arterial pressure; plus the native round and the median the
// ratios are taken from.
import { execFileSync } from "node:child_process";

export const FPS = 30;

export const CONFIG = {
  model_name: "bench", supported_vitals: ["heart_rate", "respiratory_rate", "hrv_sdnn"],
  return_waveforms: ["ppg_waveform", "respiratory_waveform", "abp_waveform"],
  fps_target: FPS, input_size: 128, n_inputs: 4, roi_method: "Face", estimate_rolling_vitals: true,
};

export function batch(first, n) {
  const ts = [], coords = [], conf = [], ppg = [], resp = [], abp = [];
  for (let i = first; i < first + n; ++i) {
    const t = i / FPS;
    const phase = (hz) => Math.fround(Math.sin(2 * Math.PI * hz * t));
    ts.push(t);
    coords.push([10, 20, 100, 120]);
    conf.push(0.9);
    ppg.push(phase(1.2));
    resp.push(phase(0.25));
    abp.push(90 + 25 * phase(1.2));
  }
  return {
    face: { coordinates: coords, confidence: conf },
    signals: {
      ppg_waveform: { data: ppg, confidence: conf },
      respiratory_waveform: { data: resp, confidence: conf },
      abp_waveform: { data: abp, confidence: conf },
    },
    timestamp: ts,
  };
}

// One input object for frames first, first+1, ..., updated in place for
// every frame as a camera loop would reuse its buffers: the calls then leave
// only their results behind, and the heap the collector walks stays small.
export function feeder(first) {
  const input = batch(first, 1);
  let k = 0;
  return () => {
    const t = (first + k++) / FPS;
    const phase = (hz) => Math.fround(Math.sin(2 * Math.PI * hz * t));
    input.timestamp[0] = t;
    input.signals.ppg_waveform.data[0] = phase(1.2);
    input.signals.respiratory_waveform.data[0] = phase(0.25);
    input.signals.abp_waveform.data[0] = 90 + 25 * phase(1.2);
    return input;
  };
}

// 60 s of history in 1 s batches; returns the next frame's index.
export function fillHistory(session, mode) {
  let frame = 0;
  for (; frame < 60 * FPS; frame += FPS) session.process(batch(frame, FPS), mode);
  return frame;
}

// Untimed calls before every timed round, on both sides. A round follows a
// wait (for the other side's round, or a fresh process start), and for the
// next 100-200 ms the calls of a process that has just woken up run up to
// twice as slowly on this kind of machine; a host calling every frame never
// sees that. Google Benchmark gets the same time through --benchmark_min_warmup_time.
export const WARMUP_S = 0.3;

// Calls `call` for `seconds` of wall time, untimed.
export function warmUp(call, seconds = WARMUP_S) {
  const end = performance.now() + seconds * 1e3;
  while (performance.now() < end) call();
}

// CPU time per call, in microseconds, of bench_abi's BM_ProcessAbiOneFrame.
export function nativeRound(benchAbi) {
  const out = execFileSync(benchAbi, ["--benchmark_filter=^BM_ProcessAbiOneFrame$", "--benchmark_format=json", "--benchmark_min_time=0.3", `--benchmark_min_warmup_time=${WARMUP_S}`], { encoding: "utf8" });
  const b = JSON.parse(out).benchmarks[0];
  return b.time_unit === "us" ? b.cpu_time : b.cpu_time / 1e3;
}

export const median = (v) => v.slice().sort((a, b) => a - b)[v.length >> 1];
