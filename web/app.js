// The page: starts replays in a worker and shows what the session returns:
// the conditioned waveforms and the heart and respiratory rate live on
// canvases, and every vital with its catalogue name, unit and confidence.
// Heart and respiratory rate carry the quality verdict of their window, and
// the spans it flags are shaded on the traces.

const $ = (id) => document.getElementById(id);
const worker = new Worker(new URL("./worker.js", import.meta.url), { type: "module" });

const DECIMALS = { bpm: 1, ms: 0, "%": 0, ratio: 2, mmHg: 0, SI: 0, "cm/ms": 3 };
const WAVE_SECONDS = { ppg_waveform: 8, respiratory_waveform: 30, abp_waveform: 8 };
const WAVE_LABEL = { ppg_waveform: "Pulse", respiratory_waveform: "Respiration", abp_waveform: "Arterial pressure" };
const TREND = [
  ["heart_rate", "HR"],
  ["respiratory_rate", "RR"],
];

// What a quality reason means, in the words of the tiles.
const REASON_TEXT = {
  harmonic: "locked on a harmonic of the rhythm",
  drift: "a slow drift, not a rhythm",
  noise: "noisy, no clear rhythm",
  flat: "flat or missing signal",
  clipped: "clipped signal",
  short: "too little signal yet",
  motion: "motion bursts",
};
const VERDICT_TEXT = { good: "Good signal", uncertain: "Uncertain", bad: "Flagged" };
// Shading of flagged spans: uncertain amber, bad red.
const SHADE = { uncertain: "rgba(240,180,41,0.10)", bad: "rgba(255,93,93,0.16)" };
// The rate vital whose verdict shades each waveform.
const WAVE_VITAL = { ppg_waveform: "heart_rate", respiratory_waveform: "respiratory_rate" };

let current = null; // the run being shown

function setState(text, kind) {
  const pill = $("state");
  pill.textContent = text;
  pill.className = `pill ${kind}`;
  document.body.dataset.state = kind;
}

function showError(message) {
  const box = $("error");
  box.hidden = false;
  box.innerHTML = "";
  const strong = document.createElement("strong");
  strong.textContent = "Cannot replay this recording.";
  box.append(strong, document.createTextNode(message));
  setState("Error", "error");
  $("stop").disabled = true;
}

function format(value, unit) {
  if (value === undefined || value === null || Number.isNaN(value)) return "--";
  return value.toFixed(DECIMALS[unit] ?? 2);
}

function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
}

function start(message) {
  worker.postMessage({ type: "stop" });
  $("error").hidden = true;
  current = null;
  setState("Loading", "idle");
  worker.postMessage({ ...message, type: "run", speed: Number($("speed").value) });
  $("stop").disabled = false;
}

$("synthetic").addEventListener("click", () => {
  $("source").textContent = "Synthetic recording";
  start({ source: "synthetic", duration: 60, seed: 1 });
});

$("file").addEventListener("change", async (event) => {
  const file = event.target.files?.[0];
  event.target.value = "";
  if (!file) return;
  $("source").textContent = file.name;
  let text;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(await file.arrayBuffer());
  } catch {
    showError(`${file.name}: is not a UTF-8 text file`);
    return;
  }
  start({ source: "file", text, name: file.name });
});

$("stop").addEventListener("click", () => {
  worker.postMessage({ type: "stop" });
  $("stop").disabled = true;
  if (current) setState("Stopped", "done");
});

function buildTiles(run) {
  const aside = $("tiles");
  aside.innerHTML = "";
  run.tiles = {};
  for (const id of run.vitals) {
    const info = run.info[id];
    const tile = document.createElement("div");
    tile.className = `tile stale${id === "heart_rate" || id === "respiratory_rate" ? " primary" : ""}`;
    tile.dataset.vital = id;
    tile.style.setProperty("--c", info?.color ?? "#2bb673");
    tile.innerHTML = `
      <div class="name"><span class="display"></span><span class="short"></span></div>
      <div class="reading"><span class="value">--</span><span class="unit"></span></div>
      <div class="conf"><span class="bar"><i></i></span><span class="conf-text">confidence --</span></div>
      <div class="quality" hidden><span class="badge"></span><span class="why"></span></div>
      <div class="ref" hidden></div>`;
    tile.querySelector(".display").textContent = info?.display_name ?? id;
    tile.querySelector(".short").textContent = info?.short_name ?? "";
    tile.querySelector(".unit").textContent = info?.unit ?? "";
    aside.append(tile);
    run.tiles[id] = tile;
  }
}

