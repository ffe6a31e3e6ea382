"""Scores the rate-quality verdicts against reference rates and prints each
figure beside its target.

Windows: the vital's preferred window (10 s heart rate, 30 s respiratory rate)
slides in 1 s steps over every pulse or respiration channel, resampled to
30 Hz; the library's own estimator gives the rate, the assessment rates it,
and the reference rate of the same span decides whether it was right.

Recordings (from $ORVANE_DATA_DIR, default ../shared/data beside the repo):
- neurokit_resting5min: PPG and belt; beats from the ECG (NeuroKit2's
  detector) and breaths from the belt as reference;
- wfdb_mixedsignals: Pleth and ABP with beats from ECG lead II, Resp with its
  own breaths as reference;

breaths being the hysteresis crossings of the band-passed belt
(breaths_from_belt), printed beside the file's spectral peak and NeuroKit's
rsp_peaks count as a check. (rsp_peaks counts the mid-level bumps of the
mixedsignals Resp channel, saturated for a third of its samples, as breaths:
43 breaths, 11.5 per minute, where the belt swings 24 times, 6.2 per minute.)
- heartpy_examples/data2: PPG with HeartPy's beats as reference;
plus a table of synthetic hard cases with known rates (breathing built breath
by breath, the reference from its known onsets), and the live session on
replay's synthetic recordings (seeds 1 to 20), where no estimate after the
warm-up may be rated bad.

Benchmark-only dependencies, never needed by the library:
    pip install numpy scipy wfdb heartpy neurokit2   (and matplotlib for --plot)
and the package itself (`pip install .`), which brings `orvane_core` and
`orvane_quality`. Without `orvane_quality` the script calls the C++ through
the bench preset's shim: `cmake --build --preset bench --target quality_shim`
and `ORVANE_QUALITY_SHIM=build/bench/bench/libquality_shim.so`.

Usage: python bench/bench_quality.py [--verbose] [--plot DIR]
"""

from __future__ import annotations

import argparse
import math
import os
import sys
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np

import orvane_core

FS = 30.0
HR_TOL = 5.0  # per minute
RR_TOL = 3.0
SUGGEST_TOL = 5.0
STEP_S = 1.0

PREFERRED_S = {"heart_rate": 10.0, "respiratory_rate": 30.0}
ESTIMATOR = {"heart_rate": orvane_core.estimate_heart_rate, "respiratory_rate": orvane_core.estimate_respiratory_rate}


# ---- the assessment ----------------------------------------------------------


