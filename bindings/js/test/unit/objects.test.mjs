// Session and BufferPlanner through the binding: the host loop, a synthetic
// pulse to heart rate, and object lifetimes with the wasm heap left as found.
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import * as oc from "../../dist/index.js";

before(() => oc.init());

const config = (extra = {}) => ({
  model_name: "test", supported_vitals: ["heart_rate", "respiratory_rate"], return_waveforms: ["ppg"],
  fps_target: 30, input_size: 40, n_inputs: 4, roi_method: "face", ...extra,
});

const FPS = 30;
const pulse = (hz, from, n) => Array.from({ length: n }, (_, k) => Math.sin(2 * Math.PI * hz * ((from + k) / FPS)));
const times = (from, n) => Array.from({ length: n }, (_, k) => (from + k) / FPS);

describe("Session", () => {
  test("a 20 s synthetic 72 bpm pulse gives a heart rate within 1 bpm", () => {
    const session = new oc.Session(config());
    let result;
    for (let first = 0; first < 20 * FPS; first += FPS) {
      const data = pulse(1.2, first, FPS);
      result = session.process(
        { face: null, signals: { ppg: { data, confidence: data.map(() => 0.9) } }, timestamp: times(first, FPS) },
        oc.WaveformMode.Incremental,
      );
    }
    const hr = result.vitals.heart_rate;
    assert.ok(Math.abs(hr.value - 72) <= 1, `heart rate ${hr.value}`);
    assert.equal(hr.unit, "bpm");
    assert.ok(hr.confidence > 0 && hr.confidence <= 1);
    assert.deepEqual(Object.keys(result.waveforms), ["ppg_waveform"]);
    assert.equal(result.waveforms.ppg_waveform.data.length, FPS, "Incremental returns the new frames");
    assert.equal(result.timestamp.length, FPS);
    const windowed = session.process({ signals: {}, timestamp: [] }, oc.WaveformMode.Windowed(5));
    assert.ok(Math.abs(windowed.timestamp.length - 5 * FPS) <= 1, `${windowed.timestamp.length} frames in 5 s`);
    session.reset();
    assert.deepEqual(session.process({ signals: {}, timestamp: [] }, oc.WaveformMode.Global).timestamp, []);
    session.free();
  });

  test("a batch with mismatched lengths is reported in the result message", () => {
    const session = new oc.Session(config());
    const result = session.process({ signals: { ppg: { data: [1, 2], confidence: [1] } }, timestamp: [0, 0.1] }, oc.WaveformMode.Incremental);
    assert.equal(result.message, "Length mismatch: signals[ppg].confidence has length 1, expected 2");
    assert.deepEqual(result.vitals, {});
    session.free();
  });

  test("rolling vitals in Global mode when asked for", () => {
    const session = new oc.Session(config({ estimate_rolling_vitals: true }));
    const data = pulse(1.2, 0, 15 * FPS);
    const result = session.process({ signals: { ppg: { data, confidence: data.map(() => 1) } }, timestamp: times(0, data.length) }, oc.WaveformMode.Global);
    assert.ok(result.rolling_vitals !== null && "heart_rate" in result.rolling_vitals);
    assert.equal(result.rolling_vitals.heart_rate.data.length, data.length);
    session.free();
  });
});

describe("BufferPlanner", () => {
  test("the host loop: every frame lands in one batch, batches overlap by keep_count", () => {
    const cfg = config();
    const bufferConfig = oc.compute_buffer_config(cfg);
    const planner = new oc.BufferPlanner(bufferConfig);
    const session = new oc.Session(cfg);
    const face = { x: 200, y: 120, width: 180, height: 220 };
    let frames = [];
    let buffer = null;
    let created = 0;
    const sent = [];
    let result;
    for (let i = 0; i < 20 * FPS; ++i) {
      const t = i / FPS;
      frames.push([t, Math.sin(2 * Math.PI * 1.2 * t), i]);
      const action = planner.evaluate_target(face, t, buffer ? [buffer] : []);
      if (action.action.tag === "Create") {
        assert.deepEqual(action.roi, face);
        created += 1;
      } else assert.equal(action.matched_id, "subject");
      buffer = { id: "subject", roi: face, count: frames.length, created_at: 0, last_seen: t };
      const plan = planner.poll([buffer], t, oc.InferenceMode.Stream, sent.length > 0, false);
      assert.deepEqual(plan.buffers_to_drop, []);
      if (plan.command === null) continue;
      const { take_count, keep_count, buffer_id } = plan.command;
      assert.equal(buffer_id, "subject");
      assert.ok(keep_count <= take_count && take_count <= bufferConfig.stream_max);
      const batch = frames.slice(0, take_count);
      frames = frames.slice(take_count - keep_count);
      sent.push(batch.map(([, , i]) => i));
      result = session.process(
        { signals: { ppg: { data: batch.map(([, p]) => p), confidence: batch.map(() => 0.9) } }, timestamp: batch.map(([t]) => t) },
        oc.WaveformMode.Incremental,
      );
    }
    assert.equal(created, 1);
    assert.ok(sent.length > 10, `${sent.length} batches`);
    for (let k = 1; k < sent.length; ++k) assert.ok(sent[k][0] <= sent[k - 1].at(-1) + 1, "no frame skipped");
    assert.ok(Math.abs(result.vitals.heart_rate.value - 72) <= 1);
    // A stale buffer is dropped.
    const stale = planner.poll([{ ...buffer, last_seen: 0 }], 60, oc.InferenceMode.Stream, true, false);
    assert.deepEqual(stale.buffers_to_drop, ["subject"]);
    planner.free();
    session.free();
  });
});

