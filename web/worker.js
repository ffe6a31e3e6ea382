// Runs a replay off the page's thread: loads the WebAssembly core, reads the
// recording (or makes a synthetic one), and streams it through a live Session
// at the chosen speed, posting the conditioned waveforms and vitals of every
// Incremental call, with the quality verdict of its heart and respiratory rate
// from a QualityMonitor that gets the same batches.
import * as oc from "../bindings/js/dist/index.js";
import * as oq from "../bindings/js/dist/quality.js";
import {
  LiveHost, RecordingError, WAVEFORM_IDS, defaultVitals, measuredFps, parseRecording, sessionConfig, syntheticRecording,
} from "./replay.js";

let run = 0;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The batch the host gave the session for these frames, as far as the monitor
// reads it: the signals and timestamps (it keeps no face track).
function batchOf(rec, frames) {
  const cut = (values) => frames.map((f) => values[f]);
  const signals = {};
  for (const [id, s] of Object.entries(rec.signals)) {
    const data = cut(s.data);
    signals[id] = { data, confidence: s.confidence ? cut(s.confidence) : data.map(() => 1) };
  }
  return { face: null, signals, timestamp: cut(rec.timestamps) };
}

// What the page shows of an assessment: verdict and reason in lower case, the suggested rate.
function verdictOf(assessment) {
  if (!assessment) return null;
  return {
    verdict: assessment.verdict.tag.toLowerCase(),
    reason: assessment.reason.tag.toLowerCase(),
    suggested: assessment.suggested_rate ?? null,
  };
}

function referenceAt(rec, i) {
  const out = {};
  for (const [id, values] of Object.entries(rec.references)) if (!Number.isNaN(values[i])) out[id] = values[i];
  return out;
}

async function replay(msg, id) {
  await oc.init();
  await oq.init();
  const rec = msg.source === "synthetic" ? syntheticRecording({ duration: msg.duration ?? 60, seed: msg.seed ?? 1 }) : parseRecording(oc, msg.text, msg.name);
  const n = rec.timestamps.length;
  const fps = measuredFps(rec.timestamps);
  const vitals = defaultVitals(Object.keys(rec.signals));
  const waveforms = WAVEFORM_IDS.filter((w) => w in rec.signals);
  const info = Object.fromEntries(vitals.concat(waveforms).map((v) => [v, oc.get_vital_info(v)]));
  const settings = { fps, vitals, waveforms, modelName: "web replay" };
  let last = 0;
  const monitor = new oq.QualityMonitor(sessionConfig(settings));
  const host = new LiveHost(oc, rec, settings, ({ frames, result }) => {
    const newest = frames[frames.length - 1];
    const rate = (id) => result.vitals[id]?.value ?? null;
    const report = monitor.process(batchOf(rec, frames), rate("heart_rate"), rate("respiratory_rate"));
    postMessage({
      type: "batch",
      run: id,
      frame: newest,
      time: rec.timestamps[newest],
      timestamps: result.timestamp,
      waveforms: Object.fromEntries(Object.entries(result.waveforms).map(([k, w]) => [k, { data: w.data, unit: w.unit, note: w.note }])),
      vitals: result.vitals,
      quality: { heart_rate: verdictOf(report.heart_rate), respiratory_rate: verdictOf(report.respiratory_rate) },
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
    monitor.free();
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