def _load_assess() -> Callable:
    """orvane_quality.assess_rate, or the C++ through a small ctypes shim
    ($ORVANE_QUALITY_SHIM) where the module is not built."""
    try:
        import orvane_quality  # type: ignore

        def call(window, fs, vital, estimate):
            a = orvane_quality.assess_rate(window, fs, vital, estimate)
            return str(a.verdict).split(".")[-1].lower(), str(a.reason).split(".")[-1].lower(), a.suggested_rate

        return call
    except ImportError:
        pass
    import ctypes

    path = os.environ.get("ORVANE_QUALITY_SHIM")
    if not path:
        sys.exit("needs the orvane_quality module (pip install .) or ORVANE_QUALITY_SHIM")
    lib = ctypes.CDLL(path)
    lib.q_assess.restype = ctypes.c_int
    verdicts = ["good", "uncertain", "bad"]
    reasons = ["none", "harmonic", "drift", "noise", "flat", "clipped", "short", "motion"]

    def call(window, fs, vital, estimate):
        x = np.ascontiguousarray(window, dtype=np.float32)
        figs = (ctypes.c_float * 16)()
        sug = ctypes.c_float()
        code = lib.q_assess(
            x.ctypes.data_as(ctypes.POINTER(ctypes.c_float)),
            ctypes.c_ulong(x.size),
            ctypes.c_float(fs),
            0 if vital == "heart_rate" else 1,
            ctypes.c_float(estimate),
            figs,
            ctypes.byref(sug),
        )
        s = float(sug.value)
        return verdicts[code // 16], reasons[code % 16], (None if math.isnan(s) else s)

    return call


# ---- scoring -----------------------------------------------------------------


@dataclass
class Scored:
    source: str
    vital: str
    t: float
    estimate: float
    reference: Optional[float]  # None: no rhythm at all (noise, flat)
    verdict: str
    reason: str
    suggested: Optional[float]
    window: Optional[np.ndarray] = None  # kept for --plot
    events: Optional[np.ndarray] = None  # the reference's beats or breaths in the window (s from its start)

    def error(self) -> float:
        return math.inf if self.reference is None else abs(self.estimate - self.reference)


@dataclass
class Scores:
    rows: List[Scored] = field(default_factory=list)
    keep_windows: bool = False

    def add(self, row: Scored) -> None:
        self.rows.append(row)


def score_windows(assess, scores: Scores, source: str, vital: str, signal: np.ndarray, ref_fn) -> None:
    """Slides the vital's window over `signal` (at FS) and scores each."""
    n = int(PREFERRED_S[vital] * FS)
    step = int(STEP_S * FS)
    for start in range(0, signal.size - n + 1, step):
        window = np.ascontiguousarray(signal[start : start + n], dtype=np.float32)
        estimate, _ = ESTIMATOR[vital](window, FS)
        if not estimate > 0:
            continue
        t0, t1 = start / FS, (start + n) / FS
        reference = ref_fn(t0, t1)
        if reference is not None and not math.isfinite(reference):
            continue  # no usable reference for this span
        verdict, reason, suggested = assess(window, FS, vital, estimate)
        row = Scored(source, vital, t0, float(estimate), reference, verdict, reason, suggested)
        if scores.keep_windows and vital == "respiratory_rate":
            row.window = window
            events = getattr(ref_fn, "events", None)
            if events is not None:
                row.events = events[(events >= t0) & (events < t1)] - t0
        scores.add(row)


def rate_from_events(times: np.ndarray) -> Callable[[float, float], float]:
    """Reference rate over a span: 60 / the median interval between the
    events inside it (a beat the reference detector missed or added moves it
    less than the mean)."""
    times = np.sort(np.asarray(times, dtype=np.float64))

    def ref(t0: float, t1: float) -> float:
        inside = times[(times >= t0) & (times < t1)]
        if inside.size < 3:
            return math.nan
        return 60.0 / float(np.median(np.diff(inside)))

    ref.events = times  # type: ignore[attr-defined]
    return ref


def breaths_from_belt(values: np.ndarray, fs: float) -> np.ndarray:
    """Breath times (s) of a respiration belt: upward crossings of the
    band-passed belt (3 to 60 per minute, zero phase) with hysteresis, the
    belt having to pass above +20 % and below -20 % of the local breath
    amplitude (half the 10-90 % range over a centred minute) between two
    breaths. Cardiac ripples, mid-level bumps and noise smaller than a fifth
    of a breath are not counted, a saturated belt still crosses, and a sigh
    does not hide the breaths after it (the percentiles ignore it)."""
    from scipy import signal as sps

    sos = sps.butter(2, [0.05, 1.0], btype="bandpass", fs=fs, output="sos")
    y = sps.sosfiltfilt(sos, np.asarray(values, dtype=np.float64))
    half = int(30.0 * fs)
    step = max(1, int(fs))
    level = np.empty_like(y)
    for i in range(0, y.size, step):
        lo, hi = np.percentile(y[max(0, i - half) : i + half], [10.0, 90.0])
        level[i : i + step] = 0.2 * 0.5 * (hi - lo)
    times = []
    state = 0  # 1 above +level, -1 below -level, 0 not yet either
    for i in range(y.size):
        if state <= 0 and y[i] > level[i]:
            if state < 0:
                times.append(i / fs)
            state = 1
        elif state >= 0 and y[i] < -level[i]:
            state = -1
    return np.asarray(times)


def check_reference(name: str, breaths: np.ndarray, values: np.ndarray, fs: float, other: Optional[np.ndarray]) -> None:
    """Prints the reference's mean rate over the file beside the belt's
    spectral peak over the file (and another detector's mean rate), so that a
    reference counting what is not breathing shows."""
    from scipy import signal as sps

    def mean_rate(t: np.ndarray) -> float:
        return 60.0 * (t.size - 1) / (t[-1] - t[0]) if t.size > 1 else math.nan

    f, pxx = sps.welch(values - np.mean(values), fs=fs, nperseg=min(values.size, int(60.0 * fs)))
    band = (f >= 0.05) & (f <= 1.0)
    peak = 60.0 * float(f[band][np.argmax(pxx[band])])
    line = f"  {name} breaths: {breaths.size}, mean {mean_rate(breaths):.1f}/min; spectral peak of the file {peak:.1f}/min"
    if other is not None:
        line += f"; NeuroKit's rsp_peaks {other.size}, mean {mean_rate(other):.1f}/min"
    print(line)


def resample(values: np.ndarray, fs_in: float, t: Optional[np.ndarray] = None) -> np.ndarray:
    t_in = np.arange(values.size) / fs_in if t is None else t
    t_out = np.arange(0.0, t_in[-1], 1.0 / FS)
    return np.interp(t_out, t_in, values).astype(np.float32)


# ---- recordings ----------------------------------------------------------------


def data_dir() -> str:
    env = os.environ.get("ORVANE_DATA_DIR")
    if env:
        return env
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, "..", "..", "shared", "data"))


