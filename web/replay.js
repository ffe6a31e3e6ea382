// Replaying a recording of model outputs through a live Session, as the
// replay tool does: the CSV format and its checks, a synthetic recording with
// known truth, and the host loop (BufferPlanner, overlapping batches,
// Incremental calls). No DOM: the page's worker and the Node tests share it.
// `oc` is the loaded orvane-core binding.
import catalogue from "./catalogue.json" with { type: "json" };

/** A recording that cannot be replayed; the message names file, row and column. */
export class RecordingError extends Error {
  constructor(message) {
    super(message);
    this.name = "RecordingError";
  }
}

const TIMESTAMP_NAMES = ["timestamp", "time", "t"];
const FACE_BOX_NAMES = ["face_x", "face_y", "face_w", "face_h"];
const FACE_CONFIDENCE_NAME = "face_confidence";
const CONFIDENCE_SUFFIX = "_confidence";
// The session treats a frame at most 5 ms newer than the last stored one as a repeat.
const MIN_FRAME_SPACING = 0.005;
// The vital catalogue as the build writes it from the library (web/catalogue.json
// is the committed copy; ctest checks it against the generated one).
const CATALOGUE = catalogue.vitals;
// Scalar vitals that no estimate reads back as an input: a column so named is
// a reference, not an input.
const INPUT_IDS = new Set(CATALOGUE.flatMap((e) => e.derivations.flatMap((d) => d.inputs)));
const REFERENCE_IDS = new Set(CATALOGUE.filter((e) => e.derived && !INPUT_IDS.has(e.id)).map((e) => e.id));
// The vitals the session can estimate (those with derivations), in table
// order, which is the display order.
const ESTIMABLE = CATALOGUE.filter((e) => e.derivations.length);
// Output waveforms the session conditions and returns: the entries with a filter.
export const WAVEFORM_IDS = CATALOGUE.filter((e) => e.filter !== null).map((e) => e.id);
// Box of every frame of a recording without face boxes.
const FULL_FRAME = [0, 0, 640, 480];

function where(file, row, column) {
  let text = file;
  if (row !== undefined) text += `, row ${row}`;
  if (column !== undefined) text += `, column '${column}'`;
  return text;
}

function fail(file, message, row, column) {
  throw new RecordingError(`${where(file, row, column)}: ${message}`);
}

/** CSV rows (RFC 4180 quoting) with their 1-based line numbers; blank rows skipped. */
function csvRows(text, file) {
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  const rows = [];
  let row = [];
  let cell = "";
  let line = 1;
  let start = 1;
  let quoted = false;
  const endRow = () => {
    row.push(cell);
    if (row.some((c) => c.trim() !== "")) rows.push([start, row]);
    row = [];
    cell = "";
  };
  for (let i = 0; i < text.length; ++i) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"') {
        if (text[i + 1] === '"') {
          cell += '"';
          ++i;
        } else quoted = false;
      } else {
        if (ch === "\n") ++line;
        cell += ch;
      }
    } else if (ch === '"') {
      if (cell !== "") fail(file, "malformed CSV: '\"' inside an unquoted field", line);
      quoted = true;
    } else if (ch === ",") {
      row.push(cell);
      cell = "";
    } else if (ch === "\n" || ch === "\r") {
      if (ch === "\r" && text[i + 1] === "\n") ++i;
      endRow();
      ++line;
      start = line;
    } else cell += ch;
  }
  if (quoted) fail(file, "malformed CSV: unexpected end of data inside quotes", line);
  if (cell !== "" || row.length) endRow();
  return rows;
}

function toFloats(file, column, cells, lines) {
  const out = new Float64Array(cells.length);
  for (let k = 0; k < cells.length; ++k) {
    const cell = cells[k].trim() || "nan";
    let v;
    if (/^[+-]?nan$/i.test(cell)) v = NaN;
    else if (/^[+-]?(inf|infinity)$/i.test(cell)) fail(file, `'${cell}' is not a finite number`, lines[k], column);
    else if (/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(cell)) v = Number(cell);
    else fail(file, `'${cell}' is not a number`, lines[k], column);
    if (!Number.isNaN(v) && !Number.isFinite(v)) fail(file, `'${cell}' is not a finite number`, lines[k], column);
    out[k] = v;
  }
  return out;
}

