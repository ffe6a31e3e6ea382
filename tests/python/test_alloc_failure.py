"""Allocation failure inside the native module: a preloaded library replaces
C++ operator new with one whose n-th allocation fails, for every n until
``Session.process`` gets through. Each failure must raise MemoryError, and a
later call either reports the poisoned session (the failure hit while the
session lock was held) or returns exactly what an undisturbed session
returns (the failure hit while converting the arguments or building the
result objects). A mode that converts without running Python code lets the
input be read in place, so nothing is allocated before the core call; any
other mode form has the input copied first, and a failure in that copy keeps
the session as it was."""

import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

SHIM = r"""
#include <cstdlib>
#include <new>
static long fail_at = 0, count = 0;
static bool armed = false, failed = false;
extern "C" void shim_arm(long n) { fail_at = n; count = 0; failed = false; armed = true; }
extern "C" int shim_disarm() { armed = false; return failed; }
static void* get(std::size_t n) {
    if (armed && ++count == fail_at) { failed = true; throw std::bad_alloc(); }
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t n) { return get(n); }
void* operator new[](std::size_t n) { return get(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
"""

SCRIPT = textwrap.dedent(
    """
    import ctypes, json, sys
    sys.path.insert(0, sys.argv[1])
    from conftest import oc, pulse_batch, session_config

    class Seconds(float):
        pass

    mode = eval(sys.argv[2])
    shim = ctypes.CDLL(None)
    shim.shim_arm.argtypes = [ctypes.c_long]

    def snapshot(r):
        waves = {k: (w.data, w.confidence, w.note) for k, w in r.waveforms.items()}
        vitals = {k: (v.value, v.confidence, v.unit, v.note) for k, v in r.vitals.items()}
        rolling = None if r.rolling_vitals is None else {
            k: (w.data, w.confidence) for k, w in r.rolling_vitals.items()}
        return repr((r.timestamp, waves, vitals, rolling, r.fps, r.message))

    config = session_config(("heart_rate", "respiratory_rate", "hrv_sdnn"),
                            waveforms=["ppg", "resp"], rolling=True)
    history, batch, later = (pulse_batch(0, 300, resp_bpm=15), pulse_batch(300, 150, resp_bpm=15),
                             pulse_batch(450, 30, resp_bpm=15))

    def fresh():
        s = oc.Session(config)
        s.process(history, "Incremental")
        return s

    ref_without = snapshot(fresh().process(later, mode))
    s = fresh()
    expected = snapshot(s.process(batch, mode))
    ref_with = snapshot(s.process(later, mode))

    counts = {"poisoned": 0, "kept": 0, "ingested": 0, "other": []}
    n = 0
    while True:
        n += 1
        s = fresh()
        error = None
        shim.shim_arm(n)
        try:
            result = s.process(batch, mode)
        except BaseException as e:
            error = e
        met = shim.shim_disarm()
        if not met:
            assert error is None and snapshot(result) == expected
            break
        assert type(error) is MemoryError, (n, repr(error))
        try:
            after = snapshot(s.process(later, mode))
        except RuntimeError as e:
            assert str(e).startswith("Failed to lock Session core"), (n, str(e))
            counts["poisoned"] += 1
            continue
        if after == ref_without:
            counts["kept"] += 1
        elif after == ref_with:
            counts["ingested"] += 1
        else:
            counts["other"].append(n)
    counts["points"] = n - 1
    print(json.dumps(counts))
    """
)


@pytest.mark.skipif(shutil.which("c++") is None, reason="needs a C++ compiler for the shim")
@pytest.mark.parametrize(
    "mode, input_copied",
    [
        ('"Global"', False),
        # A float subclass may run Python code when converted: the input is copied.
        ('("Windowed", Seconds(8.0))', True),
    ],
)
def test_failed_allocation_in_process_raises_memory_error(tmp_path, mode, input_copied):
    source = tmp_path / "shim.cpp"
    source.write_text(SHIM)
    library = tmp_path / "libshim.so"
    subprocess.run(["c++", "-shared", "-fPIC", "-O1", "-o", str(library), str(source)],
                   check=True)
    env = dict(os.environ, LD_PRELOAD=str(library))
    run = subprocess.run(
        [sys.executable, "-c", SCRIPT, os.path.dirname(__file__), mode],
        env=env, capture_output=True, text=True, timeout=600,
    )
    assert run.returncode == 0, run.stderr
    counts = json.loads(run.stdout.strip().splitlines()[-1])
    assert counts["other"] == []
    assert counts["poisoned"] > 0
    # Failures while copying the input leave the session as it was; read in
    # place, the input costs no allocation before the core call.
    assert (counts["kept"] > 0) == input_copied
    assert counts["points"] == counts["poisoned"] + counts["kept"] + counts["ingested"]
    print(counts)
