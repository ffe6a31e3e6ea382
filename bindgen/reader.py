"""Builds the `model.Interface` from a built library.

The library is loaded with ctypes. Its dynamic symbol table (`elf`) lists the
exported names: every `META_*` data symbol is one interface description, every
`<namespace>_checksum_*` function one operation checksum. Each description is
decoded by the layout below; the contract version and every checksum are read
by calling their exports.

Description layout (widths above one byte little-endian): name = u8 count +
UTF-8; documentation = u16 count + UTF-8 (0: none); type = code byte +
parameters; default = 0, or 1 + literal kind (4: absent optional). Item codes:
0 function, 1 method, 2 record, 3 enumeration, 4 object, 6 namespace,
7 constructor.

A library may hold several namespaces, one `META_NAMESPACE_<NS>` each; every
namespace becomes one `Interface`. A record or enumeration type names the
namespace that declares it, so a companion namespace may use the records of
another one. A namespace without frame exports of its own (`ffi_<ns>_...`)
uses those of the library's namespace that has them: the buffers of one
library come from one allocator.

Any description that cannot be decoded, and any name one refers to that the
library lacks, raises `ReadError` whose text is one line naming the symbol and
the byte offset.
"""

from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass

from . import elf
from .model import (
    Default,
    DefaultKind,
    Enum,
    Field,
    Interface,
    Object,
    Operation,
    OperationKind,
    Record,
    Type,
    TypeKind,
    Variant,
    checksum_symbol,
    handle_symbols,
    operation_symbol,
)

TYPE_CODES = {
    2: TypeKind.U32,
    3: TypeKind.U64,
    8: TypeKind.F32,
    9: TypeKind.F64,
    10: TypeKind.BOOL,
    11: TypeKind.STRING,
    12: TypeKind.OPTIONAL,
    13: TypeKind.RECORD,
    14: TypeKind.ENUM,
    16: TypeKind.OBJECT,
    17: TypeKind.SEQUENCE,
    18: TypeKind.MAP,
    255: TypeKind.NOTHING,
}
LITERAL_KINDS = {4: DefaultKind.ABSENT}

ITEM_FUNCTION, ITEM_METHOD, ITEM_RECORD, ITEM_ENUM, ITEM_OBJECT = 0, 1, 2, 3, 4
ITEM_NAMESPACE, ITEM_CONSTRUCTOR = 6, 7
ITEM_NAMES = {0: "function", 1: "method", 2: "record", 3: "enumeration", 4: "object",
              6: "namespace", 7: "constructor"}
# Symbol name part after META_<NAMESPACE>_ -> the item code it must hold.
SYMBOL_KINDS = {"RECORD": ITEM_RECORD, "ENUM": ITEM_ENUM, "INTERFACE": ITEM_OBJECT,
                "CONSTRUCTOR": ITEM_CONSTRUCTOR, "FUNC": ITEM_FUNCTION, "METHOD": ITEM_METHOD}

# The calling convention the back ends implement.
SUPPORTED_CONTRACT_VERSION = 26


class ReadError(Exception):
    """A description or export the generator cannot use; str() is one line."""

    def __init__(self, symbol: str, offset: int, reason: str):
        super().__init__(f"{symbol}: byte {offset}: {reason}")
        self.symbol, self.offset, self.reason = symbol, offset, reason


@dataclass(frozen=True)
class Ref:
    """A reference to a declared type, kept to check that it resolves."""

    symbol: str
    offset: int
    type: Type


