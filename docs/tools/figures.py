"""Figures of the concept pages, each drawn from a real run of the installed module.

Every function here streams frames through ``orvane_core`` objects the way a
host does and plots what the library returned. Nothing is drawn by hand.
"""

from __future__ import annotations

import math
from pathlib import Path
from typing import Dict, List

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import orvane_core as oc  # noqa: E402
from orvane_replay import synthetic  # noqa: E402

FPS = 30.0
RED, BLUE, GREY, ORANGE, VIOLET = "#E62100", "#00A3FC", "#777777", "#FF8A00", "#7B61FF"

plt.rcParams.update(
    {
        "figure.dpi": 110,
        "savefig.dpi": 110,
        "font.size": 9,
        "axes.spines.top": False,
        "axes.spines.right": False,
        "axes.grid": True,
        "grid.alpha": 0.3,
        "legend.frameon": False,
    }
)


def _config(vitals, waveforms=None, rolling=None, fps=FPS):
    return oc.SessionConfig("docs-model", vitals, fps, 40, 4, "face", return_waveforms=waveforms,
                            estimate_rolling_vitals=rolling)


def _batch(ts, signals: Dict[str, tuple], face=None) -> oc.SessionInput:
    sig = {name: oc.SignalInput(list(d), list(c)) for name, (d, c) in signals.items()}
    return oc.SessionInput(face, sig, list(ts))


def _save(fig, path: Path) -> None:
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def _pulse(t: np.ndarray, bpm: float) -> np.ndarray:
    return np.sin(2 * np.pi * bpm / 60.0 * t) + 0.4 * np.sin(4 * np.pi * bpm / 60.0 * t - 0.8)


# ---------------------------------------------------------------- session history


def session_history(path: Path) -> None:
    """Frames held by a session over 100 s of one-second batches, pruned vs Global."""
    seconds, batch = 100, int(FPS)
    live = oc.Session(_config(["heart_rate"]))
    glob = oc.Session(_config(["heart_rate"]))
    t_all = np.arange(int(seconds * FPS)) / FPS
    ppg = _pulse(t_all, 72.0).astype(np.float32)
    x, held_live, held_glob, oldest = [], [], [], []
    for k in range(0, len(t_all), batch):
        ts = t_all[k : k + batch]
        sig = {"ppg": (ppg[k : k + batch], np.ones(len(ts), np.float32))}
        # A Windowed call with a window longer than the history returns every frame it holds.
        r = live.process(_batch(ts, sig), ("Windowed", 1e6))
        g = glob.process(_batch(ts, sig), "Global")
        x.append(ts[-1])
        held_live.append(len(r.timestamp))
        held_glob.append(len(g.timestamp))
        oldest.append(r.timestamp[0])
    max_frames = int(FPS * 60)
    fig, (a, b) = plt.subplots(1, 2, figsize=(8.4, 3.0))
    a.plot(x, held_glob, color=GREY, lw=2, label='"Global": never pruned')
    a.plot(x, held_live, color=RED, lw=2, label='"Incremental" / "Windowed"')
    a.axhline(max_frames, color="k", ls=":", lw=1)
    a.annotate(f"max_frames = fps_target × 60 = {max_frames}", (2, max_frames), xytext=(2, max_frames + 120),
               fontsize=8)
    a.set_xlabel("time of the newest frame (s)")
    a.set_ylabel("frames held by the session")
    a.set_ylim(0, max(held_glob) * 1.15)
    a.legend(loc="lower right")
    a.set_title("History grows, then stays bounded")
    b.fill_between(x, oldest, x, color=RED, alpha=0.25, lw=0)
    b.plot(x, oldest, color=RED, lw=1.5, label="oldest frame held")
    b.plot(x, x, color="k", lw=1, label="newest frame")
    b.set_xlabel("time of the newest frame (s)")
    b.set_ylabel("time span held (s)")
    b.legend(loc="upper left")
    b.set_title("The last 60 s of frames are kept")
    _save(fig, path)


# ------------------------------------------------------------- overlapping batches