test("BufferPlanner.is_ready follows the configured fill levels", () => {
  const c = { min_no_state: 16, min_with_state: 4, stream_max: 87, file_max: 120, overlap: 3 };
  const planner = new oc.BufferPlanner(c);
  const cases = [
    [c.min_no_state - 1, "Stream", false, false],
    [c.min_no_state, "Stream", false, true],
    [c.min_with_state - 1, "Stream", true, false],
    [c.min_with_state, "Stream", true, true],
    [c.file_max - 1, "File", true, false],
    [c.file_max, "File", true, true],
  ];
  for (const [count, mode, hasState, ready] of cases)
    assert.equal(planner.is_ready(count, oc.InferenceMode[mode], hasState, false), ready, `${count} frames, ${mode}, state ${hasState}`);
  planner.free();
});

describe("object lifetimes", () => {
  const input = (() => {
    const data = pulse(1.2, 0, FPS);
    return { face: { coordinates: data.map(() => [1, 2, 3, 4]), confidence: data.map(() => 1) }, signals: { ppg: { data, confidence: data } }, timestamp: times(0, FPS) };
  })();

  function cycle() {
    const session = new oc.Session(config());
    session.process(input, oc.WaveformMode.Incremental);
    session.free();
    const planner = new oc.BufferPlanner({ min_no_state: 4, min_with_state: 2, stream_max: 30, file_max: 60, overlap: 2 });
    planner.poll([{ id: "a", roi: { x: 0, y: 0, width: 1, height: 1 }, count: 10, created_at: 0, last_seen: 1 }], 1, oc.InferenceMode.File, true, false);
    planner[Symbol.dispose]();
  }

  test("20,000 create/process/free cycles leave the wasm heap as they found it", () => {
    cycle();
    const start = oc.heapStats();
    for (let i = 0; i < 20000; ++i) cycle();
    const end = oc.heapStats();
    assert.equal(end.allocated, start.allocated);
    assert.equal(end.memory, start.memory);
  });

  test("free() is idempotent and a freed object refuses calls", () => {
    const heap = oc.heapStats().allocated;
    const session = new oc.Session(config());
    session.free();
    session.free();
    assert.equal(session.freed, true);
    assert.throws(() => session.process(input, oc.WaveformMode.Incremental), { message: "Session has been freed" });
    assert.throws(() => session.reset(), { message: "Session has been freed" });
    assert.equal(oc.heapStats().allocated, heap, "the refused call lowered nothing");
  });

  test("a forgotten object is released by the finalization registry", async () => {
    setFlagsFromString("--expose-gc");
    const gc = runInNewContext("gc");
    const heap = oc.heapStats().allocated;
    (() => {
      for (let i = 0; i < 50; ++i) new oc.Session(config()).process(input, oc.WaveformMode.Incremental);
    })();
    assert.ok(oc.heapStats().allocated > heap);
    for (let i = 0; i < 20 && oc.heapStats().allocated !== heap; ++i) {
      gc();
      await new Promise((r) => setTimeout(r, 20));
    }
    assert.equal(oc.heapStats().allocated, heap);
  });
});