const fmt = (v) => String(Number(v.toPrecision(6)));

function checkTimestamps(file, column, ts, lines) {
  for (let k = 0; k < ts.length; ++k)
    if (Number.isNaN(ts[k])) fail(file, "the timestamp is missing", lines[k], column);
  for (let k = 0; k + 1 < ts.length; ++k) {
    const prev = ts[k];
    const cur = ts[k + 1];
    if (cur - prev > MIN_FRAME_SPACING) continue;
    let message;
    if (cur < prev) message = `timestamps go backwards (${fmt(cur)} s after ${fmt(prev)} s)`;
    else if (cur === prev) message = `timestamp ${fmt(cur)} s repeats the previous row`;
    else
      message =
        `timestamp ${fmt(cur)} s is only ${Number(((cur - prev) * 1000).toPrecision(3))} ms after the previous row; ` +
        "frames must be more than 5 ms apart";
    fail(file, message, lines[k + 1], column);
  }
}

/**
 * Reads and checks a recording in the replay tool's CSV format. Signal and
 * reference columns are named by catalogue id or alias.
 */
export function parseRecording(oc, text, file = "recording.csv") {
  if (typeof text !== "string" || text.includes("\u0000")) fail(file, "is not a UTF-8 text file");
  const rows = csvRows(text, file);
  if (!rows.length) fail(file, "the file is empty");
  const [headerLine, header] = rows[0];
  const dataRows = rows.slice(1);
  const titles = header.map((c) => c.trim());
  const keys = titles.map((t) => t.toLowerCase());
  titles.forEach((t, j) => {
    if (!t) fail(file, `column ${j + 1} has no name in the header`, headerLine);
  });
  const seen = new Set();
  keys.forEach((k, j) => {
    if (seen.has(k)) fail(file, `column '${titles[j]}' appears twice in the header`, headerLine);
    seen.add(k);
  });
  const timeCols = keys.flatMap((k, j) => (TIMESTAMP_NAMES.includes(k) ? [j] : []));
  if (!timeCols.length) fail(file, "no timestamp column (name one column 'timestamp', 'time' or 't')", headerLine);
  if (timeCols.length > 1)
    fail(file, `several timestamp columns (${timeCols.map((j) => `'${titles[j]}'`).join(" and ")}); keep one`, headerLine);
  const timeCol = timeCols[0];

  const canonical = (name) => oc.get_vital_info(name)?.id ?? null;
  const signalCols = new Map();
  const referenceCols = new Map();
  const confidenceCols = [];
  const faceCols = new Map();
  const ignored = [];
  keys.forEach((key, j) => {
    if (j === timeCol) return;
    if (FACE_BOX_NAMES.includes(key) || key === FACE_CONFIDENCE_NAME) {
      faceCols.set(key, j);
      return;
    }
    const id = canonical(key);
    if (id === null && key.endsWith(CONFIDENCE_SUFFIX)) {
      const base = canonical(key.slice(0, -CONFIDENCE_SUFFIX.length));
      if (base !== null) {
        confidenceCols.push([j, base]);
        return;
      }
    }
    if (id === null) {
      ignored.push(titles[j]);
      return;
    }
    const target = REFERENCE_IDS.has(id) ? referenceCols : signalCols;
    if (target.has(id)) fail(file, `columns '${titles[target.get(id)]}' and '${titles[j]}' both name ${id}`, headerLine);
    target.set(id, j);
  });
  if (!signalCols.size)
    fail(file, "no signal columns: name them by signal id or alias (for example ppg, resp, abp, spo2)", headerLine);
  const confidenceFor = new Map();
  for (const [j, base] of confidenceCols) {
    if (referenceCols.has(base) && !signalCols.has(base)) {
      ignored.push(titles[j]);
      continue;
    }
    if (!signalCols.has(base)) fail(file, `confidence column '${titles[j]}' has no signal column for ${base}`, headerLine);
    if (confidenceFor.has(base))
      fail(file, `columns '${titles[confidenceFor.get(base)]}' and '${titles[j]}' are both confidences of ${base}`, headerLine);
    confidenceFor.set(base, j);
  }
  const boxPresent = FACE_BOX_NAMES.filter((k) => faceCols.has(k));
  if (boxPresent.length && boxPresent.length !== FACE_BOX_NAMES.length)
    fail(file, `face box columns are incomplete: ${FACE_BOX_NAMES.filter((k) => !faceCols.has(k)).join(", ")} missing`, headerLine);
  if (faceCols.has(FACE_CONFIDENCE_NAME) && !boxPresent.length)
    fail(file, "face_confidence needs the face box columns face_x, face_y, face_w, face_h", headerLine);
  if (!dataRows.length) fail(file, "no data rows after the header");
  const width = header.length;
  for (const [line, row] of dataRows)
    if (row.length !== width) fail(file, `has ${row.length} cells, the header has ${width}`, line);
  const lines = dataRows.map(([line]) => line);
  const column = (j) => toFloats(file, titles[j], dataRows.map(([, row]) => row[j]), lines);

  const timestamps = column(timeCol);
  checkTimestamps(file, titles[timeCol], timestamps, lines);
  const signals = {};
  for (const [id, j] of signalCols) {
    const c = confidenceFor.get(id);
    signals[id] = {
      column: titles[j],
      data: Float32Array.from(column(j)),
      confidence: c === undefined ? null : Float32Array.from(column(c)),
    };
  }
  let face = null;
  if (boxPresent.length) {
    const cols = FACE_BOX_NAMES.map((k) => Float32Array.from(column(faceCols.get(k))));
    const boxes = Array.from(timestamps, (_, i) => cols.map((c) => c[i]));
    const confidence = faceCols.has(FACE_CONFIDENCE_NAME)
      ? Float32Array.from(column(faceCols.get(FACE_CONFIDENCE_NAME)))
      : Float32Array.from(boxes, (b) => (b.some(Number.isNaN) ? 0 : 1));
    face = { boxes, confidence };
  }
  const references = {};
  for (const [id, j] of referenceCols) references[id] = column(j);
  return { source: file, timestamps, signals, face, references, ignored };
}

