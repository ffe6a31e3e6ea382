"""Replay speed per recording format, in multiples of real time, and the memory of a long replay.

    python bench/bench_readers.py            # 10-minute recordings in each format
    python bench/bench_readers.py --hours 24 # also: peak resident memory of a 24-hour replay (CSV frames)

Each format holds the same three signals (pulse, respiration, arterial pressure);
the time covers reading, the frame clock and the live pass.
"""

import argparse
import resource
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

from orvane_replay import host
from orvane_replay.readers import ReadOptions, open_recording


def _signals(seconds, fs):
    t = np.arange(int(seconds * fs)) / fs
    return {"Pleth": np.sin(2 * np.pi * 1.2 * t), "Resp": np.sin(2 * np.pi * 0.25 * t), "ABP": 90 + 30 * np.sin(2 * np.pi * 1.2 * t)}


def _write(folder, seconds):
    import pyedflib
    import wfdb

    fs = 30.0
    sig = _signals(seconds, fs)
    files = {}
    np.savetxt(folder / "a.csv", np.c_[tuple(sig.values())], delimiter=",", header="Pleth,Resp,ABP", comments="", fmt="%.6g")
    files["text --fs 30"] = (folder / "a.csv", ReadOptions(fs=fs))
    np.savez(folder / "a.npz", fs=np.array(fs), **sig)
    files["npz"] = (folder / "a.npz", ReadOptions())
    wfdb.wrsamp("a", fs=fs, units=["NU", "NU", "mmHg"], sig_name=list(sig), p_signal=np.c_[tuple(sig.values())],
                fmt=["16"] * 3, write_dir=str(folder))
    files["wfdb"] = (folder / "a.hea", ReadOptions())
    headers = [pyedflib.highlevel.make_signal_header(n, sample_frequency=fs, physical_min=-200, physical_max=200) for n in sig]
    pyedflib.highlevel.write_edf(str(folder / "a.edf"), list(sig.values()), headers)
    files["edf"] = (folder / "a.edf", ReadOptions())
    return files


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--hours", type=float, default=0.0)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        seconds = args.minutes * 60
        print(f"{args.minutes:g}-minute recordings, 3 signals at 30 Hz, vitals heart and respiratory rate")
        for name, (path, options) in _write(folder, seconds).items():
            started = time.perf_counter()
            rec = open_recording(path, options)
            read = time.perf_counter() - started
            settings = host.settings_for(rec, vitals=["heart_rate", "respiratory_rate"])
            live = host.LiveHost(rec, settings)
            live.run()
            total = time.perf_counter() - started
            print(f"  {name:<14} read {read:6.2f} s ({rec.duration / read:8.0f}x)  read + live pass {total:6.2f} s "
                  f"({rec.duration / total:6.0f}x real time)")
        if args.hours:
            np.savez(folder / "long.npz", fs=np.array(30.0), **_signals(args.hours * 3600, 30.0))
            started = time.perf_counter()
            rec = open_recording(folder / "long.npz")
            live = host.LiveHost(rec, host.settings_for(rec, vitals=["heart_rate", "respiratory_rate"]))
            live.run()
            total = time.perf_counter() - started
            peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
            print(f"{args.hours:g} h ({rec.frames} frames): read + live pass {total:.0f} s "
                  f"({rec.duration / total:.0f}x real time), peak resident memory {peak:.0f} MB", flush=True)
            started = time.perf_counter()
            live.run_global()
            peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
            print(f"  then the Global pass {time.perf_counter() - started:.0f} s, peak resident memory {peak:.0f} MB")


if __name__ == "__main__":
    sys.exit(main())
