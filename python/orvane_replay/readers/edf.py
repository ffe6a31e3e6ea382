"""EDF, EDF+ and BDF through pyedflib (the ``edf`` extra).

pyedflib wraps the EDFlib C library: it reads EDF, EDF+ and BDF (24-bit),
reads one channel at a time at its own rate, and writes them, which the tests
use to make their fixtures. Each channel is named by its label and brought onto
the frame clock; an ECG channel gives the heart-rate reference.
"""

from __future__ import annotations

import numpy as np

from ..recording import Recording
from .errors import fail, needs
from .sampled import Channel, assemble, resolve


def read(path: str, options) -> Recording:
    pyedflib = needs(path, "pyedflib", "edf", "reading EDF and BDF files")
    try:
        reader = pyedflib.EdfReader(path)
    except OSError as err:
        text = " ".join(str(err).split()) or type(err).__name__
        fail(path, f"not a readable EDF/BDF file: {text}")
    try:
        titles = [label.strip() for label in reader.getSignalLabels()]
        roles = resolve(path, titles, options.columns)
        found, kept = [], []
        for j, title in enumerate(titles):
            if roles[j][0] in (None, "ignore"):
                found.append(Channel(title, np.zeros(2), 1.0))  # listed as left out; samples not read
                kept.append(roles[j])
                continue
            rate = options.fs if options.fs is not None else reader.getSampleFrequency(j)
            found.append(Channel(title, np.asarray(reader.readSignal(j), dtype=np.float64), rate))
            kept.append(roles[j])
    finally:
        reader.close()
    return assemble(path, found, kept, options.fps)