def neurokit(assess, scores: Scores, root: str) -> None:
    import neurokit2 as nk

    path = os.path.join(root, "neurokit_resting5min", "bio_resting_5min_100hz.csv")
    if not os.path.exists(path):
        print(f"  (skipped: {path} missing)")
        return
    data = np.genfromtxt(path, delimiter=",", names=True)
    fs = 100.0
    _, info = nk.ecg_peaks(nk.ecg_clean(data["ECG"], sampling_rate=fs), sampling_rate=fs)
    beats = np.asarray(info["ECG_R_Peaks"]) / fs
    _, rinfo = nk.rsp_peaks(nk.rsp_clean(data["RSP"], sampling_rate=fs), sampling_rate=fs)
    breaths = breaths_from_belt(data["RSP"], fs)
    check_reference("neurokit RSP", breaths, data["RSP"], fs, np.asarray(rinfo["RSP_Peaks"]) / fs)
    score_windows(assess, scores, "neurokit PPG", "heart_rate", resample(data["PPG"], fs), rate_from_events(beats))
    score_windows(
        assess, scores, "neurokit RSP", "respiratory_rate", resample(data["RSP"], fs), rate_from_events(breaths)
    )


def mixedsignals(assess, scores: Scores, root: str) -> None:
    import neurokit2 as nk
    import wfdb

    base = os.path.join(root, "wfdb_mixedsignals", "mixedsignals")
    if not os.path.exists(base + ".hea"):
        print(f"  (skipped: {base}.hea missing)")
        return
    rec = wfdb.rdrecord(base, smooth_frames=False)
    names = list(rec.sig_name)
    frame_fs = float(rec.fs)

    def channel(name):
        i = names.index(name)
        values = np.asarray(rec.e_p_signal[i], dtype=np.float64)
        fs = frame_fs * rec.samps_per_frame[i]
        return values, fs

    ecg, ecg_fs = channel("II")
    ecg = np.nan_to_num(ecg)
    _, info = nk.ecg_peaks(nk.ecg_clean(ecg, sampling_rate=ecg_fs), sampling_rate=ecg_fs)
    beats = rate_from_events(np.asarray(info["ECG_R_Peaks"]) / ecg_fs)
    for name in ("Pleth", "ABP"):
        values, fs = channel(name)
        score_windows(assess, scores, f"mixedsignals {name}", "heart_rate", resample(np.nan_to_num(values), fs), beats)
    resp, resp_fs = channel("Resp")
    resp = np.nan_to_num(resp)
    _, rinfo = nk.rsp_peaks(nk.rsp_clean(resp, sampling_rate=resp_fs), sampling_rate=resp_fs)
    times = breaths_from_belt(resp, resp_fs)
    check_reference("mixedsignals Resp", times, resp, resp_fs, np.asarray(rinfo["RSP_Peaks"]) / resp_fs)
    breaths = rate_from_events(times)
    score_windows(assess, scores, "mixedsignals Resp", "respiratory_rate", resample(resp, resp_fs), breaths)


