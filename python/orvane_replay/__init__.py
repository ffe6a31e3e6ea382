"""Replay a recording of model outputs through a live ``orvane_core`` session.

``replay RECORDING.csv`` streams the recording to a session the way a live host
does (overlapping frame batches planned by ``BufferPlanner``), prints the vitals
as a live screen would show them and writes a report folder (figure and JSON).
``replay --synthetic`` does the same with a generated recording of known truth
and reports the estimation error.
"""

__all__ = ["main"]


def main(argv=None):
    """Run the command line tool; returns the exit status."""
    from .entry import replay

    return replay(argv)
