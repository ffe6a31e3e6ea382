"""Signal and vital names: catalogue lookups and the roles the tool gives them.

The catalogue's entries (ids, aliases, display data, derivations, filters) come
from ``catalogue.json``, which the build writes from the library's own
catalogue and installs beside this module; nothing here restates them.
"""

from __future__ import annotations

import json
from importlib import resources
from typing import Iterable, Optional

import orvane_core


def _load_catalogue() -> tuple:
    try:
        text = resources.files(__package__).joinpath("catalogue.json").read_text(encoding="utf-8")
    except FileNotFoundError:  # pragma: no cover - a source tree without the built package
        raise ImportError(
            "orvane_replay/catalogue.json is missing: it is written by the build; install the package "
            "(pip install .) instead of running it from the source tree"
        ) from None
    return tuple(json.loads(text)["vitals"])


# Every catalogue entry in table order, as written by the build.
CATALOGUE = _load_catalogue()
_ENTRY = {entry["id"]: entry for entry in CATALOGUE}

# Output waveforms the session conditions and returns: the entries with a filter.
WAVEFORM_IDS = tuple(e["id"] for e in CATALOGUE if e["filter"] is not None)

# Scalar vitals the session computes; it never returns them as waveforms.
DERIVED_IDS = frozenset(e["id"] for e in CATALOGUE if e["derived"])

# Derived vitals that no estimate reads back as an input. A recording column
# with one of these names is a reference measurement (for instance a pulse
# oximeter's heart rate); the tool compares the estimates with it instead of
# handing it to the session.
REFERENCE_IDS = DERIVED_IDS - {i for e in CATALOGUE for d in e["derivations"] for i in d["inputs"]}

# Display order of every vital the tool may show: the estimable entries in
# table order.
_DISPLAY_ORDER = tuple(e["id"] for e in CATALOGUE if e["derivations"])

# The tool's choice of waveforms to return when none are asked for.
DEFAULT_WAVEFORMS = ("ppg_waveform", "respiratory_waveform")

# Decimal places by unit for printing values: a convention of the tool (and
# the web page), not a catalogue property.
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


def derivable(vital_id: str, signal_ids: Iterable[str]) -> bool:
    """Whether one of the vital's derivations reads only signals among ``signal_ids``."""
    present = set(signal_ids)
    entry = _ENTRY.get(vital_id)
    return entry is not None and any(set(d["inputs"]) <= present for d in entry["derivations"])


def default_vitals(signal_ids: Iterable[str]) -> list:
    """Heart and respiratory rate plus every vital the given signals allow."""
    present = set(signal_ids)
    wanted = {"heart_rate", "respiratory_rate"}
    return [v for v in _DISPLAY_ORDER if v in wanted or derivable(v, present)]


def source_signals(vital_id: str) -> tuple:
    """Signals any one of which lets the session estimate the vital: the first
    input of each derivation ("sbp" stands for the pair sbp and dbp)."""
    entry = _ENTRY.get(vital_id)
    if entry is None:
        return ()
    return tuple(dict.fromkeys(d["inputs"][0] for d in entry["derivations"]))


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
