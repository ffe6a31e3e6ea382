"""The dataset summary: metrics per vital, agreement plots, error by confidence, worst recordings.

For each vital the metrics are given twice: pooled over every scored live
estimate of the dataset (long recordings weigh more), and as the mean of the
per-recording metrics (every recording weighs the same).
"""

from __future__ import annotations

import json
import math
import os
from typing import Dict, List, Optional, Sequence

import numpy as np

from . import names
from .scoring import agreement, tolerance, tolerance_text
from .report import json_safe

SUMMARY_JSON = "summary.json"
SUMMARY_MD = "summary.md"
PLOTS_DIR = "plots"

# Confidence bins of the error-by-confidence table: [0, 0.1), ..., [0.9, 1.0].
CONFIDENCE_EDGES = tuple(k / 10 for k in range(11))

# Most points drawn in one plot; beyond that an even subsample is drawn.
MAX_POINTS = 100_000

_METRICS = ("mae", "rmse", "mape", "pearson_r", "bias", "within_tolerance")


def _mean(values) -> Optional[float]:
    have = [v for v in values if v is not None and not (isinstance(v, float) and math.isnan(v))]
    return sum(have) / len(have) if have else None


def _weighted_confidence(rows: List[dict]) -> Optional[float]:
    """Mean confidence over every estimate of the rows (each row's mean weighted by its count)."""
    total = sum(row["estimates"] or 0 for row in rows if row["mean_confidence"] is not None)
    if not total:
        return None
    return sum(row["mean_confidence"] * row["estimates"] for row in rows if row["mean_confidence"] is not None) / total


def by_confidence(vital_id: str, estimate, reference, confidence) -> List[dict]:
    """Error of the scored estimates in each confidence bin (empty bins left out)."""
    est, ref, conf = (np.asarray(a, dtype=np.float64) for a in (estimate, reference, confidence))
    out = []
    edges = CONFIDENCE_EDGES
    for k in range(len(edges) - 1):
        lo, hi = edges[k], edges[k + 1]
        last = k == len(edges) - 2
        pick = (conf >= lo) & ((conf <= hi) if last else (conf < hi))
        n = int(pick.sum())
        if n == 0:
            continue
        metrics = agreement(vital_id, est[pick], ref[pick])
        out.append(
            {
                "confidence": [lo, hi],
                "scored": n,
                "mae": metrics["mae"],
                "bias": metrics["bias"],
                "within_tolerance": metrics["within_tolerance"],
            }
        )
    return out


def bland_altman(estimate, reference) -> Optional[dict]:
    """Bias and 95 % limits of agreement (bias +- 1.96 standard deviations of the differences)."""
    diff = np.asarray(estimate, dtype=np.float64) - np.asarray(reference, dtype=np.float64)
    if diff.size < 2:
        return None
    bias = float(diff.mean())
    sd = float(diff.std(ddof=1))
    return {"bias": bias, "sd": sd, "lower": bias - 1.96 * sd, "upper": bias + 1.96 * sd}


