"""Command line: ``replay RECORDING.csv`` or ``replay --synthetic``."""

from __future__ import annotations

import argparse
import math
import os
import sys
import time
from typing import List, Optional, TextIO

PROG = "replay"
EXIT_FAILURE = 1
EXIT_BAD_INPUT = 2


class _Abort(Exception):
    """A one-line error for the user, with the exit status to use."""

    def __init__(self, message: str, status: int = EXIT_BAD_INPUT):
        super().__init__(message)
        self.status = status


def _positive_float(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a number")
    if not (math.isfinite(value) and value > 0):
        raise argparse.ArgumentTypeError(f"'{text}' is not a positive number")
    return value


def _count(minimum: int):
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"'{text}' is not a whole number")
        if value < minimum:
            raise argparse.ArgumentTypeError(f"{value} is below {minimum}")
        return value

    return parse


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description=(
            "Replay a recording of model outputs through a live orvane_core session: frames go to the "
            "session in overlapping batches planned by the BufferPlanner, the vitals are shown as a live "
            "screen would show them, and a report folder (report.json, report.png, live_vitals.csv) is written."
        ),
        epilog="The CSV format is described in the orvane_replay README.",
    )
    parser.add_argument("recording", nargs="?", metavar="RECORDING.csv", help="recording to replay")
    synth = parser.add_argument_group("synthetic recording")
    synth.add_argument(
        "--synthetic", action="store_true", help="replay a generated recording with known truth instead of a file"
    )
    synth.add_argument(
        "--duration", type=_positive_float, metavar="S", help="length in seconds (default 120)"
    )
    synth.add_argument("--seed", type=int, metavar="N", help="random seed (default 0)")
    synth.add_argument("--save-csv", metavar="PATH", help="also write the generated recording as CSV")
    session = parser.add_argument_group("session and buffers")
    session.add_argument(
        "--fps",
        type=_positive_float,
        metavar="F",
        help="frame rate (default: measured from the timestamps, else 30; synthetic: 30)",
    )
    session.add_argument(
        "--vitals",
        metavar="LIST",
        help="comma-separated vital ids or aliases (default: heart_rate,respiratory_rate and what the signals allow)",
    )
    session.add_argument(
        "--waveforms",
        metavar="LIST",
        help="comma-separated waveforms to return (default: ppg_waveform,respiratory_waveform)",
    )
    session.add_argument(
        "--input-size", type=_count(0), default=40, metavar="N", help="model input side in pixels (default 40)"
    )
    session.add_argument(
        "--n-inputs", type=_count(0), default=4, metavar="N", help="frames per model inference (default 4)"
    )
    session.add_argument(
        "--batch-size",
        type=_count(1),
        metavar="N",
        help="frames per batch (default: one second of frames, within the planner's limits)",
    )
    session.add_argument(
        "--overlap",
        type=_count(0),
        metavar="N",
        help="frames repeated from one batch in the next (default: from the planner configuration)",
    )
    output = parser.add_argument_group("output")
    output.add_argument("--out", default="replay-report", metavar="DIR", help="report folder (default ./replay-report)")
    output.add_argument("--no-figure", action="store_true", help="skip report.png")
    output.add_argument(
        "-v", "--verbose", action="store_true", help="print a line per second of recording even when not on a terminal"
    )
    output.add_argument("-q", "--quiet", action="store_true", help="no per-second lines and no progress bar")
    return parser


def _error(message: str, stream: TextIO) -> None:
    stream.write(f"{PROG}: error: {message}\n")


def _warn(message: str, stream: TextIO) -> None:
    stream.write(f"{PROG}: warning: {message}\n")


def _clock(seconds: float) -> str:
    seconds = max(0, int(seconds))
    h, rest = divmod(seconds, 3600)
    m, s = divmod(rest, 60)
    return f"{h}:{m:02d}:{s:02d}" if h else f"{m}:{s:02d}"


def _name_list(text: str, option: str, names_mod, waveforms: bool = False) -> List[str]:
    out = []
    for raw in text.split(","):
        name = raw.strip()
        if not name:
            continue
        canonical = names_mod.canonical(name)
        if canonical is None:
            raise _Abort(f"{option}: unknown name '{name}'")
        if waveforms and canonical in names_mod.DERIVED_IDS:
            raise _Abort(f"{option}: '{name}' is a vital computed by the session, not a waveform")
        if canonical not in out:
            out.append(canonical)
    if not out:
        raise _Abort(f"{option}: no names given")
    return out