def overlapping_batches(path: Path) -> dict:
    """Batches planned by BufferPlanner overlap; the session averages the repeats."""
    config = _config(["heart_rate"], waveforms=["ppg"])
    bcfg = oc.compute_buffer_config(config)
    planner = oc.BufferPlanner(bcfg)
    session = oc.Session(config)
    glob = oc.Session(config)
    n = int(3.2 * FPS)  # under the pulse filter's 5 s, so the waveform comes back as plain means
    t = np.arange(n) / FPS
    clean = _pulse(t, 72.0)
    rng = np.random.default_rng(3)
    face = oc.Rect(200, 120, 180, 220)
    frames: List[int] = []
    created = None
    buffer = None
    batches = []  # (frame indices, values the "model" produced for them)
    for i in range(n):
        action = planner.evaluate_target(face, t[i], [] if buffer is None else [buffer])
        if action.action == oc.BufferActionType.Create:
            created = t[i]
        frames.append(i)
        buffer = oc.BufferMetadata("subject", face, len(frames), created, t[i])
        if len(frames) < 24 and i < n - 1:  # the model is busy until 24 frames are buffered
            continue
        plan = planner.poll([buffer], t[i], oc.InferenceMode.Stream, bool(batches), i == n - 1)
        if plan.command is None:
            continue
        take = frames[: plan.command.take_count]
        frames = frames[plan.command.take_count - plan.command.keep_count :]
        # Each inference sees different context, so repeated frames get slightly different values.
        values = (clean[take] + rng.normal(0, 0.12, len(take)) + 0.25 * (len(batches) % 2 * 2 - 1)).astype(np.float32)
        batches.append((take, values))
        r = session.process(_batch(t[take], {"ppg": (values, np.ones(len(take), np.float32))}), "Incremental")
        batches[-1] = (take, values, r.timestamp)
    # The session's stored means, returned by a Global call on a second session fed the same batches.
    for take, values, _ in batches:
        g = glob.process(_batch(t[take], {"ppg": (values, np.ones(len(take), np.float32))}), "Global")
    merged = np.asarray(g.waveforms["ppg_waveform"].data)

    fig, (a, b) = plt.subplots(2, 1, figsize=(8.4, 4.6), sharex=True, gridspec_kw={"height_ratios": [3, 1.2]})
    colours = [RED, BLUE]
    for k, (take, values, _) in enumerate(batches):
        a.plot(t[take], values, "o-", ms=2.5, lw=0.8, color=colours[k % 2], alpha=0.75,
               label="batches as delivered (alternating colours)" if k == 0 else None)
    a.plot(g.timestamp, merged, color="k", lw=1.6, label="stored value: mean of the deliveries")
    for k, (take, _, _) in enumerate(batches[1:], start=1):
        prev = batches[k - 1][0]
        shared = sorted(set(prev) & set(take))
        if shared:
            a.axvspan(t[shared[0]] - 0.5 / FPS, t[shared[-1]] + 0.5 / FPS, color=ORANGE, alpha=0.25, lw=0,
                      label="frames delivered twice" if k == 1 else None)
    a.set_ylabel("pulse waveform (a.u.)")
    a.legend(loc="upper right", fontsize=7.5, ncol=1)
    a.set_title(f"Planner: take {len(batches[1][0])} frames, keep overlap {bcfg.overlap}; "
                "the session merges the repeats")
    for k, (take, _, returned) in enumerate(batches):
        b.hlines(k, t[take[0]], t[take[-1]], color=colours[k % 2], lw=2, alpha=0.45)
        if returned:
            b.hlines(k, returned[0], returned[-1], color=colours[k % 2], lw=6)
    b.set_yticks(range(len(batches)))
    b.set_yticklabels([f"call {k + 1}" for k in range(len(batches))])
    b.invert_yaxis()
    b.set_xlabel("frame time (s)")
    b.set_title('thin: frames sent; thick: frames returned by "Incremental" (each frame once)', fontsize=8.5)
    _save(fig, path)
    return {"overlap": bcfg.overlap, "batches": len(batches)}


# ------------------------------------------------------------------ output modes


def output_modes(path: Path) -> None:
    """Which frames each mode returns, call after call, for the same stream."""
    modes = [("Incremental", "Incremental", RED), ('("Windowed", 10)', ("Windowed", 10.0), BLUE),
             ("Global", "Global", GREY)]
    sessions = [oc.Session(_config(["heart_rate"], waveforms=["ppg"])) for _ in modes]
    seconds, step = 90, int(FPS * 5)
    t_all = np.arange(int(seconds * FPS)) / FPS
    ppg = _pulse(t_all, 66.0).astype(np.float32)
    fig, axes = plt.subplots(1, 3, figsize=(8.6, 3.3), sharey=True)
    for k in range(0, len(t_all), step):
        ts = t_all[k : k + step]
        sig = {"ppg": (ppg[k : k + step], np.ones(len(ts), np.float32))}
        for ax, (label, mode, colour), s in zip(axes, modes, sessions):
            r = s.process(_batch(ts, sig), mode)
            ax.hlines(ts[-1], r.timestamp[0], r.timestamp[-1], color=colour, lw=3.5)
    for ax, (label, _, _) in zip(axes, modes):
        ax.set_title(label)
        ax.set_xlabel("returned frame times (s)")
        ax.set_xlim(-2, seconds + 2)
    axes[0].set_ylabel("time of the call (newest frame, s)")
    axes[0].invert_yaxis()
    fig.suptitle("One bar per process call: the frames its waveforms, face track and timestamps cover", fontsize=9)
    _save(fig, path)