def build(rows: List[dict], estimates: Sequence[tuple], worst: int = 5) -> dict:
    """The summary of a results table and its scored estimates (without run details)."""
    recordings: Dict[str, List[dict]] = {}
    for row in rows:
        recordings.setdefault(row["recording"], []).append(row)
    failed = {name: group[0]["error"] for name, group in recordings.items() if any(r["error"] for r in group)}
    evaluated = [name for name in recordings if name not in failed]
    with_refs = [name for name in evaluated if any(r["scored"] is not None for r in recordings[name])]
    good = [row for row in rows if row["recording"] not in failed and row["vital"]]

    pairs: Dict[str, List[tuple]] = {}
    for rec, vid, _, est, ref, conf in estimates:
        pairs.setdefault(vid, []).append((est, ref, conf, rec))

    vital_ids = names.display_order({row["vital"] for row in good})
    vitals = {}
    for vid in vital_ids:
        found = names.info(vid)
        # Only the recordings that hold a signal the vital is estimated from count for it.
        group = [row for row in good if row["vital"] == vid and row["calls"] is not None]
        scored_rows = [row for row in group if row["scored"]]
        calls = sum(row["calls"] or 0 for row in group)
        count = sum(row["estimates"] or 0 for row in group)
        got = pairs.get(vid, [])
        est = [p[0] for p in got]
        ref = [p[1] for p in got]
        conf = [p[2] for p in got]
        entry = {
            "display_name": found.display_name,
            "short_name": found.short_name,
            "unit": found.unit,
            "tolerance": tolerance_text(vid, found.unit),
            "recordings": len(group),
            "recordings_scored": len(scored_rows),
            "calls": calls,
            "estimates": count,
            "coverage": count / calls if calls else None,
            "scored": len(got),
            "pooled": {**agreement(vid, est, ref), "mean_confidence": _weighted_confidence(group)},
            "mean_over_recordings": {
                **{metric: _mean(row[metric] for row in scored_rows) for metric in _METRICS},
                "coverage": _mean(row["coverage"] for row in group),
                "mean_confidence": _mean(row["mean_confidence"] for row in group),
            },
            "bland_altman": bland_altman(est, ref),
            "by_confidence": by_confidence(vid, est, ref, conf) if got else [],
            "worst_recordings": [
                {key: row[key] for key in ("recording", "mae", "bias", "scored", "coverage")}
                for row in sorted(
                    (row for row in scored_rows if row["mae"] is not None),
                    key=lambda row: (-row["mae"], row["recording"]),
                )[:worst]
            ],
        }
        vitals[vid] = entry

    first = {name: group[0] for name, group in recordings.items()}
    return json_safe(
        {
            "recordings": {
                "total": len(recordings),
                "evaluated": len(evaluated),
                "failed": len(failed),
                "with_references": len(with_refs),
                "without_references": len(evaluated) - len(with_refs),
                "duration_s": sum(first[name]["duration_s"] or 0.0 for name in evaluated),
                "frames": sum(first[name]["frames"] or 0 for name in evaluated),
                "processing_s": sum(first[name]["processing_s"] or 0.0 for name in recordings),
            },
            "vitals": vitals,
            "failures": [{"recording": name, "error": error} for name, error in failed.items()],
        }
    )


def write_plots(folder: str, estimates: Sequence[tuple], summary: dict) -> Dict[str, Dict[str, str]]:
    """A Bland-Altman plot and an estimate-versus-reference scatter per scored vital (PNG)."""
    import matplotlib  # optional (the replay extra): only the plots need it

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    os.makedirs(folder, exist_ok=True)
    by_vital: Dict[str, list] = {}
    for _, vid, _, est, ref, _ in estimates:
        by_vital.setdefault(vid, []).append((est, ref))
    written: Dict[str, Dict[str, str]] = {}
    for vid, entry in summary["vitals"].items():
        got = by_vital.get(vid)
        if not got:
            continue
        data = np.asarray(got, dtype=np.float64)
        step = max(1, math.ceil(len(data) / MAX_POINTS))
        shown = data[::step]
        est, ref = shown[:, 0], shown[:, 1]
        label = f"{entry['display_name']} ({entry['unit']})"
        sampled = f", every {step}th of {len(data)} shown" if step > 1 else ""
        size = 8 if len(shown) < 5000 else 2
        files = {}

        fig, ax = plt.subplots(figsize=(6.4, 4.8), dpi=100)
        mean = (est + ref) / 2
        ax.scatter(mean, est - ref, s=size, alpha=0.4, color="tab:blue", linewidths=0)
        ba = entry["bland_altman"]
        if ba is not None:
            for level, style, text in (
                (ba["bias"], "-", f"bias {ba['bias']:+.2f}"),
                (ba["upper"], "--", f"+1.96 SD {ba['upper']:+.2f}"),
                (ba["lower"], "--", f"-1.96 SD {ba['lower']:+.2f}"),
            ):
                ax.axhline(level, color="tab:red", linestyle=style, linewidth=1)
                ax.annotate(text, (1.0, level), xycoords=("axes fraction", "data"), ha="right", va="bottom", fontsize=8)
        ax.set_xlabel(f"mean of estimate and reference, {entry['unit']}")
        ax.set_ylabel(f"estimate - reference, {entry['unit']}")
        ax.set_title(f"Bland-Altman: {label}, {entry['scored']} estimates{sampled}", fontsize=10)
        ax.grid(alpha=0.3)
        fig.tight_layout()
        files["bland_altman"] = f"{PLOTS_DIR}/{vid}_bland_altman.png"
        fig.savefig(os.path.join(folder, f"{vid}_bland_altman.png"))
        plt.close(fig)

        fig, ax = plt.subplots(figsize=(5.6, 5.2), dpi=100)
        ax.scatter(ref, est, s=size, alpha=0.4, color="tab:blue", linewidths=0)
        lo = float(min(ref.min(), est.min()))
        hi = float(max(ref.max(), est.max()))
        pad = 0.05 * (hi - lo or 1.0)
        line = np.array([lo - pad, hi + pad])
        ax.plot(line, line, color="black", linewidth=1, label="estimate = reference")
        limit, relative = tolerance(vid)
        band = line * limit if relative else limit
        ax.plot(
            line, line + band, color="tab:green", linestyle="--", linewidth=1, label=f"tolerance {entry['tolerance']}"
        )
        ax.plot(line, line - band, color="tab:green", linestyle="--", linewidth=1)
        ax.set_xlim(line[0], line[1])
        ax.set_ylim(line[0], line[1])
        ax.set_xlabel(f"reference, {entry['unit']}")
        ax.set_ylabel(f"estimate, {entry['unit']}")
        r = entry["pooled"]["pearson_r"]
        ax.set_title(f"{label}: r = {r:.3f}" if r is not None else label, fontsize=10)
        ax.legend(loc="upper left", fontsize=8)
        ax.grid(alpha=0.3)
        fig.tight_layout()
        files["scatter"] = f"{PLOTS_DIR}/{vid}_scatter.png"
        fig.savefig(os.path.join(folder, f"{vid}_scatter.png"))
        plt.close(fig)
        written[vid] = files
    return written


