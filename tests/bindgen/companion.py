"""A small companion namespace, `orvane_quality`, as hand-assembled description
bytes: what a second namespace exported beside `orvane_core` looks like to the
generator. Its records and operations use records and enumerations of
`orvane_core` (type codes 13 and 14 with that module name)."""

from __future__ import annotations

import struct

CORE = "orvane_core"
NS = "orvane_quality"
META = "META_ORVANE_QUALITY_"


def name(s: str) -> bytes:
    return bytes([len(s.encode())]) + s.encode()


def doc(s: str) -> bytes:
    return struct.pack("<H", len(s.encode())) + s.encode()


def record(module: str, rec: str) -> bytes:
    return b"\x0d" + name(module) + name(rec)


def enum(module: str, en: str) -> bytes:
    return b"\x0e" + name(module) + name(en)


F32, NONE, NO_DEFAULT = b"\x08", b"\xff", b"\x00"


def arg(n: str, t: bytes) -> bytes:
    return name(n) + t + NO_DEFAULT


def descriptions(rect_module: str = CORE) -> dict[str, bytes]:
    """Symbol -> bytes of every description of the companion namespace."""
    verdict = (b"\x03" + name(NS) + name("Verdict") + b"\x00\x00" + b"\x02"
               + name("Good") + b"\x00" + b"\x00" + doc("")
               + name("Bad") + b"\x00" + b"\x00" + doc("Do not trust the rate.")
               + b"\x00" + doc("How far a rate can be trusted."))
    assessment = (b"\x02" + name(NS) + name("Assessment") + b"\x03"
                  + name("verdict") + enum(NS, "Verdict") + NO_DEFAULT + doc("")
                  + name("suggested_rate") + b"\x0c" + F32 + NO_DEFAULT + doc("A better rate, when known.")
                  + name("face") + record(rect_module, "Rect") + NO_DEFAULT + doc("")
                  + doc("One rate's verdict."))
    assess = (b"\x00" + name(NS) + name("assess") + b"\x00" + b"\x02"
              + arg("window", b"\x11" + F32) + arg("face", record(CORE, "Rect"))
              + record(NS, "Assessment") + doc("Rates one window."))
    monitor = b"\x04" + name(NS) + name("Monitor") + doc("Follows the batches of a session.")
    new = (b"\x07" + name(NS) + name("Monitor") + name("new") + b"\x00" + b"\x01"
           + arg("config", record(CORE, "SessionConfig"))
           + b"\x10" + name(NS) + name("Monitor") + doc(""))
    feed = (b"\x01" + name(NS) + name("Monitor") + name("feed") + b"\x00" + b"\x02"
            + arg("input", record(CORE, "SessionInput")) + arg("mode", enum(CORE, "WaveformMode"))
            + b"\x0c" + record(NS, "Assessment") + doc("Takes one batch."))
    return {
        "META_NAMESPACE_ORVANE_QUALITY": b"\x06" + name(NS) + name(NS),
        META + "ENUM_VERDICT": verdict,
        META + "RECORD_ASSESSMENT": assessment,
        META + "FUNC_ASSESS": assess,
        META + "INTERFACE_MONITOR": monitor,
        META + "CONSTRUCTOR_MONITOR_NEW": new,
        META + "METHOD_MONITOR_FEED": feed,
    }


# Operation checksums of the companion namespace, as its library would report them.
CHECKSUMS = {
    f"{NS}_checksum_func_assess": 101,
    f"{NS}_checksum_constructor_monitor_new": 202,
    f"{NS}_checksum_method_monitor_feed": 303,
}
EXPORTS = [f"{NS}_fn_func_assess", f"{NS}_fn_constructor_monitor_new", f"{NS}_fn_method_monitor_feed",
           f"{NS}_fn_clone_monitor", f"{NS}_fn_free_monitor"]
FRAME = [f"ffi_{NS}_bytebuffer_{f}" for f in ("alloc", "from_bytes", "free", "reserve")]


def add_companion(lib, own_frame: bool = False, rect_module: str = CORE) -> None:
    """Adds the companion namespace to an `AlteredLibrary`."""
    for symbol, data in descriptions(rect_module).items():
        lib.set(symbol, data)
    for symbol, value in CHECKSUMS.items():
        lib.set_function(symbol, value)
    for symbol in EXPORTS:
        lib.set_function(symbol)
    if own_frame:
        for symbol in FRAME:
            lib.set_function(symbol)
        lib.set_function(f"ffi_{NS}_contract_version", 26)
