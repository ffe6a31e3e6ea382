"""Command line: ``replay-eval DATASET`` evaluates a model's outputs on a whole dataset.

Every recording of the dataset is replayed as ``replay RECORDING`` replays it and
its live estimates are scored against its reference values. The recordings run
in a local process pool (``--jobs``), in this process (``--jobs 1``) or on a Dask
distributed cluster (``--scheduler ADDRESS``); the tables are the same row for
row whichever ran them. Results are written as each recording finishes, so an
interrupted run continues with ``--resume``.
"""

from __future__ import annotations

import json
import multiprocessing
import os
import signal
import time
from concurrent.futures import ProcessPoolExecutor, as_completed
from typing import Callable, List, Optional, Sequence, TextIO, Tuple

from . import dataset, dataset_summary
from .dataset import Options, failure
from . import options as shared
from .options import Abort

PROG = "replay-eval"
EXIT_FAILED = 1  # some recordings failed (or the outputs could not be written)
EXIT_NOTHING = 2  # nothing could be read, or bad options
SETTINGS_NAME = "settings.json"
STOP_SECONDS = 3.0  # how long stopped workers get to end before they are killed


class _Abort(Abort):
    def __init__(self, message: str, status: int = EXIT_NOTHING):
        super().__init__(message, status)


def build_parser() -> shared.Parser:
    parser = shared.Parser(
        prog=PROG,
        description=(
            "Evaluate a model's outputs on a dataset: every recording is replayed through a live orvane_core "
            "session as `replay RECORDING` does, its live estimates are scored against its reference values, "
            "and a results table, a summary and agreement plots are written."
        ),
        epilog=(
            "DATASET is a folder (searched recursively for .csv, .tsv, .parquet, .pq, .npz, .hea, .edf and .bdf files), a quoted glob pattern "
            "(e.g. 'data/**/*.csv'), a manifest (.txt or .lst, one path per line) or a single recording. "
            "Exit status: 0 all evaluated, 1 some recordings failed, 2 nothing could be read, 130 interrupted."
        ),
    )
    parser.add_argument("dataset", metavar="DATASET", help="folder, glob pattern, manifest or recording")
    run = parser.add_argument_group("execution")
    run.add_argument(
        "-j",
        "--jobs",
        type=shared.count(1),
        metavar="N",
        help="local worker processes (default: one per core; 1 runs in this process)",
    )
    run.add_argument(
        "--scheduler",
        metavar="ADDRESS",
        help="run on the Dask distributed cluster whose scheduler is at ADDRESS (e.g. tcp://10.0.0.5:8786)",
    )
    run.add_argument(
        "--resume", action="store_true", help="keep the recordings already evaluated in the output folder, run the rest"
    )
    shared.add_reader_options(
        parser,
        "frame rate: the frame clock of sampled recordings (default 30), else the session's rate "
        "(default: measured per recording)",
    )
    session = parser.add_argument_group("session and buffers (as for replay)")
    session.add_argument(
        "--vitals", metavar="LIST", help="comma-separated vital ids or aliases (default: per recording)"
    )
    session.add_argument("--waveforms", metavar="LIST", help="comma-separated waveforms to return")
    session.add_argument("--input-size", type=shared.count(0), default=40, metavar="N", help="model input side (default 40)")
    session.add_argument("--n-inputs", type=shared.count(0), default=4, metavar="N", help="frames per inference (default 4)")
    session.add_argument("--batch-size", type=shared.count(1), metavar="N", help="frames per batch")
    session.add_argument("--overlap", type=shared.count(0), metavar="N", help="frames repeated between batches")
    output = parser.add_argument_group("output")
    output.add_argument("--out", default="replay-eval", metavar="DIR", help="output folder (default ./replay-eval)")
    output.add_argument(
        "--reports", action="store_true", help="also write each recording's replay report folder under DIR/reports"
    )
    output.add_argument("--no-plots", action="store_true", help="skip the PNG plots")
    output.add_argument(
        "--worst", type=shared.count(0), default=5, metavar="N", help="worst recordings listed per vital (default 5)"
    )
    output.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no table")
    return parser


# ---------------------------------------------------------------------------
# Engines: each runs evaluate_recording over the tasks and hands every outcome to on_done.


Task = Tuple[int, object]  # (index in the dataset, Item)