def heartpy_data2(assess, scores: Scores, root: str) -> None:
    import heartpy as hp

    path = os.path.join(root, "heartpy_examples", "data2.csv")
    if not os.path.exists(path):
        print(f"  (skipped: {path} missing)")
        return
    data = np.genfromtxt(path, delimiter=",", names=True)
    timer = (data["timer"] - data["timer"][0]) / 1000.0
    ppg = data["hr"].astype(np.float64)
    fs = hp.get_samplerate_mstimer(data["timer"])
    wd, _ = hp.process(hp.scale_data(ppg), fs)
    accepted = [p for p, ok in zip(wd["peaklist"], wd["binary_peaklist"]) if ok]
    beats = timer[np.asarray(accepted, dtype=int)]
    score_windows(assess, scores, "heartpy data2", "heart_rate", resample(ppg, fs, timer), rate_from_events(beats))


# ---- synthetic hard cases ------------------------------------------------------


def _phase(rate: float, t: np.ndarray, wobble: float = 0.0) -> np.ndarray:
    return 2 * np.pi * (rate / 60.0) * t + wobble * np.sin(2 * np.pi * 0.1 * t)


def _sharp_pulse(phase: np.ndarray, notch: float) -> np.ndarray:
    """Finger-pulse shape: a narrow systolic peak and a dicrotic wave."""
    u = np.mod(phase / (2 * np.pi), 1.0)
    return np.exp(-((u - 0.15) ** 2) / (2 * 0.045**2)) + notch * np.exp(-((u - 0.5) ** 2) / (2 * 0.06**2))


def synthetic_cases(seconds: float = 60.0) -> List[Tuple[str, str, np.ndarray, Optional[float]]]:
    """(name, vital, signal at FS, true rate or None) for each hard case."""
    rng = np.random.default_rng(7)
    t = np.arange(int(seconds * FS)) / FS
    cases = []
    for rate in (50.0, 58.0, 62.0, 70.0):
        for notch in (0.5, 0.8):
            x = _sharp_pulse(_phase(rate, t, 0.3), notch) + rng.normal(0, 0.03, t.size)
            cases.append((f"sharp pulse {rate:g}/min notch {notch:g}", "heart_rate", x, rate))
    for rate in (55.0, 65.0, 80.0):
        ph = _phase(rate, t, 0.3)
        x = 0.6 * np.sin(ph) + np.sin(2 * ph + 0.5) + rng.normal(0, 0.1, t.size)
        cases.append((f"strong 2nd harmonic {rate:g}/min", "heart_rate", x, rate))
    for rate in (72.0, 95.0):
        x = np.sin(_phase(rate, t, 0.2)) + rng.normal(0, 0.1, t.size)
        burst = np.zeros_like(t)
        for start in (12.0, 31.0, 47.0):
            burst += (t >= start) & (t < start + 3.0)
        x += 8.0 * burst * np.cumsum(rng.normal(0, 0.3, t.size)) * 0.2
        cases.append((f"motion bursts {rate:g}/min", "heart_rate", x, rate))
    for rate in (12.0, 16.0, 20.0):
        x = 0.3 * np.sin(_phase(rate, t, 0.2)) + 2.0 * np.cumsum(rng.normal(0, 0.02, t.size)) + rng.normal(0, 0.05, t.size)
        cases.append((f"drifting breaths {rate:g}/min", "respiratory_rate", x, rate))
    for rate in (68.0,):
        x = np.sin(_phase(rate, t, 0.2)) + 3.0 * np.sin(2 * np.pi * 0.05 * t) + rng.normal(0, 0.1, t.size)
        cases.append((f"drifting pulse {rate:g}/min", "heart_rate", x, rate))
    for vital in ("heart_rate", "respiratory_rate"):
        cases.append((f"noise only ({vital})", vital, rng.normal(0, 1.0, t.size), None))
        cases.append((f"flat line ({vital})", vital, np.full(t.size, 0.5), None))
    for rate, level in ((75.0, 0.5), (75.0, 0.2)):
        x = np.clip(np.sin(_phase(rate, t, 0.2)) + rng.normal(0, 0.05, t.size), -level, level)
        cases.append((f"clipped pulse {rate:g}/min at {level:g}", "heart_rate", x, rate))
    for rate in (15.0,):
        x = np.clip(np.sin(_phase(rate, t, 0.2)), -0.3, 0.3)
        cases.append((f"clipped breaths {rate:g}/min", "respiratory_rate", x, rate))
    return cases