class Screen:
    """Per-second vital lines on stdout, or a progress bar on stderr, or nothing."""

    def __init__(self, recording, vitals: List[str], lines: bool, progress: bool, out: TextIO, err: TextIO):
        from . import names

        self.names = names
        self.rec = recording
        self.vitals = vitals
        self.lines = lines
        self.progress = progress
        self.out = out
        self.err = err
        self.start = float(recording.timestamps[0]) if recording.frames else 0.0
        self.duration = recording.duration
        self.shown_second = -1
        self.shown_percent = -1
        self.truth_label = " (true)" if recording.synthetic else " (ref)"
        from .quality import RATE_VITALS

        # Rate vitals get two more columns: the model confidence and the signal quality.
        self.rated = {vid for vid in vitals if vid in RATE_VITALS and RATE_VITALS[vid] in recording.signals}
        self.columns = []
        for vid in vitals:
            found = names.info(vid)
            ref = recording.references.get(vid)
            width = max(len(found.short_name), len(found.unit), 6)
            if ref is not None:
                width = max(width, len(found.short_name) + len(self.truth_label), 13)
            self.columns.append((vid, found, ref, width))

    def header(self) -> None:
        if not self.lines:
            return
        top = "   time"
        units = "       "
        for vid, found, ref, width in self.columns:
            top += "  " + (found.short_name + (self.truth_label if ref is not None else "")).rjust(width)
            units += "  " + found.unit.rjust(width)
            if vid in self.rated:
                top += "  conf  qual"
                units += "            "
        if self.rated:
            self.out.write(
                "conf: the session's confidence (mean model confidence of the window); qual: spectral "
                "concentration of the window, 0 to 1, and the quality verdict: '!' bad (do not trust it), "
                "'?' uncertain\n"
            )
        self.out.write(top + "\n" + units + "\n")
        self.out.flush()

    def tick(self, tick) -> None:
        elapsed = tick.time - self.start
        if self.lines:
            second = int(math.floor(elapsed))
            if second > self.shown_second:
                self.shown_second = second
                self.out.write(self._line(tick, elapsed) + "\n")
                self.out.flush()
        elif self.progress and self.duration > 0:
            percent = int(100 * elapsed / self.duration)
            if percent != self.shown_percent:
                self.shown_percent = percent
                filled = percent // 4
                bar = "#" * filled + "." * (25 - filled)
                self.err.write(
                    f"\rreplaying [{bar}] {percent:3d}%  {_clock(elapsed)} / {_clock(self.duration)}"
                )
                self.err.flush()

    def _line(self, tick, elapsed: float) -> str:
        text = f"{_clock(elapsed):>7}"
        for vid, found, ref, width in self.columns:
            got = tick.vitals.get(vid)
            cell = self.names.format_value(None if got is None else got[0], found.unit)
            if ref is not None:
                truth = self._truth(vid, tick.time)
                cell += f" ({self.names.format_value(truth, found.unit)})"
            text += "  " + cell.rjust(width)
            if vid in self.rated:
                quality = tick.quality.get(vid)
                conf = "--" if got is None else f"{got[1]:.2f}"
                mark = {"bad": "!", "uncertain": "?"}
                qual = "--" if quality is None else f"{quality.quality:.2f}" + mark.get(quality.verdict, " ")
                text += f"  {conf:>4}  {qual:>5}"
        return text

    def _truth(self, vid: str, at: float) -> Optional[float]:
        from .evaluate import window_truth
        import numpy as np

        window = float(self.names.info(vid).preferred_window_seconds or 10.0)
        value = float(window_truth(self.rec, vid, np.array([at]), window)[0])
        return None if math.isnan(value) else value

    def done(self) -> None:
        if self.progress and not self.lines and self.shown_percent >= 0:
            self.err.write("\r" + " " * 60 + "\r")
            self.err.flush()


