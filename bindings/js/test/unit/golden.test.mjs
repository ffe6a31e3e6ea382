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

test("the page's reader agrees with the replay tool's at the edges of the CSV rules", () => {
  // Frame spacing at and around 5 ms, every timestamp name, every catalogue id
  // and alias as a signal or reference column (with its confidence column).
  const cases = JSON.parse(readFileSync(join(dir, "reader.json"), "utf8"));
  assert.ok(cases.length > 100, `${cases.length} cases`);
  cases.forEach((c, k) => {
    const what = `case ${k}: ${JSON.stringify(c.text)}`;
    if (c.error !== undefined) {
      assert.throws(() => parseRecording(oc, c.text, `case${k}.csv`), (e) => {
        assert.equal(e.name, "RecordingError", what);
        assert.equal(e.message.split(":")[0], c.error.split(":")[0], what);
        return true;
      });
      return;
    }
    const rec = parseRecording(oc, c.text, `case${k}.csv`);
    assert.deepEqual(Array.from(rec.timestamps), c.timestamps, what);
    const signals = Object.fromEntries(Object.entries(rec.signals).map(([id, s]) => [id, { column: s.column, confidence: s.confidence !== null }]));
    assert.deepEqual(signals, c.signals, what);
    assert.deepEqual(Object.keys(rec.references).sort(), c.references, what);
    assert.deepEqual(rec.ignored, c.ignored, what);
  });
});
