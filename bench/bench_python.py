"""Speed of the Python signal functions of ``orvane_core`` next to SciPy.

Run with the module importable (an installed wheel, or PYTHONPATH pointing at
a build's src/python directory):

    python3 bench/bench_python.py [--repeat N]

Every figure is the best of N timeit repeats, measured side by side in one
run; a ratio below 1 means orvane_core is faster.
"""

import argparse
import math
import timeit

import numpy as np

import orvane_core as oc

FS = 30.0


def pulse(seconds, bpm=72.0, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * FS)) / FS
    x = np.exp(3.0 * (np.cos(2 * np.pi * bpm / 60.0 * t) - 1.0))
    x += 0.3 * np.sin(2 * np.pi * 0.1 * t) + rng.normal(0.0, 0.2, t.size)
    return x.astype(np.float32)


def best(stmt, repeat):
    timer = timeit.Timer(stmt)
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=repeat, number=number)) / number


def fmt(seconds):
    return f"{seconds * 1e6:10.2f} us"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7, help="timeit repeats (best is kept)")
    repeat = parser.parse_args().repeat

    try:
        from scipy import signal
    except ImportError:
        signal = None
        print("SciPy is not installed: only the orvane_core figures are printed.\n")

    rows = []

    # Heart rate: the module's periodogram (Hann window, zero-padded to 8192
    # points, FFT planned afresh per call) against SciPy's periodogram with
    # the same window and padding plus an argmax over the 40-220/min band.
    for seconds in (10, 60):
        x = pulse(seconds)
        ours = best(lambda: oc.estimate_heart_rate(x, FS), repeat)
        theirs = None
        if signal is not None:

            def scipy_rate():
                f, p = signal.periodogram(x, FS, window="hann", nfft=8192, detrend="constant")
                band = (f >= 40 / 60) & (f <= 220 / 60)
                return f[band][np.argmax(p[band])] * 60.0

            theirs = best(scipy_rate, repeat)
            assert abs(scipy_rate() - oc.estimate_heart_rate(x, FS)[0]) < 0.5
        rows.append((f"estimate_heart_rate, {seconds} s at 30 Hz", ours, theirs,
                     "scipy.signal.periodogram + argmax"))

    # Peaks on 60 s: the module's detector (moving-average smoothing, local
    # statistics, refinement) against SciPy's plain local maxima with a
    # distance constraint.
    x = pulse(60)
    ours = best(lambda: oc.find_peaks(x, FS, True), repeat)
    theirs = None
    if signal is not None:
        distance = math.ceil(0.75 * 60.0 / 220.0 * FS)
        theirs = best(lambda: signal.find_peaks(x, distance=distance), repeat)
    rows.append(("find_peaks, 60 s at 30 Hz", ours, theirs, "scipy.signal.find_peaks(distance=7)"))

    print(f"{'call':44} {'orvane_core':>13} {'reference':>13} {'ratio':>7}  reference")
    for name, ours, theirs, what in rows:
        if theirs is None:
            print(f"{name:44} {fmt(ours)} {'-':>13} {'-':>7}")
        else:
            print(f"{name:44} {fmt(ours)} {fmt(theirs)} {ours / theirs:7.2f}  {what}")

    # Call overhead: calls whose core work is negligible, next to a trivial
    # builtin call, show what binding, conversion and result building cost.
    empty = np.zeros(0, np.float32)
    tiny = np.zeros(3, np.float32)
    overhead = [
        ("builtin abs(-1.0) (interpreter call floor)", lambda: abs(-1.0)),
        ("detrend_lambda_for_cutoff(30, 1)", lambda: oc.detrend_lambda_for_cutoff(30.0, 1.0)),
        ("moving_average_window_for_cutoff(30, 3, True)",
         lambda: oc.moving_average_window_for_cutoff(30.0, 3.0, True)),
        ("estimate_heart_rate(empty array)", lambda: oc.estimate_heart_rate(empty, FS)),
        ("find_peaks(3-sample array)", lambda: oc.find_peaks(tiny, FS, True)),
        ("estimate_rate_from_detections([[0, 30, 60, 90]])",
         lambda: oc.estimate_rate_from_detections([[0, 30, 60, 90]], FS)),
        ("estimate_rate_from_detections (1000 positions)",
         (lambda seqs: lambda: oc.estimate_rate_from_detections(seqs, FS))(
             [list(range(0, 30000, 30))])),
    ]
    print(f"\n{'per-call cost':50} {'time':>13}")
    for name, call in overhead:
        print(f"{name:50} {fmt(best(call, repeat))}")


if __name__ == "__main__":
    main()
