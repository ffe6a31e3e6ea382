// JavaScript driver of the cross-language differential test: replays every
// stream file (NAME.calls) of a folder through the WebAssembly build and its
// binding (bindings/js/dist, built by scripts/web.sh), and writes NAME.js.out,
// one canonical line per call (format: streams.py).
//   node tests/cross/driver.mjs STREAMS_DIR [OUT_DIR]
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import * as oc from "../../bindings/js/dist/index.js";

const dv = new DataView(new ArrayBuffer(8));
const f32 = (hex) => { dv.setUint32(0, parseInt(hex, 16)); return dv.getFloat32(0); };
const f64 = (hex) => { dv.setBigUint64(0, BigInt("0x" + hex)); return dv.getFloat64(0); };
const hex32 = (x) => { dv.setFloat32(0, x); return dv.getUint32(0).toString(16).padStart(8, "0"); };
const hex64 = (x) => { dv.setFloat64(0, x); return dv.getBigUint64(0).toString(16).padStart(16, "0"); };
const enc = new TextEncoder();
const dec = new TextDecoder("utf-8", { fatal: true });
const stok = (s) => "s:" + Buffer.from(enc.encode(s)).toString("hex");
// Keys sorted by their UTF-8 bytes, the order every driver uses.
const byBytes = (a, b) => Buffer.compare(Buffer.from(enc.encode(a)), Buffer.from(enc.encode(b)));

class Tokens {
  constructor(line) { this.t = line.split(" "); this.i = 0; }
  next() { return this.t[this.i++]; }
  int() { return Number(this.next()); }
  str() { const v = this.next(); return dec.decode(Buffer.from(v.slice(2), "hex")); }
  list(f) { const n = this.int(); return Array.from({ length: n }, () => f()); }
  f32s() { return this.list(() => f32(this.next())); }
}

function config(t) {
  const c = { model_name: t.str(), supported_vitals: t.list(() => t.str()) };
  c.return_waveforms = t.next() === "-" ? null : t.list(() => t.str());
  c.fps_target = f32(t.next());
  c.input_size = t.int();
  c.n_inputs = t.int();
  c.roi_method = t.str();
  c.estimate_rolling_vitals = t.next() === "-" ? null : t.int() === 1;
  return c;
}

function batch(t) {
  let face = null;
  if (t.next() === "+") face = { coordinates: t.list(() => t.f32s()), confidence: t.f32s() };
  const signals = {};
  const n = t.int();
  for (let i = 0; i < n; ++i) {
    const name = t.str();
    signals[name] = { data: t.f32s(), confidence: t.f32s() };
  }
  const timestamp = t.list(() => f64(t.next()));
  const m = t.next();
  const mode = m === "I" ? oc.WaveformMode.Incremental : m === "G" ? oc.WaveformMode.Global : oc.WaveformMode.Windowed(f32(t.next()));
  return [{ face, signals, timestamp }, mode];
}

function result(r) {
  const o = [];
  const f32s = (v) => { o.push(String(v.length)); for (const x of v) o.push(hex32(x)); };
  o.push(String(r.timestamp.length));
  for (const x of r.timestamp) o.push(hex64(x));
  if (r.face === null || r.face === undefined) o.push("-");
  else {
    o.push("+", String(r.face.coordinates.length));
    for (const row of r.face.coordinates) f32s(row);
    f32s(r.face.confidence);
    if (r.face.note === null || r.face.note === undefined) o.push("-");
    else o.push("+", stok(r.face.note));
  }
  const waveforms = (m) => {
    const keys = Object.keys(m).sort(byBytes);
    o.push(String(keys.length));
    for (const k of keys) { o.push(stok(k)); f32s(m[k].data); f32s(m[k].confidence); o.push(stok(m[k].unit), stok(m[k].note)); }
  };
  waveforms(r.waveforms);
  const keys = Object.keys(r.vitals).sort(byBytes);
  o.push(String(keys.length));
  for (const k of keys) { const v = r.vitals[k]; o.push(stok(k), hex32(v.value), hex32(v.confidence), stok(v.unit), stok(v.note)); }
  if (r.rolling_vitals === null || r.rolling_vitals === undefined) o.push("-");
  else { o.push("+"); waveforms(r.rolling_vitals); }
  o.push(hex32(r.fps), stok(r.message));
  return o.join(" ");
}

function run(text) {
  let session = null;
  const out = [];
  for (const line of text.split("\n")) {
    if (!line.trim()) continue;
    const t = new Tokens(line);
    const op = t.next();
    try {
      if (op === "new") {
        const c = config(t);
        const next = new oc.Session(c);
        if (session) session.free();
        session = next;
        out.push("ok");
      } else if (op === "process") {
        const [input, mode] = batch(t);
        out.push(result(session.process(input, mode)));
      } else {
        session.reset();
        out.push("ok");
      }
    } catch (e) {
      out.push("E " + stok(String(e.message)));
    }
  }
  if (session) session.free();
  return out;
}

await oc.init();
const [dir, outDir = dir] = process.argv.slice(2);
for (const f of readdirSync(dir).filter((f) => f.endsWith(".calls")).sort()) {
  const lines = run(readFileSync(join(dir, f), "utf8"));
  writeFileSync(join(outDir, f.replace(/\.calls$/, ".js.out")), lines.map((l) => l + "\n").join(""));
}
