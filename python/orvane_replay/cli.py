"""Command line: ``replay RECORDING.csv`` or ``replay --synthetic``."""

from __future__ import annotations

import argparse
import math
import os
from typing import List, Optional, TextIO

from . import host, names, quality, report, scoring, synthetic
from .options import (
    EXIT_BAD_INPUT,
    EXIT_FAILURE,
    Abort,
    Parser,
    add_reader_options,
    clock,
    count,
    name_list,
    positive_float,
    quiet_stdout,
    read_options,
    run_command,
)
from .readers import RecordingError, open_recording
from .recording import write_csv

PROG = "replay"
__all__ = ["main", "build_parser", "EXIT_BAD_INPUT", "EXIT_FAILURE"]


def build_parser() -> argparse.ArgumentParser:
    parser = Parser(
        prog=PROG,
        description=(
            "Replay a recording of model outputs through a live orvane_core session: frames go to the "
            "session in overlapping batches planned by the BufferPlanner, the vitals are shown as a live "
            "screen would show them, and a report folder (report.json, report.png, live_vitals.csv) is written."
        ),
        epilog="RECORDING is a replay CSV or Parquet file, delimited text, .npz, a WFDB record (.hea) or an "
        "EDF/BDF file; the formats are described in the orvane_replay README.",
    )
    parser.add_argument("recording", nargs="?", metavar="RECORDING", help="recording to replay")
    synth = parser.add_argument_group("synthetic recording")
    synth.add_argument(
        "--synthetic", action="store_true", help="replay a generated recording with known truth instead of a file"
    )
    synth.add_argument(
        "--duration", type=positive_float, metavar="S", help="length in seconds (default 120)"
    )
    synth.add_argument("--seed", type=int, metavar="N", help="random seed (default 0)")
    synth.add_argument("--save-csv", metavar="PATH", help="also write the generated recording as CSV")
    add_reader_options(
        parser,
        "frame rate: the frame clock of sampled recordings (default 30), the session's rate for recordings of "
        "frames (default: measured from the timestamps); synthetic: 30",
    )
    session = parser.add_argument_group("session and buffers")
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
        "--input-size", type=count(0), default=40, metavar="N", help="model input side in pixels (default 40)"
    )
    session.add_argument(
        "--n-inputs", type=count(0), default=4, metavar="N", help="frames per model inference (default 4)"
    )
    session.add_argument(
        "--batch-size",
        type=count(1),
        metavar="N",
        help="frames per batch (default: one second of frames, within the planner's limits)",
    )
    session.add_argument(
        "--overlap",
        type=count(0),
        metavar="N",
        help="frames repeated from one batch in the next (default: from the planner configuration)",
    )
    session.add_argument(
        "--whole-pass",
        action="store_true",
        help="run the whole-recording (Global) pass also on recordings over 4 hours, which needs memory for "
        "every frame at once",
    )
    output = parser.add_argument_group("output")
    output.add_argument("--out", default="replay-report", metavar="DIR", help="report folder (default ./replay-report)")
    output.add_argument("--no-figure", action="store_true", help="skip report.png")
    output.add_argument(
        "-v", "--verbose", action="store_true", help="print a line per second of recording even when not on a terminal"
    )
    output.add_argument("-q", "--quiet", action="store_true", help="no per-second lines and no progress bar")
    return parser


def _warn(message: str, stream: TextIO) -> None:
    stream.write(f"{PROG}: warning: {message}\n")


class Screen:
    """Per-second vital lines on stdout, or a progress bar on stderr, or nothing."""

    def __init__(self, recording, vitals: List[str], lines: bool, progress: bool, out: TextIO, err: TextIO):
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
        # Rate vitals get two more columns: the model confidence and the signal quality.
        self.rated = {vid for vid in vitals if vid in quality.RATE_VITALS and quality.RATE_VITALS[vid] in recording.signals}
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
            self._print(
                "conf: the session's confidence (mean model confidence of the window); qual: spectral "
                "concentration of the window, 0 to 1, and the quality verdict: '!' bad (do not trust it), "
                "'?' uncertain\n"
            )
        self._print(top + "\n" + units + "\n")

    def tick(self, tick) -> None:
        elapsed = tick.time - self.start
        if self.lines:
            second = int(math.floor(elapsed))
            if second > self.shown_second:
                self.shown_second = second
                self._print(self._line(tick, elapsed) + "\n")
        elif self.progress and self.duration > 0:
            percent = int(100 * elapsed / self.duration)
            if percent != self.shown_percent:
                self.shown_percent = percent
                filled = percent // 4
                bar = "#" * filled + "." * (25 - filled)
                self.err.write(
                    f"\rreplaying [{bar}] {percent:3d}%  {clock(elapsed)} / {clock(self.duration)}"
                )
                self.err.flush()

    def _print(self, text: str) -> None:
        """A line on stdout; when its reader has gone (``replay ... | head``) the lines stop, the replay goes on."""
        if not self.lines:
            return
        try:
            self.out.write(text)
            self.out.flush()
        except BrokenPipeError:
            quiet_stdout()
            self.lines = False

    def _line(self, tick, elapsed: float) -> str:
        text = f"{clock(elapsed):>7}"
        for vid, found, ref, width in self.columns:
            got = tick.vitals.get(vid)
            cell = names.format_value(None if got is None else got[0], found.unit)
            if ref is not None:
                truth = self._truth(vid, tick.time)
                cell += f" ({names.format_value(truth, found.unit)})"
            text += "  " + cell.rjust(width)
            if vid in self.rated:
                quality = tick.quality.get(vid)
                conf = "--" if got is None else f"{got[1]:.2f}"
                mark = {"bad": "!", "uncertain": "?"}
                qual = "--" if quality is None else f"{quality.quality:.2f}" + mark.get(quality.verdict, " ")
                text += f"  {conf:>4}  {qual:>5}"
        return text

    def _truth(self, vid: str, at: float) -> Optional[float]:
        return scoring.truth_at(self.rec, vid, at)

    def done(self) -> None:
        if self.progress and not self.lines and self.shown_percent >= 0:
            self.err.write("\r" + " " * 60 + "\r")
            self.err.flush()


