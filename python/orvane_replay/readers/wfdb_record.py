"""PhysioNet WFDB records through the ``wfdb`` package (the ``wfdb`` extra).

A record is opened by its ``.hea`` file or its name. Each signal keeps its own
rate (``samps_per_frame`` x the frame rate of the record) and is brought onto
the frame clock. Beat annotations beside the record (``atr``, ``qrs``, ...)
give the heart-rate reference; without them an ECG signal does.
"""

from __future__ import annotations

import os

import numpy as np

from ..recording import Recording
from .beats import BEAT_SYMBOLS
from .errors import fail, needs, positive_rate
from .sampled import Channel, assemble, resolve

ANNOTATORS = ("atr", "qrs", "ecg", "ann", "beat", "sqrs", "wqrs", "gqrs")


def read(path: str, options) -> Recording:
    wfdb = needs(path, "wfdb", "wfdb", "reading WFDB records")
    base = path[:-4] if path.lower().endswith(".hea") else path
    if not os.path.exists(base + ".hea"):
        fail(path, "cannot open: No such file or directory (no header file " + os.path.basename(base) + ".hea)")
    folder, name = os.path.split(base)
    try:
        header = wfdb.rdheader(base)
    except Exception as err:  # the package raises several error types for a damaged header
        fail(path, f"not a readable WFDB header: {' '.join(str(err).split()) or type(err).__name__}")
    positive_rate(path, header.fs, "the record's sampling frequency")
    for file_name in dict.fromkeys(header.file_name or []):
        if file_name != "~" and not os.path.exists(os.path.join(folder, file_name)):
            fail(path, f"the signal file '{file_name}' named by the header is missing")
    try:
        record = wfdb.rdrecord(base, smooth_frames=False, physical=True)
    except Exception as err:
        fail(path, f"cannot read the signals: {' '.join(str(err).split()) or type(err).__name__}")
    titles = [str(title) for title in record.sig_name]
    roles = resolve(path, titles, options.columns)
    found = [
        Channel(title, np.asarray(values, dtype=np.float64), record.fs * record.samps_per_frame[j])
        for j, (title, values) in enumerate(zip(titles, record.e_p_signal))
    ]
    beat_times, source = None, ""
    for ext in ANNOTATORS:
        if os.path.exists(f"{base}.{ext}"):
            try:
                ann = wfdb.rdann(base, ext)
            except Exception as err:
                fail(path, f"cannot read the annotations '{name}.{ext}': {' '.join(str(err).split())}")
            rate = float(ann.fs) if ann.fs else float(record.fs)
            keep = [k for k, symbol in enumerate(ann.symbol) if symbol in BEAT_SYMBOLS]
            beat_times = np.asarray(ann.sample, dtype=np.float64)[keep] / rate
            source = f"beats annotated in {name}.{ext}"
            break
    return assemble(path, found, roles, options.fps, beat_times, source)
