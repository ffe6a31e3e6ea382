"""The two drivers that run inside the harness's Python process: the Python
module `orvane_core`, and the C ABI through ctypes with an encoder and decoder
of its own. Each replays a stream and returns one canonical line per call
(format: streams.py)."""

from __future__ import annotations

import ctypes
import struct
from typing import Any

from streams import Call, New, Out, Process, Stream, bits_f32, bits_f64, s_tok


def _key(name: str) -> bytes:
    return name.encode("utf-8")


# ---- Python module ----------------------------------------------------------


class PythonDriver:
    name = "python"

    def __init__(self) -> None:
        import orvane_core

        self.oc = orvane_core

    def run(self, stream: Stream) -> list[str]:
        oc = self.oc
        session: Any = None
        out = []
        for c in stream.calls:
            try:
                if isinstance(c, New):
                    cfg = oc.SessionConfig(
                        c.model_name, c.supported_vitals, bits_f32(c.fps_target), c.input_size,
                        c.n_inputs, c.roi_method, c.return_waveforms, c.estimate_rolling_vitals)
                    session = oc.Session(cfg)
                    out.append("ok")
                elif isinstance(c, Process):
                    face = None
                    if c.face is not None:
                        rows, conf = c.face
                        face = oc.FaceInput([[bits_f32(b) for b in row] for row in rows],
                                            [bits_f32(b) for b in conf])
                    signals = {s.name: oc.SignalInput([bits_f32(b) for b in s.data],
                                                      [bits_f32(b) for b in s.confidence])
                               for s in c.signals}
                    inp = oc.SessionInput(face, signals, [bits_f64(b) for b in c.timestamp])
                    mode: Any = {"I": "Incremental", "G": "Global"}.get(c.mode[0])
                    if mode is None:
                        mode = ("Windowed", bits_f32(c.mode[1] or 0))
                    out.append(self.result(session.process(inp, mode)))
                else:
                    session.reset()
                    out.append("ok")
            except Exception as e:  # noqa: BLE001 - every error text is compared
                out.append("E " + s_tok(str(e)))
        return out

    @staticmethod
    def result(r: Any) -> str:
        o = Out()
        o.t.append(str(len(r.timestamp)))
        for t in r.timestamp:
            o.f64(t)
        face = r.face
        if face is None:
            o.t.append("-")
        else:
            o.t += ["+", str(len(face.coordinates))]
            for row in face.coordinates:
                o.f32s(row)
            o.f32s(face.confidence)
            o.t += ["-"] if face.note is None else ["+", s_tok(face.note)]

        def waveforms(m: dict[str, Any]) -> None:
            o.t.append(str(len(m)))
            for k in sorted(m, key=_key):
                w = m[k]
                o.s(k)
                o.f32s(w.data)
                o.f32s(w.confidence)
                o.s(w.unit)
                o.s(w.note)

        waveforms(r.waveforms)
        vitals = r.vitals
        o.t.append(str(len(vitals)))
        for k in sorted(vitals, key=_key):
            v = vitals[k]
            o.s(k)
            o.f32(v.value)
            o.f32(v.confidence)
            o.s(v.unit)
            o.s(v.note)
        rolling = r.rolling_vitals
        if rolling is None:
            o.t.append("-")
        else:
            o.t.append("+")
            waveforms(rolling)
        o.f32(r.fps)
        o.s(r.message)
        return o.line()


# ---- C ABI through ctypes ---------------------------------------------------


class ByteBuffer(ctypes.Structure):
    _fields_ = [("capacity", ctypes.c_uint64), ("len", ctypes.c_uint64),
                ("data", ctypes.POINTER(ctypes.c_uint8))]


class BorrowedBytes(ctypes.Structure):
    _fields_ = [("len", ctypes.c_int32), ("data", ctypes.POINTER(ctypes.c_uint8))]


class CallStatus(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int8), ("error_buf", ByteBuffer)]


