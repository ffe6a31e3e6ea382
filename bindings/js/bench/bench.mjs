// Budgets of the WebAssembly build, printed side by side with the native
// library (not a timed test):
// - orvane_core.wasm size (budget 600 KB) and its gzip size;
// - a 1-frame Incremental Session.process on a session holding 60 s, through
//   the binding in Node, against the same call through the native C ABI
//   (bench_abi's BM_ProcessAbiOneFrame, run here in the same job); budget 2.5x.
//   ORVANE_BENCH_ABI  path of bench_abi (default build/bench/bench/bench_abi)
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import * as oc from "../dist/index.js";

const pkg = resolve(fileURLToPath(import.meta.url), "../..");
const root = resolve(pkg, "../..");
const benchAbi = resolve(process.env.ORVANE_BENCH_ABI ?? join(root, "build/bench/bench/bench_abi"));

const wasm = readFileSync(join(pkg, "dist/orvane_core.wasm"));
const gz = gzipSync(wasm, { level: 9 }).length;
const KB = 1024;
console.log(`orvane_core.wasm      ${(wasm.length / KB).toFixed(1)} KB (budget 600 KB: ${wasm.length <= 600 * KB ? "ok" : "OVER"}), gzip -9 ${(gz / KB).toFixed(1)} KB`);

// The session and batches of bench_abi.cpp: pulse, respiration and arterial pressure at 30 fps.
const FPS = 30;
await oc.init();
const session = new oc.Session({
  model_name: "bench", supported_vitals: ["heart_rate", "respiratory_rate", "hrv_sdnn"],
  return_waveforms: ["ppg_waveform", "respiratory_waveform", "abp_waveform"],
  fps_target: FPS, input_size: 128, n_inputs: 4, roi_method: "Face", estimate_rolling_vitals: true,
});
function batch(first, n) {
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
let frame = 0;
for (; frame < 60 * FPS; frame += FPS) session.process(batch(frame, FPS), oc.WaveformMode.Incremental);
// One input object, updated in place for every frame as a camera loop would
// reuse its buffers: the calls then leave only their results behind, and the
// heap the collector walks stays small.
const input = batch(frame, 1);
const next = (k) => {
  const t = (frame + k) / FPS;
  const phase = (hz) => Math.fround(Math.sin(2 * Math.PI * hz * t));
  input.timestamp[0] = t;
  input.signals.ppg_waveform.data[0] = phase(1.2);
  input.signals.respiratory_waveform.data[0] = phase(0.25);
  input.signals.abp_waveform.data[0] = 90 + 25 * phase(1.2);
  return input;
};
let k = 0;
for (; k < 3000; ++k) session.process(next(k), oc.WaveformMode.Incremental);

// Rounds alternate between the native benchmark and the Node calls, so both
// see the same machine load; CPU time per call is compared (wall time on a
// shared machine measures the other jobs too), as the medians of the rounds.
function nativeRound() {
  const out = execFileSync(benchAbi, ["--benchmark_filter=^BM_ProcessAbiOneFrame$", "--benchmark_format=json", "--benchmark_min_time=0.3"], { encoding: "utf8" });
  const b = JSON.parse(out).benchmarks[0];
  return b.time_unit === "us" ? b.cpu_time : b.cpu_time / 1e3;
}
function nodeRound(n) {
  const t0 = process.cpuUsage();
  for (const end = k + n; k < end; ++k) session.process(next(k), oc.WaveformMode.Incremental);
  const t = process.cpuUsage(t0);
  return (t.user + t.system) / n;
}
const median = (v) => v.slice().sort((a, b) => a - b)[v.length >> 1];
const nodeTimes = [];
const nativeTimes = [];
for (let round = 0; round < 9; ++round) {
  nativeTimes.push(nativeRound());
  nodeTimes.push(nodeRound(350));
}
session.free();
const node = median(nodeTimes);
const native = median(nativeTimes);
const ratio = node / native;
console.log(`1-frame process       CPU time per call: Node (binding + wasm) ${node.toFixed(1)} us, native C ABI ${native.toFixed(1)} us: ${ratio.toFixed(2)}x (budget 2.5x: ${ratio <= 2.5 ? "ok" : "OVER"})`);
console.log(`                      rounds: Node ${nodeTimes.map((t) => t.toFixed(0)).join(" ")} us; native ${nativeTimes.map((t) => t.toFixed(0)).join(" ")} us`);
