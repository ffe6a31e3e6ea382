"""Session call streams for the cross-language differential test: a seeded
generator, the text format every language driver reads, and the canonical text
every driver writes for each result.

A stream file holds one call per line, as space-separated tokens:

    new <str model> <list str vitals> <opt list str waveforms> <f32 fps>
        <int input_size> <int n_inputs> <str roi> <opt bool rolling>
    process <opt face> <int count> (<str name> <list f32 data> <list f32 conf>)*
            <list f64 timestamps> <mode>
    reset

Tokens: a string is "s:" and the hex of its UTF-8 bytes; an f32 is the 8 hex
digits of its bits, an f64 the 16 hex digits of its bits; an int is decimal; an
optional is "-" (absent) or "+" and the value; a list is its count and then the
items; a bool is 0 or 1; face is <list list f32 coordinates> <list f32 conf>;
mode is I, G, or W and the f32 seconds. Signals are listed in the caller's order.

A driver writes one line per call: "ok" for new and reset; for process the
SessionResult as <list f64 timestamp> <opt (list list f32, list f32, opt str)
face> <map waveforms> <map vitals> <opt map rolling> <f32 fps> <str message>,
where a map is its count and then its entries sorted by the bytes of their keys,
a waveform is <list f32 data> <list f32 conf> <str unit> <str note> and a vital
<f32 value> <f32 conf> <str unit> <str note>; "E" and a string for a call that
raised.
"""

from __future__ import annotations

import math
import random
import struct
from dataclasses import dataclass, field

# ---- Values -----------------------------------------------------------------


def f32_bits(x: float) -> int:
    return struct.unpack(">I", struct.pack(">f", x))[0]


def bits_f32(b: int) -> float:
    return struct.unpack(">f", struct.pack(">I", b))[0]


def f64_bits(x: float) -> int:
    return struct.unpack(">Q", struct.pack(">d", x))[0]


def bits_f64(b: int) -> float:
    return struct.unpack(">d", struct.pack(">Q", b))[0]


@dataclass
class Signal:
    name: str
    data: list[int]  # f32 bits
    confidence: list[int]


@dataclass
class Process:
    face: tuple[list[list[int]], list[int]] | None
    signals: list[Signal]
    timestamp: list[int]  # f64 bits
    mode: tuple[str, int | None]  # ("I"|"G", None) or ("W", f32 bits)


@dataclass
class New:
    model_name: str
    supported_vitals: list[str]
    return_waveforms: list[str] | None
    fps_target: int  # f32 bits
    input_size: int
    n_inputs: int
    roi_method: str
    estimate_rolling_vitals: bool | None


@dataclass
class Reset:
    pass


Call = New | Process | Reset


@dataclass
class Stream:
    seed: int
    calls: list[Call] = field(default_factory=list)

    def process_count(self) -> int:
        return sum(isinstance(c, Process) for c in self.calls)


# ---- Text form --------------------------------------------------------------


def s_tok(s: str) -> str:
    return "s:" + s.encode("utf-8").hex()


def f32_list(v: list[int]) -> list[str]:
    return [str(len(v))] + [f"{b:08x}" for b in v]


def dump_call(c: Call) -> str:
    t: list[str]
    if isinstance(c, New):
        t = ["new", s_tok(c.model_name), str(len(c.supported_vitals))]
        t += [s_tok(v) for v in c.supported_vitals]
        if c.return_waveforms is None:
            t.append("-")
        else:
            t += ["+", str(len(c.return_waveforms))] + [s_tok(v) for v in c.return_waveforms]
        t += [f"{c.fps_target:08x}", str(c.input_size), str(c.n_inputs), s_tok(c.roi_method)]
        t += ["-"] if c.estimate_rolling_vitals is None else ["+", str(int(c.estimate_rolling_vitals))]
    elif isinstance(c, Process):
        t = ["process"]
        if c.face is None:
            t.append("-")
        else:
            rows, conf = c.face
            t += ["+", str(len(rows))]
            for row in rows:
                t += f32_list(row)
            t += f32_list(conf)
        t.append(str(len(c.signals)))
        for s in c.signals:
            t += [s_tok(s.name)] + f32_list(s.data) + f32_list(s.confidence)
        t += [str(len(c.timestamp))] + [f"{b:016x}" for b in c.timestamp]
        t += [c.mode[0]] if c.mode[1] is None else [c.mode[0], f"{c.mode[1]:08x}"]
    else:
        t = ["reset"]
    return " ".join(t)


def dump_stream(s: Stream) -> str:
    return "".join(dump_call(c) + "\n" for c in s.calls)


class Tokens:
    def __init__(self, line: str) -> None:
        self.t = line.split()
        self.i = 0

    def next(self) -> str:
        v = self.t[self.i]
        self.i += 1
        return v

    def int(self) -> int:
        return int(self.next())

    def str(self) -> str:
        v = self.next()
        assert v.startswith("s:"), v
        return bytes.fromhex(v[2:]).decode("utf-8")

    def hex(self) -> int:
        return int(self.next(), 16)

    def hexes(self) -> list[int]:
        return [self.hex() for _ in range(self.int())]


