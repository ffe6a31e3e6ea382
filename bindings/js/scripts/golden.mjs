// Makes the golden files of the Node tests when they are missing or older
// than the native library they come from: test/make_golden.py replays a
// synthetic recording through the Python module, and the quality golden
// windows are rated by orvane_quality. Runs before `npm test`.
//   ORVANE_GOLDEN_DIR  where the test reads it (default build/js-golden)
//   PYTHON             interpreter with orvane_core and orvane_replay
//                      (default the repository's .venv, else python3)
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const pkg = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const root = resolve(pkg, "../..");
const dir = resolve(process.env.ORVANE_GOLDEN_DIR ?? join(root, "build/js-golden"));
const golden = join(dir, "golden.json");
const lib = join(root, "build/release/src/export/liborvane_core.so");
const venv = join(root, ".venv/bin/python");
const python = process.env.PYTHON ?? (existsSync(venv) ? venv : "python3");

const stale = (file) =>
  !existsSync(file) || (existsSync(lib) && statSync(lib).mtimeMs > statSync(file).mtimeMs);
const fail = (file) => {
  console.error(`golden: ${python} could not make ${file}; it needs the orvane_core module ` +
    "and the replay tool (scripts/setup.sh makes .venv with both), or set PYTHON");
  process.exit(2);
};
if (stale(golden)) {
  try {
    execFileSync(python, [join(pkg, "test/make_golden.py"), dir], { stdio: "inherit" });
  } catch {
    fail(golden);
  }
}
const quality = join(dir, "quality.json");
if (stale(quality)) {
  try {
    const out = execFileSync(python, [join(root, "tests/quality/golden_windows.py")]);
    mkdirSync(dir, { recursive: true });
    writeFileSync(quality, out);
  } catch {
    fail(quality);
  }
}