class Cursor:
    """Reads one description symbol; every failure names the symbol and offset."""

    def __init__(self, symbol: str, data: bytes, refs: list[Ref]):
        self.symbol, self.data, self.pos, self.refs = symbol, data, 0, refs

    def fail(self, reason: str, at: int | None = None) -> ReadError:
        return ReadError(self.symbol, self.pos if at is None else at, reason)

    def take(self, n: int, what: str) -> bytes:
        if self.pos + n > len(self.data):
            raise self.fail(f"{what} needs {n} bytes, the symbol has {len(self.data) - self.pos} left")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self, what: str) -> int:
        return self.take(1, what)[0]

    def u16(self, what: str) -> int:
        return int.from_bytes(self.take(2, what), "little")

    def text(self, n: int, what: str) -> str:
        at = self.pos
        raw = self.take(n, what)
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError as e:
            raise self.fail(f"{what} is not valid UTF-8 ({e.reason})", at + e.start) from None

    def name(self, what: str) -> str:
        return self.text(self.u8(f"{what} length"), what)

    def doc(self, what: str) -> str:
        return self.text(self.u16(f"{what} documentation length"), f"{what} documentation")

    def flag(self, what: str, expected: int | None = None) -> int:
        at = self.pos
        b = self.u8(what)
        if b not in (0, 1) or (expected is not None and b != expected):
            allowed = "0 or 1" if expected is None else str(expected)
            raise self.fail(f"{what} is {b}, expected {allowed}", at)
        return b

    def module(self, namespace: str) -> None:
        at = self.pos
        got = self.name("module name")
        if got != namespace:
            raise self.fail(f"module name {got!r}, expected {namespace!r}", at)

    def type_module(self, namespaces: tuple[str, ...]) -> str:
        """The module of a named type: one of the library's namespaces."""
        at = self.pos
        got = self.name("module name")
        if got not in namespaces:
            known = ", ".join(repr(n) for n in namespaces)
            raise self.fail(f"module name {got!r}, expected one of {known}", at)
        return got

    def type(self, namespaces: tuple[str, ...]) -> Type:
        at = self.pos
        code = self.u8("type code")
        kind = TYPE_CODES.get(code)
        if kind is None:
            raise self.fail(f"unknown type code {code}", at)
        if kind in (TypeKind.OPTIONAL, TypeKind.SEQUENCE):
            return Type(kind, inner=self.type(namespaces))
        if kind is TypeKind.MAP:
            key = self.type(namespaces)
            return Type(kind, inner=key, value=self.type(namespaces))
        if kind in (TypeKind.RECORD, TypeKind.ENUM, TypeKind.OBJECT):
            module = self.type_module(namespaces)
            t = Type(kind, name=self.name(f"{kind.value} name"), module=module)
            self.refs.append(Ref(self.symbol, at, t))
            return t
        return Type(kind)

    def default(self) -> Default | None:
        if self.flag("default flag") == 0:
            return None
        at = self.pos
        lit = self.u8("default literal kind")
        if lit not in LITERAL_KINDS:
            raise self.fail(f"unsupported default literal kind {lit}", at)
        return Default(LITERAL_KINDS[lit])

    def count(self, what: str) -> int:
        return self.u8(f"{what} count")

    def end(self) -> None:
        if self.pos != len(self.data):
            raise self.fail(f"{len(self.data) - self.pos} bytes left after the description")


@dataclass
class _Op:
    kind: OperationKind
    name: str
    owner: str | None
    arguments: tuple[Field, ...]
    result: Type
    doc: str
    symbol: str  # the description symbol


class Library:
    """A loaded library: its exports by name, and readers for data and checksums."""

    def __init__(self, path: str):
        self.path = path
        try:
            self.symbols = elf.dynamic_symbols(path)
        except (OSError, elf.ElfError) as e:
            raise ReadError(path, 0, str(e)) from None
        try:
            self.dll = ctypes.CDLL(path)
        except OSError as e:
            raise ReadError(path, 0, f"cannot load: {e}") from None

    def data(self, name: str) -> bytes:
        size = self.symbols[name].size
        return bytes((ctypes.c_uint8 * size).in_dll(self.dll, name))

    def call(self, name: str, restype) -> int:
        fn = getattr(self.dll, name)
        fn.restype, fn.argtypes = restype, []
        return int(fn())


def _check_symbol_name(cur: Cursor, expected: str, at: int) -> None:
    if cur.symbol != expected:
        raise cur.fail(f"the item's name belongs in a symbol named {expected}", at)


def read_interfaces(path: str) -> list[Interface]:
    return build_interfaces(Library(path))


def read_interface(path: str) -> Interface:
    return build_interface(Library(path))


def build_interface(lib: Library, namespace: str | None = None) -> Interface:
    """The model of one namespace: the one named, or the library's only one."""
    found = build_interfaces(lib)
    if namespace is None:
        if len(found) != 1:
            raise ReadError("META_NAMESPACE_*", 0, f"expected one namespace symbol, found {len(found)}")
        return found[0]
    for api in found:
        if api.namespace == namespace:
            return api
    raise ReadError(f"META_NAMESPACE_{namespace.upper()}", 0, "missing export")


@dataclass
class _Declared:
    """What one namespace's descriptions declare, before the exports are checked."""

    namespace: str
    records: dict[str, Record]
    enums: dict[str, Enum]
    object_docs: dict[str, tuple[str, str]]
    ops: list[_Op]


def _namespace_of(lib, ns_symbol: str) -> str:
    cur = Cursor(ns_symbol, lib.data(ns_symbol), [])
    code = cur.u8("item code")
    if code != ITEM_NAMESPACE:
        raise cur.fail(f"item code {code}, expected {ITEM_NAMESPACE} (namespace)", 0)
    cur.name("package name")
    at = cur.pos
    namespace = cur.name("namespace name")
    if ns_symbol != f"META_NAMESPACE_{namespace.upper()}":
        raise cur.fail(f"namespace {namespace!r} does not match the symbol name", at)
    cur.end()
    return namespace