class Enc:
    def __init__(self) -> None:
        self.b = bytearray()

    def i32(self, v: int) -> "Enc":
        self.b += struct.pack(">i", v)
        return self

    def u8(self, v: int) -> "Enc":
        self.b.append(v)
        return self

    def u64(self, v: int) -> "Enc":
        self.b += struct.pack(">Q", v)
        return self

    def bits32(self, v: int) -> "Enc":
        self.b += struct.pack(">I", v)
        return self

    def bits64(self, v: int) -> "Enc":
        self.b += struct.pack(">Q", v)
        return self

    def str(self, s: str) -> "Enc":
        raw = s.encode("utf-8")
        self.i32(len(raw))
        self.b += raw
        return self

    def strs(self, v: list[str]) -> "Enc":
        self.i32(len(v))
        for s in v:
            self.str(s)
        return self

    def f32s(self, v: list[int]) -> "Enc":
        self.i32(len(v))
        for b in v:
            self.bits32(b)
        return self


class Dec:
    def __init__(self, b: bytes) -> None:
        self.b = b
        self.i = 0

    def take(self, n: int) -> bytes:
        v = self.b[self.i:self.i + n]
        assert len(v) == n, "short result"
        self.i += n
        return v

    def i32(self) -> int:
        return struct.unpack(">i", self.take(4))[0]

    def u8(self) -> int:
        return self.take(1)[0]

    def hex32(self) -> str:
        return self.take(4).hex()

    def hex64(self) -> str:
        return self.take(8).hex()

    def str(self) -> str:
        return self.take(self.i32()).decode("utf-8")


