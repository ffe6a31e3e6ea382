// A consumer of the packed npm package, imported by name: 20 s of a 72 bpm
// pulse through a session in one-second batches; returns the last heart rate.
// Runs as it is under Node, and bundled by esbuild for the browser.
import * as oc from "orvane-core";

export async function heartRate() {
  await oc.init();
  const session = new oc.Session({
    model_name: "consumer", supported_vitals: ["heart_rate"], return_waveforms: [], fps_target: 30,
    input_size: 40, n_inputs: 4, roi_method: "face",
  });
  let hr = null;
  for (let second = 0; second < 20; ++second) {
    const timestamp = Array.from({ length: 30 }, (_, i) => second + i / 30);
    const data = timestamp.map((t) => Math.sin(2 * Math.PI * 1.2 * t));
    const result = session.process(
      { face: null, signals: { ppg: { data, confidence: data.map(() => 0.9) } }, timestamp },
      oc.WaveformMode.Incremental,
    );
    hr = result.vitals.heart_rate?.value ?? hr;
  }
  session.free();
  return hr;
}