function updateTiles(run, msg) {
  for (const [id, tile] of Object.entries(run.tiles)) {
    const v = msg.vitals[id];
    if (v) {
      tile.classList.remove("stale");
      const value = tile.querySelector(".value");
      value.textContent = format(v.value, v.unit);
      value.dataset.value = String(v.value);
      tile.querySelector(".unit").textContent = v.unit;
      tile.querySelector(".bar i").style.width = `${Math.round(100 * Math.max(0, Math.min(1, v.confidence)))}%`;
      tile.querySelector(".conf-text").textContent = `confidence ${v.confidence.toFixed(2)}`;
      tile.title = v.note;
    } else {
      tile.classList.add("stale");
    }
    showVerdict(tile.querySelector(".quality"), msg.quality?.[id], run.info[id]?.unit);
    const ref = msg.reference[id];
    const refBox = tile.querySelector(".ref");
    if (ref !== undefined) {
      refBox.hidden = false;
      refBox.dataset.value = String(ref);
      refBox.textContent = `reference ${format(ref, run.info[id]?.unit)} ${run.info[id]?.unit ?? ""}`;
    }
  }
}

function showVerdict(box, q, unit) {
  if (!q) return;
  box.hidden = false;
  box.className = `quality ${q.verdict}`;
  box.dataset.verdict = q.verdict;
  box.dataset.reason = q.reason;
  box.querySelector(".badge").textContent = VERDICT_TEXT[q.verdict] ?? q.verdict;
  let why = q.verdict === "good" ? "the waveform supports it" : REASON_TEXT[q.reason] ?? q.reason;
  if (q.suggested !== null && q.suggested !== undefined) why += ` · rhythm ≈ ${format(q.suggested, unit)}`;
  box.querySelector(".why").textContent = why;
}

// The worker's module graph failed to load: most often the package is not built.
worker.onerror = (event) => {
  event.preventDefault();
  showError("the WebAssembly core could not be loaded (build it with scripts/web.sh or npm run build in bindings/js).");
};

worker.onmessage = ({ data: msg }) => {
  if (msg.type === "error") {
    showError(msg.message);
    return;
  }
  if (msg.type === "start") {
    current = {
      ...msg,
      waves: Object.fromEntries(msg.waveforms.map((w) => [w, { t: [], v: [], unit: "" }])),
      trend: Object.fromEntries(TREND.map(([id]) => [id, { t: [], v: [], ref: [], q: [] }])),
      now: 0,
    };
    buildTiles(current);
    setState("Live", "live");
    $("details").textContent =
      `${msg.source} · ${msg.frames} frames at ${msg.fps.toFixed(1)} fps · batches of ${msg.batch} frames, ` +
      `overlap ${msg.overlap}${msg.ignored.length ? ` · ignored columns: ${msg.ignored.join(", ")}` : ""}`;
    return;
  }
  if (!current || msg.run === undefined) return;
  if (msg.type === "batch") {
    current.now = msg.time;
    for (const [id, w] of Object.entries(msg.waveforms)) {
      const wave = current.waves[id];
      if (!wave) continue;
      wave.unit = w.unit;
      for (let k = 0; k < w.data.length; ++k) {
        wave.t.push(msg.timestamps[k]);
        wave.v.push(w.data[k]);
      }
      const keep = WAVE_SECONDS[id] ?? 10;
      let cut = 0;
      while (cut < wave.t.length && wave.t[cut] < msg.time - keep) ++cut;
      if (cut) (wave.t.splice(0, cut), wave.v.splice(0, cut));
    }
    for (const [id] of TREND) {
      const tr = current.trend[id];
      const v = msg.vitals[id];
      tr.t.push(msg.time);
      tr.v.push(v ? v.value : NaN);
      tr.ref.push(msg.reference[id] ?? NaN);
      tr.q.push(msg.quality?.[id]?.verdict ?? null);
    }
    updateTiles(current, msg);
    $("clock").textContent = `${clock(msg.time)} / ${clock(current.duration)}`;
    $("advisory").textContent = msg.message;
    return;
  }
  if (msg.type === "done") {
    setState("Finished", "done");
    document.body.dataset.batches = String(msg.batches);
    $("stop").disabled = true;
  }
};