/** Heart and respiratory rate plus every vital the recording's signals allow, in display order. */
export function defaultVitals(signalIds) {
  // Heart and respiratory rate always: the tool's choice, as in the replay tool.
  const present = new Set(signalIds);
  const derivable = (e) => e.derivations.some((d) => d.inputs.every((i) => present.has(i)));
  return ESTIMABLE.filter((e) => e.id === "heart_rate" || e.id === "respiratory_rate" || derivable(e)).map((e) => e.id);
}

/** Frame rate from the median frame spacing. */
export function measuredFps(ts) {
  if (ts.length < 2) return 30;
  const d = Array.from({ length: ts.length - 1 }, (_, i) => ts[i + 1] - ts[i]).sort((a, b) => a - b);
  const m = d.length % 2 ? d[(d.length - 1) / 2] : 0.5 * (d[d.length / 2 - 1] + d[d.length / 2]);
  return 1 / m;
}

// ---------------------------------------------------------------------------
// Synthetic recording: a pulse wave whose rate drifts slowly around 75 per
// minute, with harmonics, respiratory modulation, baseline wander and noise,
// and a respiratory wave around 15 breaths per minute. The truth is kept as
// reference columns.

function rng(seed) {
  let a = seed >>> 0 || 1;
  const uniform = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const normal = () => Math.sqrt(-2 * Math.log(1 - uniform())) * Math.cos(2 * Math.PI * uniform());
  return { uniform, normal };
}

