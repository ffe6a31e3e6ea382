"""The reference values of a recording, summarised for the report (now with the scorer in ``scoring``)."""

from __future__ import annotations

from .scoring import live_errors, truth_summary, window_truth

__all__ = ["live_errors", "truth_summary", "window_truth"]
