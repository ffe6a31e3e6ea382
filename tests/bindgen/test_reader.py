"""The generator's reading of the built library: the model it builds, and the
one-line failures for descriptions it cannot use."""

import struct

import pytest

from bindgen import __main__ as cli
from bindgen.model import DefaultKind, OperationKind, Passing, TypeKind
from bindgen.reader import ReadError, build_interface, build_interfaces

NS = "META_ORVANE_CORE_"


def name(s: str) -> bytes:
    return bytes([len(s)]) + s.encode()


def doc(s: str) -> bytes:
    return struct.pack("<H", len(s.encode())) + s.encode()


def test_model_of_the_built_library(real_library):
    api = build_interface(real_library)
    assert api.namespace == "orvane_core"
    assert api.contract_version == 26
    assert (len(api.records), len(api.enums), len(api.objects), len(api.functions)) == (15, 5, 2, 5)
    assert sorted(o.name for o in api.operations() if o.kind is OperationKind.CONSTRUCTOR) == [
        "new", "new"]
    assert len([o for o in api.operations() if o.kind is OperationKind.METHOD]) == 5

    rect = api.records["Rect"]
    assert [(f.name, f.type.kind, f.doc) for f in rect.fields] == [
        (n, TypeKind.F32, "") for n in ("x", "y", "width", "height")]
    assert rect.doc == "A simple bounding box definition."

    config = {f.name: f for f in api.records["SessionConfig"].fields}
    assert config["input_size"].type.kind is TypeKind.U64
    rolling = config["estimate_rolling_vitals"]
    assert (rolling.type.kind, rolling.type.inner.kind) == (TypeKind.OPTIONAL, TypeKind.BOOL)
    assert rolling.default.kind is DefaultKind.ABSENT
    assert [f.name for f in api.records["SessionConfig"].fields if f.default] == [
        "estimate_rolling_vitals"]

    roi = api.enums["RoiMethod"]
    assert [(v.number, v.name) for v in roi.variants][-1] == (5, "Custom")
    assert [f.name for f in roi.variants[-1].fields] == ["left", "top", "right", "bottom"]
    mode = api.enums["WaveformMode"]
    assert mode.has_data and not api.enums["InferenceMode"].has_data
    assert mode.variants[0].doc == "Returns only newly added frames, discarding older history."

    session = api.objects["Session"]
    process = next(m for m in session.methods if m.name == "process")
    assert [(a.name, str(a.type)) for a in process.arguments] == [
        ("input", "SessionInput"), ("mode", "WaveformMode")]
    assert process.symbol == "orvane_core_fn_method_session_process"
    reset = next(m for m in session.methods if m.name == "reset")
    assert reset.arguments == () and reset.result.passing is Passing.NONE
    poll = next(m for m in api.objects["BufferPlanner"].methods if m.name == "poll")
    assert [a.type.passing for a in poll.arguments] == [
        Passing.BUFFER, Passing.DIRECT, Passing.BUFFER, Passing.BOOL, Passing.BOOL]
    vital_info = api.functions["get_vital_info"]
    assert vital_info.arguments[0].type.passing is Passing.RAW_STRING
    assert vital_info.doc == "" and api.functions["compute_iou"].doc.startswith("Computes the")

    for op in api.operations():
        assert op.checksum == real_library.call(op.checksum_symbol, __import__("ctypes").c_uint16)


# RECT: item code at byte 0, module name 1-12, name "Rect" 13-17, field count 18,
# field name "x" 19-20, its type code 21, default flag 22, documentation 23-24.
RECT = NS + "RECORD_RECT"


def _rect(real_library) -> bytearray:
    data = bytearray(real_library.data(RECT))
    assert data[21] == 8
    return data


@pytest.mark.parametrize("alter, symbol, offset, reason", [
    (lambda d: d.__setitem__(21, 7), RECT, 21, "unknown type code 7"),
    (lambda d: d.__setitem__(19, 250), RECT, 20, "needs 250 bytes"),       # field name past the end
    # field count 5 where the record's own documentation (35 bytes) is cut off
    (lambda d: d.__setitem__(18, 5) or d.__delitem__(slice(-35, None)), RECT, 52,
     "field name length needs 1 bytes, the symbol has 0 left"),
    (lambda d: d.__setitem__(0, 3), RECT, 0, "item code 3, expected 2"),
    (lambda d: d.__setitem__(1, 200), RECT, 2, "needs 200 bytes"),         # module name past the end
    (lambda d: d.__setitem__(1, 4), RECT, 1, "module name 'orva'"),
    (lambda d: d.__setitem__(22, 2), RECT, 22, "default flag is 2"),
    (lambda d: d.__setitem__(22, 1) or d.__setitem__(23, 0), RECT, 23,
     "unsupported default literal kind 0"),
    (lambda d: d.extend(b"\0\0"), RECT, None, "2 bytes left after the description"),
    (lambda d: d.__setitem__(slice(len(d) - 3, None), b""), RECT, None, "the symbol has"),
    (lambda d: d.__setitem__(15, ord("X")), RECT, 13, "META_ORVANE_CORE_RECORD_RXCT"),
    (lambda d: d.__setitem__(15, 0xFF), RECT, 15, "not valid UTF-8"),
], ids=["type-code", "name-count", "field-count", "item-code", "module-count", "module",
        "default-flag",
        "literal", "trailing", "truncated", "renamed", "utf8"])
def test_undecodable_rect_names_symbol_and_offset(altered, real_library, alter, symbol, offset, reason):
    data = _rect(real_library)
    alter(data)
    altered.set(RECT, bytes(data))
    with pytest.raises(ReadError) as e:
        build_interface(altered)
    assert e.value.symbol == symbol
    if offset is not None:
        assert e.value.offset == offset
    assert reason in e.value.reason
    assert "\n" not in str(e.value) and str(e.value).startswith(f"{symbol}: byte {e.value.offset}: ")