class CAbiDriver:
    name = "c-abi"

    def __init__(self, library: str) -> None:
        lib = ctypes.CDLL(library)
        st = ctypes.POINTER(CallStatus)
        lib.ffi_orvane_core_bytebuffer_from_bytes.argtypes = [BorrowedBytes, st]
        lib.ffi_orvane_core_bytebuffer_from_bytes.restype = ByteBuffer
        lib.ffi_orvane_core_bytebuffer_free.argtypes = [ByteBuffer, st]
        lib.ffi_orvane_core_bytebuffer_free.restype = None
        lib.orvane_core_fn_constructor_session_new.argtypes = [ByteBuffer, st]
        lib.orvane_core_fn_constructor_session_new.restype = ctypes.c_void_p
        lib.orvane_core_fn_clone_session.argtypes = [ctypes.c_void_p, st]
        lib.orvane_core_fn_clone_session.restype = ctypes.c_void_p
        lib.orvane_core_fn_free_session.argtypes = [ctypes.c_void_p, st]
        lib.orvane_core_fn_free_session.restype = None
        lib.orvane_core_fn_method_session_process.argtypes = [ctypes.c_void_p, ByteBuffer,
                                                              ByteBuffer, st]
        lib.orvane_core_fn_method_session_process.restype = ByteBuffer
        lib.orvane_core_fn_method_session_reset.argtypes = [ctypes.c_void_p, st]
        lib.orvane_core_fn_method_session_reset.restype = None
        self.lib = lib

    def buffer(self, raw: bytes) -> ByteBuffer:
        arr = (ctypes.c_uint8 * max(1, len(raw))).from_buffer_copy(raw or b"\0")
        status = CallStatus()
        buf = self.lib.ffi_orvane_core_bytebuffer_from_bytes(
            BorrowedBytes(len(raw), ctypes.cast(arr, ctypes.POINTER(ctypes.c_uint8))),
            ctypes.byref(status))
        assert status.code == 0
        return buf

    def take(self, buf: ByteBuffer) -> bytes:
        raw = ctypes.string_at(buf.data, buf.len) if buf.len else b""
        status = CallStatus()
        self.lib.ffi_orvane_core_bytebuffer_free(buf, ctypes.byref(status))
        return raw

    def check(self, status: CallStatus) -> None:
        if status.code != 0:
            raise RuntimeError(self.take(status.error_buf).decode("utf-8"))

    def run(self, stream: Stream) -> list[str]:
        lib = self.lib
        handle = None
        out = []
        try:
            for c in stream.calls:
                try:
                    out.append(self.call(c, handle))
                    if isinstance(c, New):
                        if handle is not None:
                            lib.orvane_core_fn_free_session(handle, ctypes.byref(CallStatus()))
                        handle = self.new_handle
                except RuntimeError as e:
                    out.append("E " + s_tok(str(e)))
        finally:
            if handle is not None:
                lib.orvane_core_fn_free_session(handle, ctypes.byref(CallStatus()))
        return out

    def ref(self, handle: Any) -> Any:
        """A new reference for a method call, which consumes the one it is given."""
        status = CallStatus()
        h = self.lib.orvane_core_fn_clone_session(handle, ctypes.byref(status))
        self.check(status)
        return h

    def call(self, c: Call, handle: Any) -> str:
        lib = self.lib
        status = CallStatus()
        if isinstance(c, New):
            e = Enc().str(c.model_name).strs(c.supported_vitals)
            if c.return_waveforms is None:
                e.u8(0)
            else:
                e.u8(1).strs(c.return_waveforms)
            e.bits32(c.fps_target).u64(c.input_size).u64(c.n_inputs).str(c.roi_method)
            if c.estimate_rolling_vitals is None:
                e.u8(0)
            else:
                e.u8(1).u8(int(c.estimate_rolling_vitals))
            h = lib.orvane_core_fn_constructor_session_new(self.buffer(bytes(e.b)),
                                                            ctypes.byref(status))
            self.check(status)
            self.new_handle = h
            return "ok"
        if isinstance(c, Process):
            e = Enc()
            if c.face is None:
                e.u8(0)
            else:
                rows, conf = c.face
                e.u8(1).i32(len(rows))
                for row in rows:
                    e.f32s(row)
                e.f32s(conf)
            e.i32(len(c.signals))
            for s in c.signals:
                e.str(s.name).f32s(s.data).f32s(s.confidence)
            e.i32(len(c.timestamp))
            for b in c.timestamp:
                e.bits64(b)
            m = Enc()
            if c.mode[0] == "I":
                m.i32(1)
            elif c.mode[0] == "W":
                m.i32(2).bits32(c.mode[1] or 0)
            else:
                m.i32(3)
            buf = lib.orvane_core_fn_method_session_process(
                self.ref(handle), self.buffer(bytes(e.b)), self.buffer(bytes(m.b)), ctypes.byref(status))
            self.check(status)
            return self.result(self.take(buf))
        lib.orvane_core_fn_method_session_reset(self.ref(handle), ctypes.byref(status))
        self.check(status)
        return "ok"

    @staticmethod
    def result(raw: bytes) -> str:
        d = Dec(raw)
        t: list[str] = []

        def f32s() -> None:
            n = d.i32()
            t.append(str(n))
            t.extend(d.hex32() for _ in range(n))

        def s() -> None:
            t.append(s_tok(d.str()))

        n = d.i32()
        t.append(str(n))
        t.extend(d.hex64() for _ in range(n))
        if d.u8() == 0:
            t.append("-")
        else:
            rows = d.i32()
            t += ["+", str(rows)]
            for _ in range(rows):
                f32s()
            f32s()
            if d.u8() == 0:
                t.append("-")
            else:
                t.append("+")
                s()

        def sorted_map(entry: Any) -> None:
            entries = []
            for _ in range(d.i32()):
                key = d.str()
                mark = len(t)
                entry()
                entries.append((key.encode("utf-8"), [s_tok(key)] + t[mark:]))
                del t[mark:]
            t.append(str(len(entries)))
            for _, toks in sorted(entries, key=lambda e: e[0]):
                t.extend(toks)

        def waveform() -> None:
            f32s()
            f32s()
            s()
            s()

        def vital() -> None:
            t.append(d.hex32())
            t.append(d.hex32())
            s()
            s()

        sorted_map(waveform)
        sorted_map(vital)
        if d.u8() == 0:
            t.append("-")
        else:
            t.append("+")
            sorted_map(waveform)
        t.append(d.hex32())
        s()
        assert d.i == len(raw), "junk after the result"
        return " ".join(t)