export function syntheticRecording({ duration = 60, fps = 30, seed = 1 } = {}) {
  const r = rng(seed);
  const n = Math.max(2, Math.round(duration * fps));
  const t = new Float64Array(n);
  for (let i = 0; i < n; ++i) t[i] = i / fps + Math.max(-0.003, Math.min(0.003, 0.001 * r.normal()));
  const t0 = t[0];
  for (let i = 0; i < n; ++i) t[i] -= t0;
  const hr = new Float64Array(n);
  const rr = new Float64Array(n);
  const ppg = new Float32Array(n);
  const resp = new Float32Array(n);
  const ppgConf = new Float32Array(n);
  const respConf = new Float32Array(n);
  const f1 = 2 * Math.PI * r.uniform();
  const f2 = 2 * Math.PI * r.uniform();
  let pulsePhase = 2 * Math.PI * r.uniform();
  let breathPhase = 2 * Math.PI * r.uniform();
  const boxes = [];
  const faceConf = new Float32Array(n);
  for (let i = 0; i < n; ++i) {
    hr[i] = 75 + 8 * Math.sin((2 * Math.PI * t[i]) / 90 + f1);
    rr[i] = 15 + 2 * Math.sin((2 * Math.PI * t[i]) / 70 + f2);
    if (i > 0) {
      const dt = t[i] - t[i - 1];
      pulsePhase += (2 * Math.PI * dt * (hr[i] + hr[i - 1])) / 120;
      breathPhase += (2 * Math.PI * dt * (rr[i] + rr[i - 1])) / 120;
    }
    const breath = Math.sin(breathPhase);
    const pulse =
      Math.cos(pulsePhase) + 0.5 * Math.cos(2 * pulsePhase - 0.8) + 0.22 * Math.cos(3 * pulsePhase - 1.6);
    ppg[i] = pulse * (1 + 0.15 * breath) + 0.25 * breath + 0.6 * Math.sin(2 * Math.PI * 0.015 * t[i]) + 0.25 * r.normal();
    resp[i] = breath + 0.2 * Math.sin(2 * Math.PI * 0.01 * t[i]) + 0.12 * r.normal();
    ppgConf[i] = 0.9 + 0.02 * r.normal();
    respConf[i] = 0.85 + 0.02 * r.normal();
    boxes.push([230 + 0.8 * r.normal(), 130 + 0.8 * r.normal(), 180 + 0.8 * r.normal(), 220 + 0.8 * r.normal()]);
    faceConf[i] = Math.min(1, 0.97 + 0.01 * r.normal());
  }
  return {
    source: `synthetic recording (seed ${seed}, ${duration} s at ${fps} fps)`,
    timestamps: t,
    signals: {
      ppg_waveform: { column: "ppg", data: ppg, confidence: ppgConf },
      respiratory_waveform: { column: "resp", data: resp, confidence: respConf },
    },
    face: { boxes: boxes.map((b) => b.map(Math.fround)), confidence: faceConf },
    references: { heart_rate: hr, respiratory_rate: rr },
    ignored: [],
  };
}

// ---------------------------------------------------------------------------
// The live host loop.

/** Missing face boxes replaced by the nearest earlier one (the first box before any). */
function heldBoxes(boxes) {
  const valid = (b) => !b.some(Number.isNaN) && b[2] > 0 && b[3] > 0;
  const first = boxes.find(valid);
  if (first === undefined) return boxes.map(() => FULL_FRAME.slice());
  let last = first;
  return boxes.map((b) => (valid(b) ? (last = b) : last));
}

export function sessionConfig(settings, rolling = false) {
  return {
    model_name: settings.modelName ?? "replay",
    supported_vitals: settings.vitals,
    return_waveforms: settings.waveforms,
    fps_target: settings.fps,
    input_size: settings.inputSize ?? 40,
    n_inputs: settings.nInputs ?? 4,
    roi_method: "face",
    estimate_rolling_vitals: rolling ? true : null,
  };
}

/** The planner configuration and the batch size: about one second of frames. */
export function planBuffers(oc, settings) {
  const config = oc.compute_buffer_config(sessionConfig(settings));
  if (config.stream_max === 0) throw new RecordingError(`input size ${settings.inputSize ?? 40} leaves no room for a frame`);
  let batch = Math.round(settings.fps);
  batch = Math.max(batch, config.min_no_state, config.overlap + 1);
  batch = Math.min(batch, config.stream_max);
  if (batch <= config.overlap) throw new RecordingError(`the batch size (${batch}) must be larger than the overlap (${config.overlap})`);
  return { config, batch };
}

/**
 * Replays a recording frame by frame: `feed(i)` for each frame in order, then
 * `finish()`. `onBatch(batch)` sees every Incremental call: the frame indices
 * sent and the SessionResult.
 */
