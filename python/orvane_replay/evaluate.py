"""The reference values of a recording, summarised for the report (scoring is in ``scoring``)."""

from __future__ import annotations

from typing import Dict

import numpy as np

from . import names
from .scoring import live_errors, window_truth

__all__ = ["live_errors", "truth_summary", "window_truth"]


def truth_summary(recording) -> Dict[str, dict]:
    """Range and mean of every reference, with its unit."""
    out = {}
    for vid, ref in recording.references.items():
        have = ref[~np.isnan(ref)]
        if have.size == 0:
            continue
        out[vid] = {
            "unit": names.info(vid).unit,
            "column": recording.reference_columns.get(vid, vid),
            "mean": float(have.mean()),
            "min": float(have.min()),
            "max": float(have.max()),
        }
    return out
