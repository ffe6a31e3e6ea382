"""Replays the committed corpus of the Atheris target fuzz/fuzz_python.py
through its entry point: every input must return or raise only what the
module specifies (the target checks that itself)."""

import os
import sys

import pytest

pytest.importorskip("atheris")

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPUS = os.path.join(ROOT, "fuzz", "corpus", "fuzz_python")
sys.path.insert(0, os.path.join(ROOT, "fuzz"))

import fuzz_python  # noqa: E402


def test_corpus_replays_cleanly():
    names = sorted(os.listdir(CORPUS))
    assert names, "the committed corpus is empty"
    for name in names:
        with open(os.path.join(CORPUS, name), "rb") as f:
            fuzz_python.test_one_input(f.read())
