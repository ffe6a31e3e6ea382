import { heartRate } from "./use.mjs";

const hr = await heartRate();
console.log(`node: heart rate ${hr?.toFixed(1)} bpm`);
if (!(Math.abs(hr - 72) < 3)) process.exit(1);

// The quality verdicts come with the same package, by the subpath orvane-core/quality.
const oq = await import("orvane-core/quality");
const window = Array.from({ length: 300 }, (_, i) => Math.sin(2 * Math.PI * 1.2 * (i / 30)));
const rated = oq.assess_rate(window, 30, "heart_rate", 72);
console.log(`node: quality of 72 bpm on a clean pulse: ${rated.verdict.tag}`);
if (rated.verdict.tag !== "Good") process.exit(1);
