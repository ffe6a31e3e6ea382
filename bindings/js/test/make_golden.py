"""Golden file for the JavaScript binding: a synthetic recording replayed by the
replay tool's live host through the Python module (native library), with every
batch it sent and every SessionResult it got back.

    python bindings/js/test/make_golden.py OUT_DIR

writes OUT_DIR/recording.csv and OUT_DIR/golden.json. The Node test replays the
CSV with the page's host loop through the WebAssembly build and requires the
same batches and the same results, value for value. OUT_DIR/reader.json holds
small recordings at the edges of the CSV rules (frame spacing, every timestamp
name, every catalogue id and alias as a column) with what the replay tool's
reader makes of each: the page's reader must agree. Floats are written with
repr (exact); NaN and infinities as the strings "NaN", "Infinity", "-Infinity".
"""

from __future__ import annotations

import json
import math
import os
import sys
from pathlib import Path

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


def _catalogue() -> list:
    """(id, aliases) of every catalogue entry, asked of the library as the docs' table is."""
    root = Path(__file__).resolve().parents[3]
    sys.path.insert(0, str(root / "docs" / "tools"))
    import ref_catalogue

    return [(e["info"].id, e["aliases"]) for e in ref_catalogue.entries(root / "src/catalogue/catalogue.cpp")]


def _reader_cases(scratch: str) -> list:
    """Each case's text and what read_csv makes of it (the error with the file name only)."""
    texts = []
    for first in (0.0, 1700000000.0):
        for step in (0.0049, 0.005, 0.0051, 0.0, -0.0001):
            texts.append(f"timestamp,ppg\n{first!r},1\n{first + step!r},2\n")
    for name in recording.TIMESTAMP_NAMES:
        for title in (name, name.upper(), f" {name.title()} "):
            texts.append(f"{title},ppg\n0,1\n0.04,2\n")
    for vital_id, aliases in _catalogue():
        for name in (vital_id, *aliases):
            for title in (name, name.upper()):
                texts.append(f"t,{title},ppg,{title}_confidence\n0,1,2,0.5\n0.04,1,2,0.5\n")
                texts.append(f"t,{title}\n0,1\n0.04,1\n")
    cases = []
    for k, text in enumerate(texts):
        path = f"case{k}.csv"
        full = os.path.join(scratch, path)
        with open(full, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        try:
            rec = recording.read_csv(full)
        except recording.RecordingError as exc:
            cases.append({"text": text, "error": str(exc).replace(full, path, 1)})
            continue
        cases.append({
            "text": text,
            "timestamps": rec.timestamps.tolist(),
            "signals": {sid: {"column": s.column, "confidence": s.confidence is not None}
                        for sid, s in rec.signals.items()},
            "references": sorted(rec.references),
            "ignored": rec.ignored_columns,
        })
    return cases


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
    scratch = os.path.join(out_dir, "reader-cases")
    os.makedirs(scratch, exist_ok=True)
    cases = _reader_cases(scratch)
    with open(os.path.join(out_dir, "reader.json"), "w", encoding="utf-8") as f:
        json.dump(cases, f)
    print(f"golden: {len(live.batches)} batches and {len(cases)} reader cases in {out_dir}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build/js-golden")
