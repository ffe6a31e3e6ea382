// The WebAssembly build against the native library: a recording replayed by
// the page's host loop must send the same batches as the replay tool did
// through the Python module and get the same SessionResults, value for value.
// The golden file is made by test/make_golden.py (ORVANE_GOLDEN_DIR, default
// build/js-golden at the repository root).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { before, test } from "node:test";
import { fileURLToPath } from "node:url";
import * as oc from "../../dist/index.js";
import { LiveHost, defaultVitals, parseRecording } from "../../../../web/replay.js";

const root = resolve(fileURLToPath(import.meta.url), "../../../../..");
const dir = resolve(process.env.ORVANE_GOLDEN_DIR ?? join(root, "build/js-golden"));

before(() => oc.init());

// The golden file's form of a value: NaN and infinities as strings, absent as null.
function plain(v) {
  if (typeof v === "number") return Number.isNaN(v) ? "NaN" : v === Infinity ? "Infinity" : v === -Infinity ? "-Infinity" : v;
  if (Array.isArray(v)) return v.map(plain);
  if (v === undefined) return null;
  if (v !== null && typeof v === "object") return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, plain(x)]));
  return v;
}

test("replay of a recording: the same batches and results as the native library", () => {
  const golden = JSON.parse(readFileSync(join(dir, "golden.json"), "utf8"));
  const rec = parseRecording(oc, readFileSync(join(dir, "recording.csv"), "utf8"), "recording.csv");
  const s = golden.settings;
  assert.deepEqual(defaultVitals(Object.keys(rec.signals)), s.vitals, "the page picks the tool's vitals");
  const batches = [];
  const host = new LiveHost(oc, rec, { fps: s.fps, vitals: s.vitals, waveforms: s.waveforms, modelName: s.model_name }, (b) => batches.push(b));
  assert.equal(host.batchSize, golden.batch_size);
  for (let i = 0; i < rec.timestamps.length; ++i) host.feed(i);
  host.finish();
  host.free();
  assert.equal(batches.length, golden.batches.length);
  batches.forEach((b, k) => {
    const want = golden.batches[k];
    assert.deepEqual(b.frames, want.frames, `frames of batch ${k}`);
    assert.deepEqual(plain(b.result), want.result, `result of batch ${k}`);
  });
});
