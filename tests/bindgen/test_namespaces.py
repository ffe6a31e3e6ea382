"""A library with a second namespace: one module per namespace, with the
records of `orvane_core` used by the companion namespace through imports, and
no hand-written code for it."""

import re

import pytest

from bindgen import __main__ as cli
from bindgen import backend
from bindgen.model import TypeKind
from bindgen.reader import ReadError, build_interface, build_interfaces

from companion import META, NS, add_companion, descriptions, name


@pytest.mark.parametrize("own_frame, frame", [(False, "orvane_core"), (True, NS)])
def test_each_namespace_becomes_one_model(altered, own_frame, frame):
    add_companion(altered, own_frame=own_frame)
    core, quality = build_interfaces(altered)
    assert (core.namespace, quality.namespace) == ("orvane_core", NS)
    assert (len(core.records), len(core.enums), len(core.functions)) == (15, 5, 5)
    assert core.frame == "orvane_core" and quality.frame == frame
    assert quality.buffer_symbol("alloc") == f"ffi_{frame}_bytebuffer_alloc"
    assert quality.contract_version_symbol == f"ffi_{frame}_contract_version"
    assert quality.library == "orvane_core"  # both load the one library

    face = quality.records["Assessment"].fields[2].type
    assert (face.kind, face.name, face.module) == (TypeKind.RECORD, "Rect", "orvane_core")
    assert quality.is_foreign(face) and not core.is_foreign(core.records["Rect"].fields[0].type)
    assert quality.foreign_types() == {"orvane_core": ["Rect", "SessionConfig", "SessionInput", "WaveformMode"]}
    assert core.foreign_types() == {}
    monitor = quality.objects["Monitor"]
    assert (monitor.clone_symbol, [m.checksum for m in monitor.methods]) == (f"{NS}_fn_clone_monitor", [303])
    assert build_interface(altered, NS) == quality
    with pytest.raises(ReadError, match="expected one namespace symbol, found 2"):
        build_interface(altered)


def _replace(data: bytes, old: bytes, new: bytes) -> bytes:
    assert data.count(old) == 1
    return data.replace(old, new)


@pytest.mark.parametrize("symbol, alter, reason", [
    # a record of orvane_core that does not exist
    (META + "FUNC_ASSESS", lambda d: _replace(d, name("Rect"), name("Box")),
     "refers to record Box, but META_ORVANE_CORE_RECORD_BOX is missing"),
    # a module that is no namespace of the library
    (META + "RECORD_ASSESSMENT", lambda d: _replace(d, name("orvane_core"), name("orvane_other")),
     "module name 'orvane_other', expected one of 'orvane_core', 'orvane_quality'"),
    # a record the companion namespace declares, looked for in orvane_core
    (META + "FUNC_ASSESS", lambda d: _replace(d, b"\x0d" + name(NS), b"\x0d" + name("orvane_core")),
     "refers to record Assessment, but META_ORVANE_CORE_RECORD_ASSESSMENT is missing"),
    # an object handle of orvane_core passed to an orvane_quality operation
    (META + "FUNC_ASSESS", lambda d: _replace(d, b"\x0d" + name("orvane_core") + name("Rect"),
                                              b"\x10" + name("orvane_core") + name("Session")),
     "refers to the object Session of another namespace (orvane_core)"),
], ids=["missing-record", "unknown-module", "wrong-module", "foreign-object"])
def test_references_between_namespaces_are_checked(altered, symbol, alter, reason):
    add_companion(altered)
    altered.set(symbol, alter(descriptions()[symbol]))
    with pytest.raises(ReadError) as e:
        build_interfaces(altered)
    assert (e.value.symbol, reason in e.value.reason) == (symbol, True), str(e.value)


def test_kotlin_gets_a_package_per_namespace(altered):
    single = backend.load("kotlin").render(build_interface(altered), {})
    add_companion(altered)
    core, quality = build_interfaces(altered)
    kotlin = backend.load("kotlin")
    # orvane_core renders as it does alone; it holds the runtime both packages use.
    assert kotlin.render(core, {}) == single
    files = kotlin.render(quality, {})
    assert sorted(files) == [f"orvane/quality/{f}.kt" for f in ("Codec", "Functions", "Monitor", "Native", "Types")]
    for text in files.values():
        assert "package orvane.quality\n" in text and "import orvane.core.*\n" in text
        assert "class Writer" not in text and "class Handle" not in text
    assert "    val face: Rect,\n" in files["orvane/quality/Types.kt"]
    codec = files["orvane/quality/Codec.kt"]
    assert "    writeRect(value.face)\n" in codec and "    readRect(),\n" in codec
    native = files["orvane/quality/Native.kt"]
    assert "external fun orvane_quality_fn_method_monitor_feed(handle: Pointer, input: NativeBuffer.ByValue, " \
           "mode: NativeBuffer.ByValue, status: Pointer): NativeBuffer.ByValue" in native
    assert 'Checksum("orvane_quality_checksum_method_monitor_feed", 303)' in native
    assert 'NativeLibrary.getInstance(System.getProperty("orvane_core.library") ?: "orvane_core")' in native
    monitor = files["orvane/quality/Monitor.kt"]
    assert "public constructor(config: SessionConfig) : this(constructNew(config))" in monitor
    assert "public fun feed(input: SessionInput, mode: WaveformMode): Assessment? {" in monitor
    assert "writeWaveformMode(mode)" in monitor

    chosen = kotlin.render(quality, {"package": "orvane_core=com.example.core,orvane_quality=com.example.q"})
    assert "import com.example.core.*\n" in chosen["com/example/q/Types.kt"]


def test_typescript_gets_a_module_per_namespace(altered):
    single = backend.load("typescript").render(build_interface(altered), {})
    add_companion(altered)
    core, quality = build_interfaces(altered)
    ts = backend.load("typescript")
    assert ts.render(core, {}) == single
    (path, text), = ts.render(quality, {}).items()
    assert path == f"{NS}.ts"
    assert 'import { type Rect, type SessionConfig, type SessionInput, type WaveformMode, ' \
           'codec as orvane_core_codec } from "./orvane_core.js";\n' in text
    assert 'w.enter(".face"); orvane_core_codec.Rect.write(w, v.face, what); w.leave();' in text
    assert "face: orvane_core_codec.Rect.read(r)," in text
    assert "encodeArg(orvane_core_codec.SessionInput.write, input, \"input\")" in text
    assert '"versionSymbol": "ffi_orvane_core_contract_version"' in text
    assert re.search(r"export class Monitor extends ObjectHandle", text)
    assert "function writeRect" not in text


def test_command_line_writes_every_namespace(tmp_path, monkeypatch, altered):
    add_companion(altered)
    monkeypatch.setattr(cli, "read_interfaces", lambda path: build_interfaces(altered))
    for lang, expected in [("kotlin", ["orvane/core/Session.kt", "orvane/quality/Monitor.kt"]),
                           ("typescript", ["orvane_core.ts", "orvane_quality.ts"])]:
        out = tmp_path / lang
        assert cli.main(["--library", altered.path, "--lang", lang, "--out", str(out)]) == 0
        for rel in expected:
            assert (out / rel).is_file()