def _breaths(
    rng: np.random.Generator,
    seconds: float,
    rate: float,
    jitter: float = 0.08,
    depth_sd: float = 0.0,
    sigh_every: float = 0.0,
    pause_every: float = 0.0,
    pause_s: float = 0.0,
) -> Tuple[np.ndarray, np.ndarray]:
    """A belt signal at FS built breath by breath, and the breath onsets.

    Each breath is one raised-cosine cycle lasting its interval (the mean
    interval 60/rate, varied by `jitter`), with a depth varied by `depth_sd`;
    every `sigh_every` seconds a breath is a sigh (2.5 times as deep, half
    as long again); every `pause_every` seconds the belt rests for `pause_s`
    (an apnoea) before the next breath."""
    n = int(seconds * FS)
    x = np.zeros(n)
    onsets = []
    t = float(rng.uniform(0.0, 60.0 / rate))
    next_sigh = sigh_every if sigh_every > 0 else math.inf
    next_pause = pause_every if pause_every > 0 else math.inf
    while t < seconds:
        length = 60.0 / rate * max(0.5, 1.0 + jitter * rng.standard_normal())
        depth = max(0.2, 1.0 + depth_sd * rng.standard_normal())
        if t >= next_sigh:
            depth, length = 2.5 * depth, 1.5 * length
            next_sigh += sigh_every
        onsets.append(t)
        a, b = int(t * FS), min(n, int((t + length) * FS))
        u = (np.arange(a, b) / FS - t) / length
        x[a:b] = depth * 0.5 * (1.0 - np.cos(2 * np.pi * u))
        t += length
        if t >= next_pause:
            t += pause_s
            next_pause += pause_every
    return x, np.asarray(onsets)


def breathing_cases(seconds: float = 90.0) -> List[Tuple[str, np.ndarray, np.ndarray]]:
    """(name, belt at FS, breath onsets) of breathing as it comes: rates from
    6 to 40 per minute, irregular depth, sighs, apnoea pauses, a belt
    saturated at one or both ends, and slow drifts under the breaths."""
    rng = np.random.default_rng(11)
    t = np.arange(int(seconds * FS)) / FS
    cases = []
    for rate in (6.0, 10.0, 15.0, 25.0, 40.0):
        x, on = _breaths(rng, seconds, rate, depth_sd=0.3)
        cases.append((f"irregular depth {rate:g}/min", x + rng.normal(0, 0.03, t.size), on))
    for rate in (12.0, 18.0):
        x, on = _breaths(rng, seconds, rate, depth_sd=0.15, sigh_every=25.0)
        cases.append((f"sighs every 25 s {rate:g}/min", x + rng.normal(0, 0.03, t.size), on))
    for rate in (14.0, 20.0):
        x, on = _breaths(rng, seconds, rate, pause_every=30.0, pause_s=8.0)
        cases.append((f"8 s apnoea every 30 s {rate:g}/min", x + rng.normal(0, 0.03, t.size), on))
    for rate, lo, hi in ((8.0, -1.0, 0.6), (22.0, -1.0, 0.6), (15.0, 0.3, 0.7)):
        x, on = _breaths(rng, seconds, rate, depth_sd=0.15)
        x = np.clip(x + rng.normal(0, 0.02, t.size), lo, hi)
        cases.append((f"saturated belt {rate:g}/min at {lo:g}..{hi:g}", x, on))
    for rate in (10.0, 30.0):
        x, on = _breaths(rng, seconds, rate, depth_sd=0.15)
        drift = 1.5 * np.sin(2 * np.pi * 0.02 * t) + 0.01 * t
        cases.append((f"slow drift under breaths {rate:g}/min", x + drift + rng.normal(0, 0.03, t.size), on))
    return cases


def synthetic(assess, scores: Scores) -> None:
    for name, vital, x, rate in synthetic_cases():
        ref = (lambda t0, t1, r=rate: r) if rate is not None else (lambda t0, t1: None)
        score_windows(assess, scores, f"synthetic {name}", vital, x.astype(np.float32), ref)
    for name, x, onsets in breathing_cases():
        score_windows(
            assess, scores, f"synthetic {name}", "respiratory_rate", x.astype(np.float32), rate_from_events(onsets)
        )


# ---- the live session on replay's synthetic recordings -------------------------


