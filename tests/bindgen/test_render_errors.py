"""What a back end cannot render stops the generator with one line (exit 2),
the same way for every back end."""

import pytest

from bindgen import __main__ as cli
from bindgen import backend
from bindgen.plan import RenderError
from bindgen.reader import build_interfaces

from test_reader import NS, doc, name

CORE = name("orvane_core")


def add_function(lib, fname: str, args: bytes, count: int, result: bytes = b"\xff") -> None:
    lib.set(NS + "FUNC_" + fname.upper(),
            b"\x00" + CORE + name(fname) + b"\x00" + bytes([count]) + args + result + doc(""))
    lib.set_function(f"orvane_core_fn_func_{fname}")
    lib.set_function(f"orvane_core_checksum_func_{fname}", 7)


CASES = [
    # an object handle as an argument: no back end passes one
    ("kotlin", "take", name("s") + b"\x10" + CORE + name("Session") + b"\x00",
     "operation orvane_core_fn_func_take: argument s: a object cannot be passed"),
    ("typescript", "take", name("s") + b"\x10" + CORE + name("Session") + b"\x00",
     "operation orvane_core_fn_func_take: argument s: a object cannot be passed"),
    # a map keyed by u32: JavaScript objects have string keys only
    ("typescript", "count", name("m") + b"\x12\x02\x08" + b"\x00",
     "type map<u32, f32>: map keys of type u32 are not supported"),
    # an optional optional: Kotlin's nullable types do not nest
    ("kotlin", "maybe", name("m") + b"\x0c\x0c\x08" + b"\x00",
     "operation orvane_core_fn_func_maybe: Kotlin has no optional of an optional"),
]


@pytest.mark.parametrize("lang, fname, args, reason", CASES, ids=[f"{c[0]}-{c[1]}" for c in CASES])
def test_unrenderable_model_is_one_line_and_exit_2(tmp_path, monkeypatch, capsys, altered, lang, fname, args, reason):
    add_function(altered, fname, args, 1)
    with pytest.raises(RenderError) as e:
        for api in build_interfaces(altered):
            backend.load(lang).render(api, {})
    assert str(e.value) == reason

    monkeypatch.setattr(cli, "read_interfaces", lambda path: build_interfaces(altered))
    out = tmp_path / "out"
    assert cli.main(["--library", altered.path, "--lang", lang, "--out", str(out)]) == 2
    assert capsys.readouterr().err == f"bindgen: {reason}\n"
    assert not out.exists()
