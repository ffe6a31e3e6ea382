// Where a 1-frame Incremental Session.process spends its time in Node (not a
// timed test): the same session and frames as bench.mjs, the call taken apart
// into its steps through the binding's internal frame and codec, each step
// timed on its own over many calls:
//   encode  SessionInput and WaveformMode to bytes (JavaScript)
//   lower   the bytes copied into library buffers (two alloc calls into wasm)
//   clone   the session handle cloned for the call (one call into wasm)
//   wasm    the exported process call alone (decode, process, encode in wasm)
//   decode  the SessionResult read from the wasm heap, then released (one free call)
// and the whole public call for comparison, plus the collector's share
// (PerformanceObserver "gc" entries during the public calls).
//   node bench/split.mjs [calls per round, default 2000]
import { PerformanceObserver } from "node:perf_hooks";
import * as oc from "../dist/index.js";
import { CONFIG, FPS, batch, feeder, fillHistory, median } from "./workload.mjs";

const calls = Number(process.argv[2] ?? 2000);
await oc.init();
// Two sessions with the same history: one called through the public API, one
// through the steps below (its handle made with the raw constructor).
const r = oc._runtime();
const { codec } = oc;
const pub = new oc.Session(CONFIG);
const w0 = new oc._Writer();
codec.SessionConfig.write(w0, CONFIG, "config");
const cfgArgs = r.lowerArgs([w0.bytes().slice()]);
const raw = r.fn("orvane_core_fn_constructor_session_new")(cfgArgs[0], r.status());
r.check();
const frame = fillHistory(pub, oc.WaveformMode.Incremental);
const warmPub = feeder(frame);
const warmRaw = feeder(frame);

const win = new oc._Writer();
const wmode = new oc._Writer();
const now = () => performance.now();
const t = { encode: 0, lower: 0, clone: 0, wasm: 0, decode: 0 };
function stepped(input) {
  let a = now();
  win.reset();
  codec.SessionInput.write(win, input, "input");
  wmode.reset();
  codec.WaveformMode.write(wmode, oc.WaveformMode.Incremental, "mode");
  const bi = win.bytes(), bm = wmode.bytes();
  let b = now();
  t.encode += b - a;
  a = b;
  const args = r.lowerArgs([bi, bm]);
  b = now();
  t.lower += b - a;
  a = b;
  const handle = r.fn("orvane_core_fn_clone_session")(raw, r.status());
  r.check();
  b = now();
  t.clone += b - a;
  a = b;
  r.fn("orvane_core_fn_method_session_process")(r.resultSlot(), handle, args[0], args[1], r.status());
  r.check();
  b = now();
  t.wasm += b - a;
  a = b;
  const out = r.liftResult(codec.SessionResult.read);
  t.decode += now() - a;
  return out;
}
// The raw session gets its 60 s of history through the steps too.
for (let f = 0; f < 60 * FPS; f += FPS) {
  win.reset();
  codec.SessionInput.write(win, batch(f, FPS), "input");
  wmode.reset();
  codec.WaveformMode.write(wmode, oc.WaveformMode.Incremental, "mode");
  const args = r.lowerArgs([win.bytes(), wmode.bytes()]);
  const handle = r.fn("orvane_core_fn_clone_session")(raw, r.status());
  r.fn("orvane_core_fn_method_session_process")(r.resultSlot(), handle, args[0], args[1], r.status());
  r.check();
  r.liftResult(codec.SessionResult.read);
}
for (let i = 0; i < 3000; ++i) {
  pub.process(warmPub(), oc.WaveformMode.Incremental);
  stepped(warmRaw());
}
for (const k of Object.keys(t)) t[k] = 0;

let gcMs = 0;
const obs = new PerformanceObserver((list) => {
  for (const e of list.getEntries()) gcMs += e.duration;
});
obs.observe({ entryTypes: ["gc"] });
// The entries of the collections so far arrive in a later task.
const settle = () => new Promise((res) => setTimeout(res, 20));
const us = (ms) => (1000 * ms) / calls;
const rounds = [];
for (let round = 0; round < 5; ++round) {
  await settle();
  gcMs = 0;
  const t0 = now();
  for (let i = 0; i < calls; ++i) pub.process(warmPub(), oc.WaveformMode.Incremental);
  const whole = now() - t0;
  await settle();
  const gc = gcMs;
  for (const k of Object.keys(t)) t[k] = 0;
  for (let i = 0; i < calls; ++i) stepped(warmRaw());
  rounds.push({ whole: us(whole), gc: us(gc), ...Object.fromEntries(Object.entries(t).map(([k, v]) => [k, us(v)])) });
}
pub.free();
obs.disconnect();
const keys = ["whole", "gc", "encode", "lower", "clone", "wasm", "decode"];
const m = Object.fromEntries(keys.map((k) => [k, median(rounds.map((x) => x[k]))]));
const steps = m.encode + m.lower + m.clone + m.wasm + m.decode;
console.log(`1-frame process, wall time per call (median of ${rounds.length} rounds of ${calls} calls), us:`);
console.log(`  public call ${m.whole.toFixed(2)} (of which collector ${m.gc.toFixed(2)})`);
console.log(`  steps: encode ${m.encode.toFixed(2)}, lower ${m.lower.toFixed(2)}, clone ${m.clone.toFixed(2)}, ` +
  `wasm process ${m.wasm.toFixed(2)}, decode+release ${m.decode.toFixed(2)}; sum ${steps.toFixed(2)}`);
console.log(`  JavaScript and boundary around the wasm call: ${(steps - m.wasm).toFixed(2)} (${((100 * (steps - m.wasm)) / steps).toFixed(1)} %)`);