# -------------------------------------------------------------- windows, warm-up


_ALL_PPG_RESP = ["heart_rate", "respiratory_rate", "hrv_sdnn", "hrv_rmssd", "hrv_pnn50", "hrv_lfhf",
                 "hrv_sd1sd2", "stress_index", "ie_ratio"]


def windows_warmup(path: Path) -> dict:
    """When each vital first appears in a live stream, against its catalogue windows."""
    rec = synthetic.generate(duration=80.0, fps=FPS, seed=4)
    session = oc.Session(_config(_ALL_PPG_RESP))
    ts = rec.timestamps
    ppg, resp = rec.signals["ppg_waveform"], rec.signals["respiratory_waveform"]
    batch = int(FPS)
    seen: Dict[str, List[float]] = {v: [] for v in _ALL_PPG_RESP}
    for k in range(0, len(ts), batch):
        sl = slice(k, k + batch)
        r = session.process(_batch(ts[sl], {"ppg": (ppg.data[sl], ppg.confidence[sl]),
                                             "resp": (resp.data[sl], resp.confidence[sl])}), "Incremental")
        for v in r.vitals:
            seen[v].append(float(ts[sl][-1]))
    fig, ax = plt.subplots(figsize=(8.4, 3.6))
    first = {}
    for row, vid in enumerate(_ALL_PPG_RESP):
        info = oc.get_vital_info(vid)
        ax.barh(row, info.preferred_window_seconds, left=0, color=info.color, alpha=0.15, height=0.7)
        ax.barh(row, info.min_window_seconds, left=0, color=info.color, alpha=0.45, height=0.7)
        if seen[vid]:
            first[vid] = seen[vid][0]
            ax.plot(seen[vid], [row] * len(seen[vid]), "|", color="k", ms=7)
    ax.set_yticks(range(len(_ALL_PPG_RESP)))
    ax.set_yticklabels([oc.get_vital_info(v).short_name for v in _ALL_PPG_RESP])
    ax.invert_yaxis()
    ax.set_xlabel("seconds since the first frame")
    ax.set_xlim(0, 125)
    ax.set_title("Dark bar: minimum window; light bar: preferred window; ticks: calls that returned the vital",
                 fontsize=8.5)
    _save(fig, path)
    return first


# ------------------------------------------------------ confidence vs signal quality


def confidence_quality(path: Path) -> None:
    """A model that stays confident while its pulse signal turns to noise."""
    rng = np.random.default_rng(11)
    seconds = 90
    t = np.arange(int(seconds * FPS)) / FPS
    bpm = 68 + 6 * np.sin(2 * np.pi * t / 70)
    phase = 2 * np.pi * np.cumsum(bpm / 60.0) / FPS
    bad = (t > 35) & (t < 60)
    ppg = np.sin(phase) + 0.4 * np.sin(2 * phase - 0.8) + rng.normal(0, 0.25, t.size)
    # Motion: broadband noise, smoothed over a few frames, with a slow sway.
    noise = np.convolve(rng.normal(0, 1.0, bad.sum() + 4), np.ones(5) / 5, mode="valid")
    ppg[bad] = 2.0 * noise + 1.5 * np.sin(2 * np.pi * 0.3 * t[bad])
    ppg = ppg.astype(np.float32)
    conf = np.full(t.size, 0.92, np.float32)  # the model does not notice
    session = oc.Session(_config(["heart_rate"]))
    x, est, model_conf, quality = [], [], [], []
    win = int(10 * FPS)
    for k in range(0, t.size, int(FPS)):
        sl = slice(k, k + int(FPS))
        r = session.process(_batch(t[sl], {"ppg": (ppg[sl], conf[sl])}), "Incremental")
        hr = r.vitals.get("heart_rate")
        if hr is None:
            continue
        end = min(k + int(FPS), t.size)
        window = np.ascontiguousarray(ppg[max(0, end - win) : end])
        _, q = oc.estimate_heart_rate(window, FPS)
        x.append(t[end - 1])
        est.append(hr.value)
        model_conf.append(hr.confidence)
        quality.append(q)
    fig, (a, b) = plt.subplots(2, 1, figsize=(8.4, 4.4), sharex=True)
    for ax in (a, b):
        ax.axvspan(35, 60, color=ORANGE, alpha=0.15, lw=0)
    a.plot(t, bpm, color="k", lw=1, label="true rate")
    a.plot(x, est, "o", ms=3, color=RED, label="live heart rate")
    a.set_ylabel("heart rate (bpm)")
    a.legend(loc="upper left")
    a.set_title("Noise from 35 s to 60 s (shaded); the model's confidence stays at 0.92", fontsize=9)
    b.plot(x, model_conf, color=GREY, lw=2, label="VitalResult.confidence (the model's)")
    b.plot(x, quality, color=BLUE, lw=2, label="spectral concentration from estimate_heart_rate")
    b.set_ylim(0, 1.05)
    b.set_ylabel("0 … 1")
    b.set_xlabel("time (s)")
    b.legend(loc="lower left", fontsize=8)
    _save(fig, path)


