import { heartRate } from "./use.mjs";

const hr = await heartRate();
console.log(`node: heart rate ${hr?.toFixed(1)} bpm`);
if (!(Math.abs(hr - 72) < 3)) process.exit(1);
