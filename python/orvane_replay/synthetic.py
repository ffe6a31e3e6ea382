"""A synthetic recording of model outputs with known truth.

The pulse wave has a rate that drifts smoothly between 60 and 100 per minute,
harmonics, respiratory modulation (amplitude, baseline and sinus arrhythmia),
a slow vasomotor rhythm, noise, baseline wander and a few seconds of motion
artefact during which the confidences drop and the face box moves. The
respiratory wave breathes 12 to 20 times per minute with a shorter inhale than
exhale. Frame times carry camera-like jitter.

The truth is kept as reference columns (heart_rate, respiratory_rate, ie_ratio),
so a saved synthetic recording carries its own truth.
"""

from __future__ import annotations

import numpy as np

from .recording import Face, Recording, Signal

# Fraction of a breath spent inhaling: I:E = 0.4 / 0.6.
INHALE_FRACTION = 0.4


def _phase(rate_per_minute: np.ndarray, t: np.ndarray) -> np.ndarray:
    """Phase in radians of an oscillation with the given instantaneous rate (trapezoid rule)."""
    freq = rate_per_minute / 60.0
    steps = 0.5 * (freq[1:] + freq[:-1]) * np.diff(t)
    return 2.0 * np.pi * np.concatenate(([0.0], np.cumsum(steps)))


def _smooth_noise(rng: np.random.Generator, n: int, width: float) -> np.ndarray:
    """Low-pass noise of unit standard deviation (white noise through a Hann kernel)."""
    size = max(3, int(width))
    kernel = np.hanning(size + 2)[1:-1]
    raw = rng.standard_normal(n + 2 * size)
    out = np.convolve(raw, kernel / kernel.sum(), mode="same")[size : size + n]
    std = out.std()
    return out / std if std > 0 else out


def _breath_shape(phase: np.ndarray) -> np.ndarray:
    """One breath per cycle: a rise over the inhale fraction, a slower fall, range -1..1."""
    u = np.mod(phase / (2.0 * np.pi), 1.0)
    inhale = u < INHALE_FRACTION
    out = np.empty_like(u)
    out[inhale] = -np.cos(np.pi * u[inhale] / INHALE_FRACTION)
    out[~inhale] = np.cos(np.pi * (u[~inhale] - INHALE_FRACTION) / (1.0 - INHALE_FRACTION))
    return out


def _bump(t: np.ndarray, start: float, end: float, ramp: float) -> np.ndarray:
    """0 outside [start, end], 1 inside, with raised-cosine ramps of the given length."""
    up = np.clip((t - start) / ramp, 0.0, 1.0)
    down = np.clip((end - t) / ramp, 0.0, 1.0)
    return 0.5 - 0.5 * np.cos(np.pi * np.minimum(up, down))


