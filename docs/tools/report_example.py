"""A replay report made by the replay tool itself, for the guide that explains it."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path


def _shorten(value, depth: int = 0):
    """The report with long maps and lists cut, so the page shows its shape."""
    if isinstance(value, dict):
        items = list(value.items())
        nested = sum(isinstance(v, dict) for _, v in items)
        keep = items if depth == 0 or nested < 3 else items[:2]
        out = {k: _shorten(v, depth + 1) for k, v in keep}
        if len(keep) < len(items):
            out["…"] = f"{len(items) - len(keep)} more entries"
        return out
    if isinstance(value, list) and len(value) > 4:
        return [_shorten(v, depth + 1) for v in value[:3]] + [f"… {len(value) - 3} more"]
    return value


def run(out: Path) -> None:
    folder = out / "replay-report"
    done = subprocess.run(
        [sys.executable, "-m", "orvane_replay", "--synthetic", "--duration", "90", "--seed", "2", "--out",
         str(folder)],
        check=True,
        capture_output=True,
        text=True,
    )
    summary = done.stdout.replace(str(folder), "replay-report")
    (out / "replay_summary.txt").write_text(summary, encoding="utf-8")
    report = json.loads((folder / "report.json").read_text(encoding="utf-8"))
    (out / "report_excerpt.json").write_text(json.dumps(_shorten(report), indent=2, ensure_ascii=False),
                                             encoding="utf-8")
    lines = (folder / "live_vitals.csv").read_text(encoding="utf-8").splitlines()
    picks = [0] + [i for i in (1, 11, 31, 61) if i < len(lines)] + [len(lines) - 1]
    (out / "live_vitals_head.csv").write_text("\n".join(lines[i] for i in dict.fromkeys(picks)) + "\n",
                                              encoding="utf-8")
