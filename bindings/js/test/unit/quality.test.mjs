// The quality verdicts through the WebAssembly build: the golden windows of
// tests/quality/golden_windows.py must give the verdicts, reasons, suggested
// rates and figures the Python module gave on the native library, to the bit.
// The golden file is written by that script (ORVANE_GOLDEN_DIR/quality.json,
// default build/js-golden at the repository root).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { before, test } from "node:test";
import { fileURLToPath } from "node:url";
import * as oc from "../../dist/index.js";
import * as oq from "../../dist/quality.js";

const root = resolve(fileURLToPath(import.meta.url), "../../../../..");
const dir = resolve(process.env.ORVANE_GOLDEN_DIR ?? join(root, "build/js-golden"));

before(() => oq.init());

const view = new DataView(new ArrayBuffer(4));
function f32(hex) {
  view.setUint32(0, Number.parseInt(hex, 16));
  return view.getFloat32(0);
}
function hex(value) {
  view.setFloat32(0, value);
  return view.getUint32(0).toString(16).padStart(8, "0");
}
function floats(hexText) {
  const out = [];
  for (let i = 0; i < hexText.length; i += 8) out.push(f32(hexText.slice(i, i + 8)));
  return out;
}
// Python's names of the verdict and reason variants.
const lower = (variant) => variant.tag.toLowerCase();

test("golden windows: the same verdicts and figures as the Python module, bit for bit", () => {
  const golden = JSON.parse(readFileSync(join(dir, "quality.json"), "utf8"));
  assert.ok(golden.cases.length > 0);
  for (const c of golden.cases) {
    const got = oq.assess_rate(floats(c.window), f32(c.fs), c.vital_id, f32(c.estimate));
    const figures = Object.fromEntries(golden.figures.map((name) => [name, hex(got.figures[name])]));
    assert.deepEqual(
      {
        verdict: lower(got.verdict),
        reason: lower(got.reason),
        suggested_rate: got.suggested_rate == null ? null : hex(got.suggested_rate),
        figures,
      },
      c.result,
      c.name,
    );
  }
});

test("an unknown vital id is a conversion failure", () => {
  assert.throws(() => oq.assess_rate([0, 1, 0], 30, "pulse", 60), (e) => {
    assert.ok(e instanceof oc.OrvaneError);
    assert.match(e.message, /Failed to convert arg 'vital_id': unknown vital id "pulse"/);
    return true;
  });
});

test("the monitor takes orvane_core's records and rates only the rates given", () => {
  const config = {
    model_name: "m", supported_vitals: ["heart_rate", "respiratory_rate"], return_waveforms: null,
    fps_target: 30, input_size: 128, n_inputs: 4, roi_method: "Face", estimate_rolling_vitals: null,
  };
  const n = 600;
  const timestamp = Array.from({ length: n }, (_, i) => i / 30);
  const pulse = timestamp.map((t) => Math.sin(2 * Math.PI * 1.2 * t));
  const input = { face: null, signals: { ppg_waveform: { data: pulse, confidence: pulse.map(() => 0.9) } }, timestamp };
  const heap = oc.heapStats().allocated;
  const monitor = new oq.QualityMonitor(config);
  try {
    const report = monitor.process(input, 72, null);
    assert.equal(report.respiratory_rate, null);
    assert.equal(report.message, null);
    assert.equal(report.heart_rate.verdict.tag, "Good");
    monitor.reset();
    const after = monitor.process({ ...input, timestamp: timestamp.map((t) => t + 100) }, null, 15);
    assert.equal(after.heart_rate, null);
    assert.ok(after.respiratory_rate);
  } finally {
    monitor.free();
  }
  assert.equal(oc.heapStats().allocated, heap, "the monitor left nothing behind");
});
