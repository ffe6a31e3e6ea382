"""The report folder: report.json, report.png and live_vitals.csv."""

from __future__ import annotations

import csv
import json
import math
import os
from typing import Dict, List, Optional

import numpy as np

from . import names
from .evaluate import window_truth
from .host import ReplayResult
from .recording import Recording

JSON_NAME = "report.json"
FIGURE_NAME = "report.png"
LIVE_NAME = "live_vitals.csv"


def _clean(value):
    """JSON has no NaN or infinity: they become null."""
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, dict):
        return {k: _clean(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_clean(v) for v in value]
    if isinstance(value, np.generic):
        return _clean(value.item())
    return value


def _described(vitals: Dict[str, dict], order: List[str]) -> Dict[str, dict]:
    out = {}
    for vid in names.display_order(list(order) + list(vitals)):
        if vid not in vitals:
            continue
        entry = dict(vitals[vid])
        found = names.info(vid)
        entry = {"display_name": found.display_name, "short_name": found.short_name, **entry}
        out[vid] = entry
    return out


def build(
    recording: Recording,
    result: ReplayResult,
    errors: Dict[str, dict],
    truth: Dict[str, dict],
    notes: List[str],
) -> dict:
    """The content of report.json."""
    settings = result.settings
    last_time = result.ticks[-1].time - float(recording.timestamps[0]) if result.ticks else None
    signals = {}
    for sid, sig in recording.signals.items():
        signals[sid] = {
            "column": sig.column,
            "confidence_column": sig.confidence_column,
            "missing_values": int(np.isnan(sig.data).sum()),
        }
    report = {
        "recording": {
            "source": recording.source,
            "synthetic": recording.synthetic,
            "frames": recording.frames,
            "duration_s": recording.duration,
            "fps_measured": recording.measured_fps(),
            "signals": signals,
            "face_boxes": recording.face is not None,
            "references": dict(recording.reference_columns),
            "ignored_columns": list(recording.ignored_columns),
            "events": [{"label": label, "start_s": a, "end_s": b} for label, a, b in recording.events],
        },
        "settings": {
            "model_name": settings.model_name,
            "fps_target": settings.fps,
            "vitals": list(settings.vitals),
            "waveforms": list(settings.waveforms),
            "input_size": settings.input_size,
            "n_inputs": settings.n_inputs,
            "batch_size": result.batch_size,
            "overlap": result.buffer_config["overlap"],
            "buffer_config": dict(result.buffer_config),
        },
        "replay": {
            "batches": result.batches,
            "frames_sent": result.frames_sent,
            "frames_processed": result.frames_processed,
            "frames_dropped": result.frames_dropped,
            "buffers_created": result.buffers_created,
            "live_seconds": result.seconds_live,
            "global_seconds": result.seconds_global,
            "realtime_factor": (recording.duration / result.seconds_live) if result.seconds_live > 0 else None,
        },
        "vitals": {
            "description": "Last live estimate: the vitals of the final Incremental call.",
            "time_s": last_time,
            "values": _described(result.final_vitals, settings.vitals),
        },
        "whole_recording": {
            "description": "One Global call over every processed frame of the recording.",
            "values": _described(result.global_vitals, settings.vitals),
        },
        "message": result.message,
        "notes": list(notes),
    }
    if truth:
        report["truth"] = truth
    if errors:
        report["errors"] = {
            "description": (
                "Each Incremental call's estimate against the mean reference over the vital's "
                "preferred window ending at the call's newest frame, after the warm-up."
            ),
            "vitals": errors,
        }
    return _clean(report)


def write_json(path: str, report: dict) -> None:
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(report, handle, indent=2, ensure_ascii=False, allow_nan=False)
        handle.write("\n")


def write_live_csv(path: str, recording: Recording, result: ReplayResult) -> None:
    """One row per Incremental call: time and each vital's value and confidence."""
    order = names.display_order(result.settings.vitals)
    start = float(recording.timestamps[0]) if recording.frames else 0.0
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.writer(handle, lineterminator="\n")
        header = ["time"]
        for vid in order:
            header += [vid, f"{vid}_confidence"]
        writer.writerow(header)
        for tick in result.ticks:
            row = [f"{tick.time - start:.3f}"]
            for vid in order:
                got = tick.vitals.get(vid)
                row += ["", ""] if got is None else [f"{got[0]:.6g}", f"{got[1]:.4g}"]
            writer.writerow(row)


def _plot_tail(ax, t: np.ndarray, y: np.ndarray, *args, **kwargs) -> None:
    """Plot y against the last len(y) times (the Global outputs end at the newest frame)."""
    if 0 < y.size <= t.size:
        ax.plot(t[-y.size :], y, *args, **kwargs)


def write_figure(
    path: str, recording: Recording, result: ReplayResult, errors: Dict[str, dict], title: Optional[str] = None
) -> None:
    """Waveforms, rolling rates with the live estimates (and truth), and confidences."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    t0 = float(recording.timestamps[0]) if recording.frames else 0.0
    t = (result.timestamps - t0) if result.timestamps is not None else np.zeros(0)
    tick_t = np.array([tick.time - t0 for tick in result.ticks])
    rate_ids = [
        v
        for v in ("heart_rate", "respiratory_rate")
        if v in result.settings.vitals
        and (v in result.rolling or v in recording.references or any(v in tick.vitals for tick in result.ticks))
    ]
    wave_ids = [w for w in names.WAVEFORM_IDS if w in result.waveforms]
    wave_ids += [w for w in result.waveforms if w not in wave_ids]

    panels = len(wave_ids) + len(rate_ids) + 1
    fig = Figure(figsize=(12, 2.3 * panels + 0.6), layout="constrained")
    FigureCanvasAgg(fig)
    axes = fig.subplots(panels, 1, sharex=True, squeeze=False)[:, 0]
    colors = {"heart_rate": "#E62100", "respiratory_rate": "#00A3FC"}
    wave_colors = {"ppg_waveform": "#E62100", "respiratory_waveform": "#00A3FC", "abp_waveform": "#7B61FF"}

    k = 0
    for wid in wave_ids:
        ax = axes[k]
        k += 1
        series = result.waveforms[wid]
        found = names.info(wid)
        _plot_tail(ax, t, series.data, lw=0.6, color=wave_colors.get(wid, "k"))
        ax.set_ylabel(found.short_name + ("" if series.unit == "unitless" else f" ({series.unit})"))
        ax.set_title(f"{found.display_name}: Global output for the whole recording", fontsize=9, loc="left")

    for vid in rate_ids:
        ax = axes[k]
        k += 1
        found = names.info(vid)
        color = colors[vid]
        if vid in result.rolling:
            roll = result.rolling[vid]
            _plot_tail(ax, t, roll.data, lw=1.2, color=color, label="rolling (Global)")
        live = np.array([tick.vitals[vid][0] if vid in tick.vitals else np.nan for tick in result.ticks])
        if live.size and not np.isnan(live).all():
            ax.plot(tick_t, live, ".", ms=3, color="k", alpha=0.6, label="live (Incremental)")
        if vid in recording.references:
            window = float(found.preferred_window_seconds or 10.0)
            ref_t = recording.timestamps
            ax.plot(ref_t - t0, recording.references[vid], ":", lw=0.8, color="#888888", label="truth")
            mean = window_truth(recording, vid, ref_t, window)
            ax.plot(ref_t - t0, mean, "--", lw=1.0, color="#333333", label=f"truth, trailing {window:g} s mean")
        heading = found.display_name
        if vid in errors and errors[vid].get("mae") is not None:
            heading += f" (live MAE {errors[vid]['mae']:.2f} {found.unit})"
        ax.set_ylabel(f"{found.short_name} ({found.unit})")
        ax.set_title(heading, fontsize=9, loc="left")
        if ax.has_data():
            ax.legend(loc="upper right", fontsize=7, ncol=3)

    ax = axes[k]
    ax.set_title("Confidence", fontsize=9, loc="left")
    for wid in wave_ids:
        series = result.waveforms[wid]
        _plot_tail(ax, t, series.confidence, lw=0.8, color=wave_colors.get(wid, "k"),
                label=names.info(wid).short_name)
    for vid in rate_ids:
        if vid in result.rolling:
            roll = result.rolling[vid]
            _plot_tail(ax, t, roll.confidence, lw=0.8, ls=":", color=colors[vid],
                    label=f"{names.info(vid).short_name} (rolling)")
    if result.face_confidence is not None and recording.face is not None:
        _plot_tail(ax, t, result.face_confidence, lw=0.8, color="#777777", label="face")
    ax.set_ylim(-0.05, 1.05)
    ax.set_xlabel("time (s)")
    if ax.has_data():
        ax.legend(loc="lower right", fontsize=7, ncol=5)

    for label, a, b in recording.events:
        for axis in axes:
            axis.axvspan(a - t0, b - t0, color="#FFB000", alpha=0.15, lw=0)
        axes[0].text(a - t0, 1.0, f" {label}", transform=axes[0].get_xaxis_transform(), fontsize=7,
                     va="top", color="#996600")
    for axis in axes:
        axis.grid(alpha=0.3)
    fig.suptitle(title or os.path.basename(recording.source), fontsize=10)
    fig.savefig(path, dpi=100)
