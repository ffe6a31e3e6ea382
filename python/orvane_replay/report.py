"""The report folder: report.json, report.png and live_vitals.csv."""

from __future__ import annotations

import csv
import json
import math
import os
import time
from typing import Dict, List, Optional

import numpy as np

from . import names, quality
from .host import ReplayError, ReplayResult
from .recording import Recording
from .scoring import Scored

SKIPPED_GLOBAL = (
    "the whole-recording (Global) pass was skipped: the recording is longer than 4 hours and the pass holds "
    "every frame at once (replay --whole-pass runs it anyway); the figure and whole_recording have no Global values"
)
JSON_NAME = "report.json"
FIGURE_NAME = "report.png"
LIVE_NAME = "live_vitals.csv"


def json_safe(value):
    """JSON has no NaN or infinity: they become null."""
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, dict):
        return {k: json_safe(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [json_safe(v) for v in value]
    if isinstance(value, np.generic):
        return json_safe(value.item())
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


def _with_quality(values: Dict[str, dict], result: ReplayResult) -> Dict[str, dict]:
    last = result.ticks[-1].quality if result.ticks else {}
    for vid, entry in values.items():
        if vid in last:
            entry.update(last[vid].as_dict())
    return values


def _signal_quality(recording: Recording, result: ReplayResult, low_stretches: Dict[str, List[tuple]]) -> dict:
    start = float(recording.timestamps[0]) if recording.frames else 0.0
    per_vital = {}
    for vid in result.settings.vitals:
        counts = quality.summary(result.ticks, vid)
        if counts is None:
            continue
        per_vital[vid] = {
            **counts,
            "low_stretches": [{"start_s": a, "end_s": b} for a, b in low_stretches[vid]],
            "live": [
                {"time_s": tick.time - start, "value": tick.vitals[vid][0], **tick.quality[vid].as_dict()}
                for tick in result.ticks
                if vid in tick.quality
            ],
        }
    return {
        "description": (
            "Verdicts of orvane_quality on each live heart or respiratory rate, from a QualityMonitor that "
            "got the same batches as the session; the session's values are unchanged. verdict: "
            + quality.VERDICT_TEXT
            + ". reason: why it is not good. suggested_rate: the rate the evidence points to instead, if any. "
            "quality: spectral concentration (share of the rate band's power near the peak, 0 to 1). "
            "count_rate: rate from the counted beats or breaths (null when none). low_quality: verdict bad. "
            "figures: every figure behind the verdict (null when it could not be computed)."
        ),
        "vitals": per_vital,
    }


def build(recording: Recording, result: ReplayResult, scored: Scored, notes: List[str]) -> dict:
    """The content of report.json."""
    errors, truth = scored.errors, scored.truth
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
            "quality_seconds": result.seconds_quality,
            "global_seconds": result.seconds_global,
            "realtime_factor": (recording.duration / result.seconds_live) if result.seconds_live > 0 else None,
        },
        "vitals": {
            "description": (
                "Last live estimate: the vitals of the final Incremental call. Rate vitals also carry the "
                "signal quality of their window (see signal_quality)."
            ),
            "time_s": last_time,
            "values": _with_quality(_described(result.final_vitals, settings.vitals), result),
        },
        "signal_quality": _signal_quality(recording, result, scored.low_stretches),
        "whole_recording": {
            "description": (
                "One Global call over every processed frame of the recording. Heart and respiratory rate carry "
                "the quality verdict on the whole recording (the spectrum of a whole recording spreads whenever "
                "the rate changes, so uncertain is common there)."
            ),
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
    return json_safe(report)


def write_json(path: str, report: dict) -> None:
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(report, handle, indent=2, ensure_ascii=False, allow_nan=False)
        handle.write("\n")


def write_live_csv(path: str, recording: Recording, result: ReplayResult) -> None:
    """One row per Incremental call: time and each vital's value and confidence (and quality)."""
    order = names.display_order(result.settings.vitals)
    rated = {vid for vid in order if quality.summary(result.ticks, vid) is not None}
    start = float(recording.timestamps[0]) if recording.frames else 0.0
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.writer(handle, lineterminator="\n")
        header = ["time"]
        for vid in order:
            header += [vid, f"{vid}_confidence"]
            if vid in rated:
                header += [f"{vid}_quality", f"{vid}_low_quality", f"{vid}_verdict", f"{vid}_reason"]
        writer.writerow(header)
        for tick in result.ticks:
            row = [f"{tick.time - start:.3f}"]
            for vid in order:
                got = tick.vitals.get(vid)
                row += ["", ""] if got is None else [f"{got[0]:.6g}", f"{got[1]:.4g}"]
                if vid in rated:
                    q = tick.quality.get(vid)
                    row += (["", "", "", ""] if q is None
                            else [f"{q.quality:.4g}", "1" if q.low else "0", q.verdict, q.reason])
            writer.writerow(row)


def _plot_tail(ax, t: np.ndarray, y: np.ndarray, *args, **kwargs) -> None:
    """Plot y against the last len(y) times (the Global outputs end at the newest frame)."""
    if 0 < y.size <= t.size:
        ax.plot(t[-y.size :], y, *args, **kwargs)


# Axis units where the catalogue's unit text would mislead a reader.
_AXIS_UNITS = {"unitless": "a.u.", "respiratory_rate": "breaths/min", "heart_rate": "beats/min"}


def _axis_unit(vital_id: str, unit: str) -> str:
    return _AXIS_UNITS.get(vital_id) or _AXIS_UNITS.get(unit) or unit


def _no_confidence(recording: Recording, signal_id: str) -> bool:
    sig = recording.signals.get(signal_id)
    return sig is not None and sig.confidence is None


def write_figure(
    path: str, recording: Recording, result: ReplayResult, scored: Scored, title: Optional[str] = None
) -> None:
    """Waveforms, rolling rates with the live estimates (and truth), confidences and signal quality."""
    # matplotlib is optional (the replay extra): only the figure needs it.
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
    truth_word = "truth" if recording.synthetic else "reference"

    panels = len(wave_ids) + len(rate_ids) + 1
    fig = Figure(figsize=(15, 2.5 * panels + 0.8), layout="constrained")
    FigureCanvasAgg(fig)
    axes = fig.subplots(panels, 1, sharex=True, squeeze=False)[:, 0]
    # Catalogue colours for the rates and the model's waveforms; other waveforms in black.
    colors = {v: names.info(v).color for v in rate_ids}
    wave_colors = {w: names.info(w).color for w in names.WAVEFORM_IDS}

    k = 0
    for wid in wave_ids:
        ax = axes[k]
        k += 1
        series = result.waveforms[wid]
        found = names.info(wid)
        _plot_tail(ax, t, series.data, lw=0.6, color=wave_colors.get(wid, "k"))
        ax.set_ylabel(f"{found.short_name} ({_axis_unit(wid, series.unit)})")
        ax.set_title(
            f"{found.display_name}: conditioned model output over the whole recording (one Global call)",
            fontsize=9,
            loc="left",
        )

    for vid in rate_ids:
        ax = axes[k]
        k += 1
        found = names.info(vid)
        unit = _axis_unit(vid, found.unit)
        color = colors[vid]
        for n, (a, b) in enumerate(scored.low_stretches[vid]):
            ax.axvspan(a, b, color="#999999", alpha=0.25, lw=0,
                       label="low signal quality:\ndo not trust these estimates" if n == 0 else None)
        if vid in result.rolling:
            roll = result.rolling[vid]
            _plot_tail(ax, t, roll.data, lw=1.2, color=color,
                       label="rolling estimate, whole\nrecording at once (Global call)")
        live = np.array([tick.vitals[vid][0] if vid in tick.vitals else np.nan for tick in result.ticks])
        low = np.array([tick.quality[vid].low if vid in tick.quality else False for tick in result.ticks], dtype=bool)
        if live.size and not np.isnan(live).all():
            if (~np.isnan(live) & ~low).any():
                ax.plot(tick_t, np.where(low, np.nan, live), ".", ms=4, color="k", alpha=0.7,
                        label="live estimate as a host sees it\n(each Incremental call)")
            if low.any():
                ax.plot(tick_t, np.where(low, live, np.nan), "x", ms=4, mew=0.9, color="#B00000",
                        label="live estimate of low\nsignal quality")
            counted = np.array([
                tick.quality[vid].count_rate if vid in tick.quality and tick.quality[vid].count_rate else np.nan
                for tick in result.ticks
            ])
            if not np.isnan(counted).all():
                word = "beats" if vid == "heart_rate" else "breaths"
                ax.plot(tick_t, counted, "o", ms=3, mfc="none", mew=0.6, color="#2E7D32", alpha=0.8,
                        label=f"cross-check: rate from {word}\ncounted in the live window")
        if vid in recording.references:
            window, mean = scored.window_means[vid]
            ref_t = recording.timestamps
            ax.plot(ref_t - t0, recording.references[vid], ":", lw=0.8, color="#888888", label=truth_word)
            ax.plot(ref_t - t0, mean, "--", lw=1.0, color="#333333",
                    label=f"{truth_word}, mean over the trailing\n{window:g} s (the live estimate's window)")
        heading = found.display_name
        errors = scored.errors
        if vid in errors and errors[vid].get("mae") is not None:
            e = errors[vid]
            heading += (
                f": live MAE {e['mae']:.2f} {unit} against the trailing {e['truth_window_s']:g} s mean of the "
                f"{truth_word} (after {e['warmup_s']:g} s warm-up)"
            )
        ax.set_ylabel(f"{found.short_name} ({unit})")
        ax.set_title(heading, fontsize=9, loc="left")
        if ax.has_data():
            ax.legend(loc="upper left", bbox_to_anchor=(1.005, 1.0), fontsize=7)

    ax = axes[k]
    ax.set_title(
        "Confidence (of the model output, and the session's rolling confidence) and signal quality of each "
        "live estimate's window",
        fontsize=9,
        loc="left",
    )
    for wid in wave_ids:
        series = result.waveforms[wid]
        _plot_tail(ax, t, series.confidence, lw=0.8, color=wave_colors.get(wid, "k"),
                   label=f"{names.info(wid).short_name}: model confidence"
                   + ("\n(no column in the file: 1)" if _no_confidence(recording, wid) else ""))
    for vid in rate_ids:
        if vid in result.rolling:
            roll = result.rolling[vid]
            _plot_tail(ax, t, roll.confidence, lw=0.8, ls=":", color=colors[vid],
                       label=f"{names.info(vid).short_name}: rolling confidence")
    for vid in rate_ids:
        q = np.array([tick.quality[vid].quality if vid in tick.quality else np.nan for tick in result.ticks])
        if q.size and not np.isnan(q).all():
            ax.plot(tick_t, q, "-", lw=1.4, color=colors[vid], alpha=0.9, drawstyle="steps-post",
                    label=f"{names.info(vid).short_name}: signal quality of\nthe live window")
    for vid in rate_ids:
        for a, b in scored.low_stretches[vid]:
            ax.axvspan(a, b, color=colors[vid], alpha=0.12, lw=0)
    if result.face_confidence is not None and recording.face is not None:
        _plot_tail(ax, t, result.face_confidence, lw=0.8, color="#777777", label="face detector confidence")
    ax.set_ylim(-0.05, 1.05)
    ax.set_ylabel("0 to 1")
    ax.set_xlabel("time from the first frame (s)")
    if ax.has_data():
        ax.legend(loc="upper left", bbox_to_anchor=(1.005, 1.0), fontsize=7)

    for label, a, b in recording.events:
        for axis in axes:
            axis.axvspan(a - t0, b - t0, color="#FFB000", alpha=0.15, lw=0)
        axes[0].text(a - t0, 1.0, f" {label}", transform=axes[0].get_xaxis_transform(), fontsize=7,
                     va="top", color="#996600")
    for axis in axes:
        axis.grid(alpha=0.3)
    fig.suptitle(title or os.path.basename(recording.source), fontsize=10)
    fig.savefig(path, dpi=100)


def notes_for(recording: Recording, result: ReplayResult) -> List[str]:
    """What the summary and report.json note about a replay: columns left out, missing estimates, ..."""
    notes = list(recording.notes)
    for column in recording.ignored_columns:
        notes.append(f"column '{column}' was ignored (not a known signal name)")
    unrated = [sig.column for sig in recording.signals.values() if sig.confidence is None]
    if unrated:
        notes.append(
            f"the recording has no confidence column for {', '.join(unrated)}: these samples were sent with "
            "confidence 1, so the confidences of the vitals estimated from them read 1.00 and say nothing "
            "about the signal (see the signal quality instead)"
        )
    for vid in result.settings.vitals:
        if vid not in result.final_vitals:
            found = names.info(vid)
            sources = names.source_signals(vid)
            why = ""
            if sources and not any(sid in recording.signals for sid in sources):
                why = f" (the recording has no {' or '.join(sources)})"
            elif found.min_window_seconds and recording.duration < found.min_window_seconds:
                why = f" (it needs {found.min_window_seconds:g} s of signal)"
            notes.append(f"no live estimate of {found.display_name} at the end of the recording{why}")
    for wid in result.settings.waveforms:
        if wid not in recording.signals:
            notes.append(f"no {wid} in the recording to return as a waveform")
    if result.frames_dropped:
        notes.append(
            f"{result.frames_dropped} frames were never processed "
            "(in buffers the planner dropped, or too few left at the end)"
        )
    for label, a, b in recording.events:
        start = float(recording.timestamps[0])
        notes.append(f"{label} from {a - start:.1f} s to {b - start:.1f} s")
    return notes


def write_folder(out_dir: str, recording: Recording, result: ReplayResult, scored: Scored, notes: List[str],
                 figure: bool = True) -> List[str]:
    """The report folder (report.json, report.png unless ``figure`` is false or matplotlib
    is missing, live_vitals.csv); the names written. Raises OSError."""
    written = []
    os.makedirs(out_dir, exist_ok=True)
    figure_started = time.perf_counter()
    if figure:
        try:
            import matplotlib  # noqa: F401  (optional: only the figure needs it)
        except ImportError:
            notes.append("no figure: matplotlib is not installed (pip install 'orvane_core[replay]')")
        else:
            write_figure(os.path.join(out_dir, FIGURE_NAME), recording, result, scored)
            written.append(FIGURE_NAME)
    figure_seconds = time.perf_counter() - figure_started
    write_live_csv(os.path.join(out_dir, LIVE_NAME), recording, result)
    written.append(LIVE_NAME)
    content = build(recording, result, scored, notes)
    content["replay"]["figure_seconds"] = figure_seconds if figure else None
    write_json(os.path.join(out_dir, JSON_NAME), content)
    written.insert(0, JSON_NAME)
    return written


def write_after_live(out_dir: str, recording: Recording, live, scored: Scored) -> Optional[str]:
    """The report folder of a recording whose live pass ``live`` (a ``host.LiveHost``) has run and
    been scored (``scored``): the Global pass and the folder. The error text when it could not be written."""
    try:
        whole = live.global_fits()
        if whole:
            live.run_global()
        result = live.result
        notes = notes_for(recording, result) + ([] if whole else [SKIPPED_GLOBAL])
        write_folder(out_dir, recording, result, scored, notes)
    except (OSError, ReplayError) as exc:
        return f"report not written: {getattr(exc, 'strerror', None) or exc}"
    return None