def _summary(recording, result, errors, notes, out_dir, written, fps_measured, out: TextIO) -> None:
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
    when = f" at {clock(r.ticks[-1].time - start)}" if r.ticks else ""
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
            shown = ", ".join(f"{clock(a)}-{clock(b)}" for a, b in spans[:5])
            more = f" and {len(spans) - 5} more" if len(spans) > 5 else ""
            line += f": {shown}{more}"
        w(line + "\n")


def _run(args: argparse.Namespace, parser: argparse.ArgumentParser, out: TextIO, err: TextIO) -> int:
    if args.synthetic and args.recording:
        parser.error("give either RECORDING or --synthetic, not both")
    if not args.synthetic and not args.recording:
        parser.error("give a RECORDING to replay, or --synthetic")
    if not args.synthetic:
        for option, given in (("--save-csv", args.save_csv), ("--seed", args.seed), ("--duration", args.duration)):
            if given is not None:
                parser.error(f"{option} only applies with --synthetic")
    if args.verbose and args.quiet:
        parser.error("--verbose and --quiet exclude each other")

    if args.synthetic:
        fps = args.fps or 30.0
        if not 1.0 <= fps <= 120.0:
            raise Abort("--fps: a synthetic recording is generated at 1 to 120 fps")
        recording = synthetic.generate(
            duration=120.0 if args.duration is None else args.duration,
            fps=fps,
            seed=0 if args.seed is None else args.seed,
        )
        fps_measured = recording.measured_fps()
        if args.save_csv:
            try:
                write_csv(recording, args.save_csv)
            except OSError as exc:
                raise Abort(f"cannot write {args.save_csv}: {exc.strerror or exc}", EXIT_FAILURE)
    else:
        try:
            recording = open_recording(args.recording, read_options(args))
        except RecordingError as exc:
            raise Abort(str(exc))
        for column in recording.ignored_columns:
            _warn(f"{recording.source}: ignoring column '{column}' (not a known signal name)", err)
        fps_measured = recording.measured_fps()
        fps = args.fps

    settings = host.settings_for(
        recording,
        fps=fps,
        vitals=name_list(args.vitals, "--vitals") if args.vitals else None,
        waveforms=name_list(args.waveforms, "--waveforms", waveforms=True) if args.waveforms else None,
        input_size=args.input_size,
        n_inputs=args.n_inputs,
        batch_size=args.batch_size,
        overlap=args.overlap,
    )
    try:
        live = host.LiveHost(recording, settings)
    except ValueError as exc:
        raise Abort(str(exc))

    show_lines = not args.quiet and (args.verbose or out.isatty())
    show_progress = not args.quiet and not show_lines and err.isatty() and recording.duration >= 60.0
    screen = Screen(recording, settings.vitals, show_lines, show_progress, out, err)
    screen.header()
    try:
        live.run(screen.tick)
        whole = args.whole_pass or live.global_fits()
        if whole:
            live.run_global()
    except host.ReplayError as exc:
        raise Abort(str(exc), EXIT_FAILURE)
    finally:
        screen.done()
    result = live.result

    scored = scoring.score(recording, result.ticks, settings.vitals)
    errors = scored.errors
    notes = report.notes_for(recording, result)
    if not whole:
        notes.append(report.SKIPPED_GLOBAL)
    try:
        written = report.write_folder(args.out, recording, result, scored, notes, figure=not args.no_figure)
    except OSError as exc:
        raise Abort(f"cannot write the report to {args.out}: {exc.strerror or exc}", EXIT_FAILURE)

    _summary(recording, result, errors, notes, args.out, written, fps_measured, out)
    return 0


def main(argv: Optional[List[str]] = None) -> int:
    """Entry point of the ``replay`` command; returns the exit status."""
    return run_command(PROG, build_parser(), _run, argv)
