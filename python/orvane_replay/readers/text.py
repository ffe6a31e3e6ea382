"""Delimited text: the replay CSV format, or columns at a known rate.

Rows are frames when a time column in seconds is there and no ``--fs`` is
given (the replay CSV format). Otherwise the columns are sampled channels: at
``--fs`` samples per second, or at the times of the time column in
``--time-unit`` units, brought onto the frame clock. A file whose first row is
all numbers has no header; its columns are named 1, 2, 3, ...
"""

from __future__ import annotations

import numpy as np

from .. import names
from ..recording import Recording, from_columns, read_rows, to_floats
from . import channels, frameclock
from .errors import fail, positive_rate
from .sampled import Channel, assemble, resolve


def _is_number(cell: str) -> bool:
    try:
        float(cell)
    except ValueError:
        return False
    return True


def read(path: str, options) -> Recording:
    rows = read_rows(path, "\t" if path.lower().endswith(".tsv") else ",")
    if not rows:
        fail(path, "the file is empty")
    first_line, first = rows[0]
    headerless = all(cell.strip() and _is_number(cell.strip()) for cell in first)
    if headerless:
        titles = [str(j + 1) for j in range(len(first))]
        header_line, data_rows = None, rows
    else:
        titles = [cell.strip() for cell in first]
        header_line, data_rows = first_line, rows[1:]
    if not data_rows:
        fail(path, "no data rows after the header")
    width = len(titles)
    for line, row in data_rows:
        if len(row) != width:
            fail(path, f"has {len(row)} cells, the {'first row' if headerless else 'header'} has {width}", row=line)
    lines = [line for line, _ in data_rows]
    roles = resolve(path, titles, options.columns)
    time_cols = [j for j, (kind, _) in enumerate(roles) if kind == channels.TIME]

    def column(j: int) -> np.ndarray:
        return to_floats(path, titles[j], [row[j] for _, row in data_rows], lines)

    sampled = options.fs is not None or options.time_unit != "s" or headerless
    if not sampled and time_cols:
        # The replay CSV format: one row per frame. Mapped columns take the names they were mapped to.
        renamed = list(titles)
        for name, target in options.columns:
            j = next(j for j, t in enumerate(titles) if t.lower() == name.strip().lower())
            renamed[j] = "timestamp" if roles[j][0] == channels.TIME else (roles[j][1] or target)
        for j, (kind, ident) in enumerate(roles):
            if kind == "signal" and renamed[j] == titles[j] and names.canonical(titles[j].strip().lower()) is None:
                renamed[j] = ident

        def cell(j: int, k: int) -> str:
            return data_rows[k][1][j].strip()

        return from_columns(path, renamed, header_line, column, lines, cell)

    if options.fs is not None:
        fs = positive_rate(path, options.fs, "--fs")
        t0 = 0.0
        uneven = None
    elif time_cols:
        if len(time_cols) > 1:
            fail(path, f"several time columns ({', '.join(repr(titles[j]) for j in time_cols)}); keep one")
        times = column(time_cols[0]) * channels.TIME_UNITS[options.time_unit]
        if np.isnan(times).any():
            k = int(np.flatnonzero(np.isnan(times))[0])
            fail(path, "the time is missing", row=lines[k], column=titles[time_cols[0]])
        step = np.diff(times)
        if (step <= 0).any():
            k = int(np.flatnonzero(step <= 0)[0]) + 1
            fail(path, f"time {times[k]:g} s does not come after {times[k - 1]:g} s", row=lines[k],
                 column=titles[time_cols[0]])
        if times.size < 2:
            fail(path, "needs at least two rows")
        uneven = times
        fs, t0 = None, float(times[0])
    else:
        fail(
            path,
            "no timestamp column (name one column 'timestamp', 'time' or 't', map one with --column NAME=time, "
            "or give the sample rate with --fs HZ)",
            row=header_line,
        )
    found, kept = [], []
    for j, role in enumerate(roles):
        if role[0] == channels.TIME:
            continue
        if role[0] in (None, "ignore"):  # left out unread: it need not hold numbers
            found.append(Channel(titles[j], np.zeros(2), 1.0))
            kept.append(role)
            continue
        values = column(j)
        if uneven is not None:
            values, rate, start = frameclock.uneven_to_even(uneven, values)
            found.append(Channel(titles[j], values, rate, start))
        else:
            found.append(Channel(titles[j], values, fs, t0))
        kept.append(role)
    return assemble(path, found, kept, options.fps)
