"""The language-neutral model of the library's interface.

One `Interface` holds everything a back end needs; it is built from the
library's description symbols and export table (see `reader`) and never from
a hand-written list. Its classes:

- `Interface`: one namespace of the library: its name, the contract version the
  library reports, and every `Record`, `Enum`, `Object` and free `Operation` by
  name (sorted, so the output is stable). A library may hold several
  namespaces; `frame` names the one whose buffer exports the calls use (a
  namespace's own when it has them), `library` the library's loader name. `buffer_symbol(facility)` and
  `contract_version_symbol` name the frame exports; `operations()` lists every
  operation with its checksum.
- `Type`: one value type, a `TypeKind` plus, where the kind needs them, the
  declared `name` and `module` (the namespace declaring a record, enumeration
  or object; `Interface.is_foreign` tells one of another namespace), the `inner` type (optional,
  sequence element, map key) and the map `value` type. `Type.passing` tells how
  the C ABI carries a value of the type as an argument or result (`Passing`).
- `Field`: a record field, a variant field or an operation argument: `name`,
  `type`, `default` (a `Default` or None) and `doc` ("" when none; arguments
  carry no documentation).
- `Record`: `name`, `fields` in wire order, `doc`.
- `Enum`: `name`, `variants` in wire order, `doc`; `has_data` is true when a
  variant carries fields. Each `Variant` has its 1-based wire `number`, its
  `fields` and `doc`.
- `Object`: a handle type with `name`, `doc`, its `constructors` and `methods`
  (both `Operation`s) and the `clone_symbol` / `free_symbol` of its handle.
- `Operation`: a free function, constructor or method (`OperationKind`):
  `name`, `owner` (the object, None for functions), `arguments` (fields
  without documentation; a method's receiver is not listed), `result` type
  (`TypeKind.NOTHING` for none, the object for constructors), `doc`, the
  export `symbol` it is called through, and `checksum_symbol` / `checksum`:
  the library's 16-bit checksum of the operation, which a binding compares at
  run time with the value it was generated against.

Wire encoding of values (big-endian; the same for every back end): u32 4
bytes, u64 8, f32/f64 IEEE bit patterns, bool 1 byte, string i32 length +
UTF-8, optional 1 tag byte (0 absent, 1 present) then the value, sequence i32
count then elements, map i32 count then key/value pairs, enumeration i32
variant number (from 1) then that variant's fields, record its fields in
order.
"""

from __future__ import annotations

import enum
from dataclasses import dataclass, field


class TypeKind(enum.Enum):
    U32 = "u32"
    U64 = "u64"
    F32 = "f32"
    F64 = "f64"
    BOOL = "bool"
    STRING = "string"
    OPTIONAL = "optional"
    RECORD = "record"
    ENUM = "enum"
    OBJECT = "object"
    SEQUENCE = "sequence"
    MAP = "map"
    NOTHING = "nothing"


class Passing(enum.Enum):
    """How the C ABI carries a value of a type as an argument or a result."""

    DIRECT = "direct"  # machine value (u32, u64, f32, f64)
    BOOL = "bool"  # one signed byte, 0 or 1
    RAW_STRING = "raw_string"  # ByteBuffer holding only the UTF-8 bytes
    BUFFER = "buffer"  # ByteBuffer holding one encoded value
    HANDLE = "handle"  # object pointer
    NONE = "none"  # no value (results only)


_DIRECT = {TypeKind.U32, TypeKind.U64, TypeKind.F32, TypeKind.F64}


@dataclass(frozen=True)
class Type:
    kind: TypeKind
    name: str | None = None
    inner: Type | None = None
    value: Type | None = None
    module: str | None = None  # namespace declaring a record, enumeration or object

    @property
    def passing(self) -> Passing:
        if self.kind in _DIRECT:
            return Passing.DIRECT
        if self.kind is TypeKind.BOOL:
            return Passing.BOOL
        if self.kind is TypeKind.STRING:
            return Passing.RAW_STRING
        if self.kind is TypeKind.OBJECT:
            return Passing.HANDLE
        if self.kind is TypeKind.NOTHING:
            return Passing.NONE
        return Passing.BUFFER

    def __str__(self) -> str:
        if self.kind in (TypeKind.RECORD, TypeKind.ENUM, TypeKind.OBJECT):
            return str(self.name)
        if self.kind is TypeKind.OPTIONAL:
            return f"optional<{self.inner}>"
        if self.kind is TypeKind.SEQUENCE:
            return f"sequence<{self.inner}>"
        if self.kind is TypeKind.MAP:
            return f"map<{self.inner}, {self.value}>"
        return self.kind.value


