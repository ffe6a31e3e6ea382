// Free functions, the value codec and the error path of the binding over the
// WebAssembly module.
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import * as oc from "../../dist/index.js";

before(() => oc.init());

const face = { x: 100, y: 100, width: 50, height: 60 };
const inside = (inner, outer) =>
  inner.x >= outer.x && inner.y >= outer.y &&
  inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;

describe("geometry", () => {
  test("compute_iou", () => {
    const box = { x: 0, y: 0, width: 10, height: 10 };
    assert.equal(oc.compute_iou(box, box), 1);
    assert.equal(oc.compute_iou(box, { x: 20, y: 20, width: 10, height: 10 }), 0);
    // Half overlap: intersection 50, union 150.
    assert.equal(oc.compute_iou(box, { x: 5, y: 0, width: 10, height: 10 }), Math.fround(50 / 150));
  });

  test("is_contained", () => {
    const outer = { x: 0, y: 0, width: 100, height: 100 };
    assert.equal(oc.is_contained({ x: 10, y: 10, width: 20, height: 20 }, outer, 0.99), true);
    // Half of the width and half of the height are visible.
    assert.equal(oc.is_contained({ x: 90, y: 90, width: 20, height: 20 }, outer, 0.6), false);
    assert.equal(oc.is_contained({ x: 90, y: 90, width: 20, height: 20 }, outer, 0.5), true);
    assert.equal(oc.is_contained({ x: 50, y: 90, width: 20, height: 20 }, outer, 0.6), false);
  });

  test("calculate_roi for every RoiMethod variant", () => {
    const roi = (method, ...rest) => oc.calculate_roi(face, method, oc.FaceDetector.Default, null, null, false, ...rest);
    const faceRoi = roi(oc.RoiMethod.Face);
    const forehead = roi(oc.RoiMethod.Forehead);
    const upper = roi(oc.RoiMethod.UpperBody);
    const cropped = roi(oc.RoiMethod.UpperBodyCropped);
    assert.ok(inside(faceRoi, face) && faceRoi.width < face.width, "Face trims the box");
    assert.ok(inside(forehead, face) && forehead.y + forehead.height <= face.y + face.height / 2, "Forehead is a band in the upper part");
    assert.ok(inside(face, upper) && upper.y + upper.height - (face.y + face.height) > face.y - upper.y, "UpperBody grows most downwards");
    assert.ok(inside(face, cropped) && inside(cropped, upper) && cropped.height < upper.height, "UpperBodyCropped grows less");
    assert.deepEqual(roi(oc.RoiMethod.Custom(0, 0, 0, 0)), face);
    assert.deepEqual(roi(oc.RoiMethod.Custom(0.5, 0.5, 0.5, 0.5)), { x: 75, y: 70, width: 100, height: 120 });
    const clipped = oc.calculate_roi(face, oc.RoiMethod.UpperBody, oc.FaceDetector.Default, 140, 150, false);
    assert.ok(clipped.x + clipped.width <= 140 && clipped.y + clipped.height <= 150, "clipped to the container");
    const even = oc.calculate_roi({ x: 10.3, y: 11.7, width: 51, height: 63 }, oc.RoiMethod.Face, oc.FaceDetector.Default, null, null, true);
    assert.equal(even.width % 2, 0);
    assert.equal(even.height % 2, 0);
    assert.notDeepEqual(oc.calculate_roi(face, oc.RoiMethod.Face, oc.FaceDetector.AppleVision, null, null, false), faceRoi);
  });
});

describe("catalogue and buffer configuration", () => {
  test("get_vital_info: an id, an alias and a miss", () => {
    const hr = oc.get_vital_info("heart_rate");
    assert.equal(hr.id, "heart_rate");
    assert.equal(hr.unit, "bpm");
    assert.equal(typeof hr.display_name, "string");
    assert.ok(hr.min_value < hr.max_value);
    assert.equal(oc.get_vital_info("ppg").id, "ppg_waveform");
    assert.equal(oc.get_vital_info("no_such_vital"), null);
    assert.equal(oc.get_vital_info("Heart_Rate"), null, "names match case-sensitively");
  });

  test("compute_buffer_config scales with the model input", () => {
    const config = (input_size, n_inputs) => oc.compute_buffer_config({
      model_name: "m", supported_vitals: ["heart_rate"], fps_target: 30, input_size, n_inputs, roi_method: "face",
    });
    const small = config(40, 4);
    const large = config(256, 4);
    for (const c of [small, large]) {
      assert.ok(c.min_with_state <= c.min_no_state && c.overlap < c.stream_max && c.stream_max <= c.file_max, JSON.stringify(c));
      for (const v of Object.values(c)) assert.ok(Number.isInteger(v) && v >= 0);
    }
    assert.ok(large.file_max < small.file_max, "larger frames, fewer of them");
    assert.throws(() => config(-1, 4), RangeError);
    assert.throws(() => config(2 ** 53, 4), RangeError);
  });
});

