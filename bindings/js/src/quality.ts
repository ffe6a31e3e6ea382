// orvane_quality for JavaScript: the generated binding of the quality verdicts,
// over the same WebAssembly module as orvane_core (one init() serves both).
export * from "./generated/orvane_quality.js";