def parse_call(line: str) -> Call:
    t = Tokens(line)
    op = t.next()
    if op == "new":
        model = t.str()
        vitals = [t.str() for _ in range(t.int())]
        waveforms = None if t.next() == "-" else [t.str() for _ in range(t.int())]
        fps = t.hex()
        input_size, n_inputs = t.int(), t.int()
        roi = t.str()
        rolling = None if t.next() == "-" else bool(t.int())
        return New(model, vitals, waveforms, fps, input_size, n_inputs, roi, rolling)
    if op == "process":
        face = None
        if t.next() == "+":
            rows = [t.hexes() for _ in range(t.int())]
            face = (rows, t.hexes())
        signals = [Signal(t.str(), t.hexes(), t.hexes()) for _ in range(t.int())]
        ts = t.hexes()
        m = t.next()
        return Process(face, signals, ts, (m, t.hex() if m == "W" else None))
    assert op == "reset", op
    return Reset()


def parse_stream(text: str, seed: int = 0) -> Stream:
    return Stream(seed, [parse_call(line) for line in text.splitlines() if line.strip()])


# ---- Canonical result text --------------------------------------------------


class Out:
    """Builds a driver's canonical line from result fields."""

    def __init__(self) -> None:
        self.t: list[str] = []

    def s(self, v: str) -> None:
        self.t.append(s_tok(v))

    def f32(self, v: float) -> None:
        self.t.append(f"{f32_bits(v):08x}")

    def f64(self, v: float) -> None:
        self.t.append(f"{f64_bits(v):016x}")

    def f32s(self, v: list[float]) -> None:
        self.t.append(str(len(v)))
        for x in v:
            self.f32(x)

    def line(self) -> str:
        return " ".join(self.t)


# ---- Generator --------------------------------------------------------------

FLT_MAX = 3.4028234663852886e38
# Names the catalogue knows, with their canonical ids, and some it does not.
# Integer-like names are left out: JavaScript lists them before all other keys.
SIGNAL_GROUPS = [
    ["ppg", "ppg_waveform", "ppg_ir"],
    ["resp", "respiratory_waveform"],
    ["abp", "abp_waveform"],
    ["spo2"],
    ["sbp", "systolic", "bp_sys"],
    ["dbp"],
    ["hr", "heart_rate", "pulse"],
]
UNKNOWN_SIGNALS = ["mystery", "x y", "信号", "ppg ", "PPG", 'q"uote']
VITALS = [
    "heart_rate", "hr", "respiratory_rate", "rr", "hrv_sdnn", "sdnn", "hrv_rmssd", "hrv_pnn50",
    "hrv_lfhf", "hrv_sd1sd2", "stress_index", "ie_ratio", "spo2", "sbp", "dbp", "map",
    "pulse_pressure", "pp", "not_a_vital", "",
]
WAVEFORMS = ["ppg", "ppg_waveform", "resp", "respiratory_waveform", "abp_waveform", "abp", "nope"]
MODEL_NAMES = ["", "m", "model-v2", "x" * 300, "modèle ❤ 模型", 'say "hi"', "it's\\ok\n"]
ODD_SECONDS = [0.0, -0.0, math.nan, 2.0**32, 1e30, -3.0, math.inf, 2.5, 5.0, 10.0, 1e-30]


def _nan_payload(rng: random.Random) -> int:
    # Quiet NaNs with a random payload and sign (conversions on every platform
    # keep quiet NaNs; signalling ones may be quieted on the way).
    return (rng.getrandbits(1) << 31) | 0x7FC00000 | rng.getrandbits(22)


def _special(rng: random.Random) -> int:
    return rng.choice([
        f32_bits(-0.0), f32_bits(0.0), 0x00000001, 0x807FFFFF, 0x00400000,
        f32_bits(FLT_MAX), f32_bits(-FLT_MAX), f32_bits(math.inf), f32_bits(-math.inf),
        0x7FC00000, _nan_payload(rng),
    ])


def _samples(rng: random.Random, n: int, start: int, kind: str) -> list[int]:
    freq = rng.uniform(0.1, 2.5)
    amp = rng.choice([1.0, 0.01, 100.0, 1e-30])
    base = rng.choice([0.0, 1.0, 95.0, 120.0])
    out = []
    nan_run = 0
    for k in range(n):
        x = base + amp * math.sin(2 * math.pi * freq * (start + k) / 30.0) + rng.gauss(0, 0.1 * amp)
        b = f32_bits(x)
        if nan_run > 0:
            b, nan_run = _nan_payload(rng) if rng.random() < 0.5 else 0x7FC00000, nan_run - 1
        elif kind == "wild" and rng.random() < 0.08:
            b = _special(rng)
        elif kind == "wild" and rng.random() < 0.03:
            nan_run = rng.randint(1, 40)
        out.append(b)
    return out


