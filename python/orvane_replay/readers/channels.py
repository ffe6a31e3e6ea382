"""The names instruments give their channels, and what each channel becomes.

A channel is sent to the session as a model signal (``ppg_waveform``,
``respiratory_waveform``, ``abp_waveform`` or another catalogue id), kept as a
reference vital, used as an ECG for the heart-rate reference, or left out. An
ECG is never sent to the session: the model gives no ECG.
"""

from __future__ import annotations

from typing import Dict, Optional, Tuple

from .. import names

# Channel names of PhysioNet, EDF montages and lab exports, matched without regard to case.
INSTRUMENT_NAMES: Dict[str, str] = {
    "ppg": "ppg_waveform",
    "pleth": "ppg_waveform",
    "bvp": "ppg_waveform",
    "resp": "respiratory_waveform",
    "rsp": "respiratory_waveform",
    "abp": "abp_waveform",
    "art": "abp_waveform",
}
ECG = "ecg"
ECG_NAMES = frozenset(
    ("ecg", "ekg", "i", "ii", "iii", "avr", "avl", "avf", "v", "v1", "v2", "v3", "v4", "v5", "v6")
    + ("mli", "mlii", "mliii", "ml2", "ecg1", "ecg2", "ecg i", "ecg ii", "ecg iii")
)
TIME = "time"
# Units a time column may be in, in seconds.
TIME_UNITS = {"s": 1.0, "ms": 1e-3, "us": 1e-6}
TIME_NAMES = ("timestamp", "time", "t")
CONFIDENCE_SUFFIX = "_confidence"

# Roles a --column NAME=ROLE may give besides signal and vital names.
EXTRA_ROLES = (TIME, ECG, "ignore")


def role(name: str) -> Tuple[Optional[str], Optional[str]]:
    """(kind, id) of a channel name: ('signal', sid), ('reference', vid), ('confidence', sid),
    ('ecg', None), ('time', None), ('ignore', None) or (None, None) when unknown."""
    key = " ".join(name.strip().lower().replace("_", " ").split()).replace(" ", "_")
    if key == "ignore":
        return "ignore", None
    if key in TIME_NAMES:
        return TIME, None
    if key in ECG_NAMES or key.replace("_", " ") in ECG_NAMES:
        return ECG, None
    found = INSTRUMENT_NAMES.get(key) or names.canonical(key)
    if found is not None:
        return ("reference" if found in names.REFERENCE_IDS else "signal"), found
    if key.endswith(CONFIDENCE_SUFFIX):
        base = INSTRUMENT_NAMES.get(key[: -len(CONFIDENCE_SUFFIX)]) or names.canonical(key[: -len(CONFIDENCE_SUFFIX)])
        if base is not None:
            return "confidence", base
    return None, None