describe("value codec", () => {
  test("a sequence of one BufferMetadata encodes as documented", () => {
    const w = new oc._Writer();
    const meta = { id: "a", roi: { x: 0, y: 0, width: 1, height: 1 }, count: 3, created_at: 1, last_seen: 2 };
    w.count(1);
    oc.codec.BufferMetadata.write(w, meta, "m");
    const hex = Buffer.from(w.bytes()).toString("hex");
    assert.equal(hex, "00000001" + "0000000161" + "00000000000000003f8000003f800000" + "00000003" + "3ff0000000000000" + "4000000000000000");
    assert.deepEqual(oc._decode(oc.codec.BufferMetadata.read, w.bytes().subarray(4)), meta);
  });

  test("enumerations: variant numbers from 1, fields after the number", () => {
    const enc = (type, v) => {
      const w = new oc._Writer();
      oc.codec[type].write(w, v, "v");
      return Buffer.from(w.bytes()).toString("hex");
    };
    assert.equal(enc("InferenceMode", oc.InferenceMode.File), "00000002");
    assert.equal(enc("WaveformMode", oc.WaveformMode.Global), "00000003");
    assert.equal(enc("RoiMethod", oc.RoiMethod.Custom(1, 0, 0, 0)), "00000005" + "3f800000" + "00000000".repeat(3));
    assert.deepEqual(oc._decode(oc.codec.WaveformMode.read, Buffer.from("0000000240a00000", "hex")), { tag: "Windowed", seconds: 5 });
    assert.throws(() => oc._decode(oc.codec.InferenceMode.read, Buffer.from("00000000", "hex")), { message: "Invalid InferenceMode enum value: 0" });
    assert.throws(() => enc("WaveformMode", { tag: "Sometimes" }), TypeError);
  });

  test("absent optionals are one tag byte; strings are counted UTF-8", () => {
    const w = new oc._Writer();
    oc.codec.SessionConfig.write(w, {
      model_name: "é", supported_vitals: [], fps_target: 30, input_size: 1, n_inputs: 2, roi_method: "",
    }, "config");
    const hex = Buffer.from(w.bytes()).toString("hex");
    assert.equal(hex, "00000002c3a9" + "00000000" + "00" + "41f00000" + "0000000000000001" + "0000000000000002" + "00000000" + "00");
  });

  // A fresh writer holds 256 bytes; each field is written at every offset where
  // it reaches or crosses that end, so the writer grows in the middle of it.
  const be = (n, put) => { const b = Buffer.alloc(n); put(b); return [...b]; };
  const fieldKinds = [
    ["u8", (w) => w.u8(0xab), [0xab]],
    ["i32", (w) => w.i32(-2), be(4, (b) => b.writeInt32BE(-2))],
    ["u32", (w) => w.u32(0xfedcba98, "v"), be(4, (b) => b.writeUInt32BE(0xfedcba98))],
    ["u64", (w) => w.u64(2 ** 53 - 1, "v"), be(8, (b) => b.writeBigUInt64BE(2n ** 53n - 1n))],
    ["f32", (w) => w.f32(-1.5, "v"), be(4, (b) => b.writeFloatBE(-1.5))],
    ["f64", (w) => w.f64(Math.PI, "v"), be(8, (b) => b.writeDoubleBE(Math.PI))],
    ["bool", (w) => w.bool(true, "v"), [1]],
    ["count", (w) => w.count(0x01020304), [1, 2, 3, 4]],
    ["string", (w) => w.string("héllo", "v"), [0, 0, 0, 6, ...Buffer.from("héllo")]],
    ["f32s", (w) => w.f32s([1, -0], "v"), [0, 0, 0, 2, ...be(4, (b) => b.writeFloatBE(1)), ...be(4, (b) => b.writeFloatBE(-0))]],
    ["f64s", (w) => w.f64s([2], "v"), [0, 0, 0, 1, ...be(8, (b) => b.writeDoubleBE(2))]],
  ];
  for (const [kind, write, expected] of fieldKinds)
    test(`a ${kind} that makes the writer grow lands whole in the new buffer`, () => {
      for (let before = 256 - expected.length; before <= 256; ++before) {
        const w = new oc._Writer();
        for (let i = 0; i < before; ++i) w.u8(i & 0xff);
        write(w);
        w.u8(0x5a);
        const prefix = Array.from({ length: before }, (_, i) => i & 0xff);
        assert.deepEqual([...w.bytes()], [...prefix, ...expected, 0x5a], `${kind} after ${before} bytes`);
      }
    });

  test("calls whose argument encoding grows the writer reach the library", () => {
    // A 60-frame batch of one signal, and a configuration with 38 vital names.
    const names = Array.from({ length: 38 }, (_, i) => (i % 2 ? "heart_rate" : "respiratory_rate"));
    const session = new oc.Session({ model_name: "m", supported_vitals: names, fps_target: 30, input_size: 40, n_inputs: 4, roi_method: "face" });
    const n = 60;
    const data = Array.from({ length: n }, (_, i) => Math.sin(i / 3));
    const input = { signals: { ppg: { data, confidence: data.map(() => 1) } }, timestamp: data.map((_, i) => i / 30) };
    const result = session.process(input, oc.WaveformMode.Global);
    assert.equal(result.timestamp.length, n);
    assert.equal(result.message.startsWith("Length mismatch"), false, result.message);
    session.free();
  });

  test("decoded texts: repeated, non-ASCII, and two texts that share a hash", () => {
    // Two different six-letter texts with one hash (found by a birthday search).
    const seen = new Map();
    let pair = null;
    for (let i = 0; pair === null; ++i) {
      const text = (i * 2654435761 >>> 0).toString(36).padStart(7, "0").slice(0, 6);
      const h = oc._asciiHash(Buffer.from(text), 0, 6);
      const other = seen.get(h);
      if (other !== undefined && other !== text) pair = [other, text];
      seen.set(h, text);
    }
    const texts = [pair[0], pair[1], pair[0], "heart_rate", "é ü", "heart_rate", pair[1], ""];
    const w = new oc._Writer();
    w.count(texts.length);
    for (const t of texts) w.string(t, "t");
    const read = (r) => { const n = r.count(); return Array.from({ length: n }, () => r.string()); };
    assert.deepEqual(oc._decode(read, w.bytes()), texts);
    assert.deepEqual(oc._decode(read, w.bytes()), texts);
  });
});