def _summary(recording, result, errors, notes, out_dir, written, fps_measured, out: TextIO) -> None:
    from . import names

    r = result
    w = out.write
    w(f"Replayed {recording.source}\n")
    measured = f" (measured {fps_measured:.2f})" if fps_measured else ""
    w(
        f"  {recording.frames} frames, {recording.duration:.1f} s at {r.settings.fps:.2f} fps{measured}; "
        f"{r.batches} batches of up to {r.batch_size} frames, overlap {r.buffer_config['overlap']}\n"
    )
    speed = f" ({recording.duration / r.seconds_live:.0f}x real time)" if r.seconds_live > 0 else ""
    w(
        f"  live pass {r.seconds_live:.2f} s{speed}, Global pass {r.seconds_global:.2f} s, "
        f"signal quality {r.seconds_quality:.2f} s; "
        f"{r.frames_dropped} frames not processed, {r.buffers_created} buffer(s) created\n"
    )
    start = float(recording.timestamps[0]) if recording.frames else 0.0
    when = f" at {_clock(r.ticks[-1].time - start)}" if r.ticks else ""
    w(f"Vitals (last live estimate{when}):\n")
    width = max([len(names.info(v).display_name) for v in r.settings.vitals] + [10])
    last_quality = r.ticks[-1].quality if r.ticks else {}
    for vid in r.settings.vitals:
        found = names.info(vid)
        got = r.final_vitals.get(vid)
        if got is None:
            w(f"  {found.display_name:<{width}}  {'--':>8}\n")
        else:
            value = names.format_value(got["value"], found.unit)
            line = f"  {found.display_name:<{width}}  {value:>8} {found.unit:<6} confidence {got['confidence']:.2f}"
            q = last_quality.get(vid)
            if q is not None:
                line += f"  quality {q.verdict}" + ("" if q.reason == "none" else f" ({q.reason})")
                if q.suggested_rate is not None:
                    line += f", rhythm suggests {names.format_value(q.suggested_rate, found.unit)}"
                if q.low:
                    line += ": do not trust"
            w(line + "\n")
    _quality_summary(recording, r, w)
    if r.global_vitals:
        parts = []
        for vid in r.settings.vitals:
            got = r.global_vitals.get(vid)
            if got is not None:
                found = names.info(vid)
                part = f"{found.short_name} {names.format_value(got['value'], found.unit)} {found.unit}"
                if "verdict" in got:
                    part += f" (quality {got['verdict']}" + ("" if got["reason"] == "none" else f", {got['reason']}")
                    part += ")"
                parts.append(part)
        if parts:
            w("Whole recording (Global): " + ", ".join(parts) + "\n")
    if errors:
        kind = "truth" if recording.synthetic else "reference"
        w(f"Error against the {kind} (live estimates after warm-up):\n")
        ewidth = max(len(names.info(v).display_name) for v in errors)
        for vid, e in errors.items():
            found = names.info(vid)
            if e["mae"] is None:
                w(f"  {found.display_name:<{ewidth}}  no estimates after the {e['warmup_s']:g} s warm-up\n")
                continue
            w(
                f"  {found.display_name:<{ewidth}}  MAE {e['mae']:.2f} {found.unit}  bias {e['bias']:+.2f}  "
                f"max {e['max_abs']:.2f}  ({e['estimates']} of {e['calls']} calls, warm-up {e['warmup_s']:g} s)\n"
            )
    for note in notes:
        w(f"Note: {note}\n")
    w(f"Report: {out_dir}{os.sep} ({', '.join(written)})\n")


def _quality_summary(recording, r, w) -> None:
    from . import names, quality

    rated = [vid for vid in r.settings.vitals if quality.summary(r.ticks, vid) is not None]
    if not rated:
        return
    start = float(recording.timestamps[0]) if recording.frames else 0.0
    w(f"Signal quality of the live estimates ({quality.VERDICT_TEXT}):\n")
    width = max(len(names.info(v).display_name) for v in rated)
    for vid in rated:
        found = names.info(vid)
        counts = quality.summary(r.ticks, vid)
        line = (
            f"  {found.display_name:<{width}}  {counts['good']} good, {counts['uncertain']} uncertain, "
            f"{counts['bad']} bad of {counts['estimates']} estimates"
        )
        spans = quality.low_stretches(r.ticks, vid, start)
        if spans:
            shown = ", ".join(f"{_clock(a)}-{_clock(b)}" for a, b in spans[:5])
            more = f" and {len(spans) - 5} more" if len(spans) > 5 else ""
            line += f": {shown}{more}"
        w(line + "\n")


def _notes(recording, result) -> List[str]:
    from . import names

    notes = []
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


