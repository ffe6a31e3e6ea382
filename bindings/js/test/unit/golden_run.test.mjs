// The golden run built for wasm32 (wasm preset, golden_run.js) must print the
// same bytes as on every other target: its output hashes to the digests in
// tests/golden.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const root = resolve(fileURLToPath(import.meta.url), "../../../../..");
const wasmDir = resolve(process.env.ORVANE_WASM_DIR ?? join(root, "build/wasm/src/export"));

for (const [mode, args] of [["short", []], ["long", ["--long"]]])
  test(`golden run (${mode}) on wasm32 matches tests/golden/${mode}.sha256`, () => {
    // Emscripten 3.1.6's Node loader needs the fetch-less code path of Node 20.
    const out = execFileSync(process.execPath, ["--no-experimental-fetch", join(wasmDir, "golden_run.js"), ...args], {
      maxBuffer: 1 << 30,
    });
    const got = createHash("sha256").update(out).digest("hex");
    assert.equal(got, readFileSync(join(root, `tests/golden/${mode}.sha256`), "utf8").trim());
  });
