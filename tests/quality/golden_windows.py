"""Golden windows of the quality verdict, shared by the Python, Kotlin and
JavaScript tests: the same windows through every binding must give the same
verdicts and figures, bit for bit.

    python tests/quality/golden_windows.py > golden.json
    python tests/quality/golden_windows.py --lines

prints every window (float32 bit patterns in hex), its sampling rate, vital
and estimate, and what ``orvane_quality.assess_rate`` returns for it (figures
and suggested rate as float32 bit patterns). The windows are the hard cases of
real recordings, made synthetic: sharp pulses with a dicrotic notch, rated at
their rate and at its double; breathing and a slow drift; noise only; a flat
line; clipping; motion bursts; a stretch of missing samples; too short a window.
"""

from __future__ import annotations

import json
import struct
import sys

import numpy as np

FIGURES = (
    "concentration", "spectral_rate", "periodicity", "periodicity_double", "periodicity_triple",
    "counted_rate", "half_ratio", "third_ratio", "double_ratio", "flat_share", "clipped_share",
    "motion_share", "seconds",
)
FS = 30.0


def _noise(n: int, seed: int) -> np.ndarray:
    """Uniform noise in [-1, 1) from a fixed linear congruential generator."""
    out = np.empty(n)
    state = seed
    for i in range(n):
        state = (1103515245 * state + 12345) % 2**31
        out[i] = state / 2**30 - 1.0
    return out


def _pulses(bpm: float, seconds: float) -> np.ndarray:
    """Sharp systolic peaks with a dicrotic notch, as a finger PPG shows them."""
    t = np.arange(int(seconds * FS)) / FS
    phase = (t * bpm / 60.0) % 1.0
    return np.exp(-((phase - 0.15) / 0.05) ** 2) + 0.35 * np.exp(-((phase - 0.45) / 0.06) ** 2)


def _sine(rate: float, seconds: float) -> np.ndarray:
    t = np.arange(int(seconds * FS)) / FS
    return np.sin(2 * np.pi * rate / 60.0 * t)


def windows() -> list[dict]:
    """Every golden case: name, vital_id, fs, estimate and the float32 window."""
    pulses = _pulses(62.0, 20.0)
    breath = _sine(15.0, 30.0)
    motion = _pulses(75.0, 20.0).copy()
    motion[150:200] += 6.0 * _noise(50, 7)
    motion[400:440] += 8.0 * _noise(40, 8)
    missing = _pulses(70.0, 20.0).copy()
    missing[200:350] = np.nan
    t30 = np.arange(int(30.0 * FS)) / FS
    cases = [
        ("sharp_pulses", "heart_rate", 62.0, pulses),
        ("sharp_pulses_at_double", "heart_rate", 124.0, pulses),
        ("sharp_pulses_at_triple", "heart_rate", 186.0, pulses),
        ("pulse_with_noise", "heart_rate", 80.0, _sine(80.0, 20.0) + 0.3 * _noise(600, 3)),
        ("breathing", "respiratory_rate", 15.0, breath),
        ("drift", "respiratory_rate", 4.0, t30 / 10.0 + 0.05 * _sine(15.0, 30.0)),
        ("noise_only", "heart_rate", 95.0, _noise(600, 11)),
        ("flat", "heart_rate", 72.0, np.full(600, 0.25)),
        ("clipped", "heart_rate", 72.0, np.clip(4.0 * _sine(72.0, 20.0), -1.0, 1.0)),
        ("motion", "heart_rate", 75.0, motion),
        ("missing_stretch", "heart_rate", 70.0, missing),
        ("too_short", "heart_rate", 72.0, _sine(72.0, 2.0)),
    ]
    return [
        {"name": n, "vital_id": v, "fs": FS, "estimate": e, "window": w.astype(np.float32)}
        for n, v, e, w in cases
    ]


def f32_hex(value: float) -> str:
    return struct.pack(">f", value).hex()


def result_of(assessment) -> dict:
    """What the bindings compare: names of verdict and reason, float32 bits of the rest."""
    suggested = assessment.suggested_rate
    return {
        "verdict": assessment.verdict,
        "reason": assessment.reason,
        "suggested_rate": None if suggested is None else f32_hex(suggested),
        "figures": {name: f32_hex(getattr(assessment, name)) for name in FIGURES},
    }


def golden() -> dict:
    import orvane_quality

    cases = []
    for case in windows():
        got = orvane_quality.assess_rate(case["window"], case["fs"], case["vital_id"], case["estimate"])
        cases.append({
            "name": case["name"],
            "vital_id": case["vital_id"],
            "fs": f32_hex(case["fs"]),
            "estimate": f32_hex(case["estimate"]),
            "window": case["window"].astype(">f4").tobytes().hex(),
            "result": result_of(got),
        })
    return {"figures": list(FIGURES), "cases": cases}


def lines(data: dict) -> str:
    """The same as one line per case, for readers without a JSON parser: name, vital_id, fs,
    estimate, window, verdict, reason, suggested rate ("none" when absent), then name=bits for
    every figure."""
    out = []
    for c in data["cases"]:
        r = c["result"]
        figures = [f"{name}={r['figures'][name]}" for name in data["figures"]]
        out.append(" ".join([c["name"], c["vital_id"], c["fs"], c["estimate"], c["window"], r["verdict"],
                             r["reason"], r["suggested_rate"] or "none", *figures]))
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    if sys.argv[1:] == ["--lines"]:
        sys.stdout.write(lines(golden()))
    else:
        json.dump(golden(), sys.stdout, indent=1)
        sys.stdout.write("\n")