// A call made with hand-made argument buffers, as a broken binding would.
// Operations with a buffer result take the result slot first.
function rawCall(name, buffers, ...scalars) {
  const r = oc._runtime();
  const args = r.lowerArgs(buffers.map((b) => Uint8Array.from(b)));
  const result = /calculate_roi|compute_buffer_config/.test(name) ? [r.resultSlot()] : [];
  const value = r.fn(name)(...result, ...args, ...scalars, r.status());
  return { r, value: result.length ? 0 : value };
}

describe("library errors", () => {
  const rect = new Uint8Array(16);
  const cases = [
    ["a Rect of 15 bytes", "orvane_core_fn_func_compute_iou", [new Uint8Array(15), rect], [], "Failed to convert arg 'a': not enough bytes remaining in buffer (3 < 4)"],
    ["a Rect of 0 bytes", "orvane_core_fn_func_compute_iou", [new Uint8Array(0), rect], [], "Failed to convert arg 'a': not enough bytes remaining in buffer (0 < 4)"],
    ["a Rect of 20 bytes", "orvane_core_fn_func_is_contained", [rect, new Uint8Array(20)], [0.5], "Failed to convert arg 'outer': junk data left in buffer after lifting (count: 4)"],
    ["a bool of 2", "orvane_core_fn_func_calculate_roi", [rect, [0, 0, 0, 1], [0, 0, 0, 1], [0], [0]], [2], "Failed to convert arg 'force_even': unexpected byte for Boolean"],
    ["an optional tag of 2", "orvane_core_fn_func_calculate_roi", [rect, [0, 0, 0, 1], [0, 0, 0, 1], [2], [0]], [0], "Failed to convert arg 'container_width': unexpected tag byte for Option"],
    ["a string count with the sign bit", "orvane_core_fn_func_compute_buffer_config", [[0x80, 0, 0, 0]], [], "Failed to convert arg 'config': out of range integral type conversion attempted"],
    ["RoiMethod 6", "orvane_core_fn_func_calculate_roi", [rect, [0, 0, 0, 6], [0, 0, 0, 1], [0], [0]], [0], "Failed to convert arg 'method': Invalid RoiMethod enum value: 6"],
    ["a BufferConfig of 24 bytes", "orvane_core_fn_constructor_bufferplanner_new", [new Uint8Array(24)], [], "Failed to convert arg 'config': junk data left in buffer after lifting (count: 4)"],
  ];
  for (const [what, fn, buffers, scalars, message] of cases)
    test(`${what}: the library's text, unchanged, and nothing left in the heap`, () => {
      const heap = oc.heapStats().allocated;
      const { r, value } = rawCall(fn, buffers, ...scalars);
      assert.throws(() => r.check(), (e) => e instanceof oc.OrvaneError && e.code === 2 && e.message === message);
      assert.ok(!value, "the failure value");
      assert.equal(oc.heapStats().allocated, heap);
    });

  test("a WaveformMode of 4 fails the call and leaves the session unchanged", () => {
    const session = new oc.Session({ model_name: "m", supported_vitals: ["heart_rate"], fps_target: 30, input_size: 40, n_inputs: 4, roi_method: "face" });
    const input = { signals: { ppg: { data: [1, 2], confidence: [1, 1] } }, timestamp: [0, 0.1] };
    const w = new oc._Writer();
    oc.codec.SessionInput.write(w, input, "input");
    const r = oc._runtime();
    const args = r.lowerArgs([w.bytes().slice(), Uint8Array.of(0, 0, 0, 4)]);
    r.fn("orvane_core_fn_method_session_process")(r.resultSlot(), session.cloneHandle(), args[0], args[1], r.status());
    assert.throws(() => r.check(), { name: "OrvaneError", message: "Failed to convert arg 'mode': Invalid WaveformMode enum value: 4" });
    const result = session.process({ signals: {}, timestamp: [] }, oc.WaveformMode.Global);
    assert.deepEqual(result.timestamp, [], "nothing was stored");
    session.free();
  });

  test("a contract mismatch names the first differing item", () => {
    const r = oc._runtime();
    assert.doesNotThrow(() => r.checkContract(oc.CONTRACT));
    const checksums = oc.CONTRACT.checksums.map(([name, sum], i) => [name, i === 3 ? (sum + 1) & 0xffff : sum]);
    const [name, sum] = checksums[3];
    assert.throws(() => r.checkContract({ ...oc.CONTRACT, checksums }), {
      message: new RegExp(`checksum of ${name} is \\d+, the binding was generated for ${sum}$`),
    });
    assert.throws(() => r.checkContract({ ...oc.CONTRACT, version: 25 }), { message: /contract version 26, the binding was generated for 25/ });
  });

  test("a value of the wrong kind is refused before anything reaches the heap", () => {
    const heap = oc.heapStats().allocated;
    assert.throws(() => oc.compute_iou({ x: 0, y: 0, width: 1 }, { x: 0, y: 0, width: 1, height: 1 }), { name: "TypeError", message: "a.height: expected a number, got undefined" });
    // Every argument is encoded before the first one is lowered into the heap.
    assert.throws(() => oc.get_vital_info(7), TypeError);
    assert.equal(oc.heapStats().allocated, heap);
  });

  // The message names the refused value by its whole path below the argument:
  // fields, sequence indices and quoted map keys, at any depth. Each case runs
  // twice, after the others, so a path left over from a refused value would show.
  test("a refused value is named by its path: fields, indices and map keys", () => {
    const rect = { x: 0, y: 0, width: 10, height: 10 };
    const buffer = { id: "a", roi: rect, count: 10, created_at: 0, last_seen: 1 };
    const signal = { data: [1, 2], confidence: [1, 1] };
    const input = (over) => ({ signals: { ppg: signal, 'odd "key"': signal }, timestamp: [0, 0.1], ...over });
    const session = new oc.Session({ model_name: "m", supported_vitals: ["heart_rate"], fps_target: 30, input_size: 128, n_inputs: 4, roi_method: "Face" });
    const planner = new oc.BufferPlanner({ min_no_state: 4, min_with_state: 2, stream_max: 30, file_max: 60, overlap: 2 });
    const cases = [
      [() => session.process(input({ timestamp: [0, "x"] }), oc.WaveformMode.Global), TypeError, "input.timestamp: expected a number, got string"],
      [() => session.process(input({ signals: { ppg: signal, 'odd "key"': { data: "1", confidence: [1] } } }), oc.WaveformMode.Global), TypeError, 'input.signals["odd \\"key\\""].data: expected an array'],
      [() => session.process(input({ signals: { ppg: { data: [1, 2], confidence: [1, null] } } }), oc.WaveformMode.Global), TypeError, 'input.signals["ppg"].confidence: expected a number, got object'],
      [() => session.process(input({ signals: [] , timestamp: [0] }), oc.WaveformMode.Global), null, null],
      [() => session.process(input({ signals: 3 }), oc.WaveformMode.Global), TypeError, "input.signals: expected an object"],
      [() => session.process(input({ face: { coordinates: [[1, 2, 3, 4], 5], confidence: [1, 1] } }), oc.WaveformMode.Global), TypeError, "input.face.coordinates[1]: expected an array"],
      [() => session.process(input({ face: { coordinates: [[1, 2, 3, 4]], confidence: "1" } }), oc.WaveformMode.Global), TypeError, "input.face.confidence: expected an array"],
      [() => session.process(input(), oc.WaveformMode.Windowed("5")), TypeError, "mode.seconds: expected a number, got string"],
      [() => session.process(input(), { tag: "Sometimes" }), TypeError, 'mode: not a WaveformMode: {"tag":"Sometimes"}'],
      [() => planner.poll([buffer, buffer, { ...buffer, count: -1 }], 1, oc.InferenceMode.File, true, false), RangeError, "active_buffers[2].count: -1 is not a u32"],
      [() => planner.evaluate_target(rect, 1, [buffer, { ...buffer, roi: null }]), TypeError, "active_buffers[1].roi: expected a Rect"],
      [() => planner.evaluate_target(rect, 1, [{ ...buffer, roi: { ...rect, height: "1" } }]), TypeError, "active_buffers[0].roi.height: expected a number, got string"],
      [() => planner.evaluate_target(rect, 1, [{ ...buffer, id: 7 }]), TypeError, "active_buffers[0].id: expected a string, got number"],
      [() => oc.compute_buffer_config({ model_name: "m", supported_vitals: ["a", 1], fps_target: 30, input_size: 128, n_inputs: 4, roi_method: "Face" }), TypeError, "config.supported_vitals[1]: expected a string, got number"],
      [() => oc.compute_buffer_config({ model_name: "m", supported_vitals: [], fps_target: 30, input_size: 128, n_inputs: 2 ** 53, roi_method: "Face" }), RangeError, "config.n_inputs: 9007199254740992 is not a u64 (a non-negative safe integer)"],
      [() => oc.compute_buffer_config({ model_name: "m", supported_vitals: [], fps_target: 30, input_size: 128, n_inputs: 4, roi_method: "Face", estimate_rolling_vitals: 1 }), TypeError, "config.estimate_rolling_vitals: expected a boolean, got number"],
      [() => oc.calculate_roi(rect, oc.RoiMethod.Custom(0, 0, "0", 0), oc.FaceDetector.Default, null, null, false), TypeError, "method.right: expected a number, got string"],
    ];
    for (let round = 0; round < 2; ++round)
      for (const [call, error, message] of cases) {
        if (error === null) {
          call(); // a call that converts, between refused ones
          continue;
        }
        assert.throws(call, (e) => e instanceof error && e.message === message, message);
      }
    session.free();
    planner.free();
  });
});

