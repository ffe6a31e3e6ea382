// Runs a replay off the page's thread: loads the WebAssembly core, reads the
// recording (or makes a synthetic one), and streams it through a live Session
// at the chosen speed, posting the conditioned waveforms and vitals of every
// Incremental call.
import * as oc from "../bindings/js/dist/index.js";
import { LiveHost, RecordingError, WAVEFORM_IDS, defaultVitals, measuredFps, parseRecording, syntheticRecording } from "./replay.js";

let run = 0;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function referenceAt(rec, i) {
  const out = {};
  for (const [id, values] of Object.entries(rec.references)) if (!Number.isNaN(values[i])) out[id] = values[i];
  return out;
}

async function replay(msg, id) {
  await oc.init();
  const rec = msg.source === "synthetic" ? syntheticRecording({ duration: msg.duration ?? 60, seed: msg.seed ?? 1 }) : parseRecording(oc, msg.text, msg.name);
  const n = rec.timestamps.length;
  const fps = measuredFps(rec.timestamps);
  const vitals = defaultVitals(Object.keys(rec.signals));
  const waveforms = WAVEFORM_IDS.filter((w) => w in rec.signals);
  const info = Object.fromEntries(vitals.concat(waveforms).map((v) => [v, oc.get_vital_info(v)]));
  const settings = { fps, vitals, waveforms, modelName: "web replay" };
  let last = 0;
  const host = new LiveHost(oc, rec, settings, ({ frames, result }) => {
    const newest = frames[frames.length - 1];
    postMessage({
      type: "batch",
      run: id,
      frame: newest,
      time: rec.timestamps[newest],
      timestamps: result.timestamp,
      waveforms: Object.fromEntries(Object.entries(result.waveforms).map(([k, w]) => [k, { data: w.data, unit: w.unit, note: w.note }])),
      vitals: result.vitals,
      fps: result.fps,
      message: result.message,
      reference: referenceAt(rec, newest),
      sent: frames.length,
    });
    last = newest;
  });
  try {
    postMessage({
      type: "start",
      run: id,
      source: rec.source,
      frames: n,
      duration: n > 1 ? rec.timestamps[n - 1] - rec.timestamps[0] : 0,
      fps,
      vitals,
      waveforms,
      info,
      batch: host.batchSize,
      overlap: host.config.overlap,
      ignored: rec.ignored,
      references: Object.keys(rec.references),
    });
    const speed = msg.speed ?? 1;
    const t0 = rec.timestamps[0];
    const wall0 = performance.now();
    for (let i = 0; i < n; ++i) {
      if (run !== id) return;
      if (speed > 0) {
        const due = ((rec.timestamps[i] - t0) / speed) * 1000 - (performance.now() - wall0);
        if (due > 4) await sleep(due);
      } else if (i % 300 === 0) await sleep(0);
      host.feed(i);
    }
    host.finish();
    postMessage({ type: "done", run: id, batches: host.batches, frame: last, heap: oc.heapStats() });
  } finally {
    host.free();
  }
}

onmessage = async (event) => {
  const msg = event.data;
  if (msg.type === "stop") {
    run += 1;
    return;
  }
  if (msg.type !== "run") return;
  const id = ++run;
  try {
    await replay(msg, id);
  } catch (e) {
    const readable = e instanceof RecordingError || e instanceof oc.OrvaneError;
    postMessage({ type: "error", run: id, message: readable ? e.message : `${e.name}: ${e.message}` });
  }
};
