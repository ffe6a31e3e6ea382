"""``python -m orvane_replay``: same as the ``replay`` command."""

from .entry import replay

raise SystemExit(replay())
