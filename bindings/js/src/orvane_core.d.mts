// The Emscripten loader of orvane_core.wasm (built by the wasm CMake preset).
declare const createOrvaneCore: (options: { wasmBinary?: ArrayBuffer | Uint8Array }) => Promise<unknown>;
export default createOrvaneCore;
