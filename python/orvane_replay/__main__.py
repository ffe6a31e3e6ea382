"""``python -m orvane_replay``: same as the ``replay`` command."""

from .cli import main

raise SystemExit(main())