def _confidence(rng: random.Random, n: int, kind: str) -> list[int]:
    if kind == "wild" and rng.random() < 0.3:
        return [_special(rng) if rng.random() < 0.2 else f32_bits(rng.random()) for _ in range(n)]
    c = rng.choice([0.9, 1.0, 0.0, 0.5])
    return [f32_bits(c)] * n


class Generator:
    def __init__(self, seed: int) -> None:
        self.rng = random.Random(seed)
        self.seed = seed
        self.t = 0.0
        self.frame = 0
        self.fps = 30.0

    def config(self) -> New:
        r = self.rng
        self.fps = r.choice([30.0, 30.0, 25.0, 15.0, 10.0, 5.0, 0.5])
        fps_bits = f32_bits(self.fps)
        if r.random() < 0.04:
            fps_bits = r.choice([f32_bits(0.0), f32_bits(-5.0), 0x7FC00000, f32_bits(1e30)])
        vitals = r.sample(VITALS, r.randint(0, 9))
        waveforms = None if r.random() < 0.3 else r.sample(WAVEFORMS, r.randint(0, 4))
        self.t = r.choice([0.0, 1e-4, 300.0, 1.7e9 + r.uniform(0, 1e6)])
        self.frame = 0
        return New(
            r.choice(MODEL_NAMES), vitals, waveforms, fps_bits, r.choice([0, 40, 72, 2**40]),
            r.choice([0, 1, 4, 180]), r.choice(["face", "Face", "", "forehead ✓"]),
            r.choice([None, True, False, True]),
        )

    def timestamps(self, n: int) -> list[int]:
        r = self.rng
        step = 1.0 / (self.fps if self.fps > 0 else 30.0)
        kind = r.random()
        if kind < 0.15:  # overlap: start some frames back
            self.t -= step * r.randint(1, max(1, n))
        elif kind < 0.2:  # exact repeat of the newest frame
            self.t -= step
        elif kind < 0.3:  # a gap
            self.t += r.choice([0.5, 3.0, 70.0])
        jitter = r.choice([0.0, 0.001, 0.004, 0.006, 0.02])
        out = []
        for _ in range(n):
            self.t += step
            out.append(f64_bits(self.t + r.uniform(-jitter, jitter)))
        if n > 1 and r.random() < 0.05:  # backwards step inside a batch
            i = r.randrange(1, n)
            out[i] = out[i - 1]
        return out

    def batch(self) -> Process:
        r = self.rng
        n = r.choice([0, 1, 2, 3, 5, 10, 15, 30, 30, 30, 45, 60])
        invalid = r.random() < 0.12
        wild = r.random() < 0.35
        ts = self.timestamps(n)
        face = None
        if r.random() < 0.7:
            width = 4 if r.random() < 0.85 else r.choice([0, 1, 3, 5, 8])
            rows = []
            for _ in range(n):
                w = width if r.random() < 0.9 else r.choice([0, 3, 4, 6])
                rows.append([f32_bits(r.uniform(0, 640)) if not wild or r.random() > 0.1
                             else _special(r) for _ in range(w)])
            conf = _confidence(r, n, "wild" if wild else "plain")
            if invalid and r.random() < 0.3:
                if r.random() < 0.5 and rows:
                    rows.pop()
                else:
                    conf.append(f32_bits(1.0))
            face = (rows, conf)
        names: list[str] = []
        for group in SIGNAL_GROUPS:
            if r.random() < 0.45:
                names.append(r.choice(group))
                if r.random() < 0.03:  # a second name of the same signal
                    names.append(r.choice(group))
        if r.random() < 0.15:
            names.append(r.choice(UNKNOWN_SIGNALS))
        names = list(dict.fromkeys(names))
        r.shuffle(names)
        signals = []
        for name in names:
            data = _samples(r, n, self.frame, "wild" if wild else "plain")
            conf = _confidence(r, n, "wild" if wild else "plain")
            if invalid and r.random() < 0.4:
                (data if r.random() < 0.5 else conf).extend([f32_bits(1.0)] * r.choice([1, 2]))
                if r.random() < 0.5:
                    del data[: min(len(data), 2)]
            signals.append(Signal(name, data, conf))
        self.frame += n
        m = r.random()
        if m < 0.45:
            mode: tuple[str, int | None] = ("I", None)
        elif m < 0.75:
            mode = ("W", f32_bits(r.choice(ODD_SECONDS)))
        else:
            mode = ("G", None)
        return Process(face, signals, ts, mode)

    def stream(self, calls: int) -> Stream:
        s = Stream(self.seed, [self.config()])
        while len(s.calls) < calls:
            x = self.rng.random()
            if x < 0.02:
                s.calls.append(Reset())
            elif x < 0.03:
                s.calls.append(self.config())
            else:
                s.calls.append(self.batch())
        return s


def generate(seed: int, calls: int = 100) -> Stream:
    return Generator(seed).stream(calls)