class DefaultKind(enum.Enum):
    ABSENT = "absent"  # an optional value left out


@dataclass(frozen=True)
class Default:
    kind: DefaultKind


@dataclass(frozen=True)
class Field:
    name: str
    type: Type
    default: Default | None = None
    doc: str = ""


@dataclass(frozen=True)
class Record:
    name: str
    fields: tuple[Field, ...]
    doc: str = ""


@dataclass(frozen=True)
class Variant:
    name: str
    number: int
    fields: tuple[Field, ...]
    doc: str = ""


@dataclass(frozen=True)
class Enum:
    name: str
    variants: tuple[Variant, ...]
    doc: str = ""

    @property
    def has_data(self) -> bool:
        return any(v.fields for v in self.variants)


class OperationKind(enum.Enum):
    FUNCTION = "func"
    CONSTRUCTOR = "constructor"
    METHOD = "method"


@dataclass(frozen=True)
class Operation:
    kind: OperationKind
    name: str
    owner: str | None
    arguments: tuple[Field, ...]
    result: Type
    doc: str
    symbol: str
    checksum_symbol: str
    checksum: int


@dataclass(frozen=True)
class Object:
    name: str
    doc: str
    constructors: tuple[Operation, ...]
    methods: tuple[Operation, ...]
    clone_symbol: str
    free_symbol: str


@dataclass(frozen=True)
class Interface:
    namespace: str
    contract_version: int
    contract_version_symbol: str
    records: dict[str, Record] = field(default_factory=dict)
    enums: dict[str, Enum] = field(default_factory=dict)
    objects: dict[str, Object] = field(default_factory=dict)
    functions: dict[str, Operation] = field(default_factory=dict)
    frame: str = ""  # namespace whose frame exports (buffers, contract version) calls use
    library: str = ""  # the library's name for a loader (orvane_core for liborvane_core.so)

    def __post_init__(self) -> None:
        if not self.frame:
            object.__setattr__(self, "frame", self.namespace)
        if not self.library:
            object.__setattr__(self, "library", self.frame)

    def buffer_symbol(self, facility: str) -> str:
        """Export of a buffer facility: alloc, from_bytes, free, reserve."""
        return f"ffi_{self.frame}_bytebuffer_{facility}"

    def is_foreign(self, t: Type) -> bool:
        """Whether a named type is declared by another namespace of the library."""
        return t.module is not None and t.module != self.namespace

    def foreign_types(self) -> dict[str, list[str]]:
        """Records and enumerations of other namespaces that this one uses: module -> names, sorted."""
        found: dict[str, set[str]] = {}

        def visit(t: Type | None) -> None:
            if t is None:
                return
            if self.is_foreign(t):
                found.setdefault(str(t.module), set()).add(str(t.name))
            visit(t.inner)
            visit(t.value)

        for rec in self.records.values():
            for f in rec.fields:
                visit(f.type)
        for en in self.enums.values():
            for v in en.variants:
                for f in v.fields:
                    visit(f.type)
        for op in self.operations():
            visit(op.result)
            for a in op.arguments:
                visit(a.type)
        return {m: sorted(found[m]) for m in sorted(found)}

    def operations(self) -> list[Operation]:
        """Every operation: functions, then each object's constructors and methods."""
        ops = list(self.functions.values())
        for obj in self.objects.values():
            ops.extend(obj.constructors)
            ops.extend(obj.methods)
        return ops


def export_stem(namespace: str, kind: OperationKind, owner: str | None, name: str) -> str:
    """`<kind>_<name>` part of an operation's export names, e.g. method_session_process."""
    if owner is None:
        return f"{kind.value}_{name}"
    return f"{kind.value}_{owner.lower()}_{name}"


def operation_symbol(namespace: str, kind: OperationKind, owner: str | None, name: str) -> str:
    return f"{namespace}_fn_{export_stem(namespace, kind, owner, name)}"


def checksum_symbol(namespace: str, kind: OperationKind, owner: str | None, name: str) -> str:
    return f"{namespace}_checksum_{export_stem(namespace, kind, owner, name)}"


def handle_symbols(namespace: str, obj: str) -> tuple[str, str]:
    """(clone, free) exports of an object's handle."""
    return f"{namespace}_fn_clone_{obj.lower()}", f"{namespace}_fn_free_{obj.lower()}"