def write_json(path: str, summary: dict) -> None:
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(json_safe(summary), handle, indent=2, ensure_ascii=False, allow_nan=False)
        handle.write("\n")


def _fmt(value, digits: int = 2, percent: bool = False, signed: bool = False) -> str:
    if value is None:
        return "--"
    if percent:
        return f"{value * 100:.1f} %"
    return f"{value:+.{digits}f}" if signed else f"{value:.{digits}f}"


def _vital_cells(entry: dict, metrics: dict, coverage) -> List[str]:
    digits = names.decimals(entry["unit"]) + 1
    return [
        _fmt(coverage, percent=True),
        _fmt(metrics["mae"], digits),
        _fmt(metrics["rmse"], digits),
        _fmt(metrics["mape"], 1),
        _fmt(metrics["bias"], digits, signed=True),
        _fmt(metrics["pearson_r"], 3),
        _fmt(metrics["within_tolerance"], percent=True),
        _fmt(metrics["mean_confidence"], 2),
    ]


def _hours(seconds: float) -> str:
    return f"{seconds / 3600:.1f} h" if seconds >= 3600 else f"{seconds / 60:.1f} min"


def markdown(summary: dict) -> str:
    """summary.md: the summary for people, with the plots embedded."""
    rec = summary["recordings"]
    lines = ["# Dataset evaluation", ""]
    run = summary.get("run", {})
    if run:
        lines.append(f"Dataset: `{run.get('dataset')}`, evaluated on {run.get('engine')}.")
        lines.append("")
    lines.append(
        f"{rec['total']} recordings: {rec['evaluated']} evaluated ({rec['with_references']} with reference values, "
        f"{rec['without_references']} without), {rec['failed']} failed. "
        f"{_hours(rec['duration_s'])} of recordings, {rec['frames']} frames."
    )
    lines.append("")
    lines += [
        "Each live estimate (one per Incremental call) is compared with the mean reference over the vital's "
        "preferred window ending at the call's newest frame; calls in the first window are a warm-up. "
        "*Pooled*: over all scored estimates. *Mean*: the mean of the per-recording metrics.",
        "",
    ]
    scored = [entry for entry in summary["vitals"].values() if entry["scored"]]
    unscored = [entry for entry in summary["vitals"].values() if not entry["scored"]]
    header = (
        "| Vital | | Recordings | Scored | Coverage | MAE | RMSE | MAPE % | Bias | r | Within tolerance | Confidence |"
    )
    if scored:
        lines += [header, "|" + "---|" * 12]
    for entry in scored:
        title = f"{entry['display_name']} ({entry['unit']}, tolerance {entry['tolerance']})"
        pooled = _vital_cells(entry, entry["pooled"], entry["coverage"])
        mean = _vital_cells(entry, entry["mean_over_recordings"], entry["mean_over_recordings"]["coverage"])
        lines.append(f"| {title} | pooled | {entry['recordings']} | {entry['scored']} | " + " | ".join(pooled) + " |")
        lines.append(f"| | mean | {entry['recordings_scored']} | | " + " | ".join(mean) + " |")
    lines.append("")
    if unscored:
        lines += [
            "Estimated without reference values:",
            "",
            "| Vital | Recordings | Calls | Coverage | Confidence |",
            "|---|---|---|---|---|",
        ]
        for entry in unscored:
            lines.append(
                f"| {entry['display_name']} ({entry['unit']}) | {entry['recordings']} | {entry['calls']} | "
                f"{_fmt(entry['coverage'], percent=True)} | {_fmt(entry['pooled']['mean_confidence'], 2)} |"
            )
        lines.append("")
    for vid, entry in summary["vitals"].items():
        if not entry["scored"]:
            continue
        digits = names.decimals(entry["unit"]) + 1
        lines += [f"## {entry['display_name']}", ""]
        ba = entry["bland_altman"]
        if ba is not None:
            lines.append(
                f"Bias {ba['bias']:+.{digits}f} {entry['unit']}, 95 % limits of agreement "
                f"{ba['lower']:+.{digits}f} to {ba['upper']:+.{digits}f} {entry['unit']}."
            )
            lines.append("")
        for kind, title in (("bland_altman", "Bland-Altman plot"), ("scatter", "Estimate against reference")):
            path = entry.get("plots", {}).get(kind)
            if path:
                lines.append(f"![{title} of {entry['display_name']}]({path})")
        lines.append("")
        lines += [
            "Error by model confidence:",
            "",
            "| Confidence | Scored | MAE | Bias | Within tolerance |",
            "|---|---|---|---|---|",
        ]
        for b in entry["by_confidence"]:
            lo, hi = b["confidence"]
            lines.append(
                f"| {lo:.1f} to {hi:.1f} | {b['scored']} | {_fmt(b['mae'], digits)} | "
                f"{_fmt(b['bias'], digits, signed=True)} | {_fmt(b['within_tolerance'], percent=True)} |"
            )
        lines.append("")
        if entry["worst_recordings"]:
            lines += [
                "Worst recordings (by MAE):",
                "",
                "| Recording | MAE | Bias | Scored | Coverage |",
                "|---|---|---|---|---|",
            ]
            for w in entry["worst_recordings"]:
                lines.append(
                    f"| `{w['recording']}` | {_fmt(w['mae'], digits)} | {_fmt(w['bias'], digits, signed=True)} | "
                    f"{w['scored']} | {_fmt(w['coverage'], percent=True)} |"
                )
            lines.append("")
    if summary["failures"]:
        lines += ["## Failed recordings", ""]
        for f in summary["failures"]:
            lines.append(f"- `{f['recording']}`: {f['error']}")
        lines.append("")
    return "\n".join(lines)


