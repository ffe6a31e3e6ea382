"""Cross-language differential test: seeded random session streams, valid and
invalid, replayed through the Python module, the C ABI (ctypes), the Kotlin
binding (JNA) and the JavaScript binding (WebAssembly); every result field is
compared as IEEE bits, along with every message and error text. A stream that
differs is shrunk to a short reproducer, which is printed.

    python tests/cross/differential.py --seeds 0:300          # the full run
    python tests/cross/differential.py --seeds 0:40 --calls 60 # CI's fixed set

Needs the release build (build/release), the .venv with orvane_core, the
JavaScript package (bindings/js/dist, from scripts/web.sh) and Maven with a JDK
for Kotlin. --langs picks a subset. Exit status 1 when any stream differs.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))

from drivers import CAbiDriver, PythonDriver  # noqa: E402
from streams import Process, Signal, Stream, dump_stream, generate, parse_stream  # noqa: E402

LANGS = ["python", "c-abi", "kotlin", "js"]
REFERENCE = "c-abi"


class Runner:
    def __init__(self, langs: list[str], library: Path, work: Path) -> None:
        self.langs = langs
        self.library = library
        self.work = work
        self.inproc = {}
        if "python" in langs:
            self.inproc["python"] = PythonDriver()
        if "c-abi" in langs:
            self.inproc["c-abi"] = CAbiDriver(str(library))
        self.kotlin_cp: str | None = None
        if "kotlin" in langs:
            self.kotlin_cp = kotlin_classpath(library)

    def run(self, streams: dict[str, Stream], label: str = "") -> dict[str, dict[str, list[str]]]:
        """Results per stream name, then per language."""
        d = Path(tempfile.mkdtemp(dir=self.work))
        try:
            for name, s in streams.items():
                (d / f"{name}.calls").write_text(dump_stream(s), encoding="utf-8")
            out: dict[str, dict[str, list[str]]] = {name: {} for name in streams}
            timings = {}
            for lang, drv in self.inproc.items():
                t0 = time.perf_counter()
                for name, s in streams.items():
                    out[name][lang] = drv.run(s)
                timings[lang] = time.perf_counter() - t0
            for lang, cmd in self.commands(d).items():
                t0 = time.perf_counter()
                subprocess.run(cmd, check=True, cwd=ROOT)
                timings[lang] = time.perf_counter() - t0
                for name in streams:
                    text = (d / f"{name}.{lang}.out").read_text(encoding="utf-8")
                    out[name][lang] = text.splitlines()
            if label:
                print(label + ", ".join(f"{k} {v:.1f} s" for k, v in timings.items()))
            return out
        finally:
            shutil.rmtree(d, ignore_errors=True)

    def commands(self, d: Path) -> dict[str, list[str]]:
        cmds = {}
        if "kotlin" in self.langs:
            cmds["kotlin"] = ["java", "-XX:+UseSerialGC", "-cp", self.kotlin_cp,
                              f"-Dorvane_core.library={self.library}",
                              "orvane.core.DifferentialDriverKt", str(d)]
        if "js" in self.langs:
            cmds["js"] = ["node", str(HERE / "driver.mjs"), str(d)]
        return cmds


def kotlin_classpath(library: Path) -> str:
    kt = ROOT / "bindings/kotlin"
    cp_file = kt / "target/differential-classpath.txt"
    subprocess.run(["mvn", "-B", "-q", "test-compile", "dependency:build-classpath",
                    f"-Dorvane.library={library}", "-Dmdep.includeScope=test",
                    f"-Dmdep.outputFile={cp_file}"], check=True, cwd=kt)
    return ":".join([str(kt / "target/classes"), str(kt / "target/test-classes"),
                     cp_file.read_text().strip()])


def nan_blind(line: str | None) -> str | None:
    """The line with every NaN token, f32 or f64, written as "nan"."""
    if line is None:
        return None
    out = []
    for tok in line.split(" "):
        if len(tok) in (8, 16) and not tok.startswith("s:"):
            try:
                bits = int(tok, 16)
            except ValueError:
                bits = None
            if bits is not None:
                exp, frac = (bits >> 23 & 0xFF, bits & 0x7FFFFF) if len(tok) == 8 else \
                            (bits >> 52 & 0x7FF, bits & (1 << 52) - 1)
                if exp == (0xFF if len(tok) == 8 else 0x7FF) and frac:
                    tok = "nan"
        out.append(tok)
    return " ".join(out)


# JavaScript numbers carry no NaN payload or NaN sign (V8 writes every NaN as
# 7fc00000 through a DataView), so its results are compared with NaNs as NaN;
# every other language's bit for bit.
NAN_BLIND = {"js"}


def first_difference(results: dict[str, list[str]]) -> tuple[int, str, str] | None:
    """(call index, language, reference language) of the first difference."""
    ref_lang = REFERENCE if REFERENCE in results else next(iter(results))
    ref = results[ref_lang]
    for i in range(max(len(v) for v in results.values())):
        want = ref[i] if i < len(ref) else None
        for lang, got_lines in results.items():
            got = got_lines[i] if i < len(got_lines) else None
            if lang in NAN_BLIND and got != want:
                if nan_blind(got) != nan_blind(want):
                    return i, lang, ref_lang
            elif got != want:
                return i, lang, ref_lang
    return None


def message(line: str) -> str:
    """The message of a process result line ('' for other lines)."""
    if line == "ok" or line.startswith("E "):
        return ""
    return bytes.fromhex(line.rsplit(" ", 1)[1][2:]).decode("utf-8")


# ---- Shrinking ----------------------------------------------------------------


def without_frames(p: Process, keep: Callable[[int], bool]) -> Process:
    def pick(v: list) -> list:
        return [x for i, x in enumerate(v) if keep(i)]

    face = None if p.face is None else (pick(p.face[0]), pick(p.face[1]))
    signals = [Signal(s.name, pick(s.data), pick(s.confidence)) for s in p.signals]
    return Process(face, signals, pick(p.timestamp), p.mode)


def candidates(s: Stream):
    """Smaller streams: chunks of calls dropped (the first, the session's
    creation, kept), then per batch the face, signals, and halves of frames."""
    calls = s.calls
    n = len(calls)
    chunk = max(1, (n - 1) // 2)
    while chunk >= 1:
        for start in range(1, n, chunk):
            yield Stream(s.seed, calls[:start] + calls[start + chunk:])
        chunk //= 2
    for i, c in enumerate(calls):
        if not isinstance(c, Process):
            continue

        def at(p: Process) -> Stream:
            return Stream(s.seed, calls[:i] + [p] + calls[i + 1:])

        if c.face is not None:
            yield at(Process(None, c.signals, c.timestamp, c.mode))
        for k in range(len(c.signals)):
            yield at(Process(c.face, c.signals[:k] + c.signals[k + 1:], c.timestamp, c.mode))
        frames = len(c.timestamp)
        step = max(1, frames // 2)
        while step >= 1:
            for lo in range(0, frames, step):
                yield at(without_frames(c, lambda j, lo=lo, step=step: not lo <= j < lo + step))
            step //= 2


def shrink(runner: Runner, stream: Stream, budget_s: float) -> Stream:
    def differs(s: Stream) -> bool:
        try:
            return first_difference(runner.run({"shrink": s})["shrink"]) is not None
        except (subprocess.CalledProcessError, AssertionError, IndexError):
            return False

    deadline = time.monotonic() + budget_s
    best = stream
    progress = True
    while progress and time.monotonic() < deadline:
        progress = False
        for cand in candidates(best):
            if time.monotonic() > deadline:
                break
            if differs(cand):
                best = cand
                progress = True
                break
    return best


def describe(stream: Stream, results: dict[str, list[str]]) -> str:
    diff = first_difference(results)
    assert diff is not None
    i, lang, ref = diff
    lines = [f"seed {stream.seed}: call {i} differs between {ref} and {lang}"]
    for name, got in results.items():
        lines.append(f"  {name}: {got[i][:300] if i < len(got) else '<missing>'}")
    return "\n".join(lines)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seeds", default="0:40", help="range A:B of seeds (default 0:40)")
    ap.add_argument("--calls", type=int, default=100, help="calls per stream (default 100)")
    ap.add_argument("--langs", default=",".join(LANGS), help="comma-separated subset of " + ",".join(LANGS))
    ap.add_argument("--library", default=str(ROOT / "build/release/src/export/liborvane_core.so"))
    ap.add_argument("--shrink-seconds", type=float, default=300.0)
    ap.add_argument("--keep", metavar="DIR", help="also write the streams and results to DIR")
    args = ap.parse_args()
    a, b = (int(x) for x in args.seeds.split(":"))
    langs = [x for x in args.langs.split(",") if x]
    work = Path(tempfile.mkdtemp(prefix="differential-"))
    try:
        runner = Runner(langs, Path(args.library).resolve(), work)
        streams = {f"seed-{s:06d}": generate(s, args.calls) for s in range(a, b)}
        calls = sum(len(s.calls) for s in streams.values())
        processes = sum(s.process_count() for s in streams.values())
        t0 = time.perf_counter()
        results = runner.run(streams, label=f"{len(streams)} streams, {calls} calls: ")
        failing = [name for name in streams if first_difference(results[name]) is not None]
        if args.keep:
            keep = Path(args.keep)
            keep.mkdir(parents=True, exist_ok=True)
            for name, s in streams.items():
                (keep / f"{name}.calls").write_text(dump_stream(s), encoding="utf-8")
                for lang, lines in results[name].items():
                    (keep / f"{name}.{lang}.out").write_text("".join(x + "\n" for x in lines), encoding="utf-8")
        ref = REFERENCE if REFERENCE in langs else langs[0]
        invalid = sum(message(line).startswith(("Length mismatch", "Duplicate signal"))
                      for r in results.values() for line in r[ref])
        print(f"{len(streams)} streams, {calls} calls ({processes} process calls, "
              f"{invalid} refused as invalid), {len(langs)} languages "
              f"({', '.join(langs)}): {len(failing)} streams differ ({time.perf_counter() - t0:.1f} s)")
        for name in failing[:3]:
            s = streams[name]
            print(describe(s, results[name]))
            small = shrink(runner, s, args.shrink_seconds)
            print(f"reproducer ({len(small.calls)} calls; save as a .calls file and replay with --replay):")
            print(dump_stream(small), end="")
            print(describe(small, runner.run({"r": small})["r"]))
        return 1 if failing else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def replay(path: str, langs: list[str], library: Path) -> int:
    work = Path(tempfile.mkdtemp(prefix="differential-"))
    try:
        runner = Runner(langs, library, work)
        s = parse_stream(Path(path).read_text(encoding="utf-8"))
        results = runner.run({"replay": s})["replay"]
        if first_difference(results) is None:
            print("no difference")
            return 0
        print(describe(s, results))
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--replay":
        langs = LANGS if len(sys.argv) < 4 else sys.argv[3].split(",")
        sys.exit(replay(sys.argv[2], langs, ROOT / "build/release/src/export/liborvane_core.so"))
    sys.exit(main())