def build_interfaces(lib) -> list[Interface]:
    """One model per namespace of a library (any object with `symbols`, `data`, `call`)."""
    names = sorted(lib.symbols)
    ns_symbols = [n for n in names if n.startswith("META_NAMESPACE_")]
    if not ns_symbols:
        raise ReadError("META_NAMESPACE_*", 0, "expected a namespace symbol, found none")
    namespaces = tuple(_namespace_of(lib, s) for s in ns_symbols)
    # Longest prefix first, so that META_ORVANE_CORE_X is not taken for a namespace ORVANE.
    prefixes = sorted(((f"META_{ns.upper()}_", ns) for ns in namespaces), key=lambda p: -len(p[0]))
    refs: list[Ref] = []
    declared = {ns: _Declared(ns, {}, {}, {}, []) for ns in namespaces}
    for symbol in names:
        if not symbol.startswith("META_") or symbol in ns_symbols:
            continue
        owner = next((ns for prefix, ns in prefixes if symbol.startswith(prefix)), None)
        if owner is None:
            known = ", ".join(repr(n) for n in namespaces)
            raise ReadError(symbol, 0, f"description outside the namespaces {known}")
        _read_item(lib, symbol, declared[owner], namespaces, refs)

    word = {TypeKind.RECORD: "RECORD", TypeKind.ENUM: "ENUM", TypeKind.OBJECT: "INTERFACE"}
    for ref in refs:
        module = ref.type.module
        home = declared[module]
        table = {TypeKind.RECORD: home.records, TypeKind.ENUM: home.enums,
                 TypeKind.OBJECT: home.object_docs}[ref.type.kind]
        if ref.type.name not in table:
            missing = f"META_{module.upper()}_{word[ref.type.kind]}_{str(ref.type.name).upper()}"
            raise ReadError(ref.symbol, ref.offset,
                            f"refers to {ref.type.kind.value} {ref.type.name}, but {missing} is missing")
        if ref.type.kind is TypeKind.OBJECT and not ref.symbol.startswith(f"META_{module.upper()}_"):
            raise ReadError(ref.symbol, ref.offset,
                            f"refers to the object {ref.type.name} of another namespace ({module})")

    frames = [ns for ns in namespaces if _has_frame(lib, ns)]
    out = []
    for ns in namespaces:
        frame = ns if ns in frames else (frames[0] if frames else ns)
        out.append(_interface(lib, declared[ns], frame, names))
    return out


def _has_frame(lib, ns: str) -> bool:
    return all(name in lib.symbols for name in _frame_exports(ns))


def _frame_exports(ns: str) -> list[str]:
    return [f"ffi_{ns}_contract_version"] + [f"ffi_{ns}_bytebuffer_{f}"
                                            for f in ("alloc", "from_bytes", "free", "reserve")]