def generate(duration: float = 120.0, fps: float = 30.0, seed: int = 0) -> Recording:
    """A recording of ``duration`` seconds at ``fps`` frames per second."""
    if not duration > 0:
        raise ValueError("duration must be positive")
    if not 1.0 <= fps <= 120.0:
        raise ValueError("fps must be between 1 and 120")
    rng = np.random.default_rng(seed)
    n = max(2, int(round(duration * fps)))

    # Frame times: nominal spacing plus jitter small enough to keep frames well apart.
    jitter_sd = min(0.002, 0.05 / fps)
    t = np.arange(n) / fps + np.clip(rng.normal(0.0, jitter_sd, n), -3 * jitter_sd, 3 * jitter_sd)
    t -= t[0]
    span = float(t[-1])

    # Respiration: 16 +- 4 breaths per minute, drifting.
    p3, p4 = rng.uniform(120.0, 200.0), rng.uniform(40.0, 70.0)
    f3, f4 = rng.uniform(0, 2 * np.pi, 2)
    rr = 16.0 + 2.5 * np.sin(2 * np.pi * t / p3 + f3) + 1.5 * np.sin(2 * np.pi * t / p4 + f4)
    resp_phase = _phase(rr, t) + rng.uniform(0, 2 * np.pi)

    # Heart: 80 +- 20 beats per minute, drifting; the truth is this smooth rate.
    p1, p2 = rng.uniform(150.0, 240.0), rng.uniform(50.0, 80.0)
    f1, f2, f5 = rng.uniform(0, 2 * np.pi, 3)
    hr = 80.0 + 14.0 * np.sin(2 * np.pi * t / p1 + f1) + 6.0 * np.sin(2 * np.pi * t / p2 + f2)
    # Beat-to-beat variation: respiratory sinus arrhythmia and a 0.1 Hz vasomotor rhythm.
    hr_beat = hr + 2.0 * np.sin(resp_phase) + 1.5 * np.sin(2 * np.pi * 0.1 * t + f5)
    pulse_phase = _phase(hr_beat, t) + rng.uniform(0, 2 * np.pi)

    # Pulse wave with harmonics (steep upstroke, dicrotic shoulder).
    pulse = (
        np.cos(pulse_phase)
        + 0.50 * np.cos(2 * pulse_phase - 0.8)
        + 0.22 * np.cos(3 * pulse_phase - 1.6)
        + 0.08 * np.cos(4 * pulse_phase - 2.4)
    )
    breath = _breath_shape(resp_phase)
    ppg = pulse * (1.0 + 0.15 * breath) + 0.25 * breath

    # Baseline wander: slow illumination and pose drift.
    w1, w2 = rng.uniform(0.008, 0.02), rng.uniform(0.02, 0.045)
    g1, g2 = rng.uniform(0, 2 * np.pi, 2)
    ppg += 0.8 * np.sin(2 * np.pi * w1 * t + g1) + 0.4 * np.sin(2 * np.pi * w2 * t + g2) + 0.3 * (t / max(span, 1))
    resp = breath + 0.3 * np.sin(2 * np.pi * rng.uniform(0.005, 0.012) * t + g2)

    # Sensor noise.
    ppg += rng.normal(0.0, 0.3, n)
    resp += rng.normal(0.0, 0.15, n)

    # Motion artefact: a few seconds of large, mostly slow movement.
    art_len = float(rng.uniform(3.0, 5.0))
    art_start = float(rng.uniform(0.35, 0.5) * span)
    art_end = min(art_start + art_len, span)
    motion = _bump(t, art_start, art_end, 0.5)
    ppg += 3.0 * motion * _smooth_noise(rng, n, fps / 2)
    resp += 1.5 * motion * _smooth_noise(rng, n, fps)

    # Confidences: high and slightly wavering, low during the artefact.
    ppg_conf = np.clip(0.9 + 0.03 * _smooth_noise(rng, n, fps) - 0.75 * motion, 0.0, 1.0)
    resp_conf = np.clip(0.85 + 0.03 * _smooth_noise(rng, n, fps) - 0.65 * motion, 0.0, 1.0)

    # Face box in a 640 x 480 frame: small drift and jitter, a shove during the artefact.
    face_x = 230.0 + 5.0 * _smooth_noise(rng, n, 4 * fps) + 25.0 * motion + rng.normal(0, 0.8, n)
    face_y = 130.0 + 3.0 * _smooth_noise(rng, n, 4 * fps) + 12.0 * motion + rng.normal(0, 0.8, n)
    face_w = 180.0 + rng.normal(0, 0.8, n)
    face_h = 220.0 + rng.normal(0, 0.8, n)
    face_conf = np.clip(0.97 + 0.01 * rng.standard_normal(n) - 0.3 * motion, 0.0, 1.0)

    f32 = np.float32
    return Recording(
        source=f"synthetic recording (seed {seed}, {duration:g} s at {fps:g} fps)",
        timestamps=t,
        signals={
            "ppg_waveform": Signal("ppg", ppg.astype(f32), ppg_conf.astype(f32), "ppg_confidence"),
            "respiratory_waveform": Signal("resp", resp.astype(f32), resp_conf.astype(f32), "resp_confidence"),
        },
        face=Face(
            boxes=np.stack([face_x, face_y, face_w, face_h], axis=1).astype(f32),
            confidence=face_conf.astype(f32),
        ),
        references={
            "heart_rate": hr,
            "respiratory_rate": rr,
            "ie_ratio": np.full(n, INHALE_FRACTION / (1.0 - INHALE_FRACTION)),
        },
        reference_columns={
            "heart_rate": "heart_rate",
            "respiratory_rate": "respiratory_rate",
            "ie_ratio": "ie_ratio",
        },
        events=[("motion artefact", float(art_start), float(art_end))],
        synthetic={"seed": seed, "duration_s": duration, "fps": fps},
    )
