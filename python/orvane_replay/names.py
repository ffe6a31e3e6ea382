"""Signal and vital names: catalogue lookups and the roles the tool gives them."""

from __future__ import annotations

from typing import Iterable, Optional

import orvane_core

# Output waveforms of the model that the session can condition and return.
WAVEFORM_IDS = ("ppg_waveform", "respiratory_waveform", "abp_waveform")

# Vitals computed from other signals that no estimate reads back as an input.
# A recording column with one of these names is a reference measurement (for
# instance a pulse oximeter's heart rate); the tool compares the estimates with
# it instead of handing it to the session.
REFERENCE_IDS = frozenset(
    (
        "heart_rate",
        "respiratory_rate",
        "hrv_sdnn",
        "hrv_rmssd",
        "hrv_lfhf",
        "hrv_pnn50",
        "hrv_sd1sd2",
        "stress_index",
        "ie_ratio",
        "map",
        "pulse_pressure",
    )
)

# Vitals each model signal makes possible, in display order.
_VITALS_FROM_SIGNAL = {
    "ppg_waveform": (
        "heart_rate",
        "hrv_sdnn",
        "hrv_rmssd",
        "hrv_lfhf",
        "hrv_pnn50",
        "hrv_sd1sd2",
        "stress_index",
    ),
    "respiratory_waveform": ("respiratory_rate", "ie_ratio"),
    "abp_waveform": ("sbp", "dbp", "map", "pulse_pressure"),
    "sbp": ("sbp",),
    "dbp": ("dbp",),
    "spo2": ("spo2",),
    "pwv": ("pwv",),
    "ptt": ("ptt",),
}

# Display order of every vital the tool may show.
_DISPLAY_ORDER = (
    "heart_rate",
    "respiratory_rate",
    "hrv_sdnn",
    "hrv_rmssd",
    "hrv_lfhf",
    "hrv_pnn50",
    "hrv_sd1sd2",
    "stress_index",
    "ie_ratio",
    "sbp",
    "dbp",
    "map",
    "pulse_pressure",
    "spo2",
    "pwv",
    "ptt",
)

DEFAULT_WAVEFORMS = ("ppg_waveform", "respiratory_waveform")

# Scalar vitals the session computes; it never returns them as waveforms.
DERIVED_IDS = REFERENCE_IDS | {"sbp", "dbp"}

# Decimal places by unit for printing values.
_DECIMALS = {"bpm": 1, "ms": 0, "%": 0, "ratio": 2, "mmHg": 0, "SI": 0, "cm/ms": 3}


def canonical(name: str) -> Optional[str]:
    """Canonical catalogue id of ``name`` (an id or alias), or None."""
    info = orvane_core.get_vital_info(name)
    return None if info is None else info.id


def info(vital_id: str):
    """The catalogue's display record of a canonical id."""
    found = orvane_core.get_vital_info(vital_id)
    if found is None:
        raise KeyError(vital_id)
    return found


def default_vitals(signal_ids: Iterable[str]) -> list:
    """Heart and respiratory rate plus every vital the given signals allow."""
    wanted = {"heart_rate", "respiratory_rate"}
    present = set(signal_ids)
    for sid in present:
        wanted.update(_VITALS_FROM_SIGNAL.get(sid, ()))
    if "sbp" in present and "dbp" in present:
        wanted.update(("map", "pulse_pressure"))
    return [v for v in _DISPLAY_ORDER if v in wanted]


def source_signals(vital_id: str) -> tuple:
    """Signals any one of which lets the session estimate the vital."""
    sources = [sid for sid, vitals in _VITALS_FROM_SIGNAL.items() if vital_id in vitals]
    if vital_id in ("map", "pulse_pressure"):
        sources.append("sbp")  # together with dbp
    return tuple(sources)


def display_order(vital_ids: Iterable[str]) -> list:
    """The given vitals in the order a screen shows them (unknown ones last)."""
    ids = list(dict.fromkeys(vital_ids))
    rank = {v: i for i, v in enumerate(_DISPLAY_ORDER)}
    return sorted(ids, key=lambda v: rank.get(v, len(rank)))


def decimals(unit: str) -> int:
    return _DECIMALS.get(unit, 2)


def format_value(value: Optional[float], unit: str) -> str:
    if value is None or value != value:
        return "--"
    return f"{value:.{decimals(unit)}f}"
