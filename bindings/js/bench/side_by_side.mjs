// Two builds of the package against the native library, side by side (not a
// timed test): rounds alternate between the native benchmark (bench_abi's
// BM_ProcessAbiOneFrame) and a 1-frame Incremental Session.process through
// each package, each package in a process of its own (one module per realm),
// on the session and frames of bench.mjs; CPU time per call, medians of the rounds.
//   node bench/side_by_side.mjs <package A> <package B> [rounds, default 9]
// A package is a folder holding dist/ (index.js, orvane_core.mjs and .wasm):
// for example a copy of bindings/js before a change, and bindings/js itself.
//   ORVANE_BENCH_ABI  path of bench_abi (default build/bench/bench/bench_abi)
import { execFileSync } from "node:child_process";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { CONFIG, feeder, fillHistory, median, nativeRound, warmUp } from "./workload.mjs";

const here = fileURLToPath(import.meta.url);
const root = resolve(here, "../../../..");
const benchAbi = resolve(process.env.ORVANE_BENCH_ABI ?? join(root, "build/bench/bench/bench_abi"));

if (process.argv[2] === "--round") {
  // One package's round: build 60 s of history, warm up, then time the calls.
  const oc = await import(pathToFileURL(join(resolve(process.argv[3]), "dist/index.js")).href);
  const calls = Number(process.argv[4]);
  await oc.init();
  const session = new oc.Session(CONFIG);
  const next = feeder(fillHistory(session, oc.WaveformMode.Incremental));
  for (let i = 0; i < 3000; ++i) session.process(next(), oc.WaveformMode.Incremental);
  warmUp(() => session.process(next(), oc.WaveformMode.Incremental));
  const t0 = process.cpuUsage();
  for (let i = 0; i < calls; ++i) session.process(next(), oc.WaveformMode.Incremental);
  const t = process.cpuUsage(t0);
  session.free();
  console.log((t.user + t.system) / calls);
  process.exit(0);
}

const [a, b] = [process.argv[2], process.argv[3]].map((p) => resolve(p));
const rounds = Number(process.argv[4] ?? 9);
const nodeRound = (pkg) =>
  Number(execFileSync(process.execPath, [here, "--round", pkg, "3000"], { encoding: "utf8" }).trim());
const times = { native: [], a: [], b: [] };
for (let round = 0; round < rounds; ++round) {
  times.native.push(nativeRound(benchAbi));
  times.a.push(nodeRound(a));
  times.b.push(nodeRound(b));
}
const native = median(times.native);
for (const [name, pkg] of [["a", a], ["b", b]]) {
  const m = median(times[name]);
  console.log(`${name.toUpperCase()} ${pkg}: ${m.toFixed(1)} us per call, ${(m / native).toFixed(2)}x native (${native.toFixed(1)} us)`);
  console.log(`   rounds ${times[name].map((t) => t.toFixed(0)).join(" ")} us; native ${times.native.map((t) => t.toFixed(0)).join(" ")} us`);
}
console.log(`B against A: ${(median(times.b) / median(times.a)).toFixed(3)}`);
