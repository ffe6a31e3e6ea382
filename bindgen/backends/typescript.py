"""TypeScript over the WebAssembly build: one module for bindings/js.

Records become interfaces of plain objects, enumerations discriminated unions
on `tag` (with a companion object of constants and variant constructors),
objects classes over the runtime's `ObjectHandle`, and every type gets a
writer and a reader of its big-endian encoding. The call frame, the codec
primitives and the handle lifetime live in the hand-written runtime
(bindings/js/src/runtime.ts); this file only renders the model.
"""

from __future__ import annotations

import json
import re

from ..model import Enum, Field, Interface, Object, Operation, Passing, Record, Type, TypeKind
from ..plan import RenderError, doc_comment, plan

DESCRIPTION = "TypeScript binding over the WebAssembly module (bindings/js)"
OPTIONS: dict[str, str] = {
    "file": "name of the generated module (default orvane_core.ts)",
    "runtime": "import path of the runtime from the generated module (default ../runtime.js)",
    "loader": "import path of the Emscripten loader (default ../orvane_core.mjs)",
}

_NUMBER = {TypeKind.U32, TypeKind.U64, TypeKind.F32, TypeKind.F64}


def _doc(text: str, indent: str = "") -> str:
    return doc_comment(text, indent)


def _ts(t: Type) -> str:
    """The TypeScript type of a value."""
    k = t.kind
    if k in _NUMBER:
        return "number"
    if k is TypeKind.BOOL:
        return "boolean"
    if k is TypeKind.STRING:
        return "string"
    if k is TypeKind.OPTIONAL:
        return f"{_ts(t.inner)} | null"
    if k is TypeKind.SEQUENCE:
        inner = _ts(t.inner)
        return f"({inner})[]" if "|" in inner else f"{inner}[]"
    if k is TypeKind.MAP:
        if t.inner.kind is not TypeKind.STRING:
            raise RenderError(f"type {t}", f"map keys of type {t.inner} are not supported")
        return f"Record<string, {_ts(t.value)}>"
    if k in (TypeKind.RECORD, TypeKind.ENUM, TypeKind.OBJECT):
        return str(t.name)
    if k is TypeKind.NOTHING:
        return "void"
    raise RenderError(f"type {t}", "no TypeScript type")


_PRIMITIVE = {TypeKind.U32, TypeKind.U64, TypeKind.F32, TypeKind.F64, TypeKind.BOOL, TypeKind.STRING}


def _mangle(t: Type) -> str:
    k = t.kind
    if k in (TypeKind.RECORD, TypeKind.ENUM):
        return str(t.name)
    if k is TypeKind.OPTIONAL:
        return f"opt_{_mangle(t.inner)}"
    if k is TypeKind.SEQUENCE:
        return f"seq_{_mangle(t.inner)}"
    if k is TypeKind.MAP:
        return f"map_{_mangle(t.value)}"
    if k in _PRIMITIVE:
        return k.value
    raise RenderError(f"type {t}", "cannot be part of an encoded value")


def _codec_alias(module: str) -> str:
    """Local name of another generated module's `codec` table."""
    return f"{module}_codec"