# ------------------------------------------------------------ catalogue, derivations


def catalogue_derivations(path: Path) -> None:
    """Blood pressure from a waveform, from pressure series, or falling back between them."""
    vitals = ["sbp", "dbp", "map", "pulse_pressure"]
    t = np.arange(int(12 * FPS)) / FPS
    phase = 2 * np.pi * 1.2 * t
    abp = (95 + 22 * np.maximum(np.sin(phase), -0.5) + 4 * np.sin(2 * phase)).astype(np.float32)
    sbp = np.full(t.size, 128.0, np.float32)
    dbp = np.full(t.size, 82.0, np.float32)
    ones = np.ones(t.size, np.float32)
    cases = {
        "abp waveform only": {"abp": (abp, ones)},
        "sbp and dbp series only": {"sbp": (sbp, ones), "dbp": (dbp, ones)},
        "both (waveform first)": {"abp": (abp, ones), "sbp": (sbp, ones), "dbp": (dbp, ones)},
        "both, waveform out of range": {"abp": ((abp * 3.2).astype(np.float32), ones), "sbp": (sbp, ones),
                                        "dbp": (dbp, ones)},
    }
    values = {}
    for label, sig in cases.items():
        r = oc.Session(_config(vitals)).process(_batch(t, sig), "Incremental")
        values[label] = {v: (r.vitals[v].value if v in r.vitals else np.nan) for v in vitals}
    fig, (a, b) = plt.subplots(1, 2, figsize=(8.6, 3.3), gridspec_kw={"width_ratios": [1.5, 1]})
    width = 0.2
    for j, (label, vals) in enumerate(values.items()):
        xs = np.arange(len(vitals)) + (j - 1.5) * width
        ys = [vals[v] for v in vitals]
        a.bar(xs, np.nan_to_num(ys), width, label=label, color=[RED, BLUE, VIOLET, GREY][j], alpha=0.8)
        for xx, yy in zip(xs, ys):
            if np.isnan(yy):
                a.text(xx, 3, "absent", rotation=90, ha="center", va="bottom", fontsize=6.5)
    a.set_xticks(range(len(vitals)))
    a.set_xticklabels([oc.get_vital_info(v).short_name for v in vitals])
    a.set_ylabel("mmHg")
    a.legend(fontsize=7, loc="upper right")
    a.set_ylim(0, 190)
    a.set_title("Derivations tried in order until one is plausible", fontsize=9)
    ids = ["heart_rate", "respiratory_rate", "hrv_sdnn", "hrv_rmssd", "hrv_pnn50", "hrv_lfhf", "hrv_sd1sd2",
           "stress_index", "ie_ratio", "sbp", "map", "spo2"]
    for row, vid in enumerate(ids):
        info = oc.get_vital_info(vid)
        b.barh(row, info.preferred_window_seconds, color=info.color, alpha=0.25, height=0.7)
        b.barh(row, info.min_window_seconds, color=info.color, alpha=0.8, height=0.7)
    b.set_yticks(range(len(ids)))
    b.set_yticklabels([oc.get_vital_info(v).short_name for v in ids], fontsize=7.5)
    b.invert_yaxis()
    b.set_xlabel("window (s): minimum, preferred")
    b.set_title("get_vital_info windows", fontsize=9)
    _save(fig, path)


# -------------------------------------------------------------------- buffer planner


