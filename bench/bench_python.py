"""Speed of the Python signal functions of ``orvane_core`` next to SciPy.

Run with the module importable (an installed wheel, or PYTHONPATH pointing at
a build's src/python directory):

    python3 bench/bench_python.py [--repeat N] [--host]

Every figure is the best of N timeit repeats of processor time, measured side
by side in one run; a ratio below 1 means orvane_core is faster.
"""

import argparse
import ctypes
import ctypes.util
import math
import time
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
    # Processor time of this process: on a shared machine it leaves out the
    # time other processes hold the core, which wall-clock time does not.
    timer = timeit.Timer(stmt, timer=time.process_time)
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=repeat, number=number)) / number


def fmt(seconds):
    return f"{seconds * 1e6:10.2f} us"


class FftwR2c:
    """FFTW's float32 real-to-complex transform of one length, planned once
    (FFTW_MEASURE) and called through ctypes: the fastest known transform, as
    the yardstick of the spectral functions. FFTW is only loaded here, never
    linked into orvane_core. None when libfftw3f is not installed."""

    def __new__(cls, n):
        name = ctypes.util.find_library("fftw3f")
        if name is None:
            return None
        self = super().__new__(cls)
        lib = ctypes.CDLL(name)
        lib.fftwf_malloc.restype = ctypes.c_void_p
        lib.fftwf_malloc.argtypes = [ctypes.c_size_t]
        lib.fftwf_plan_dft_r2c_1d.restype = ctypes.c_void_p
        lib.fftwf_plan_dft_r2c_1d.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p,
                                              ctypes.c_uint]
        lib.fftwf_execute.argtypes = [ctypes.c_void_p]
        self.inp = lib.fftwf_malloc(4 * n)
        self.out = lib.fftwf_malloc(8 * (n // 2 + 1))
        self.plan = lib.fftwf_plan_dft_r2c_1d(n, self.inp, self.out, 0)  # FFTW_MEASURE
        ctypes.memset(self.inp, 0, 4 * n)
        self.execute = lib.fftwf_execute
        return self

    def __call__(self):
        self.execute(self.plan)


class ModelStandIn:
    """What a host's model inference does to the caches between two calls: a
    read-modify-write sweep over 8 MB (more than the last-level cache) and a
    few small NumPy operations."""

    def __init__(self):
        self.memory = np.ones(2 << 20, np.float32)
        self.small = np.linspace(0.0, 1.0, 256, dtype=np.float32)

    def __call__(self):
        np.multiply(self.memory, 0.5, out=self.memory)
        np.add(self.memory, 1.0, out=self.memory)
        x = np.tanh(self.small) @ self.small
        return float(np.maximum(self.small, x).sum() + np.argmax(self.small))


def alternating(call, repeat, number, between=None):
    """Best of `repeat` means over `number` calls of `call`, processor time of
    the call alone; `between` (untimed) runs before every call."""
    means = []
    for _ in range(repeat):
        total = 0.0
        for _ in range(number):
            if between is not None:
                between()
            t0 = time.process_time()
            call()
            total += time.process_time() - t0
        means.append(total / number)
    return min(means)


HOST_VITALS = ["heart_rate", "respiratory_rate", "hrv_sdnn", "hrv_rmssd", "hrv_lfhf", "hrv_pnn50",
               "hrv_sd1sd2", "stress_index", "ie_ratio", "sbp", "dbp", "map", "pulse_pressure"]


def live_session_setup(rolling=False, vitals=HOST_VITALS, waveforms=("ppg", "resp", "abp")):
    """A live session as a host runs it: 13 vitals, 3 output waveforms, 60 s
    of history fed in batches of 30 frames; returns (session, next_frame,
    batch_of_one(frame), signals) with signals the 60 s arrays of the SciPy
    pipeline."""
    cfg = oc.SessionConfig("bench", list(vitals), FS, 36, 4, "face",
                           return_waveforms=list(waveforms),
                           estimate_rolling_vitals=rolling)
    session = oc.Session(cfg)

    def signals_at(t):
        ppg = pulse_at(t)
        resp = np.sin(2 * np.pi * 0.25 * t)
        abp = 100.0 + 20.0 * np.sin(2 * np.pi * 1.2 * t)
        return {"ppg": ppg, "resp": resp, "abp": abp}

    def batch(first, n):
        t = (first + np.arange(n)) / FS
        sig = signals_at(t)
        return oc.SessionInput(
            oc.FaceInput([[100.0, 80.0, 120.0, 140.0]] * n, [0.95] * n),
            {k: oc.SignalInput(v.tolist(), [0.9] * n) for k, v in sig.items()},
            t.tolist())

    for first in range(0, 1800, 30):
        session.process(batch(first, 30), "Incremental")
    t = np.arange(1800) / FS
    arrays = {k: v.astype(np.float32) for k, v in signals_at(t).items()}
    return session, 1800, batch, arrays


def pulse_at(t, bpm=72.0):
    ph = 2 * np.pi * (bpm / 60.0 * t + 0.02 / (2 * np.pi * 0.1) * np.sin(2 * np.pi * 0.1 * t))
    return np.sin(ph) + 0.4 * np.sin(2 * ph + 0.7)


def scipy_four_vitals(signal, arrays):
    """A SciPy/NumPy pipeline doing only HR, RR, RMSSD and SDNN on the
    windows of the live call."""
    ppg, resp = arrays["ppg"], arrays["resp"]

    def pipeline():
        f, p = signal.periodogram(ppg[-300:], FS, window="hann", nfft=8192)
        band = (f >= 40 / 60) & (f <= 220 / 60)
        hr = f[band][np.argmax(p[band])] * 60.0
        f, p = signal.periodogram(resp[-900:], FS, window="hann", nfft=4096)
        band = (f >= 3 / 60) & (f <= 60 / 60)
        rr = f[band][np.argmax(p[band])] * 60.0
        peaks, _ = signal.find_peaks(ppg, distance=7, prominence=0.3)
        ibi = np.diff(peaks) / FS * 1000.0
        return hr, rr, np.sqrt(np.mean(np.diff(ibi) ** 2)), np.std(ibi, ddof=1)

    return pipeline


def host_table(repeat, signal, monitor_only=False):
    """The live call as a host runs it: rolling traces configured, one new
    frame per Incremental call, with the model's stand-in between every two
    calls (cold) or back to back (warm); side by side in one run. With
    `monitor_only`, only the cold live call and the quality monitor's lines."""
    print("Live call as a host runs it (13 vitals, 3 waveforms, rolling traces on, 60 s history,")
    print("1-frame Incremental; best of repeats of the mean call, processor time of the call only):")
    session, nxt, batch, arrays = live_session_setup(rolling=True)
    number = 200
    frames = iter([batch(nxt + i, 1) for i in range(2 * number * (repeat + 1))])
    model = ModelStandIn()

    def call():
        session.process(next(frames), "Incremental")

    alternating(call, 1, number, model)  # warm-up
    warm = None if monitor_only else alternating(call, repeat, number, None)
    cold = alternating(call, repeat, number, model)
    frame = 1.0 / FS
    if warm is not None:
        print(f"  {'warm (back to back)':50} {fmt(warm)}  {100 * warm / frame:6.3f} % of a 33.3 ms"
              " frame  (goal <= 0.15 %)")
    print(f"  {'cold (model stand-in between calls)':50} {fmt(cold)}  {100 * cold / frame:6.3f} %"
          " of a 33.3 ms frame  (goal <= 0.25 %)")
    # What every timed call carries besides its own work: the two clock
    # readings and a Python call, cold. Ratios and shares net of it are
    # printed beside the raw ones.
    timer = alternating(lambda: None, repeat, number, model)
    if signal is not None and not monitor_only:
        pipeline = scipy_four_vitals(signal, arrays)
        theirs = alternating(pipeline, repeat, number // 4, model)
        print(f"  {'SciPy HR+RR+RMSSD+SDNN, cold':50} {fmt(theirs)}  "
              f"SciPy / orvane_core cold {theirs / cold:6.1f}x, "
              f"{(theirs - timer) / (cold - timer):6.1f}x net of the timer  (goal >= 15)")
        # The same four vitals and nothing else from orvane_core, for scale:
        # the goal above compares the host's whole call with them.
        four, four_next, four_batch, _ = live_session_setup(
            rolling=True, vitals=["heart_rate", "respiratory_rate", "hrv_rmssd", "hrv_sdnn"],
            waveforms=())
        four_frames = iter([four_batch(four_next + i, 1) for i in range(number * (repeat + 1))])
        ours = alternating(lambda: four.process(next(four_frames), "Incremental"), repeat, number,
                           model)
        print(f"  {'orvane_core with only those 4 vitals, cold':50} {fmt(ours)}  "
              f"SciPy / orvane_core cold {theirs / ours:6.1f}x")
    monitor = quality_monitor_call(batch, number, repeat)
    if monitor is not None:
        print(f"  {'timer and an empty Python call, cold':50} {fmt(timer)}")

        def share(t):
            raw = 100 * t / cold
            net = 100 * (t - timer) / (cold - timer)
            return f"{raw:6.1f} % of the cold live call, {net:6.1f} % net of the timer  (goal <= 10 %)"

        theirs = alternating(monitor, repeat, number, model)
        print(f"  {'QualityMonitor.process with HR and RR, cold':50} {fmt(theirs)}  {share(theirs)}")
        beside, between = monitor_after_live_call(batch, number, repeat, model)
        theirs = alternating(beside, repeat, number, between)
        print(f"  {'  the same after the live call, its HR and RR':50} {fmt(theirs)}  {share(theirs)}")
    print()


def quality_monitor_call(batch, number, repeat):
    """The quality monitor as a host runs it beside the live session: 60 s of
    history, then one new frame per call rated with the session's heart and
    respiratory rates. None when orvane_quality is not installed."""
    try:
        import orvane_quality as oq
    except ImportError:
        return None
    cfg = oc.SessionConfig("bench", ["heart_rate", "respiratory_rate"], FS, 36, 4, "face",
                           return_waveforms=["ppg", "resp", "abp"])
    monitor = oq.QualityMonitor(cfg)
    for start in range(0, 1800, 30):
        monitor.process(batch(start, 30))
    frames = iter([batch(1800 + i, 1) for i in range(number * (repeat + 1))])

    def call():
        monitor.process(next(frames), heart_rate=72.0, respiratory_rate=15.0)

    return call


def monitor_after_live_call(batch, number, repeat, model):
    """The quality monitor in a host's order: the model's stand-in, the live
    session's call (both untimed), then the monitor with the heart and
    respiratory rates that call returned. Returns (call, between)."""
    import orvane_quality as oq
    session, nxt, _, _ = live_session_setup(rolling=True)
    cfg = oc.SessionConfig("bench", ["heart_rate", "respiratory_rate"], FS, 36, 4, "face",
                           return_waveforms=["ppg", "resp", "abp"])
    monitor = oq.QualityMonitor(cfg)
    for start in range(0, nxt, 30):
        monitor.process(batch(start, 30))
    frames = iter([batch(nxt + i, 1) for i in range(number * (repeat + 1))])
    latest = {}

    def between():
        model()
        frame = next(frames)
        vitals = session.process(frame, "Incremental").vitals
        latest["frame"] = frame
        latest["hr"] = vitals["heart_rate"].value if "heart_rate" in vitals else None
        latest["rr"] = vitals["respiratory_rate"].value if "respiratory_rate" in vitals else None

    def call():
        monitor.process(latest["frame"], heart_rate=latest["hr"], respiratory_rate=latest["rr"])

    return call, between


def issue_table(repeat, signal):
    """The figures of the performance goals, side by side in one run."""
    print("Performance goals (best of repeats; ratio = orvane_core / reference):")
    out = []

    # Spectral rates against FFTW's r2c of the same transform length.
    for name, call, seconds, nfft in (
        ("estimate_heart_rate, 10 s at 30 Hz", oc.estimate_heart_rate, 10, 8192),
        ("estimate_respiratory_rate, 30 s at 30 Hz", oc.estimate_respiratory_rate, 30, 4096),
    ):
        x = pulse(seconds)
        ours = best(lambda: call(x, FS), repeat)
        fftw = FftwR2c(nfft)
        padded = np.zeros(nfft, np.float32)
        padded[: x.size] = x
        numpy_rfft = best(lambda: np.fft.rfft(padded), repeat)
        out.append((name, ours, [
            (f"FFTW float32 r2c {nfft} alone (goal <= 2)",
             best(fftw, repeat) if fftw is not None else None),
            (f"NumPy rfft {nfft} alone", numpy_rfft),
        ]))
        if signal is not None and nfft == 8192:
            out[-1][2].append(("SciPy periodogram + argmax", best(
                lambda: signal.periodogram(x, FS, window="hann", nfft=nfft)[1][27:123].argmax(),
                repeat)))

    # Live call: one new frame per call, Incremental, against a SciPy/NumPy
    # pipeline doing only HR, RR, RMSSD and SDNN on the same windows.
    session, nxt, batch, arrays = live_session_setup()
    # Every call needs a new frame: the frames are built beforehand, a fixed
    # number per repeat.
    number = 300
    it = iter([batch(nxt + i, 1) for i in range(number * (repeat + 1))])
    timer = timeit.Timer(lambda: session.process(next(it), "Incremental"), timer=time.process_time)
    timer.timeit(number)  # warm-up
    ours = min(timer.repeat(repeat=repeat, number=number)) / number
    refs = [("0.25 % of a 33 ms frame (goal <= 1)", 0.0025 / FS)]
    if signal is not None:
        scipy_pipeline = scipy_four_vitals(signal, arrays)
        refs.append(("SciPy HR+RR+RMSSD+SDNN (goal <= 0.1)", best(scipy_pipeline, repeat)))
    out.append(("Session.process, 1 frame, 13 vitals, 3 waveforms", ours, refs))

    # Offline: one Global call with rolling vitals over 10 minutes.
    cfg = oc.SessionConfig("bench", ["heart_rate", "respiratory_rate", "hrv_sdnn", "hrv_rmssd",
                                     "hrv_lfhf", "hrv_pnn50", "hrv_sd1sd2", "stress_index",
                                     "ie_ratio", "sbp", "dbp", "map", "pulse_pressure"],
                           FS, 36, 4, "face", return_waveforms=["ppg", "resp", "abp"],
                           estimate_rolling_vitals=True)
    glob = oc.Session(cfg)
    glob.process(batch(0, 18000), "Global")  # Global keeps the whole history
    empty = oc.SessionInput(None, {}, [])
    timer = timeit.Timer(lambda: glob.process(empty, "Global"), timer=time.process_time)
    ours = min(timer.repeat(repeat=max(3, repeat // 2), number=1))
    out.append(("Session.process Global + rolling, 10 min", ours,
                [("15 ms (goal <= 1)", 0.015)]))

    for name, ours, refs in out:
        print(f"  {name:50} {fmt(ours)}")
        for what, ref in refs:
            if ref is None:
                print(f"      {what:46} {'-':>13}")
            else:
                print(f"      {what:46} {fmt(ref)}  ratio {ours / ref:6.2f}")
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7, help="timeit repeats (best is kept)")
    parser.add_argument("--host", action="store_true",
                        help="print only the table of the live call as a host runs it")
    parser.add_argument("--monitor", action="store_true",
                        help="print only the cold live call and the quality monitor's cost beside it")
    options = parser.parse_args()
    repeat = options.repeat

    try:
        from scipy import signal
    except ImportError:
        signal = None
        print("SciPy is not installed: only the orvane_core figures are printed.\n")

    host_table(repeat, signal, options.monitor)
    if options.host or options.monitor:
        return
    issue_table(repeat, signal)

    rows = []

    # Heart rate: the module's periodogram (Hann window, zero-padded to 8192
    # points) against SciPy's periodogram with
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