describe("a call that fails converting an argument leaves nothing behind", () => {
  const rect = { x: 0, y: 0, width: 10, height: 10 };
  const buffer = { id: "a", roi: rect, count: 10, created_at: 0, last_seen: 1 };
  const plannerConfig = { min_no_state: 4, min_with_state: 2, stream_max: 30, file_max: 60, overlap: 2 };
  const batch = { signals: { ppg: { data: [1, 2], confidence: [1, 1] } }, timestamp: [0, 0.1] };
  const { Face, Custom } = oc.RoiMethod;
  const D = oc.FaceDetector.Default;
  // [call kind, which argument, the call on a fresh session `s` and planner `p`, expected error class]
  const cases = [
    ["function", "first of 2", () => oc.compute_iou({ x: 0 }, rect), TypeError],
    ["function", "last of 2", () => oc.compute_iou(rect, "box"), TypeError],
    ["function", "last, passed by value", () => oc.is_contained(rect, rect, 1n), TypeError],
    ["function", "first of 6", () => oc.calculate_roi(null, Face, D, null, null, false), TypeError],
    ["function", "middle of 6", () => oc.calculate_roi(rect, Custom(0, 0, "0", 0), D, null, null, false), TypeError],
    ["function", "fifth of 6", () => oc.calculate_roi(rect, Face, D, 640, "480", false), TypeError],
    ["function", "the only one, raw text", () => oc.get_vital_info(7), TypeError],
    ["function", "a record field", () => oc.compute_buffer_config({ ...config(), n_inputs: -1 }), RangeError],
    ["constructor", "a record field", () => new oc.Session({ ...config(), fps_target: "30" }), TypeError],
    ["constructor", "a record field", () => new oc.BufferPlanner({ ...plannerConfig, overlap: 2 ** 32 }), RangeError],
    ["method", "first of 2", (s) => s.process({ ...batch, timestamp: [0, "x"] }, oc.WaveformMode.Global), TypeError],
    ["method", "last of 2", (s) => s.process(batch, oc.WaveformMode.Windowed("5")), TypeError],
    ["method", "first of 5", (s, p) => p.poll([{ ...buffer, count: -1 }], 1, oc.InferenceMode.File, true, false), RangeError],
    ["method", "second of 5, passed by value", (s, p) => p.poll([buffer], 1n, oc.InferenceMode.File, true, false), TypeError],
    ["method", "third of 5", (s, p) => p.poll([buffer], 1, { tag: "Sometimes" }, true, false), TypeError],
    ["method", "first of 4, passed by value", (s, p) => p.is_ready(-1, oc.InferenceMode.File, true, false), RangeError],
    ["method", "first of 4, passed by value", (s, p) => p.is_ready(2 ** 32, oc.InferenceMode.File, true, false), RangeError],
    ["method", "last of 3", (s, p) => p.evaluate_target(rect, 1, [buffer, { ...buffer, roi: null }]), TypeError],
  ];
  for (const [kind, which, call, error] of cases)
    test(`${kind}, ${which} argument: ${call.toString().slice(6, 80)}`, () => {
      const round = () => {
        const s = new oc.Session(config());
        const p = new oc.BufferPlanner(plannerConfig);
        assert.throws(() => call(s, p), error);
        // The objects still work after the failed call, and free() releases them.
        assert.equal(p.is_ready(4, oc.InferenceMode.Stream, false, false), true);
        s.process(batch, oc.WaveformMode.Global);
        s.free();
        p.free();
      };
      round(); // caches filled on first use
      const heap = oc.heapStats().allocated;
      for (let i = 0; i < 3; ++i) round();
      assert.equal(oc.heapStats().allocated, heap);
    });

  test("an argument buffer the heap cannot hold, first, middle or last: the others are released", () => {
    const r = oc._runtime();
    const small = () => Uint8Array.of(1, 2, 3, 4);
    // Longer than the wasm32 address space: the library refuses the allocation.
    const huge = { length: 2 ** 33, buffer: null };
    r.lowerArgs([small()]) && r.releaseArgs(1); // warm the exports
    const heap = oc.heapStats().allocated;
    for (const at of [0, 1, 2]) {
      const bufs = [small(), small(), small()];
      bufs[at] = huge;
      assert.throws(() => r.lowerArgs(bufs), oc.OrvaneError, `huge buffer at ${at}`);
      assert.equal(oc.heapStats().allocated, heap, `huge buffer at ${at}`);
    }
  });
});

describe("free() while a call on the object is still converting its arguments", () => {
  // JavaScript runs one call at a time, so the only call in progress during
  // free() is one whose argument getter frees the object: the call must fail
  // with the freed-object error, and the handle is released once.
  const batch = () => ({ signals: { ppg: { data: [1, 2], confidence: [1, 1] } }, timestamp: [0, 0.1] });
  const cases = [
    ["the first argument", (s) => [{ ...batch(), get timestamp() { s.free(); return [0, 0.1]; } }, oc.WaveformMode.Global]],
    ["the last argument", (s) => [batch(), { get tag() { s.free(); return "Global"; } }]],
  ];
  for (const [where, args] of cases)
    test(`a getter of ${where} frees the session`, () => {
      const heap = oc.heapStats().allocated;
      const session = new oc.Session(config());
      assert.throws(() => session.process(...args(session)), { message: "Session has been freed" });
      assert.equal(session.freed, true);
      session.free();
      assert.throws(() => session.reset(), { message: "Session has been freed" });
      assert.throws(() => session.process(batch(), oc.WaveformMode.Global), { message: "Session has been freed" });
      assert.equal(oc.heapStats().allocated, heap);
    });
});