def test_missing_record_is_reported_where_it_is_referenced(altered):
    altered.remove(RECT)
    with pytest.raises(ReadError) as e:
        build_interface(altered)
    assert f"{NS}RECORD_RECT is missing" in e.value.reason
    # The offset is that of the reference: record type code, module, then the name.
    data = altered.data(e.value.symbol)
    at = e.value.offset
    assert data[at] == 13 and data[at + 13:at + 18] == b"\x04Rect"


@pytest.mark.parametrize("removed, symbol, reason", [
    ("orvane_core_checksum_func_compute_iou", NS + "FUNC_COMPUTE_IOU",
     "the export orvane_core_checksum_func_compute_iou is missing"),
    ("orvane_core_fn_method_session_reset", NS + "METHOD_SESSION_RESET",
     "the export orvane_core_fn_method_session_reset is missing"),
    ("orvane_core_fn_free_session", NS + "INTERFACE_SESSION",
     "the export orvane_core_fn_free_session is missing"),
    (NS + "INTERFACE_SESSION", NS + "CONSTRUCTOR_SESSION_NEW", "INTERFACE_SESSION is missing"),
    ("ffi_orvane_core_contract_version", "ffi_orvane_core_contract_version", "missing export"),
    (NS + "FUNC_COMPUTE_IOU", "orvane_core_checksum_func_compute_iou",
     "checksum export without a description"),
])
def test_missing_symbols(altered, removed, symbol, reason):
    altered.remove(removed)
    with pytest.raises(ReadError) as e:
        build_interface(altered)
    assert (e.value.symbol, reason in e.value.reason) == (symbol, True), str(e.value)


def probe_record() -> bytes:
    """A record the library does not have: Probe { level: u32, tags: optional<sequence<string>> }."""
    return (b"\x02" + name("orvane_core") + name("Probe") + b"\x02"
            + name("level") + b"\x02" + b"\x00" + doc("How loud.")
            + name("tags") + b"\x0c\x11\x0b" + b"\x01\x04" + doc("")
            + doc("A record added to the declarations."))


def test_added_record_reaches_the_model(altered):
    altered.set(NS + "RECORD_PROBE", probe_record())
    probe = build_interface(altered).records["Probe"]
    assert [(f.name, str(f.type), f.doc) for f in probe.fields] == [
        ("level", "u32", "How loud."), ("tags", "optional<sequence<string>>", "")]
    assert probe.fields[1].default.kind is DefaultKind.ABSENT


def test_failure_leaves_previous_output_untouched(tmp_path, monkeypatch, capsys, altered, real_library):
    out = tmp_path / "out"
    assert cli.main(["--library", real_library.path, "--lang", "json", "--out", str(out)]) == 0
    before = (out / "orvane_core.json").read_text()

    data = _rect(real_library)
    data[21] = 99
    altered.set(RECT, bytes(data))
    monkeypatch.setattr(cli, "read_interfaces", lambda path: build_interfaces(altered))
    assert cli.main(["--library", real_library.path, "--lang", "json", "--out", str(out)]) == 2
    err = capsys.readouterr().err
    assert err == f"bindgen: {RECT}: byte 21: unknown type code 99\n"
    assert (out / "orvane_core.json").read_text() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out"]  # no staging left behind


def test_added_record_reaches_every_back_end(altered):
    from bindgen import backend

    altered.set(NS + "RECORD_PROBE", probe_record())
    api = build_interface(altered)
    kotlin = backend.load("kotlin").render(api, {})
    assert "public data class Probe(\n    /** How loud. */\n    val level: UInt,\n    val tags: List<String>? = null,\n)" \
        in kotlin["orvane/core/Types.kt"]
    assert "internal fun Reader.readProbe(): Probe" in kotlin["orvane/core/Codec.kt"]
    assert '"Probe"' in backend.load("json").render(api, {})["orvane_core.json"]


@pytest.mark.parametrize(
    "args, status, message",
    [
        (["--lang", "json"], 0, "bindgen: json: 2 files in"),  # one per namespace
        (["--lang", "kotlin", "--list-options"], 0, "package: Kotlin package"),
        (["--lang", "kotlin", "-D", "package=orvane_core=a.b,orvane_quality=a.q"], 0, "bindgen: kotlin: "),
        (["--lang", "kotlin", "-D", "package=a.b"], 2, "two namespaces render the file a/b/Types.kt"),
        (["--lang", "kotlin", "-D", "packages=a.b"], 2, "unknown option 'packages=a.b' for back end kotlin"),
        (["--lang", "kotlin", "-D", "package"], 2, "unknown option 'package' for back end kotlin"),
        (["--lang", "swift"], 2, "argument --lang: invalid choice: 'swift'"),
        (["--lang", "json", "--library", "/nonexistent/liborvane_core.so"], 2,
         "bindgen: /nonexistent/liborvane_core.so: byte 0: "),
        (["--lang", "json", "--library", __file__], 2, "not an ELF file"),
    ],
)
def test_exit_status(tmp_path, capsys, real_library, args, status, message):
    argv = ["--library", real_library.path, "--out", str(tmp_path / "out")] + args
    try:
        got = cli.main(argv)
    except SystemExit as exit:  # argparse
        got = exit.code
    out, err = capsys.readouterr()
    assert got == status
    assert message in (out if status == 0 else err)
    assert (tmp_path / "out").exists() == (status == 0 and "--list-options" not in args)