describe("writer and reader growth", () => {
  // A fresh writer holds 256 bytes: each field kind is written so that it ends
  // just before, exactly at, and just past the end of the storage, then after
  // a few doublings. The bytes before it must survive and the value read back.
  const kinds = [
    ["u8", 1, (w) => w.u8(0xab), (r) => r.u8(), 0xab],
    ["i32", 4, (w) => w.i32(-7), (r) => r.i32(), -7],
    ["u32", 4, (w) => w.u32(0xfffffffe, "v"), (r) => r.u32(), 0xfffffffe],
    ["u64", 8, (w) => w.u64(2 ** 53 - 1, "v"), (r) => r.u64(), 2 ** 53 - 1],
    ["f32", 4, (w) => w.f32(1.5, "v"), (r) => r.f32(), 1.5],
    ["f64", 8, (w) => w.f64(-0.1, "v"), (r) => r.f64(), -0.1],
    ["bool", 1, (w) => w.bool(true, "v"), (r) => r.bool(), true],
    ["string", 7, (w) => w.string("abc", "v"), (r) => r.string(), "abc"],
    ["f32s", 12, (w) => w.f32s([1, 2], "v"), (r) => r.f32s(), [1, 2]],
    ["f64s", 20, (w) => w.f64s([1, 2], "v"), (r) => r.f64s(), [1, 2]],
  ];
  for (const [kind, size, write, read, value] of kinds)
    test(`${kind} across the growth points`, () => {
      for (const end of [255, 256, 257, 511, 512, 513, 1025, 4097]) {
        const before = end - size;
        const w = new oc._Writer();
        for (let i = 0; i < before; ++i) w.u8(i & 0xff);
        write(w);
        const bytes = w.bytes();
        assert.equal(bytes.length, end, `${kind} ending at ${end}`);
        const got = oc._decode((r) => {
          for (let i = 0; i < before; ++i) assert.equal(r.u8(), i & 0xff);
          return read(r);
        }, bytes);
        assert.deepEqual(got, value, `${kind} ending at ${end}`);
      }
    });

  test("strings and sequences from empty to many times the starting storage", () => {
    for (const n of [0, 1, 63, 64, 65, 84, 85, 86, 255, 256, 257, 1000, 5000]) {
      // Mixed texts too: ASCII is written unit by unit up to the first other character.
      for (const text of ["a".repeat(n), "é".repeat(n), "€".repeat(n), "😀".repeat(n), "a".repeat(n) + "é€😀b", "x" + "😀é".repeat(n)]) {
        const w = new oc._Writer();
        w.string(text, "t");
        w.string(text, "t");
        assert.deepEqual(oc._decode((r) => [r.string(), r.string()], w.bytes()), [text, text], `${n} × ${text[0]}`);
      }
      const seq = Array.from({ length: n }, (_, k) => k / 8);
      const w = new oc._Writer();
      w.f32s(seq, "s");
      w.f64s(seq, "s");
      writeSeq(w, seq);
      assert.deepEqual(oc._decode((r) => [r.f32s(), r.f64s(), r.f64s()], w.bytes()), [seq, seq, seq], `${n} values`);
    }
    function writeSeq(w, seq) {
      w.count(seq.length);
      for (const v of seq) w.f64(v, "s");
    }
  });

  test("a call that grows the wasm memory reads its result from the grown memory", () => {
    const session = new oc.Session({ model_name: "m", supported_vitals: ["heart_rate"], return_waveforms: ["ppg"], fps_target: 30, input_size: 40, n_inputs: 4, roi_method: "face" });
    const before = oc.heapStats().memory;
    const n = 40000;
    const data = Array.from({ length: n }, (_, k) => Math.fround(Math.sin(k / 5)));
    const timestamp = data.map((_, k) => k / 30);
    const result = session.process({ signals: { ppg: { data, confidence: data.map(() => 1) } }, timestamp }, oc.WaveformMode.Global);
    assert.ok(oc.heapStats().memory > before, "the call grew the memory");
    assert.deepEqual(result.timestamp, timestamp);
    assert.equal(result.waveforms.ppg_waveform.data.length, n);
    session.free();
  });

  test("calls whose arguments grow the writer", () => {
    for (const n of [0, 1, 50, 60, 63, 64, 65, 100, 200, 1000, 5000])
      assert.equal(oc.get_vital_info("x".repeat(n)), null, `a ${n}-character name`);
    const names = Array.from({ length: 38 }, (_, k) => (k % 2 ? "heart_rate" : "respiratory_rate"));
    for (const n of [1, 5, 10, 20, 38, 100]) {
      const config = { model_name: "m", supported_vitals: names.slice(0, n), fps_target: 30, input_size: 40, n_inputs: 4, roi_method: "face" };
      const session = new oc.Session(config);
      session.free();
    }
    const session = new oc.Session({ model_name: "m", supported_vitals: ["heart_rate"], fps_target: 30, input_size: 40, n_inputs: 4, roi_method: "face" });
    let from = 0;
    for (const n of [0, 1, 2, 30, 31, 32, 60, 61, 64, 100, 600]) {
      const data = Array.from({ length: n }, (_, k) => Math.sin(from + k));
      const timestamp = Array.from({ length: n }, (_, k) => (from + k) / 30);
      const result = session.process({ signals: { ppg: { data, confidence: data.map(() => 1) } }, timestamp }, oc.WaveformMode.Incremental);
      assert.equal(result.message.startsWith("Length mismatch"), false, `${n} frames`);
      from += n;
    }
    assert.equal(session.process({ signals: {}, timestamp: [] }, oc.WaveformMode.Global).timestamp.length, from);
    session.free();
  });
});