class _Codec:
    """Named writer and reader functions for the compound types in use, made once per type."""

    def __init__(self, api: Interface) -> None:
        self.api = api
        self.helpers: dict[str, str] = {}

    def named(self, t: Type, direction: str) -> str:
        """The writer or reader of a record or enumeration, of this module or another."""
        if self.api.is_foreign(t):
            return f"{_codec_alias(t.module)}.{t.name}.{direction}"
        return f"{direction}{t.name}"

    def write_stmt(self, t: Type, expr: str, field: str | None = None) -> str:
        """A statement writing `expr` of type `t` to `w`; `field` (".name") extends the path in errors.

        The path is only put together when a value is refused: a primitive
        takes the field as a separate argument, a compound value is written
        between `w.enter(field)` and `w.leave()`.
        """
        k = t.kind
        suffix = "" if field is None else f", {json.dumps(field)}"
        if k in _PRIMITIVE:
            return f"w.{k.value}({expr}, what{suffix});"
        if k is TypeKind.SEQUENCE and t.inner.kind in (TypeKind.F32, TypeKind.F64):
            return f"w.{t.inner.kind.value}s({expr}, what{suffix});"
        stmt = f"{self.writer(t)}(w, {expr}, what);"
        return stmt if field is None else f"w.enter({json.dumps(field)}); {stmt} w.leave();"

    def writer(self, t: Type) -> str:
        """Name of a function (w, v, what) writing a `t`."""
        k = t.kind
        if k in (TypeKind.RECORD, TypeKind.ENUM):
            return self.named(t, "write")
        name = f"w_{_mangle(t)}"
        if name not in self.helpers:
            if k is TypeKind.OPTIONAL:
                body = f"writeOptional(w, v, what, {self.writer(t.inner)});"
                vt = f"{_ts(t.inner)} | null | undefined"
            elif k is TypeKind.SEQUENCE:
                body = (f"w.{t.inner.kind.value}s(v, what);" if t.inner.kind in (TypeKind.F32, TypeKind.F64)
                        else f"writeSequence(w, v, what, {self.writer(t.inner)});")
                vt = f"ArrayLike<{_ts(t.inner)}>"
            elif k is TypeKind.MAP:
                body = f"writeMap(w, v, what, {self.writer(t.value)});"
                vt = _ts(t)
            else:
                body = self.write_stmt(t, "v")
                vt = _ts(t)
            self.helpers[name] = f"function {name}(w: Writer, v: {vt}, what: string): void {{\n  {body}\n}}\n\n"
        return name

    def read_expr(self, t: Type) -> str:
        """An expression reading a `t` from `r`."""
        k = t.kind
        if k in _PRIMITIVE:
            return f"r.{k.value}()"
        if k is TypeKind.SEQUENCE and t.inner.kind in (TypeKind.F32, TypeKind.F64):
            return f"r.{t.inner.kind.value}s()"
        return f"{self.reader(t)}(r)"

    def reader(self, t: Type) -> str:
        """Name of a function (r) reading a `t`."""
        k = t.kind
        if k in (TypeKind.RECORD, TypeKind.ENUM):
            return self.named(t, "read")
        name = f"r_{_mangle(t)}"
        if name not in self.helpers:
            if k is TypeKind.OPTIONAL:
                body = f"readOptional(r, {self.reader(t.inner)})"
            elif k is TypeKind.SEQUENCE:
                body = f"readSequence(r, {self.reader(t.inner)})"
            elif k is TypeKind.MAP:
                body = f"readMap(r, {self.reader(t.value)})"
            else:
                body = self.read_expr(t)
            self.helpers[name] = f"function {name}(r: Reader): {_ts(t)} {{\n  return {body};\n}}\n\n"
        return name


def _field_decl(f: Field, indent: str) -> str:
    optional = "?" if f.type.kind is TypeKind.OPTIONAL else ""
    return f"{_doc(f.doc, indent)}{indent}{f.name}{optional}: {_ts(f.type)};\n"


def _record(rec: Record, c: _Codec) -> str:
    out = [_doc(rec.doc), f"export interface {rec.name} {{\n"]
    out += [_field_decl(f, "  ") for f in rec.fields]
    out.append("}\n\n")
    out.append(f"function write{rec.name}(w: Writer, v: {rec.name}, what: string): void {{\n")
    out.append(f'  if (typeof v !== "object" || v === null) throw new TypeError(`${{w.where(what)}}: expected a {rec.name}`);\n')
    for f in rec.fields:
        out.append(f"  {c.write_stmt(f.type, 'v.' + f.name, '.' + f.name)}\n")
    out.append("}\n\n")
    out.append(f"function read{rec.name}(r: Reader): {rec.name} {{\n  return {{\n")
    for f in rec.fields:
        out.append(f"    {f.name}: {c.read_expr(f.type)},\n")
    out.append("  };\n}\n\n")
    return "".join(out)


