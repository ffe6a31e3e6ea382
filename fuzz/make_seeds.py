#!/usr/bin/env python3
"""Writes the small seed corpus under fuzz/corpus/: one well-formed call per
operation (and a few near-misses), in the input layout of each target."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def i32(v): return struct.pack(">i", v)
def u32(v): return struct.pack(">I", v)
def u64(v): return struct.pack(">Q", v)
def f32(v): return struct.pack(">f", v)
def f64(v): return struct.pack(">d", v)
def s(text): b = text.encode(); return i32(len(b)) + b
def seq(items): return i32(len(items)) + b"".join(items)
def chunk(b): return struct.pack(">H", len(b)) + b


def rect(x, y, w, h): return f32(x) + f32(y) + f32(w) + f32(h)


def config(vitals, rolling=b"\x00"):
    return (s("m") + seq([s(v) for v in vitals]) + b"\x00" + f32(30) + u64(128) + u64(4)
            + s("Face") + rolling)


def session_input(n, t0=0.0, face=True, signals=("ppg_waveform",)):
    out = b""
    if face:
        out += b"\x01" + seq([seq([f32(10), f32(20), f32(100), f32(120)])] * n)
        out += seq([f32(0.9)] * n)
    else:
        out += b"\x00"
    out += i32(len(signals))
    for k, name in enumerate(signals):
        data = [f32(((i * 7 + k) % 11) / 11.0) for i in range(n)]
        out += s(name) + seq(data) + seq([f32(1.0)] * n)
    out += seq([f64(t0 + i / 30.0) for i in range(n)])
    return out


metadata = seq([s("a") + rect(0, 0, 1, 1) + u32(3) + f64(1.0) + f64(2.0)])
stream, file_mode = i32(1), i32(2)
incremental, windowed, global_mode = i32(1), i32(2) + f32(2.0), i32(3)

abi = {
    "iou": bytes([0]) + chunk(rect(0, 0, 10, 10)) + chunk(rect(5, 0, 10, 10)),
    "contained": bytes([1]) + chunk(rect(5, 5, 10, 10)) + chunk(rect(0, 0, 100, 100)) + f32(0.5),
    "roi_custom": bytes([2]) + chunk(rect(0, 0, 100, 100))
    + chunk(i32(5) + f32(0.1) + f32(0.2) + f32(0.3) + f32(0.4)) + chunk(i32(2))
    + chunk(b"\x01" + f32(640)) + chunk(b"\x01" + f32(480)) + b"\x01",
    "roi_forehead": bytes([2]) + chunk(rect(0, 0, 100, 100)) + chunk(i32(2)) + chunk(i32(1))
    + chunk(b"\x00") + chunk(b"\x00") + b"\x00",
    "buffer_config": bytes([3]) + chunk(config(["heart_rate"], b"\x01\x01")),
    "vital_info": bytes([4]) + chunk(b"heart_rate"),
    "planner_new": bytes([5]) + chunk(u32(4) + u32(2) + u32(8) + u32(16) + u32(2)),
    "evaluate": bytes([6]) + chunk(rect(0, 0, 1, 1)) + f64(2.0) + chunk(metadata),
    "is_ready": bytes([7]) + u32(20) + chunk(file_mode) + b"\x01\x00",
    "poll": bytes([8]) + chunk(metadata) + f64(2.0) + chunk(stream) + b"\x01\x00",
    "session_new": bytes([9]) + chunk(config(["heart_rate", "hrv_sdnn"])),
    "process": bytes([10]) + chunk(session_input(30, signals=("ppg_waveform", "resp"))) + chunk(global_mode),
    "process_windowed": bytes([10]) + chunk(session_input(12, face=False)) + chunk(windowed),
    "process_config": bytes([11]) + chunk(config(["heart_rate", "respiratory_rate"], b"\x01\x01"))
    + chunk(session_input(20, signals=("ppg", "respiratory_waveform"))) + chunk(incremental),
    "buffers": bytes([12, 5]) + u32(40),
}

session_steps = (chunk(config(["heart_rate", "respiratory_rate"], b"\x01\x01"))
                 + b"\x00" + chunk(session_input(30)) + chunk(incremental)
                 + b"\x00" + chunk(session_input(30, 0.5)) + chunk(global_mode)
                 + b"\x02" + b"\x01"
                 + b"\x00" + chunk(session_input(10, 5.0)) + chunk(windowed))
session = {
    "steps": session_steps,
    "bad_config": chunk(b"\x00\x00") + b"\x00" + chunk(session_input(5)) + chunk(incremental),
    "mismatch": chunk(config(["heart_rate"])) + b"\x00"
    + chunk(b"\x00" + i32(1) + s("ppg") + seq([f32(1)]) + seq([]) + seq([f64(0)]))
    + chunk(incremental),
}


def window(rate, n, fs=30.0):
    import math
    return seq([f32(math.sin(2 * math.pi * rate / 60.0 * i / fs)) for i in range(n)])


def opt(v): return b"\x00" if v is None else b"\x01" + f32(v)


monitor_steps = (chunk(config(["heart_rate", "respiratory_rate"]))
                 + b"\x00" + chunk(session_input(30, signals=("ppg_waveform", "respiratory_waveform")))
                 + chunk(opt(72.0)) + chunk(opt(15.0))
                 + b"\x00" + chunk(session_input(30, 1.0)) + chunk(opt(None)) + chunk(opt(15.0))
                 + b"\x02" + b"\x01"
                 + b"\x00" + chunk(session_input(10, 5.0)) + chunk(opt(60.0)) + chunk(opt(None)))
quality = {
    "assess_heart": bytes([0]) + chunk(window(72, 300)) + f32(30) + chunk(b"heart_rate") + f32(72),
    "assess_breath": bytes([0]) + chunk(window(15, 600)) + f32(30) + chunk(b"respiratory_rate")
    + f32(15),
    "assess_unknown": bytes([0]) + chunk(window(60, 30)) + f32(30) + chunk(b"pulse") + f32(60),
    "monitor": bytes([1]) + monitor_steps,
    "monitor_bad_config": bytes([1]) + chunk(b"\x00") + b"\x00" + chunk(session_input(5))
    + chunk(b"\x02") + chunk(opt(None)),
}

for target, seeds in (("fuzz_abi", abi), ("fuzz_session", session), ("fuzz_quality", quality)):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
