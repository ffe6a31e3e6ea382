"""NumPy ``.npz``: one array per column, named as in the CSV format.

With a ``timestamp`` (``time``, ``t``) array the arrays are frames, as in the
CSV format. With a scalar ``fs`` array (or ``--fs``) they are channels sampled
at that rate, brought onto the frame clock.
"""

from __future__ import annotations

import zipfile

import numpy as np

from ..recording import Recording, from_columns
from . import channels
from .errors import fail, positive_rate
from .sampled import Channel, assemble, resolve


def read(path: str, options) -> Recording:
    try:
        with np.load(path, allow_pickle=False) as archive:
            arrays = {name: archive[name] for name in archive.files}
    except (OSError, ValueError, zipfile.BadZipFile, EOFError) as err:
        fail(path, f"not a readable .npz file: {' '.join(str(err).split()) or type(err).__name__}")
    fs = options.fs
    if "fs" in arrays:
        stored = arrays.pop("fs")
        if stored.size != 1:
            fail(path, "the 'fs' array must hold one number, the sample rate")
        fs = fs if fs is not None else stored.reshape(()).item()
    titles = list(arrays)
    if not titles:
        fail(path, "holds no arrays")
    for title in titles:
        values = arrays[title]
        if values.ndim != 1:
            fail(path, f"array '{title}' has {values.ndim} dimensions; each column must be one-dimensional")
        if not (np.issubdtype(values.dtype, np.number) or values.dtype == bool):
            fail(path, f"array '{title}' holds {values.dtype} values, not numbers")
    lengths = {arrays[t].shape[0] for t in titles}
    if len(lengths) > 1:
        fail(path, f"the arrays differ in length ({', '.join(f'{t}: {arrays[t].shape[0]}' for t in titles)})")
    count = lengths.pop()
    if count == 0:
        fail(path, "no data rows")
    roles = resolve(path, titles, options.columns)
    lines = list(range(1, count + 1))

    def column(j: int) -> np.ndarray:
        values = arrays[titles[j]].astype(np.float64)
        bad = np.isinf(values)
        if bad.any():
            k = int(np.flatnonzero(bad)[0])
            fail(path, f"'{values[k]}' is not a finite number", row=k + 1, column=titles[j])
        return values

    if fs is None:
        renamed = [
            "timestamp" if kind == channels.TIME else (ident if kind in ("signal", "reference") else title)
            for title, (kind, ident) in zip(titles, roles)
        ]
        return from_columns(path, renamed, None, column, lines)
    rate = positive_rate(path, fs, "the sample rate")
    found = [Channel(t, column(j), rate) for j, t in enumerate(titles) if roles[j][0] != channels.TIME]
    kept = [r for r in roles if r[0] != channels.TIME]
    return assemble(path, found, kept, options.fps)
