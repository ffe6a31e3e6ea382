// Makes the golden file of the Node golden test when it is missing or older
// than the native library it comes from: test/make_golden.py replays a
// synthetic recording through the Python module. Runs before `npm test`.
//   ORVANE_GOLDEN_DIR  where the test reads it (default build/js-golden)
//   PYTHON             interpreter with orvane_core and orvane_replay
//                      (default the repository's .venv, else python3)
import { execFileSync } from "node:child_process";
import { existsSync, statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const pkg = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const root = resolve(pkg, "../..");
const dir = resolve(process.env.ORVANE_GOLDEN_DIR ?? join(root, "build/js-golden"));
const golden = join(dir, "golden.json");
const lib = join(root, "build/release/src/export/liborvane_core.so");
const venv = join(root, ".venv/bin/python");
const python = process.env.PYTHON ?? (existsSync(venv) ? venv : "python3");

const stale = !existsSync(golden) || (existsSync(lib) && statSync(lib).mtimeMs > statSync(golden).mtimeMs);
if (stale) {
  try {
    execFileSync(python, [join(pkg, "test/make_golden.py"), dir], { stdio: "inherit" });
  } catch {
    console.error(`golden: ${python} could not make ${golden}; it needs the orvane_core module ` +
      "and the replay tool (scripts/setup.sh makes .venv with both), or set PYTHON");
    process.exit(2);
  }
}