def replay_bad_verdicts(assess, seeds: Sequence[int]) -> Tuple[int, int, List[str]]:
    """Bad verdicts after the warm-up (one preferred window) over live 1-frame
    Incremental calls of a session on each seed's recording; the window is the
    one the session estimated from."""
    from orvane_replay.synthetic import generate

    bad = 0
    total = 0
    notes = []
    for seed in seeds:
        rec = generate(seed=seed)
        cfg = orvane_core.SessionConfig(
            model_name="bench",
            supported_vitals=["heart_rate", "respiratory_rate"],
            return_waveforms=None,
            fps_target=FS,
            input_size=40,
            n_inputs=4,
            roi_method="face",
        )
        session = orvane_core.Session(cfg)
        ts = rec.timestamps
        signals = {sid: s.data for sid, s in rec.signals.items()}
        source = {"heart_rate": "ppg_waveform", "respiratory_rate": "respiratory_waveform"}
        step = int(FS) // 2  # one call every half second
        for end in range(step, ts.size + 1, step):
            frames = range(end - step, end)
            batch = {
                sid: orvane_core.SignalInput(data=[float(v) for v in data[frames.start : frames.stop]],
                                             confidence=[1.0] * step)
                for sid, data in signals.items()
            }
            result = session.process(
                orvane_core.SessionInput(face=None, signals=batch, timestamp=[float(v) for v in ts[frames.start : frames.stop]]),
                "Incremental",
            )
            for vital, sid in source.items():
                got = result.vitals.get(vital)
                if got is None or ts[end - 1] - ts[0] < PREFERRED_S[vital]:
                    continue
                n = int(PREFERRED_S[vital] * FS)
                window = np.ascontiguousarray(signals[sid][max(0, end - n) : end], dtype=np.float32)
                span = ts[end - 1] - ts[max(0, end - n)]
                fs = float(np.float32(window.size - 1) / np.float32(span))
                verdict, reason, _ = assess(window, fs, vital, got.value)
                total += 1
                if verdict == "bad":
                    bad += 1
                    notes.append(f"seed {seed} t={ts[end - 1]:.1f}s {vital} {got.value:.1f} {reason}")
    return bad, total, notes


# ---- report --------------------------------------------------------------------


