// web/catalogue.json, the catalogue table the page reads: it agrees with the
// WebAssembly library, and the page's CSV reader goes by it.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import * as oc from "../../dist/index.js";
import catalogue from "../../../../web/catalogue.json" with { type: "json" };
import { WAVEFORM_IDS, defaultVitals, parseRecording } from "../../../../web/replay.js";

before(() => oc.init());

const names = catalogue.vitals.flatMap((e) => [e.id, ...e.aliases].map((name) => [e, name]));
const inputs = new Set(catalogue.vitals.flatMap((e) => e.derivations.flatMap((d) => d.inputs)));

test("every id and alias of the table names its entry in the library", () => {
  for (const [e, name] of names) {
    const info = oc.get_vital_info(name);
    assert.equal(info?.id, e.id, name);
    for (const field of ["display_name", "short_name", "unit", "color", "emoji"]) assert.equal(info[field], e[field], `${name}.${field}`);
    const first = e.derivations[0] ?? {};
    for (const field of ["min_value", "max_value", "min_window_seconds", "preferred_window_seconds"])
      assert.equal(info[field] ?? undefined, first[field] === undefined ? undefined : Math.fround(first[field]), `${name}.${field}`);
  }
});

test("every id and alias of the table is read from a CSV column", () => {
  for (const [e, name] of names) {
    const other = e.id === "ptt" ? "pwv" : "ptt";
    const reference = e.derived && !inputs.has(e.id);
    const header = ["t", name, other, ...(reference ? [] : [`${name}_confidence`])];
    const rows = [0, 1, 2].map((i) => [i / 30, 1 + i, 2, ...(reference ? [] : [0.5])]);
    const rec = parseRecording(oc, [header, ...rows].map((r) => r.join(",")).join("\n"), "named.csv");
    assert.deepEqual(rec.ignored, [], name);
    if (reference) {
      assert.ok(!(e.id in rec.signals), name);
      assert.deepEqual(Array.from(rec.references[e.id]), [1, 2, 3], name);
    } else {
      assert.ok(!(e.id in rec.references), name);
      assert.equal(rec.signals[e.id].column, name);
      assert.deepEqual(Array.from(rec.signals[e.id].data), [1, 2, 3], name);
      assert.deepEqual(Array.from(rec.signals[e.id].confidence), [0.5, 0.5, 0.5], name);
    }
  }
});

test("the inputs of every derivation make its vital a default; the filtered entries are the waveforms", () => {
  for (const e of catalogue.vitals) for (const d of e.derivations) assert.ok(defaultVitals(d.inputs).includes(e.id), `${e.id} from ${d.inputs}`);
  assert.deepEqual(WAVEFORM_IDS, ["ppg_waveform", "respiratory_waveform", "abp_waveform"]);
});
