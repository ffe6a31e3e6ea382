"""Golden file for the JavaScript binding: a synthetic recording replayed by the
replay tool's live host through the Python module (native library), with every
batch it sent and every SessionResult it got back.

    python bindings/js/test/make_golden.py OUT_DIR

writes OUT_DIR/recording.csv and OUT_DIR/golden.json. The Node test replays the
CSV with the page's host loop through the WebAssembly build and requires the
same batches and the same results, value for value. Floats are written with
repr (exact); NaN and infinities as the strings "NaN", "Infinity", "-Infinity".
"""

from __future__ import annotations

import json
import math
import os
import sys

from orvane_replay import host, names, recording, synthetic


def _plain(value):
    if isinstance(value, float):
        if math.isnan(value):
            return "NaN"
        if math.isinf(value):
            return "Infinity" if value > 0 else "-Infinity"
        return value
    if isinstance(value, (str, int, bool)) or value is None:
        return value
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    fields = [a for a in dir(value) if not a.startswith("_") and not callable(getattr(value, a))]
    return {f: _plain(getattr(value, f)) for f in fields}


class _Recorder(host.LiveHost):
    def __init__(self, rec, settings):
        super().__init__(rec, settings)
        self.batches = []
        real = self.session

        outer = self

        class Session:
            def process(self, batch, mode):
                result = real.process(batch, mode)
                outer.batches[-1]["result"] = _plain(result)
                return result

        self.session = Session()

    def _process(self, frames):
        self.batches.append({"frames": list(frames)})
        super()._process(frames)


def main(out_dir: str) -> None:
    os.makedirs(out_dir, exist_ok=True)
    rec = synthetic.generate(duration=40.0, fps=30.0, seed=7)
    csv_path = os.path.join(out_dir, "recording.csv")
    recording.write_csv(rec, csv_path)
    # Replay what the file holds, exactly as the page reads it.
    rec = recording.read_csv(csv_path)
    settings = host.HostSettings(
        fps=30.0,
        vitals=names.default_vitals(rec.signals),
        waveforms=[w for w in names.WAVEFORM_IDS if w in rec.signals],
        model_name="golden",
    )
    live = _Recorder(rec, settings)
    live.run()
    golden = {
        "settings": {"fps": settings.fps, "vitals": settings.vitals, "waveforms": settings.waveforms,
                     "model_name": settings.model_name},
        "batch_size": live.batch_size,
        "batches": live.batches,
    }
    with open(os.path.join(out_dir, "golden.json"), "w", encoding="utf-8") as f:
        json.dump(golden, f)
    print(f"golden: {len(live.batches)} batches in {out_dir}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build/js-golden")
