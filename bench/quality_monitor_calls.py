"""Calls QualityMonitor.process as `bench_python.py --host` does (60 s of
history, then one new frame per call with HR and RR), for profiling:

    PYTHONPATH=build/cp311-abi3-linux_x86_64/src/python \\
    valgrind --tool=callgrind --cache-sim=yes \\
        --toggle-collect='orvane::py::(anonymous namespace)::monitor_process(_object*, _object* const*, long, _object*)' \\
        --toggle-collect='void orvane::py::dealloc_instance<orvane::py::MonitorReport>(_object*)' \\
        .venv/bin/python bench/quality_monitor_calls.py N [cold | after]

With `cold` the model's stand-in (an 8 MB sweep) runs before every call;
with `after` the stand-in and then the live session's call (rolling traces
on, as `bench_python.py --monitor` runs it) run before every call, and the
monitor rates the rates that call returned. With either, add
`--LL=2097152,16,64` (a last-level cache the size of one core's L2, which the
sweep clears) and the LL misses per call count the lines a cold call brings
in, code (ILmr) and data (DLmr, DLmw). `--dump-after` with the same function
name writes one profile per call, to see the calls of a refresh cycle apart.
The second toggle adds the report's release, which the interpreter runs
after the call returns. The difference of two runs (N = 200 and N = 100)
divided by 100 is the cost of one steady call, without the first calls'
one-off work (the series' storage grows once, about 60 calls in). (A wildcard such
as '*monitor_process*' also matches the function's inner lambda and turns
collection off again inside it.) The PYTHONPATH picks the modules of the
wheel's build directory, which keep their symbols: the installed ones are
stripped, and the toggle then finds nothing to collect.
"""

import pathlib
import sys

import numpy as np

import orvane_core as oc

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import bench_python as bp  # noqa: E402


def batch(first, n):
    t = (first + np.arange(n)) / bp.FS
    signals = {"ppg": bp.pulse_at(t), "resp": np.sin(2 * np.pi * 0.25 * t),
               "abp": 100.0 + 20.0 * np.sin(2 * np.pi * 1.2 * t)}
    return oc.SessionInput(oc.FaceInput([[100.0, 80.0, 120.0, 140.0]] * n, [0.95] * n),
                           {k: oc.SignalInput(v.tolist(), [0.9] * n) for k, v in signals.items()},
                           t.tolist())


def main():
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    call = bp.quality_monitor_call(batch, calls, 0)
    if call is None:
        sys.exit("orvane_quality is not installed")
    between = bp.ModelStandIn() if "cold" in sys.argv[2:] else None
    if "after" in sys.argv[2:]:
        call, between = bp.monitor_after_live_call(batch, calls, 0, bp.ModelStandIn())
    for _ in range(calls):
        if between is not None:
            between()
        call()


if __name__ == "__main__":
    main()