// ---- drawing ----

// Shades the spans of `tr` (times t, verdicts q) whose verdict is not good,
// each from its call to the next, mapped to x by `toX` and clipped to [x0, x1].
function shadeFlagged(ctx, tr, toX, x0, x1, y, h) {
  if (!tr) return;
  for (let i = 0; i < tr.t.length; ++i) {
    const fill = SHADE[tr.q[i]];
    if (!fill) continue;
    const a = Math.max(x0, toX(tr.t[i]));
    const b = Math.min(x1, toX(i + 1 < tr.t.length ? tr.t[i + 1] : current.now));
    if (b <= a) continue;
    ctx.fillStyle = fill;
    ctx.fillRect(a, y, Math.max(1, b - a), h);
  }
}

function fit(canvas) {
  const dpr = window.devicePixelRatio || 1;
  const w = Math.round(canvas.clientWidth * dpr);
  const h = Math.round(canvas.clientHeight * dpr);
  if (canvas.width !== w || canvas.height !== h) (canvas.width = w), (canvas.height = h);
  const ctx = canvas.getContext("2d");
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  return [ctx, canvas.clientWidth, canvas.clientHeight];
}

function grid(ctx, x, y, w, h, cols, rows) {
  ctx.strokeStyle = "#1a2430";
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let i = 1; i < cols; ++i) (ctx.moveTo(x + (w * i) / cols, y), ctx.lineTo(x + (w * i) / cols, y + h));
  for (let i = 1; i < rows; ++i) (ctx.moveTo(x, y + (h * i) / rows), ctx.lineTo(x + w, y + (h * i) / rows));
  ctx.stroke();
}

function drawWaves() {
  const [ctx, W, H] = fit($("waves"));
  ctx.clearRect(0, 0, W, H);
  const ids = current ? Object.keys(current.waves) : ["ppg_waveform", "respiratory_waveform"];
  const band = H / ids.length;
  ids.forEach((id, k) => {
    const y0 = k * band;
    const x0 = 150;
    const w = W - x0 - 16;
    const h = band - 28;
    grid(ctx, x0, y0 + 18, w, h, 8, 4);
    const color = current?.info[id]?.color ?? "#2bb673";
    ctx.fillStyle = color;
    ctx.font = "600 14px system-ui, sans-serif";
    ctx.fillText(WAVE_LABEL[id] ?? id, 16, y0 + 36);
    ctx.fillStyle = "#8b98a5";
    ctx.font = "12px system-ui, sans-serif";
    ctx.fillText(current?.info[id]?.display_name ?? "", 16, y0 + 54);
    ctx.fillText(`conditioned · ${WAVE_SECONDS[id] ?? 10} s`, 16, y0 + 70);
    const wave = current?.waves[id];
    if (!wave || wave.t.length < 2) {
      ctx.fillStyle = "#3b4a5a";
      ctx.fillText(current ? "waiting for the first batch…" : "no signal", x0 + 12, y0 + 18 + h / 2);
      return;
    }
    const span = WAVE_SECONDS[id] ?? 10;
    const tEnd = current.now;
    let lo = Infinity;
    let hi = -Infinity;
    for (const v of wave.v) if (Number.isFinite(v)) (lo = Math.min(lo, v)), (hi = Math.max(hi, v));
    if (!(hi > lo)) (lo -= 1), (hi += 1);
    const pad = 0.1 * (hi - lo);
    // The calls whose rate was flagged shade the stretch of trace they covered.
    const toX = (t) => x0 + w * (1 - (tEnd - t) / span);
    shadeFlagged(ctx, current.trend[WAVE_VITAL[id]], toX, x0, x0 + w, y0 + 18, h);
    ctx.save();
    ctx.beginPath();
    ctx.rect(x0, y0 + 18, w, h);
    ctx.clip();
    ctx.strokeStyle = color;
    ctx.lineWidth = 2;
    ctx.lineJoin = "round";
    ctx.beginPath();
    let pen = false;
    for (let i = 0; i < wave.t.length; ++i) {
      const v = wave.v[i];
      if (!Number.isFinite(v)) {
        pen = false;
        continue;
      }
      const x = x0 + w * (1 - (tEnd - wave.t[i]) / span);
      const y = y0 + 18 + h - (h * (v - lo + pad)) / (hi - lo + 2 * pad);
      pen ? ctx.lineTo(x, y) : ctx.moveTo(x, y);
      pen = true;
    }
    ctx.stroke();
    ctx.restore();
  });
}