def _enum(en: Enum, c: _Codec) -> str:
    out = [_doc(en.doc), f"export type {en.name} =\n"]
    for v in en.variants:
        fields = "".join(f" {f.name}: {_ts(f.type)};" for f in v.fields)
        out.append(f'  | {{ readonly tag: "{v.name}";{fields} }}\n')
    out[-1] = out[-1].rstrip("\n") + ";\n\n"
    out.append(f"{_doc(en.doc)}export const {en.name} = {{\n")
    for v in en.variants:
        out.append(_doc(v.doc, "  "))
        if v.fields:
            params = ", ".join(f"{f.name}: number" if f.type.kind in _NUMBER else f"{f.name}: {_ts(f.type)}"
                               for f in v.fields)
            names = ", ".join(f.name for f in v.fields)
            out.append(f'  {v.name}: ({params}): {en.name} => ({{ tag: "{v.name}", {names} }}),\n')
        else:
            out.append(f'  {v.name}: Object.freeze({{ tag: "{v.name}" }}) as {en.name},\n')
    out.append("} as const;\n\n")
    out.append(f"function write{en.name}(w: Writer, v: {en.name}, what: string): void {{\n")
    out.append('  switch (v?.tag) {\n')
    for v in en.variants:
        out.append(f'    case "{v.name}":\n      w.i32({v.number});\n')
        for f in v.fields:
            out.append(f"      {c.write_stmt(f.type, 'v.' + f.name, '.' + f.name)}\n")
        out.append("      return;\n")
    out.append(f"    default:\n      throw new TypeError(`${{w.where(what)}}: not a {en.name}: ${{JSON.stringify(v)}}`);\n")
    out.append("  }\n}\n\n")
    out.append(f"function read{en.name}(r: Reader): {en.name} {{\n  const n = r.i32();\n  switch (n) {{\n")
    for v in en.variants:
        fields = "".join(f", {f.name}: {c.read_expr(f.type)}" for f in v.fields)
        out.append(f'    case {v.number}:\n      return {{ tag: "{v.name}"{fields} }};\n')
    out.append(f"    default:\n      throw new OrvaneError(`Invalid {en.name} enum value: ${{n}}`);\n  }}\n}}\n\n")
    return "".join(out)


def _params(op: Operation) -> str:
    return ", ".join(f"{a.name}{'?' if a.default is not None else ''}: {_ts(a.type)}" for a in op.arguments)


def _argument(a) -> str:
    """The value of one argument at the call; buffer-carried ones are in the lowered slots."""
    name = json.dumps(a.name)
    if a.slot is not None:
        return f"args[{a.slot}]"
    if a.passing is Passing.BOOL:
        return f"({a.name} ? 1 : 0)"
    return {TypeKind.U32: f"checkU32({a.name}, {name})",
            TypeKind.U64: f"BigInt(checkU64({a.name}, {name}))"}.get(a.type.kind, a.name)


def _lowered(a, c: _Codec) -> str:
    """The bytes of one buffer-carried argument."""
    name = json.dumps(a.name)
    if a.passing is Passing.RAW_STRING:
        return f"rawString({a.name}, {name})"
    return f"encodeArg({c.writer(a.type)}, {a.name}, {name})"


def _lift(op: Operation, result: Passing, i: str, c: _Codec) -> str:
    """Lines that check the call status and return the result `v`."""
    if result is Passing.BUFFER:
        value = f"r.liftResult({c.reader(op.result)})"
    elif result is Passing.DIRECT:
        value = {TypeKind.U32: "v >>> 0", TypeKind.U64: "Number(BigInt.asUintN(64, v))"}.get(op.result.kind, "v")
    else:
        value = {Passing.NONE: None, Passing.BOOL: "v !== 0", Passing.HANDLE: "v"}.get(result, "")
    if value == "":
        raise RenderError(f"operation {op.symbol}", f"a {op.result.kind.value} result cannot be returned")
    return f"{i}r.check();\n" + ("" if value is None else f"{i}return {value};\n")


