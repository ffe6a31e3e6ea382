"""What the two commands share: argument types, the reader options, name lists, one-line errors."""

from __future__ import annotations

import argparse
import math
import os
import sys
from typing import Callable, List, Optional

from . import names
from .readers import TIME_UNITS, ReadOptions, parse_column

EXIT_FAILURE = 1
EXIT_BAD_INPUT = 2


class Abort(Exception):
    """A one-line error for the user, with the exit status to use."""

    def __init__(self, message: str, status: int = EXIT_BAD_INPUT):
        super().__init__(message)
        self.status = status


class Parser(argparse.ArgumentParser):
    """An argument parser whose errors are one line (no usage block), exit status 2."""

    def error(self, message: str):
        sys.stderr.write(f"{self.prog}: error: {message}\n")
        raise SystemExit(EXIT_BAD_INPUT)


def positive_float(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a number")
    if not (math.isfinite(value) and value > 0):
        raise argparse.ArgumentTypeError(f"'{text}' is not a positive number")
    return value


def count(minimum: int):
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"'{text}' is not a whole number")
        if value < minimum:
            raise argparse.ArgumentTypeError(f"{value} is below {minimum}")
        return value

    return parse


def column_mapping(text: str):
    try:
        return parse_column(text)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(str(exc))


def add_reader_options(parser: argparse.ArgumentParser, fps_help: str) -> None:
    group = parser.add_argument_group("reading recordings (text, .npz, WFDB, EDF)")
    group.add_argument("--fps", type=positive_float, metavar="F", help=fps_help)
    group.add_argument(
        "--fs", type=positive_float, metavar="HZ", help="sample rate of text or .npz columns without a time column"
    )
    group.add_argument(
        "--time-unit", choices=sorted(TIME_UNITS), default="s", help="unit of the time column (default s)"
    )
    group.add_argument(
        "--column",
        action="append",
        type=column_mapping,
        default=[],
        metavar="NAME=SIGNAL",
        help="what column NAME (or number, counted from 1) holds: a signal (ppg, resp, abp, ...), a reference "
        "vital (hr, rr, ...), 'time', 'ecg' or 'ignore'; repeat for several columns",
    )


def read_options(args) -> ReadOptions:
    return ReadOptions(fs=args.fs, time_unit=args.time_unit, columns=tuple(args.column), fps=args.fps)


def name_list(text: str, option: str, waveforms: bool = False) -> List[str]:
    """Canonical ids of a comma-separated list of names; Abort for an unknown or misplaced one."""
    out = []
    for raw in text.split(","):
        name = raw.strip()
        if not name:
            continue
        canonical = names.canonical(name)
        if canonical is None:
            raise Abort(f"{option}: unknown name '{name}'")
        if waveforms and canonical in names.DERIVED_IDS:
            raise Abort(f"{option}: '{name}' is a vital computed by the session, not a waveform")
        if canonical not in out:
            out.append(canonical)
    if not out:
        raise Abort(f"{option}: no names given")
    return out


def clock(seconds: float) -> str:
    seconds = max(0, int(seconds))
    h, rest = divmod(seconds, 3600)
    m, s = divmod(rest, 60)
    return f"{h}:{m:02d}:{s:02d}" if h else f"{m}:{s:02d}"


def quiet_stdout() -> None:
    """Point stdout at /dev/null once its reader has gone, so the final flush raises nothing."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (OSError, ValueError):
        pass


EXIT_INTERRUPTED = 130


def run_command(prog: str, parser: argparse.ArgumentParser, run: Callable, argv: Optional[List[str]],
                interrupted: str = "") -> int:
    """Parse ``argv`` and call ``run(args, parser, stdout, stderr)``: an Abort is one line on stderr
    with its status, a closed stdout ends quietly, Ctrl-C is status 130."""
    args = parser.parse_args(argv)
    try:
        return run(args, parser, sys.stdout, sys.stderr)
    except Abort as exc:
        try:
            sys.stdout.flush()
        except BrokenPipeError:
            quiet_stdout()
        sys.stderr.write(f"{prog}: error: {exc}\n")
        return exc.status
    except BrokenPipeError:  # the reader of stdout went away (... | head): nothing left to say
        quiet_stdout()
        return 0
    except KeyboardInterrupt:
        sys.stderr.write(f"\n{prog}: {interrupted}\n" if interrupted else "\n")
        return EXIT_INTERRUPTED