def run_here(tasks: Sequence[Task], options, on_done: Callable) -> str:
    for index, item in tasks:
        on_done(dataset.evaluate_recording(index, item, options))
    return "this process"


def _worker_start() -> None:
    """Workers leave Ctrl-C to the command, which stops them; SIGTERM ends them at once."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


class _Stop:
    """SIGINT and SIGTERM in the command: a KeyboardInterrupt, but never inside a journal write.

    While ``quiet`` is set a signal is only remembered and raised when the write is done,
    so results.csv never holds half a recording.
    """

    def __init__(self):
        self.quiet = False
        self.pending = False
        self.stopping = False
        self.before = {}

    def __enter__(self):
        for number in (signal.SIGINT, signal.SIGTERM):
            self.before[number] = signal.signal(number, self._handle)
        return self

    def __exit__(self, *exc):
        # Once stopping, later signals stay ignored until the command has exited.
        if not self.stopping:
            for number, handler in self.before.items():
                signal.signal(number, handler)
        return False

    def _handle(self, number, frame):
        if self.quiet:
            self.pending = True
            return
        # Later signals while the pool is being stopped change nothing.
        self.stopping = True
        for other in self.before:
            signal.signal(other, signal.SIG_IGN)
        raise KeyboardInterrupt

    def guarded(self, action: Callable) -> Callable:
        def run(*args):
            self.quiet = True
            try:
                action(*args)
            finally:
                self.quiet = False
            if self.pending:
                self._handle(signal.SIGINT, None)

        return run


def _stop_workers(pool: ProcessPoolExecutor, workers: list) -> None:
    """Cancel what has not started and end every worker: SIGTERM, then SIGKILL after STOP_SECONDS."""
    pool.shutdown(wait=False, cancel_futures=True)
    for process in workers:
        if process.is_alive():
            process.terminate()
    deadline = time.monotonic() + STOP_SECONDS
    for process in workers:
        process.join(max(0.0, deadline - time.monotonic()))
        if process.is_alive():
            process.kill()
            process.join(1.0)


def run_local(tasks: Sequence[Task], options, on_done: Callable, jobs: int) -> str:
    # Workers start from a fresh interpreter rather than a fork of this one; with a fork server
    # the replay modules are imported once there and every worker is forked with them loaded.
    if "forkserver" in multiprocessing.get_all_start_methods():
        context = multiprocessing.get_context("forkserver")
        context.set_forkserver_preload(["orvane_replay.dataset", "orvane_replay.host", "orvane_replay.scoring"])
    else:
        context = multiprocessing.get_context("spawn")
    workers = max(1, min(jobs, len(tasks)))
    before = set(multiprocessing.active_children())
    pool = ProcessPoolExecutor(max_workers=workers, mp_context=context, initializer=_worker_start)
    try:
        pending = {pool.submit(dataset.evaluate_recording, index, item, options): (index, item) for index, item in tasks}
        for future in as_completed(pending):
            index, item = pending[future]
            try:
                outcome = future.result()
            except Exception as exc:  # the worker process died
                outcome = failure(index, item.name, f"the worker process failed: {exc or type(exc).__name__}")
            on_done(outcome)
    except BaseException:
        _stop_workers(pool, [p for p in multiprocessing.active_children() if p not in before])
        raise
    pool.shutdown()
    return f"{workers} local process{'es' if workers > 1 else ''}"


def run_dask(tasks: Sequence[Task], options, on_done: Callable, address: str) -> str:
    try:
        # Dask is optional (the dask extra) and only this engine needs it.
        from distributed import Client
        from distributed import as_completed as dask_completed
    except ImportError:
        raise _Abort("--scheduler needs Dask: pip install 'orvane_core[dask]'")

    try:
        client = Client(address, timeout="30s")
    except Exception as exc:
        raise _Abort(f"cannot connect to the Dask scheduler at {address}: {exc}")
    try:
        workers = len(client.scheduler_info().get("workers", {}))
        indices = [index for index, _ in tasks]
        items = [item for _, item in tasks]
        futures = client.map(dataset.evaluate_recording, indices, items, options=options, pure=False)
        where = {future.key: task for future, task in zip(futures, tasks)}
        for future in dask_completed(futures):
            index, item = where[future.key]
            try:
                outcome = future.result()
            except Exception as exc:  # a worker died or could not run the task
                outcome = failure(index, item.name, f"the Dask task failed: {type(exc).__name__}: {exc}")
            future.release()
            on_done(outcome)
    except BaseException:
        client.close()
        raise
    client.close()
    return f"the Dask cluster at {address} ({workers} workers)"


def _settings_file(folder: str, source: str, options, resume: bool) -> None:
    path = os.path.join(folder, SETTINGS_NAME)
    wanted = {k: v for k, v in options.describe().items() if k != "reports"}
    if resume and os.path.exists(path):
        try:
            with open(path, encoding="utf-8") as handle:
                before = json.load(handle).get("options", {})
        except (OSError, ValueError) as exc:
            raise _Abort(f"cannot resume: {path}: {exc}")
        if before != wanted:
            changed = sorted(k for k in set(before) | set(wanted) if before.get(k) != wanted.get(k))
            raise _Abort(f"cannot resume: the results in {folder} were made with other settings ({', '.join(changed)})")
    with open(path, "w", encoding="utf-8") as handle:
        json.dump({"dataset": source, "options": wanted}, handle, indent=2)
        handle.write("\n")


# ---------------------------------------------------------------------------


class Progress:
    """One bar over the recordings on stderr: done, failed and the time left."""

    def __init__(self, total: int, stream: TextIO, enabled: bool, done: int = 0):
        self.total = total
        self.done = done
        self.resumed = done
        self.failed = 0
        self.stream = stream
        self.enabled = enabled and total > 0
        self.started = time.perf_counter()
        self.draw()

    def update(self, failed: bool) -> None:
        self.done += 1
        self.failed += int(failed)
        self.draw()

    def draw(self) -> None:
        if not self.enabled:
            return
        filled = 25 * self.done // self.total
        bar = "#" * filled + "." * (25 - filled)
        elapsed = time.perf_counter() - self.started
        ran = self.done - self.resumed
        left = f"{shared.clock(elapsed / ran * (self.total - self.done))} left" if ran else "--:-- left"
        failed = f", {self.failed} failed" if self.failed else ""
        self.stream.write(f"\rrecordings [{bar}] {self.done}/{self.total}{failed}  {left}   ")
        self.stream.flush()

    def close(self) -> None:
        if self.enabled:
            self.stream.write("\r" + " " * 72 + "\r")
            self.stream.flush()


def _options(args) -> Options:
    vitals = shared.name_list(args.vitals, "--vitals") if args.vitals else None
    waveforms = shared.name_list(args.waveforms, "--waveforms", waveforms=True) if args.waveforms else None
    return Options(
        fps=args.fps,
        vitals=None if vitals is None else tuple(vitals),
        waveforms=None if waveforms is None else tuple(waveforms),
        input_size=args.input_size,
        n_inputs=args.n_inputs,
        batch_size=args.batch_size,
        overlap=args.overlap,
        reports=os.path.abspath(os.path.join(args.out, "reports")) if args.reports else None,
        read=shared.read_options(args),
    )


def _run(args, parser, out: TextIO, err: TextIO) -> int:
    if args.scheduler and args.jobs:
        parser.error("--jobs sets the local pool; with --scheduler the cluster's workers run the recordings")
    options = _options(args)
    try:
        items = dataset.find_recordings(args.dataset, exclude=args.out)
    except dataset.DatasetError as exc:
        raise _Abort(str(exc))

    try:
        os.makedirs(args.out, exist_ok=True)
        _settings_file(args.out, args.dataset, options, args.resume)
        # The summary and Parquet tables of an earlier run would not match the tables until the end.
        for stale in (
            dataset_summary.SUMMARY_JSON,
            dataset_summary.SUMMARY_MD,
            dataset.RESULTS_NAME + ".parquet",
            dataset.ESTIMATES_NAME + ".parquet",
        ):
            if os.path.exists(os.path.join(args.out, stale)):
                os.remove(os.path.join(args.out, stale))
        journal = dataset.Journal(args.out, items, args.resume)
    except dataset.DatasetError as exc:
        raise _Abort(f"cannot resume: {exc}")
    except OSError as exc:
        raise _Abort(f"cannot write to {args.out}: {exc.strerror or exc}", EXIT_FAILED)
    done = set(journal.outcomes)
    tasks = [(k, item) for k, item in enumerate(items) if item.name not in done]

    progress = Progress(len(items), err, enabled=not args.quiet and err.isatty(), done=journal.resumed)
    started = time.perf_counter()

    def record(outcome) -> None:
        journal.add(outcome)
        progress.update(outcome.error is not None)

    try:
        with _Stop() as stop:
            on_done = stop.guarded(record)
            if not tasks:
                engine = None
            elif args.scheduler:
                engine = run_dask(tasks, options, on_done, args.scheduler)
            elif (args.jobs or _cores()) == 1:
                engine = run_here(tasks, options, on_done)
            else:
                engine = run_local(tasks, options, on_done, args.jobs or _cores())
    finally:
        progress.close()
    wall = time.perf_counter() - started

    outcomes = journal.ordered()
    rows = [row for o in outcomes for row in o.rows]
    estimates = [pair for o in outcomes for pair in o.estimates]
    summary = dataset_summary.build(rows, estimates, worst=args.worst)
    summary["recordings"]["resumed"] = journal.resumed
    summary["run"] = {
        "dataset": args.dataset,
        "engine": engine or "none (every recording was kept from before)",
        "wall_s": wall,
        "recordings_run": len(tasks),
        "options": {k: v for k, v in options.describe().items() if k != "reports"},
    }
    written = [f"{dataset.RESULTS_NAME}.csv", f"{dataset.ESTIMATES_NAME}.csv"]
    try:
        dataset.write_table(journal.results, rows, dataset.RESULT_COLUMNS)
        dataset.write_table(journal.estimates, estimates, dataset.ESTIMATE_COLUMNS)
        if dataset.have_parquet():
            for name, table, columns in (
                (dataset.RESULTS_NAME, rows, dataset.RESULT_COLUMNS),
                (dataset.ESTIMATES_NAME, estimates, dataset.ESTIMATE_COLUMNS),
            ):
                dataset.write_parquet(os.path.join(args.out, name + ".parquet"), table, columns)
                written.append(name + ".parquet")
        plots = {}
        if not args.no_plots and estimates:
            try:
                import matplotlib  # noqa: F401  (optional: only the plots need it)
            except ImportError:
                err.write(f"{PROG}: warning: no plots: matplotlib is not installed\n")
            else:
                plots = dataset_summary.write_plots(
                    os.path.join(args.out, dataset_summary.PLOTS_DIR), estimates, summary
                )
                if plots:
                    written.append(dataset_summary.PLOTS_DIR + "/")
        for vid, files in plots.items():
            summary["vitals"][vid]["plots"] = files
        dataset_summary.write_json(os.path.join(args.out, dataset_summary.SUMMARY_JSON), summary)
        with open(os.path.join(args.out, dataset_summary.SUMMARY_MD), "w", encoding="utf-8") as handle:
            handle.write(dataset_summary.markdown(summary))
        written[:0] = [dataset_summary.SUMMARY_JSON, dataset_summary.SUMMARY_MD]
        if options.reports and os.path.isdir(options.reports):
            written.append("reports/")
    except OSError as exc:
        raise _Abort(f"cannot write the results to {args.out}: {exc.strerror or exc}", EXIT_FAILED)

    counts = summary["recordings"]
    if not args.quiet:
        if engine is None:
            head = f"Nothing left to run: all {counts['total']} recordings were evaluated before"
        else:
            resumed = f" ({journal.resumed} more kept from before)" if journal.resumed else ""
            head = f"Evaluated {len(tasks)} recordings in {wall:.1f} s on {engine}{resumed}"
        out.write(
            f"{head}: {counts['evaluated']} evaluated ({counts['with_references']} with reference values), "
            f"{counts['failed']} failed\n"
        )
        if summary["vitals"]:
            out.write(dataset_summary.terminal_table(summary))
        for failed in summary["failures"][:10]:
            out.write(f"Failed: {failed['recording']}: {failed['error']}\n")
        if len(summary["failures"]) > 10:
            out.write(f"... and {len(summary['failures']) - 10} more failures (see results.csv)\n")
        out.write(f"Results: {args.out}{os.sep} ({', '.join(written)})\n")
    if counts["evaluated"] == 0:
        return EXIT_NOTHING
    return EXIT_FAILED if counts["failed"] else 0


def _cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpucount() or 1


def main(argv: Optional[List[str]] = None) -> int:
    """Entry point of the ``replay-eval`` command; returns the exit status."""
    return shared.run_command(PROG, build_parser(), _run, argv, "interrupted; run again with --resume to continue")


if __name__ == "__main__":
    raise SystemExit(main())
