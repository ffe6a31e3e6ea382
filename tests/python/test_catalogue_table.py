"""The catalogue table that the build writes for the tools (catalogue.json): it
agrees with the library it was written from, and it is what the recording
reader goes by."""

import csv

import numpy as np
import pytest

import orvane_core
from orvane_replay import names
from orvane_replay.recording import read_csv

NAMES = [(entry["id"], name) for entry in names.CATALOGUE for name in [entry["id"], *entry["aliases"]]]


def _f32(value):
    return None if value is None else np.float32(value)


@pytest.mark.parametrize("vital_id, name", NAMES)
def test_table_agrees_with_the_library(vital_id, name):
    entry = next(e for e in names.CATALOGUE if e["id"] == vital_id)
    found = orvane_core.get_vital_info(name)
    assert found is not None and found.id == vital_id
    for field in ("display_name", "short_name", "unit", "color", "emoji"):
        assert getattr(found, field) == entry[field], field
    first = entry["derivations"][0] if entry["derivations"] else {}
    for field in ("min_value", "max_value", "min_window_seconds", "preferred_window_seconds"):
        assert _f32(getattr(found, field)) == _f32(first.get(field)), field


@pytest.mark.parametrize("vital_id, name", NAMES)
def test_every_name_in_the_table_is_read_from_a_csv_column(tmp_path, vital_id, name):
    # Another signal beside it, so that a reference column alone is not the whole file.
    other = "pwv" if vital_id == "ptt" else "ptt"
    reference = vital_id in names.REFERENCE_IDS
    header = ["timestamp", name, other] + ([] if reference else [f"{name}_confidence"])
    path = tmp_path / "named.csv"
    with open(path, "w", newline="", encoding="utf-8") as handle:
        writer = csv.writer(handle)
        writer.writerow(header)
        for i in range(3):
            writer.writerow([i / 30, 1.0 + i, 2.0] + ([] if reference else [0.5]))
    loaded = read_csv(str(path))
    assert loaded.ignored_columns == []
    if reference:
        assert vital_id not in loaded.signals
        np.testing.assert_array_equal(loaded.references[vital_id], [1.0, 2.0, 3.0])
    else:
        assert vital_id not in loaded.references
        sig = loaded.signals[vital_id]
        assert sig.column == name
        np.testing.assert_array_equal(sig.data, [1.0, 2.0, 3.0])
        np.testing.assert_array_equal(sig.confidence, [0.5, 0.5, 0.5])


@pytest.mark.parametrize(
    "entry, derivation",
    [(e, d) for e in names.CATALOGUE for d in e["derivations"]],
    ids=lambda v: v["id"] if "id" in v else "+".join(v["inputs"]),
)
def test_each_derivation_inputs_make_the_vital_a_default(entry, derivation):
    # The tool asks the session for every vital whose inputs the recording holds.
    assert entry["id"] in names.default_vitals(derivation["inputs"])
