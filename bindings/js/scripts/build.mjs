// Builds the package: generates src/generated/ from the native library's
// interface descriptions, compiles the TypeScript, and puts the Emscripten
// loader and orvane_core.wasm next to it in dist/.
//   ORVANE_NATIVE_LIB  liborvane_core.so to read (default build/release/src/export)
//   ORVANE_WASM_DIR    folder of orvane_core.mjs/.wasm (default build/wasm/src/export)
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const pkg = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const root = resolve(pkg, "../..");
const lib = resolve(process.env.ORVANE_NATIVE_LIB ?? join(root, "build/release/src/export/liborvane_core.so"));
const wasmDir = resolve(process.env.ORVANE_WASM_DIR ?? join(root, "build/wasm/src/export"));

for (const f of [lib, join(wasmDir, "orvane_core.mjs"), join(wasmDir, "orvane_core.wasm")])
  if (!existsSync(f)) {
    console.error(`build: ${f} is missing (cmake --build --preset release / --preset wasm first)`);
    process.exit(2);
  }

const pythonPath = [process.env.PYTHONPATH, root].filter(Boolean).join(":");
execFileSync(
  process.env.PYTHON ?? "python3",
  ["-m", "bindgen", "--library", lib, "--lang", "typescript", "--out", join(pkg, "src/generated")],
  { cwd: root, stdio: "inherit", env: { ...process.env, PYTHONPATH: pythonPath } },
);
rmSync(join(pkg, "dist"), { recursive: true, force: true });
execFileSync(process.execPath, [join(pkg, "node_modules/typescript/bin/tsc"), "-p", pkg], { stdio: "inherit" });
mkdirSync(join(pkg, "dist"), { recursive: true });
for (const f of ["orvane_core.mjs", "orvane_core.wasm"]) copyFileSync(join(wasmDir, f), join(pkg, "dist", f));
console.log(`build: ${join(pkg, "dist")}`);