def _run(args: argparse.Namespace, parser: argparse.ArgumentParser, out: TextIO, err: TextIO) -> int:
    if args.synthetic and args.recording:
        parser.error("give either RECORDING.csv or --synthetic, not both")
    if not args.synthetic and not args.recording:
        parser.error("give a RECORDING.csv to replay, or --synthetic")
    if not args.synthetic:
        for option, given in (("--save-csv", args.save_csv), ("--seed", args.seed), ("--duration", args.duration)):
            if given is not None:
                parser.error(f"{option} only applies with --synthetic")
    if args.verbose and args.quiet:
        parser.error("--verbose and --quiet exclude each other")

    try:
        import numpy  # noqa: F401
    except ImportError:
        raise _Abort("numpy is needed: pip install 'orvane_core[replay]'", EXIT_FAILURE)
    try:
        import orvane_core  # noqa: F401
    except ImportError as exc:
        raise _Abort(f"cannot import orvane_core: {exc}", EXIT_FAILURE)
    from . import evaluate, host, names, report
    from .recording import RecordingError, read_recording, write_csv

    if args.synthetic:
        from .synthetic import generate

        fps = args.fps or 30.0
        if fps > 120.0:
            raise _Abort("--fps: a synthetic recording is generated at 1 to 120 fps")
        recording = generate(
            duration=120.0 if args.duration is None else args.duration,
            fps=fps,
            seed=0 if args.seed is None else args.seed,
        )
        fps_measured = recording.measured_fps()
        if args.save_csv:
            try:
                write_csv(recording, args.save_csv)
            except OSError as exc:
                raise _Abort(f"cannot write {args.save_csv}: {exc.strerror or exc}", EXIT_FAILURE)
    else:
        try:
            recording = read_recording(args.recording)
        except RecordingError as exc:
            raise _Abort(str(exc))
        for column in recording.ignored_columns:
            _warn(f"{recording.source}: ignoring column '{column}' (not a known signal name)", err)
        fps_measured = recording.measured_fps()
        fps = args.fps or fps_measured or 30.0

    vitals = (
        _name_list(args.vitals, "--vitals", names)
        if args.vitals
        else names.default_vitals(recording.signals)
    )
    vitals = names.display_order(vitals)
    waveforms = (
        _name_list(args.waveforms, "--waveforms", names, waveforms=True)
        if args.waveforms
        else list(names.DEFAULT_WAVEFORMS)
    )
    settings = host.HostSettings(
        fps=fps,
        vitals=vitals,
        waveforms=waveforms,
        input_size=args.input_size,
        n_inputs=args.n_inputs,
        batch_size=args.batch_size,
        overlap=args.overlap,
    )
    try:
        live = host.LiveHost(recording, settings)
    except ValueError as exc:
        raise _Abort(str(exc))

    show_lines = not args.quiet and (args.verbose or out.isatty())
    show_progress = not args.quiet and not show_lines and err.isatty() and recording.duration >= 60.0
    screen = Screen(recording, vitals, show_lines, show_progress, out, err)
    screen.header()
    try:
        live.run(screen.tick)
        live.run_global()
    except host.ReplayError as exc:
        raise _Abort(str(exc), EXIT_FAILURE)
    finally:
        screen.done()
    result = live.result

    errors = evaluate.live_errors(recording, result.ticks, vitals)
    truth = evaluate.truth_summary(recording)
    notes = _notes(recording, result)

    out_dir = args.out
    written = []
    try:
        os.makedirs(out_dir, exist_ok=True)
        figure_started = time.perf_counter()
        if not args.no_figure:
            try:
                import matplotlib  # noqa: F401
            except ImportError:
                notes.append("no figure: matplotlib is not installed (pip install 'orvane_core[replay]')")
            else:
                report.write_figure(os.path.join(out_dir, report.FIGURE_NAME), recording, result, errors)
                written.append(report.FIGURE_NAME)
        figure_seconds = time.perf_counter() - figure_started
        report.write_live_csv(os.path.join(out_dir, report.LIVE_NAME), recording, result)
        written.append(report.LIVE_NAME)
        content = report.build(recording, result, errors, truth, notes)
        content["replay"]["figure_seconds"] = figure_seconds if not args.no_figure else None
        report.write_json(os.path.join(out_dir, report.JSON_NAME), content)
        written.insert(0, report.JSON_NAME)
    except OSError as exc:
        raise _Abort(f"cannot write the report to {out_dir}: {exc.strerror or exc}", EXIT_FAILURE)

    _summary(recording, result, errors, notes, out_dir, written, fps_measured, out)
    return 0


def main(argv: Optional[List[str]] = None) -> int:
    """Entry point of the ``replay`` command; returns the exit status."""
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        return _run(args, parser, sys.stdout, sys.stderr)
    except _Abort as exc:
        sys.stdout.flush()
        _error(str(exc), sys.stderr)
        return exc.status
    except KeyboardInterrupt:
        sys.stderr.write("\n")
        return 130