def _read_item(lib, symbol: str, into: _Declared, namespaces: tuple[str, ...], refs: list[Ref]) -> None:
    namespace = into.namespace
    prefix = f"META_{namespace.upper()}_"
    tail = symbol[len(prefix):]
    kind_word = next((k for k in SYMBOL_KINDS if tail.startswith(k + "_")), None)
    if kind_word is None or not lib.symbols[symbol].is_data:
        raise ReadError(symbol, 0, "not a description symbol name this generator knows")
    cur = Cursor(symbol, lib.data(symbol), refs)
    code = cur.u8("item code")
    if code != SYMBOL_KINDS[kind_word]:
        want = SYMBOL_KINDS[kind_word]
        raise cur.fail(f"item code {code}, expected {want} ({ITEM_NAMES[want]})", 0)
    cur.module(namespace)
    if code == ITEM_RECORD:
        at = cur.pos
        name = cur.name("record name")
        _check_symbol_name(cur, f"{prefix}RECORD_{name.upper()}", at)
        fields = _fields(cur, namespaces, "field")
        into.records[name] = Record(name, fields, cur.doc("record"))
    elif code == ITEM_ENUM:
        at = cur.pos
        name = cur.name("enumeration name")
        _check_symbol_name(cur, f"{prefix}ENUM_{name.upper()}", at)
        cur.flag("enumeration shape", 0)
        cur.flag("discriminant type flag", 0)
        variants = []
        for number in range(1, cur.count("variant") + 1):
            vname = cur.name("variant name")
            cur.flag("discriminant flag", 0)
            vfields = _fields(cur, namespaces, "variant field")
            variants.append(Variant(vname, number, vfields, cur.doc("variant")))
        cur.flag("non-exhaustive flag", 0)
        into.enums[name] = Enum(name, tuple(variants), cur.doc("enumeration"))
    elif code == ITEM_OBJECT:
        at = cur.pos
        name = cur.name("object name")
        _check_symbol_name(cur, f"{prefix}INTERFACE_{name.upper()}", at)
        into.object_docs[name] = (cur.doc("object"), symbol)
    else:
        owner = None
        if code != ITEM_FUNCTION:
            at_owner = cur.pos
            owner = cur.name("object name")
            refs.append(Ref(symbol, at_owner, Type(TypeKind.OBJECT, name=owner, module=namespace)))
        at = cur.pos
        name = cur.name("operation name")
        word = {ITEM_FUNCTION: "FUNC", ITEM_METHOD: "METHOD", ITEM_CONSTRUCTOR: "CONSTRUCTOR"}[code]
        owner_part = "" if owner is None else owner.upper() + "_"
        _check_symbol_name(cur, f"{prefix}{word}_{owner_part}{name.upper()}", at)
        cur.flag("async flag", 0)
        args = []
        for _ in range(cur.count("argument")):
            aname = cur.name("argument name")
            atype = cur.type(namespaces)
            args.append(Field(aname, atype, cur.default()))
        at_result = cur.pos
        result = cur.type(namespaces)
        if code == ITEM_CONSTRUCTOR and result != Type(TypeKind.OBJECT, name=owner, module=namespace):
            raise cur.fail(f"constructor result is {result}, expected the object {owner}", at_result)
        kind = {ITEM_FUNCTION: OperationKind.FUNCTION, ITEM_METHOD: OperationKind.METHOD,
                ITEM_CONSTRUCTOR: OperationKind.CONSTRUCTOR}[code]
        into.ops.append(_Op(kind, name, owner, tuple(args), result, cur.doc("operation"), symbol))
    cur.end()


def _interface(lib, d: _Declared, frame: str, names: list[str]) -> Interface:
    """Checks a namespace's exports and builds its model."""
    namespace = d.namespace
    version_symbol = f"ffi_{frame}_contract_version"
    for name in _frame_exports(frame):
        if name not in lib.symbols:
            raise ReadError(name, 0, "missing export")
    version = lib.call(version_symbol, ctypes.c_uint32)
    if version != SUPPORTED_CONTRACT_VERSION:
        raise ReadError(version_symbol, 0,
                        f"contract version {version}, this generator speaks {SUPPORTED_CONTRACT_VERSION}")

    built: list[Operation] = []
    used_checksums = set()
    for op in d.ops:
        fn = operation_symbol(namespace, op.kind, op.owner, op.name)
        ck = checksum_symbol(namespace, op.kind, op.owner, op.name)
        for export in (fn, ck):
            if export not in lib.symbols:
                raise ReadError(op.symbol, 0, f"the export {export} is missing")
        used_checksums.add(ck)
        built.append(Operation(op.kind, op.name, op.owner, op.arguments, op.result, op.doc,
                               fn, ck, lib.call(ck, ctypes.c_uint16)))
    for name in names:
        if name.startswith(f"{namespace}_checksum_") and name not in used_checksums:
            raise ReadError(name, 0, "checksum export without a description")

    objects: dict[str, Object] = {}
    for name, (doc, symbol) in sorted(d.object_docs.items()):
        clone, free = handle_symbols(namespace, name)
        for export in (clone, free):
            if export not in lib.symbols:
                raise ReadError(symbol, 0, f"the export {export} is missing")
        mine = [op for op in built if op.owner == name]
        objects[name] = Object(
            name, doc,
            tuple(op for op in mine if op.kind is OperationKind.CONSTRUCTOR),
            tuple(op for op in mine if op.kind is OperationKind.METHOD),
            clone, free)
    functions = {op.name: op for op in built if op.kind is OperationKind.FUNCTION}
    return Interface(namespace, version, version_symbol,
                     dict(sorted(d.records.items())), dict(sorted(d.enums.items())),
                     objects, dict(sorted(functions.items())),
                     frame=frame, library=_library_name(getattr(lib, "path", "")) or frame)


def _library_name(path: str) -> str:
    """`orvane_core` for .../liborvane_core.so: the name a loader finds the library by."""
    base = os.path.basename(path)
    if base.startswith("lib"):
        base = base[3:]
    return base.split(".", 1)[0]


def _fields(cur: Cursor, namespaces: tuple[str, ...], what: str) -> tuple[Field, ...]:
    out = []
    for _ in range(cur.count(what)):
        name = cur.name(f"{what} name")
        ftype = cur.type(namespaces)
        default = cur.default()
        out.append(Field(name, ftype, default, cur.doc(what)))
    return tuple(out)