export class LiveHost {
  constructor(oc, recording, settings, onBatch) {
    this.oc = oc;
    this.rec = recording;
    this.settings = settings;
    this.onBatch = onBatch;
    const { config, batch } = planBuffers(oc, settings);
    this.config = config;
    this.batchSize = batch;
    this.planner = new oc.BufferPlanner(config);
    this.session = new oc.Session(sessionConfig(settings));
    const n = recording.timestamps.length;
    this.signals = Object.entries(recording.signals).map(([id, s]) => [
      id,
      s.data,
      s.confidence ?? new Float32Array(n).fill(1),
    ]);
    if (recording.face) {
      this.faceRows = heldBoxes(recording.face.boxes);
      this.faceConf = Float32Array.from(recording.face.confidence, (c) => (Number.isNaN(c) ? 0 : c));
      this.rois = this.faceRows.map(([x, y, width, height]) => ({ x, y, width, height }));
    } else {
      this.faceRows = null;
      const [x, y, width, height] = FULL_FRAME;
      this.rois = new Array(n).fill({ x, y, width, height });
    }
    this.buffers = [];
    this.hasState = false;
    this.nextId = 0;
    this.sent = new Uint8Array(n);
    this.batches = 0;
  }

  metadata() {
    return this.buffers.map((b) => ({
      id: b.id, roi: b.roi, count: b.frames.length, created_at: b.createdAt, last_seen: b.lastSeen,
    }));
  }

  find(id) {
    const buf = this.buffers.find((b) => b.id === id);
    if (!buf) throw new Error(`the planner named an unknown buffer '${id}'`);
    return buf;
  }

  feed(i) {
    const now = this.rec.timestamps[i];
    const roi = this.rois[i];
    const action = this.planner.evaluate_target(roi, now, this.metadata());
    let buf;
    if (action.action.tag === "KeepAlive") {
      buf = this.find(action.matched_id ?? "");
      buf.frames.push(i);
      buf.lastSeen = now;
      buf.roi = roi;
    } else {
      buf = { id: `face-${this.nextId++}`, roi: action.roi, frames: [i], createdAt: now, lastSeen: now };
      this.buffers.push(buf);
    }
    if (buf.frames.length >= this.batchSize) this.poll(now, false);
  }

  poll(now, flush) {
    const plan = this.planner.poll(this.metadata(), now, this.oc.InferenceMode.Stream, this.hasState, flush);
    if (plan.buffers_to_drop.length) {
      const drop = new Set(plan.buffers_to_drop);
      this.buffers = this.buffers.filter((b) => !drop.has(b.id));
    }
    const command = plan.command;
    if (!command) return false;
    const buf = this.find(command.buffer_id);
    const take = buf.frames.slice(0, command.take_count);
    buf.frames = buf.frames.slice(command.take_count - command.keep_count);
    if (!take.length || take.every((f) => this.sent[f])) return false;
    this.process(take);
    return true;
  }

  finish() {
    const ts = this.rec.timestamps;
    if (ts.length) {
      const now = ts[ts.length - 1];
      while (this.buffers.some((b) => b.frames.some((f) => !this.sent[f]))) if (!this.poll(now, true)) break;
    }
    this.buffers = [];
  }

  process(frames) {
    const cut = (values) => frames.map((f) => values[f]);
    const signals = {};
    for (const [id, data, conf] of this.signals) signals[id] = { data: cut(data), confidence: cut(conf) };
    const face = this.faceRows ? { coordinates: cut(this.faceRows), confidence: cut(this.faceConf) } : null;
    const result = this.session.process(
      { face, signals, timestamp: cut(this.rec.timestamps) },
      this.oc.WaveformMode.Incremental,
    );
    if (!Object.keys(result.vitals).length && result.message.startsWith("Length mismatch"))
      throw new Error(`the session refused a batch: ${result.message}`);
    this.hasState = true;
    this.batches += 1;
    for (const f of frames) this.sent[f] = 1;
    this.onBatch?.({ frames, result });
  }

  free() {
    this.planner.free();
    this.session.free();
  }
}
