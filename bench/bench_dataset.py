"""Speed of replay-eval's engines on a synthetic dataset: one process, a local pool, Dask.

Run with orvane_core and orvane_replay importable (an installed wheel, or
PYTHONPATH pointing at python/ and a build's src/python directory):

    python3 bench/bench_dataset.py [--recordings 50] [--minutes 10] [--jobs N] [--repeat N] [--no-dask]

It writes the recordings as CSV files into a temporary folder, then evaluates
them with each engine (reading, replaying and scoring every recording, the
work a dataset run spends its time on) and prints:

- the parallel efficiency of the local pool: one-process time / (workers x pool time),
  and the same estimated from processor times, which is what it would be if the
  workers had the cores to themselves;
- for the pool and for Dask, the busy share of the workers (the recordings' own
  processing time over workers x wall time) and the overhead per recording
  (workers x wall time - processing time, over the recordings);
- the processor time per recording inside the workers, which the load of
  other programs changes little;
- the Dask cluster's start-up time, which is not counted in its run.

On a shared machine the figures move with the load of other programs; the load
average is printed alongside them.
"""

import argparse
import os
import shutil
import tempfile
import time

from orvane_replay import dataset, synthetic
from orvane_replay.dataset_cli import _cores, run_dask, run_here, run_local
from orvane_replay.recording import write_csv


def make_dataset(folder, count, minutes):
    items = []
    for seed in range(count):
        path = os.path.join(folder, f"rec{seed:03d}.csv")
        write_csv(synthetic.generate(duration=60.0 * minutes, fps=30.0, seed=seed), path)
        items.append(dataset.Item(os.path.basename(path), path))
    return items


REPEAT = 1


def timed(engine, tasks, *extra):
    """The fastest of REPEAT runs: wall time, the recordings' own processing time, the outcomes."""
    best = None
    for _ in range(REPEAT):
        outcomes = []
        started = time.perf_counter()
        label = engine(tasks, dataset.Options(), outcomes.append, *extra)
        wall = time.perf_counter() - started
        failed = [o for o in outcomes if o.error]
        if failed or len(outcomes) != len(tasks):
            raise SystemExit(f"{label}: {len(failed)} recordings failed: {failed[0].error if failed else ''}")
        busy = sum(o.rows[0]["processing_s"] for o in outcomes)
        if best is None or wall < best[0]:
            best = (wall, busy, outcomes)
    return best


def cpu_ms(outcomes):
    return 1000 * sum(o.cpu_s for o in outcomes) / len(outcomes)


def rows_of(outcomes):
    """The result rows without timing, in dataset order (to check the engines agree)."""
    ordered = sorted(outcomes, key=lambda o: o.index)
    return [{k: v for k, v in row.items() if k != "processing_s"} for o in ordered for row in o.rows]


def report(label, wall, busy, workers, outcomes):
    count = len(outcomes)
    overhead = (workers * wall - busy) / count
    print(
        f"{label:<18} {wall:7.2f} s  {workers} worker(s)  busy {100 * busy / (workers * wall):5.1f} %  "
        f"overhead {overhead * 1000:6.1f} ms per recording  processor time {cpu_ms(outcomes):6.1f} ms per recording"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--recordings", type=int, default=50)
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--jobs", type=int, default=_cores(), help="local pool and Dask workers (default: cores)")
    parser.add_argument("--no-dask", action="store_true", help="skip the Dask engine")
    parser.add_argument("--repeat", type=int, default=1, help="runs per engine, the fastest is kept")
    args = parser.parse_args()
    global REPEAT
    REPEAT = max(1, args.repeat)
    jobs = args.jobs

    folder = tempfile.mkdtemp(prefix="bench_dataset_")
    try:
        started = time.perf_counter()
        items = make_dataset(folder, args.recordings, args.minutes)
        size = sum(os.path.getsize(item.path) for item in items) / 1e6
        print(
            f"{len(items)} synthetic recordings of {args.minutes:g} min at 30 fps ({size:.0f} MB of CSV), "
            f"written in {time.perf_counter() - started:.1f} s; {_cores()} cores, load average "
            f"{os.getloadavg()[0]:.1f} before the runs"
        )
        tasks = list(enumerate(items))

        one_wall, one_busy, one = timed(run_here, tasks)
        report("one process", one_wall, one_busy, 1, one)
        pool_wall, pool_busy, pool = timed(run_local, tasks, jobs)
        report("local pool", pool_wall, pool_busy, jobs, pool)
        assert rows_of(pool) == rows_of(one), "the local pool's rows differ from one process's"
        print(
            f"local pool: {one_wall / pool_wall:.2f}x faster than one process, "
            f"parallel efficiency {100 * one_wall / (jobs * pool_wall):.0f} % on {jobs} workers"
        )
        # With the cores to itself a worker's wall time is its processor time, so the efficiency
        # would be the busy share times the ratio of processor time per recording.
        estimate = (pool_busy / (jobs * pool_wall)) * cpu_ms(one) / cpu_ms(pool)
        print(f"local pool: efficiency estimated from processor times (for an idle machine) {100 * estimate:.0f} %")

        if not args.no_dask:
            try:
                from distributed import LocalCluster
            except ImportError:
                print("Dask is not installed (pip install 'orvane_core[dask]'): no Dask figures")
            else:
                started = time.perf_counter()
                with LocalCluster(
                    n_workers=jobs, threads_per_worker=1, processes=True, dashboard_address=None
                ) as cluster:
                    startup = time.perf_counter() - started
                    dask_wall, dask_busy, dask = timed(run_dask, tasks, cluster.scheduler_address)
                assert rows_of(dask) == rows_of(one), "Dask's rows differ from one process's"
                report("Dask LocalCluster", dask_wall, dask_busy, jobs, dask)
                print(
                    f"Dask: cluster start-up {startup:.1f} s (not counted); "
                    f"{(dask_wall - pool_wall) / len(items) * 1000:+.1f} ms wall time per recording against the "
                    f"local pool, parallel efficiency {100 * one_wall / (jobs * dask_wall):.0f} %"
                )
        print(f"load average after the runs {os.getloadavg()[0]:.1f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