def buffer_planner(path: Path) -> None:
    """A host's buffers over time: a face, a jump to another place, a face that leaves."""
    config = _config(["heart_rate"])
    bcfg = oc.compute_buffer_config(config)
    planner = oc.BufferPlanner(bcfg)
    seconds = 16.0
    n = int(seconds * FPS)
    t = np.arange(n) / FPS
    busy_until = -1.0
    buffers: Dict[str, dict] = {}
    next_id = 0
    events = []  # (time, kind, buffer, info)
    counts: Dict[str, List[tuple]] = {}
    has_state = False
    for i in range(n):
        now = float(t[i])
        if now < 5.0:
            face = oc.Rect(200 + 2 * math.sin(now), 120, 180, 220)
        elif now < 9.0:
            face = oc.Rect(420, 140, 150, 190)  # the subject moved: IoU with the old region is 0
        else:
            face = None  # nobody in view
        if face is not None:
            meta = [oc.BufferMetadata(b, d["roi"], len(d["frames"]), d["created"], d["seen"]) for b, d in buffers.items()]
            action = planner.evaluate_target(face, now, meta)
            if action.action == oc.BufferActionType.Create:
                bid = f"buffer {next_id}"
                next_id += 1
                buffers[bid] = {"roi": face, "frames": [], "created": now, "seen": now}
                events.append((now, "create", bid, ""))
            else:
                bid = action.matched_id
            buffers[bid]["frames"].append(i)
            buffers[bid]["seen"] = now
            buffers[bid]["roi"] = face
        if now >= busy_until:  # the model is free: ask what to run
            meta = [oc.BufferMetadata(b, d["roi"], len(d["frames"]), d["created"], d["seen"]) for b, d in buffers.items()]
            plan = planner.poll(meta, now, oc.InferenceMode.Stream, has_state, False)
            for bid in plan.buffers_to_drop:
                events.append((now, "drop", bid, ""))
                buffers.pop(bid, None)
            if plan.command is not None:
                c = plan.command
                d = buffers[c.buffer_id]
                d["frames"] = d["frames"][c.take_count - c.keep_count :]
                events.append((now, "run", c.buffer_id, f"{c.take_count}/{c.keep_count}"))
                has_state = True
                busy_until = now + 0.6  # an inference takes 0.6 s
        for bid, d in buffers.items():
            counts.setdefault(bid, []).append((now, len(d["frames"])))
    fig, ax = plt.subplots(figsize=(8.6, 3.4))
    colours = {"buffer 0": RED, "buffer 1": BLUE, "buffer 2": VIOLET}
    for bid, series in counts.items():
        xs, ys = zip(*series)
        ax.plot(xs, ys, color=colours.get(bid, GREY), lw=1.4, label=f"{bid}: frames held")
    for when, kind, bid, info in events:
        c = colours.get(bid, GREY)
        if kind == "create":
            ax.axvline(when, color=c, ls="--", lw=1)
            ax.text(when + 0.1, 22, f"Create {bid}", color=c, fontsize=7.5, rotation=90, va="bottom")
        elif kind == "drop":
            ax.axvline(when, color=c, ls=":", lw=1.5)
            label = f"drop {bid} (idle > 5 s)" if when > 9 else f"drop {bid} (older than the one run)"
            ax.text(when - 0.1 if when > 9 else when + 0.1, 3.5, label, color=c, fontsize=7.5, rotation=90,
                    va="bottom", ha="right" if when > 9 else "left")
        else:
            ax.plot(when, 0, "v", color=c, ms=5)
    ax.axhline(bcfg.min_no_state, color="k", ls=":", lw=0.8)
    ax.text(11.5, bcfg.min_no_state + 0.8, f"min_no_state = {bcfg.min_no_state}", ha="right", fontsize=7.5)
    ax.plot([], [], "v", color="k", ms=5, label="poll → command (run the model)")
    ax.set_xlabel("time (s)")
    ax.set_ylabel("frames in buffer")
    ax.set_ylim(-2, 36)
    ax.legend(loc="upper right", fontsize=7.5)
    ax.set_title("Face at one place until 5 s, at another until 9 s, then gone", fontsize=9)
    _save(fig, path)


ALL = {
    "session_history.png": session_history,
    "overlapping_batches.png": overlapping_batches,
    "output_modes.png": output_modes,
    "windows_warmup.png": windows_warmup,
    "confidence_quality.png": confidence_quality,
    "catalogue_derivations.png": catalogue_derivations,
    "buffer_planner.png": buffer_planner,
}