// Heart and respiratory rate over the whole recording, one lane each, with
// the reference (when the recording has one) dashed.
const LANES = { heart_rate: [40, 140, 5], respiratory_rate: [0, 40, 4] };

function drawTrend() {
  const [ctx, W, H] = fit($("trend"));
  ctx.clearRect(0, 0, W, H);
  const x0 = 150;
  const w = W - x0 - 16;
  const top = 12;
  const bottom = 26;
  const laneH = (H - top - bottom) / TREND.length;
  const tMax = Math.max(current?.duration ?? 60, 1);
  TREND.forEach(([id, label], k) => {
    const [lo, hi, ticks] = LANES[id];
    const y0 = top + k * laneH + 8;
    const h = laneH - 22;
    grid(ctx, x0, y0, w, h, 12, ticks);
    const info = current?.info[id];
    const color = info?.color ?? "#8b98a5";
    ctx.fillStyle = color;
    ctx.font = "600 14px system-ui, sans-serif";
    ctx.fillText(label, 16, y0 + 18);
    ctx.fillStyle = "#8b98a5";
    ctx.font = "12px system-ui, sans-serif";
    ctx.fillText(info ? `${info.display_name}, ${info.unit}` : "", 16, y0 + 36);
    ctx.textAlign = "right";
    for (let i = 0; i <= ticks; ++i) {
      if (i === 0 || i === ticks) ctx.fillText(String(lo + ((hi - lo) * i) / ticks), x0 - 6, y0 + h - (h * i) / ticks + 4);
    }
    ctx.textAlign = "left";
    const tr = current?.trend[id];
    if (!tr) return;
    shadeFlagged(ctx, tr, (t) => x0 + (w * t) / tMax, x0, x0 + w, y0, h);
    const line = (values, dashed) => {
      ctx.strokeStyle = dashed ? "#c9d4df" : color;
      ctx.globalAlpha = dashed ? 0.6 : 1;
      ctx.setLineDash(dashed ? [5, 4] : []);
      ctx.lineWidth = dashed ? 1.5 : 2.5;
      ctx.beginPath();
      let pen = false;
      for (let i = 0; i < tr.t.length; ++i) {
        const v = values[i];
        if (!Number.isFinite(v)) {
          pen = false;
          continue;
        }
        const x = x0 + (w * tr.t[i]) / tMax;
        const y = y0 + h - (h * (Math.min(hi, Math.max(lo, v)) - lo)) / (hi - lo);
        pen ? ctx.lineTo(x, y) : ctx.moveTo(x, y);
        pen = true;
      }
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.globalAlpha = 1;
    };
    line(tr.ref, true);
    line(tr.v, false);
  });
  ctx.fillStyle = "#8b98a5";
  for (let i = 0; i <= 4; ++i) {
    ctx.textAlign = i === 0 ? "left" : i === 4 ? "right" : "center";
    ctx.fillText(clock((tMax * i) / 4), x0 + (w * i) / 4, H - 8);
  }
  ctx.textAlign = "left";
  if (current?.references.length) ctx.fillText("- - -  reference", 16, H - 8);
  if (current) {
    // Legend of the shading, in the label column above the reference's.
    const legend = [[SHADE.bad, "flagged"], [SHADE.uncertain, "uncertain"]];
    legend.forEach(([fill, text], i) => {
      const x = 16 + i * 66;
      ctx.fillStyle = fill.replace(/[\d.]+\)$/, "0.6)");
      ctx.fillRect(x, H - 34, 10, 10);
      ctx.fillStyle = "#8b98a5";
      ctx.fillText(text, x + 14, H - 25);
    });
  }
}

function frame() {
  drawWaves();
  drawTrend();
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
setState("Idle", "idle");