def plot_misses(scores: Scores, path: str, per_page: int = 12) -> None:
    """Draws the breathing windows whose verdict misses (good but off, or
    within tolerance but not good): the window, the reference's breaths, the
    estimate, the reference rate and the verdict; a PNG per page of misses."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    misses = [
        r
        for r in scores.rows
        if r.window is not None and (r.verdict == "good") != (r.error() <= RR_TOL)
    ]
    os.makedirs(path, exist_ok=True)
    for page in range(0, len(misses), per_page):
        rows = misses[page : page + per_page]
        fig, axes = plt.subplots(len(rows), 1, figsize=(12, 1.6 * len(rows)), squeeze=False)
        for ax, r in zip(axes[:, 0], rows):
            t = np.arange(r.window.size) / FS
            ax.plot(t, r.window, lw=0.8)
            if r.events is not None:
                ax.plot(r.events, np.interp(r.events, t, r.window), "rv", ms=5)
            ref = "none" if r.reference is None else f"{r.reference:.1f}"
            ax.set_title(
                f"{r.source} t={r.t:.0f}s: estimate {r.estimate:.1f}, reference {ref}, {r.verdict}/{r.reason}",
                fontsize=8,
            )
            ax.tick_params(labelsize=7)
        fig.tight_layout()
        fig.savefig(os.path.join(path, f"rr_misses_{page // per_page + 1:02d}.png"), dpi=70)
        plt.close(fig)
    print(f"\n{len(misses)} breathing misses drawn in {path}")


def share(num: int, den: int) -> str:
    return "n/a" if den == 0 else f"{100.0 * num / den:5.1f} % ({num}/{den})"


def figures(scores: Scores, vital: str, tol: float, rows: Optional[List[Scored]] = None):
    rows = [r for r in (rows if rows is not None else scores.rows) if r.vital == vital]
    within = [r for r in rows if r.error() <= tol]
    good = [r for r in rows if r.verdict == "good"]
    bad = [r for r in rows if r.verdict == "bad"]
    return {
        "good_when_within": (sum(r.verdict == "good" for r in within), len(within)),
        "within_when_good": (sum(r.error() <= tol for r in good), len(good)),
        "off_when_bad": (sum(r.error() > tol for r in bad), len(bad)),
        "windows": len(rows),
    }


def main(argv: Optional[Sequence[str]] = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--verbose", action="store_true", help="print a line per window that misses")
    ap.add_argument("--seeds", type=int, default=20, help="replay seeds 1..N (default 20)")
    ap.add_argument("--plot", metavar="DIR", help="draw the breathing windows whose verdict misses into DIR (matplotlib)")
    args = ap.parse_args(argv)

    assess = _load_assess()
    scores = Scores(keep_windows=bool(args.plot))
    root = data_dir()
    print(f"data: {root}")
    for name, fn in (("neurokit", neurokit), ("mixedsignals", mixedsignals), ("heartpy data2", heartpy_data2)):
        try:
            fn(assess, scores, root)
        except ImportError as e:
            print(f"  ({name} skipped: {e}; pip install numpy scipy wfdb heartpy neurokit2)")
    synthetic(assess, scores)

    print("\nPer source (windows, verdicts good/uncertain/bad, mean |error| of good, within tolerance):")
    for source in dict.fromkeys(r.source for r in scores.rows):
        rows = [r for r in scores.rows if r.source == source]
        vital = rows[0].vital
        tol = HR_TOL if vital == "heart_rate" else RR_TOL
        counts = [sum(r.verdict == v for r in rows) for v in ("good", "uncertain", "bad")]
        within = sum(r.error() <= tol for r in rows)
        reasons: Dict[str, int] = {}
        for r in rows:
            if r.verdict != "good":
                reasons[r.reason] = reasons.get(r.reason, 0) + 1
        print(f"  {source:<42} {len(rows):4d}  {counts[0]:4d}/{counts[1]:4d}/{counts[2]:4d}  within {within:4d}  {reasons}")
        if args.verbose:
            for r in rows:
                ok = r.error() <= tol
                if (r.verdict == "good") != ok or (r.verdict == "bad" and ok):
                    print(
                        f"      t={r.t:6.1f} est {r.estimate:6.1f} ref {r.reference if r.reference is None else round(r.reference, 1)} "
                        f"{r.verdict}/{r.reason} sug {r.suggested}"
                    )

    if args.plot:
        plot_misses(scores, args.plot)

    hr = figures(scores, "heart_rate", HR_TOL)
    rr = figures(scores, "respiratory_rate", RR_TOL)
    recorded = [r for r in scores.rows if not r.source.startswith("synthetic")]
    rr_rec = figures(scores, "respiratory_rate", RR_TOL, recorded)
    suggested = [r for r in scores.rows if r.suggested is not None and r.reference is not None]
    sug_ok = sum(abs(r.suggested - r.reference) <= SUGGEST_TOL for r in suggested)
    bad, total, notes = replay_bad_verdicts(assess, range(1, args.seeds + 1))

    print("\nTargets:")
    table = [
        ("HR windows within 5 bpm that get good", share(*hr["good_when_within"]), ">= 95 %"),
        ("HR windows with good that are within 5 bpm", share(*hr["within_when_good"]), ">= 98 %"),
        ("HR windows with bad that are more than 5 bpm off", share(*hr["off_when_bad"]), ">= 50 %"),
        ("RR windows within 3 /min that get good", share(*rr["good_when_within"]), ">= 97 %"),
        ("RR windows with good that are within 3 /min", share(*rr["within_when_good"]), ">= 99 %"),
        ("  the same two, recordings only (within 3 gets good)", share(*rr_rec["good_when_within"]), ">= 97 %"),
        ("  (good is within 3)", share(*rr_rec["within_when_good"]), ">= 99 %"),
        (f"bad verdicts after warm-up, replay synthetic seeds 1-{args.seeds}", f"{bad} of {total}", "0"),
        ("suggested rates within 5 /min of the reference", share(sug_ok, len(suggested)), ">= 90 %"),
        ("monitor cost against the live process call", "see bench_quality (C++)", "<= 10 %"),
    ]
    width = max(len(a) for a, _, _ in table)
    for what, got, target in table:
        print(f"  {what:<{width}}  {got:>26}   target {target}")
    for note in notes[:20]:
        print(f"    bad: {note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