def _call(op: Operation, receiver: str | None, indent: str, c: _Codec) -> str:
    """Body lines of one exported call: lower the arguments, call, check, lift."""
    i = indent
    call = plan(op)
    out = [f"{i}const r = rt();\n"]
    # Every argument is converted, in order, before the first buffer reaches the
    # heap and before the handle is cloned, so a conversion that throws leaves
    # nothing behind. A number passed by value goes through ToNumber as at the
    # export (unary plus: a BigInt or a Symbol throws).
    buffers: list[str] = []
    values: list[str] = []
    for a in call.arguments:
        if a.slot is None and a.passing is Passing.BOOL:
            values.append(_argument(a))
            continue
        local = f"{a.name}_"
        if a.slot is not None:
            buffers.append(local)
            out.append(f"{i}const {local} = {_lowered(a, c)};\n")
            values.append(_argument(a))
        else:
            value = _argument(a)
            out.append(f"{i}const {local} = {'+' + value if value == a.name else value};\n")
            values.append(local)
    if buffers:
        out.append(f"{i}const args = r.lowerArgs([{', '.join(buffers)}]);\n")
    else:
        out.append(f"{i}const args: number[] = [];\n")
    if call.receiver:
        # The clone comes last: everything before it may fail without leaving a reference behind.
        out.append(f"{i}let handle: number;\n{i}try {{\n{i}  handle = {receiver}.cloneHandle();\n")
        out.append(f"{i}}} catch (e) {{\n{i}  r.releaseArgs(args.length);\n{i}  throw e;\n{i}}}\n")
        values.insert(0, "handle")
    res = call.result
    call_args = list(values)
    if res is Passing.BUFFER:
        call_args.insert(0, "r.resultSlot()")
    call_args.append("r.status()")
    native = f'r.fn({json.dumps(op.symbol)})({", ".join(call_args)})'
    if res in (Passing.NONE, Passing.BUFFER):
        out.append(f"{i}{native};\n")
    elif res in (Passing.BOOL, Passing.HANDLE):
        out.append(f"{i}const v = {native} as number;\n")
    else:
        out.append(f"{i}const v = {native};\n")
    out.append(_lift(op, res, i, c))
    return "".join(out)


def _function(op: Operation, c: _Codec) -> str:
    return (f"{_doc(op.doc)}export function {op.name}({_params(op)}): {_ts(op.result)} {{\n"
            f"{_call(op, None, '  ', c)}}}\n\n")


def _object(obj: Object, codec: _Codec) -> str:
    out = [_doc(obj.doc), f"export class {obj.name} extends ObjectHandle {{\n"]
    primary = next((c for c in obj.constructors if c.name == "new"), None)
    if primary is not None:
        out.append(_doc(primary.doc, "  "))
        out.append(f"  constructor({_params(primary)});\n")
    out.append("  /** @internal Wraps a handle the caller owns. */\n")
    out.append("  constructor(token: typeof fromHandle, handle: number);\n")
    out.append("  constructor(...a: unknown[]) {\n")
    ctor_args = ", ".join(f"a[{k}] as never" for k in range(len(primary.arguments))) if primary else ""
    fresh = f"{obj.name}.construct_new({ctor_args})" if primary else \
        f'(() => {{ throw new TypeError("{obj.name} has no constructor named new"); }})()'
    out.append(f"    super({json.dumps(obj.name)}, {json.dumps(obj.clone_symbol)}, {json.dumps(obj.free_symbol)},\n"
               f"      a[0] === fromHandle ? (a[1] as number) : {fresh});\n  }}\n\n")
    for c in obj.constructors:
        params = _params(c)
        out.append(f"  private static construct_{c.name}({params}): number {{\n{_call(c, None, '    ', codec)}  }}\n\n")
        if c is not primary:
            names = ", ".join(a.name for a in c.arguments)
            out.append(_doc(c.doc, "  "))
            out.append(f"  static {c.name}({params}): {obj.name} {{\n"
                       f"    return new {obj.name}(fromHandle, {obj.name}.construct_{c.name}({names}));\n  }}\n\n")
    for m in obj.methods:
        out.append(_doc(m.doc, "  "))
        out.append(f"  {m.name}({_params(m)}): {_ts(m.result)} {{\n{_call(m, 'this', '    ', codec)}  }}\n\n")
    out.append("}\n\n")
    return "".join(out)


