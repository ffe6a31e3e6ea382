// orvane_core for JavaScript: the generated binding over the WebAssembly module.
export * from "./generated/orvane_core.js";
export { OrvaneError, type InitOptions, type HeapStats } from "./runtime.js";
import { rt, type HeapStats } from "./runtime.js";

/** Heap statistics of the wasm module: for checking that calls leave nothing behind. */
export function heapStats(): HeapStats {
  return rt().heapStats();
}

/**
 * @internal The call frame and codec primitives, for tests that hand-make
 * buffers the typed API cannot produce.
 */
export { rt as _runtime, Writer as _Writer, Reader as _Reader, decode as _decode, asciiHash as _asciiHash } from "./runtime.js";
