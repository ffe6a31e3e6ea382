// Budgets of the WebAssembly build, printed side by side with the native
// library (not a timed test):
// - orvane_core.wasm size (budget 600 KB) and its gzip size;
// - a 1-frame Incremental Session.process on a session holding 60 s, through
//   the binding in Node, against the same call through the native C ABI
//   (bench_abi's BM_ProcessAbiOneFrame, run here in the same job); budget 2.5x.
//   ORVANE_BENCH_ABI  path of bench_abi (default build/bench/bench/bench_abi)
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import * as oc from "../dist/index.js";
import { CONFIG, feeder, fillHistory, median, nativeRound, warmUp } from "./workload.mjs";

const pkg = resolve(fileURLToPath(import.meta.url), "../..");
const root = resolve(pkg, "../..");
const benchAbi = resolve(process.env.ORVANE_BENCH_ABI ?? join(root, "build/bench/bench/bench_abi"));

const wasm = readFileSync(join(pkg, "dist/orvane_core.wasm"));
const gz = gzipSync(wasm, { level: 9 }).length;
const KB = 1024;
console.log(`orvane_core.wasm      ${(wasm.length / KB).toFixed(1)} KB (budget 600 KB: ${wasm.length <= 600 * KB ? "ok" : "OVER"}), gzip -9 ${(gz / KB).toFixed(1)} KB`);

// The session and batches of bench_abi.cpp: pulse, respiration and arterial pressure at 30 fps.
await oc.init();
const session = new oc.Session(CONFIG);
const next = feeder(fillHistory(session, oc.WaveformMode.Incremental));
for (let i = 0; i < 3000; ++i) session.process(next(), oc.WaveformMode.Incremental);

// Rounds alternate between the native benchmark and the Node calls, so both
// see the same machine load; CPU time per call is compared (wall time on a
// shared machine measures the other jobs too), as the medians of the rounds.
// Each side warms up for the same time before it is timed (see workload.mjs).
const call = () => session.process(next(), oc.WaveformMode.Incremental);
function nodeRound(n) {
  warmUp(call);
  const t0 = process.cpuUsage();
  for (let i = 0; i < n; ++i) call();
  const t = process.cpuUsage(t0);
  return (t.user + t.system) / n;
}
const nodeTimes = [];
const nativeTimes = [];
for (let round = 0; round < 9; ++round) {
  nativeTimes.push(nativeRound(benchAbi));
  nodeTimes.push(nodeRound(3000));
}
session.free();
const node = median(nodeTimes);
const native = median(nativeTimes);
const ratio = node / native;
console.log(`1-frame process       CPU time per call: Node (binding + wasm) ${node.toFixed(1)} us, native C ABI ${native.toFixed(1)} us: ${ratio.toFixed(2)}x (budget 2.5x: ${ratio <= 2.5 ? "ok" : "OVER"})`);
console.log(`                      rounds: Node ${nodeTimes.map((t) => t.toFixed(0)).join(" ")} us; native ${nativeTimes.map((t) => t.toFixed(0)).join(" ")} us`);
