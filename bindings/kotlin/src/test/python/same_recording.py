"""Feeds a synthetic recording through the orvane_core Python module and prints,
for the Kotlin cross-check, every batch sent and every SessionResult received.

Floats are printed as their IEEE bit patterns in hexadecimal, map entries in
key order, texts with backslash and newline escaped. The Kotlin test reads the
batches, sends them through the Kotlin binding, renders its results the same
way and requires identical text.
"""

import struct
import sys

import orvane_core as oc
from orvane_replay import synthetic

VITALS = ["heart_rate", "respiratory_rate", "hrv_sdnn", "hrv_rmssd", "stress_index", "ie_ratio"]
WAVEFORMS = ["ppg_waveform", "respiratory_waveform"]


def f32(v):
    return struct.pack(">f", v).hex()


def f64(v):
    return struct.pack(">d", v).hex()


def floats(values, conv=f32):
    return ",".join(conv(v) for v in values)


def text(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n")


def dump_waveform(kind, name, w):
    return [f"{kind} {name} unit {text(w.unit)}", f"  note {text(w.note)}",
            f"  data {floats(w.data)}", f"  confidence {floats(w.confidence)}"]


def dump(r):
    out = [f"timestamp {floats(r.timestamp, f64)}"]
    if r.face is None:
        out.append("face none")
    else:
        out.append("face " + "/".join(floats(row) for row in r.face.coordinates))
        out.append(f"  confidence {floats(r.face.confidence)}")
        out.append(f"  note {'none' if r.face.note is None else text(r.face.note)}")
    for name in sorted(r.waveforms):
        out += dump_waveform("waveform", name, r.waveforms[name])
    for name in sorted(r.vitals):
        v = r.vitals[name]
        out.append(f"vital {name} {f32(v.value)} {f32(v.confidence)} unit {text(v.unit)}")
        out.append(f"  note {text(v.note)}")
    if r.rolling_vitals is None:
        out.append("rolling none")
    else:
        for name in sorted(r.rolling_vitals):
            out += dump_waveform("rolling", name, r.rolling_vitals[name])
    out.append(f"fps {f32(r.fps)}")
    out.append(f"message {text(r.message)}")
    return out


def main():
    rec = synthetic.generate(duration=45.0, fps=30.0, seed=12)
    config = oc.SessionConfig("cross-check", VITALS, 30.0, 40, 4, "Face",
                              return_waveforms=WAVEFORMS, estimate_rolling_vitals=True)
    session = oc.Session(config)
    out = [f"vitals {','.join(VITALS)}", f"waveforms {','.join(WAVEFORMS)}"]
    n = rec.frames
    size, step = 60, 45  # overlapping batches: the first 15 frames of each repeat
    starts = list(range(0, n - size + 1, step))
    for k, first in enumerate(starts):
        idx = range(first, first + size)
        if k == len(starts) - 1:
            mode, mode_line = "Global", "mode Global"
        elif k % 5 == 4:
            mode, mode_line = ("Windowed", 4.5), f"mode Windowed {f32(4.5)}"
        else:
            mode, mode_line = "Incremental", "mode Incremental"
        signals = {}
        out.append("batch")
        out.append(mode_line)
        out.append(f"t {floats((float(rec.timestamps[i]) for i in idx), f64)}")
        face = None
        if rec.face is not None:
            boxes = [[float(x) for x in rec.face.boxes[i]] for i in idx]
            conf = [float(rec.face.confidence[i]) for i in idx]
            face = oc.FaceInput(boxes, conf)
            out.append("face " + "/".join(floats(b) for b in boxes))
            out.append(f"face_confidence {floats(conf)}")
        for name in sorted(rec.signals):
            s = rec.signals[name]
            data = [float(s.data[i]) for i in idx]
            conf = [1.0] * size if s.confidence is None else [float(s.confidence[i]) for i in idx]
            signals[name] = oc.SignalInput(data, conf)
            out.append(f"signal {name}")
            out.append(f"  data {floats(data)}")
            out.append(f"  confidence {floats(conf)}")
        result = session.process(oc.SessionInput(face, signals, [float(rec.timestamps[i]) for i in idx]), mode)
        out.append("result")
        out += dump(result)
        out.append("end")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