def render(interface: Interface, options: dict[str, str]) -> dict[str, str]:
    runtime = options.get("runtime", "../runtime.js")
    loader = options.get("loader", "../orvane_core.mjs")
    ops = interface.operations()
    contract = {
        "version": interface.contract_version,
        "versionSymbol": interface.contract_version_symbol,
        "alloc": interface.buffer_symbol("alloc"),
        "free": interface.buffer_symbol("free"),
        "checksums": [[op.checksum_symbol, op.checksum] for op in sorted(ops, key=lambda o: o.checksum_symbol)],
    }
    out = [
        f"// Generated by bindgen from the interface descriptions of lib{interface.namespace}; do not edit.\n",
        "/* eslint-disable */\n",
        "IMPORTS",
        f"import createModule from {json.dumps(loader)};\n\n",
        "/** The contract version, frame exports and operation checksums this module was generated against. */\n",
        f"export const CONTRACT = {json.dumps(contract, indent=2)} as const;\n\n",
        f"/**\n * Loads the WebAssembly module of {interface.namespace} (once per realm) and checks its contract\n"
        " * version and checksums against this binding. Call and await before anything else.\n */\n",
        "export async function init(options: InitOptions = {}): Promise<void> {\n"
        "  await initRuntime(options, CONTRACT, createModule);\n}\n\n",
    ]
    c = _Codec(interface)
    body = []
    for rec in interface.records.values():
        body.append(_record(rec, c))
    for en in interface.enums.values():
        body.append(_enum(en, c))
    for fn in interface.functions.values():
        body.append(_function(fn, c))
    for obj in interface.objects.values():
        body.append(_object(obj, c))
    out += body
    out += c.helpers.values()
    # Keep the readers and writers reachable for tests of the codec.
    names = [*interface.records, *interface.enums]
    out.append("/** @internal The value codec of every record and enumeration, by type name. */\n")
    out.append("export const codec = {\n")
    for n in names:
        out.append(f"  {n}: {{ write: write{n}, read: read{n} }},\n")
    out.append("} as const;\n")
    text = "".join(out)
    # Import from the runtime exactly what the rendered code uses.
    used = sorted(n for n in _RUNTIME_NAMES if re.search(rf"\b{n}\b", text))
    imports = f"import {{\n  {', '.join(used)},\n  type InitOptions,\n}} from {json.dumps(runtime)};\n"
    for module, types in interface.foreign_types().items():
        # Records and enumerations of another namespace: their types and their codec.
        names = [f"type {n}" for n in types] + [f"codec as {_codec_alias(module)}"]
        imports += f"import {{ {', '.join(names)} }} from {json.dumps('./' + module + '.js')};\n"
    name = options.get("file", f"{interface.namespace}.ts")
    return {name: text.replace("IMPORTS", imports, 1)}


_RUNTIME_NAMES = ("ObjectHandle", "OrvaneError", "Reader", "Writer", "checkU32", "checkU64", "encodeArg",
                  "fromHandle", "initRuntime", "rawString", "readMap", "readOptional", "readSequence", "rt",
                  "writeMap", "writeOptional", "writeSequence")