def terminal_table(summary: dict) -> str:
    """A compact table of the pooled metrics per vital."""
    head = ("Vital", "recs", "scored", "coverage", "MAE", "RMSE", "bias", "r", "within tol")
    table = [head]
    for entry in summary["vitals"].values():
        if not entry["scored"]:
            continue
        p = entry["pooled"]
        digits = names.decimals(entry["unit"]) + 1
        table.append(
            (
                f"{entry['short_name']} ({entry['unit']})",
                str(entry["recordings"]),
                str(entry["scored"]),
                _fmt(entry["coverage"], percent=True),
                _fmt(p["mae"], digits),
                _fmt(p["rmse"], digits),
                _fmt(p["bias"], digits, signed=True),
                _fmt(p["pearson_r"], 3),
                (
                    f"{_fmt(p['within_tolerance'], percent=True)} ({entry['tolerance']})"
                    if p["within_tolerance"] is not None
                    else "--"
                ),
            )
        )
    widths = [max(len(row[k]) for row in table) for k in range(len(head))]
    out = []
    for row in table:
        cells = [row[0].ljust(widths[0])] + [cell.rjust(width) for cell, width in zip(row[1:-1], widths[1:-1])]
        cells.append(row[-1].ljust(widths[-1]))
        out.append("  ".join(cells).rstrip())
    if len(table) == 1:
        out = []
    unscored = [entry["short_name"] for entry in summary["vitals"].values() if not entry["scored"]]
    if unscored:
        out.append("No reference values for " + ", ".join(unscored) + " (coverage in results.csv)")
    return "\n".join(out) + "\n" if out else ""
