"""Kotlin back end: one package of Kotlin sources calling the C ABI through JNA.

Calls whose arguments and result are all ByteBuffers also have a JNI fast path
through liborvane_core_jni (bindings/kotlin/jni), taken when that loads.

Records become data classes, enumerations enum classes, enumerations whose
variants carry fields sealed classes; optional values are nullable, sequences
`List`, maps `Map`, u32/u64 `UInt`/`ULong`. Field, argument and operation names
become lower camel case. Objects become `AutoCloseable` classes over the
reference-counted handles, released by a `java.lang.ref.Cleaner` when forgotten.
The first call compares the library's contract version and checksums with
those read at generation time.

The runtime the generated code calls (value codec, call frame, handles) is
hand-written Kotlin in bindings/kotlin/src/runtime/kotlin; it is copied into
the package of the namespace owning the library's buffer exports, and the
library's other namespaces import it from there.
"""

from __future__ import annotations

import os

from ..model import (
    DefaultKind,
    Enum,
    Field,
    Interface,
    Object,
    Operation,
    OperationKind,
    Passing,
    Record,
    Type,
    TypeKind,
)
from ..plan import CallPlan, RenderError, doc_comment, plan

DESCRIPTION = "Kotlin sources over JNA (Kotlin 2.x, JDK 17)"
OPTIONS = {
    "package": "Kotlin package (default: the namespace with '_' as '.', e.g. orvane.core); with "
               "several namespaces, NS=PACKAGE pairs separated by ','",
}

KEYWORDS = {
    "as", "break", "class", "continue", "do", "else", "false", "for", "fun", "if", "in",
    "interface", "is", "null", "object", "package", "return", "super", "this", "throw", "true",
    "try", "typealias", "typeof", "val", "var", "when", "while",
}

SCALARS = {
    TypeKind.U32: "UInt",
    TypeKind.U64: "ULong",
    TypeKind.F32: "Float",
    TypeKind.F64: "Double",
    TypeKind.BOOL: "Boolean",
    TypeKind.STRING: "String",
}
# Codec method of Writer / Reader per scalar kind.
CODEC = {
    TypeKind.U32: "u32",
    TypeKind.U64: "u64",
    TypeKind.F32: "f32",
    TypeKind.F64: "f64",
    TypeKind.BOOL: "bool",
    TypeKind.STRING: "string",
}
BUFFERS = (Passing.BUFFER, Passing.RAW_STRING)
# The generated call's local holding this thread's call state (looked up once per call).
SCRATCH = "callScratch"
# Sequences of these go through one array each (Writer/Reader f32s, f64s), unboxed.
PACKED = {TypeKind.F32: "f32s", TypeKind.F64: "f64s"}
# Machine types of directly passed values at the JNA boundary.
DIRECT = {TypeKind.U32: "Int", TypeKind.U64: "Long", TypeKind.F32: "Float", TypeKind.F64: "Double"}


# The frame whose buffer exports liborvane_core_jni calls (it links that library), and the
# most ByteBuffer arguments one of its calls takes.
JNI_FRAME = "orvane_core"
JNI_MAX_ARGS = 4


RUNTIME_DIR = os.path.join(os.path.dirname(__file__), "..", "..", "bindings", "kotlin", "src", "runtime",
                           "kotlin", "orvane", "core")
RUNTIME_PACKAGE = "orvane.core"


def camel(name: str) -> str:
    head, *rest = name.split("_")
    return head + "".join(p[:1].upper() + p[1:] for p in rest)


def pascal(name: str) -> str:
    return "".join(p[:1].upper() + p[1:] for p in name.split("_"))


def ident(name: str) -> str:
    return f"`{name}`" if name in KEYWORDS else name


def kdoc(text: str, indent: str = "", extra: list[str] | None = None) -> str:
    return doc_comment(text, indent, extra, close="*&#47;")


def packages(option: str | None) -> dict[str, str]:
    """The `package` option as namespace -> package ("" for a single package applying to all)."""
    if not option:
        return {}
    if "=" not in option:
        return {"": option}
    out = {}
    for pair in option.split(","):
        ns, _, pkg = pair.partition("=")
        out[ns.strip()] = pkg.strip()
    return out


def package_of(namespace: str, chosen: dict[str, str]) -> str:
    return chosen.get(namespace) or chosen.get("") or namespace.replace("_", ".")


class Kotlin:
    def __init__(self, api: Interface, chosen: dict[str, str]):
        self.api = api
        self.package = package_of(api.namespace, chosen)
        self.ns = api.namespace
        # The runtime (codec, call frame, handles) lives with the namespace owning the frame
        # exports; the library's other namespaces use it from there.
        self.home = api.frame == api.namespace
        self.runtime_package = package_of(api.frame, chosen)
        self.error_class = pascal(api.frame) + "Exception"
        self.imports = sorted({package_of(m, chosen) + ".*" for m in api.foreign_types()}
                              | ({self.runtime_package + ".*"} if not self.home else set())
                              - {self.package + ".*"})

    # ---- types ----

    def kt(self, t: Type, where: str) -> str:
        if t.kind in SCALARS:
            return SCALARS[t.kind]
        if t.kind is TypeKind.OPTIONAL:
            if t.inner.kind is TypeKind.OPTIONAL:
                raise RenderError(where, "Kotlin has no optional of an optional")
            return self.kt(t.inner, where) + "?"
        if t.kind is TypeKind.SEQUENCE:
            return f"List<{self.kt(t.inner, where)}>"
        if t.kind is TypeKind.MAP:
            return f"Map<{self.kt(t.inner, where)}, {self.kt(t.value, where)}>"
        if t.kind in (TypeKind.RECORD, TypeKind.ENUM, TypeKind.OBJECT):
            return str(t.name)
        return "Unit"

    def write(self, t: Type, value: str, depth: int, where: str) -> str:
        """A Writer-receiver statement encoding `value` of type `t`."""
        if t.kind in CODEC:
            return f"{CODEC[t.kind]}({value})"
        x = f"x{depth}"
        if t.kind is TypeKind.OPTIONAL:
            return f"optional({value}) {{ {x} -> {self.write(t.inner, x, depth + 1, where)} }}"
        if t.kind is TypeKind.SEQUENCE and t.inner.kind in PACKED:
            return f"{PACKED[t.inner.kind]}({value})"
        if t.kind is TypeKind.SEQUENCE:
            return f"sequence({value}) {{ {x} -> {self.write(t.inner, x, depth + 1, where)} }}"
        if t.kind is TypeKind.MAP:
            k, v = f"k{depth}", f"v{depth}"
            return (f"map({value}, {{ {k} -> {self.write(t.inner, k, depth + 1, where)} }}, "
                    f"{{ {v} -> {self.write(t.value, v, depth + 1, where)} }})")
        if t.kind in (TypeKind.RECORD, TypeKind.ENUM):
            return f"write{t.name}({value})"
        raise RenderError(where, f"a {t.kind.value} value cannot be encoded")

    def read(self, t: Type, where: str) -> str:
        """A Reader-receiver expression decoding a value of type `t`."""
        if t.kind in CODEC:
            return f"{CODEC[t.kind]}()"
        if t.kind is TypeKind.OPTIONAL:
            return f"optional {{ {self.read(t.inner, where)} }}"
        if t.kind is TypeKind.SEQUENCE and t.inner.kind in PACKED:
            return f"{PACKED[t.inner.kind]}()"
        if t.kind is TypeKind.SEQUENCE:
            return f"sequence {{ {self.read(t.inner, where)} }}"
        if t.kind is TypeKind.MAP and t.inner.kind is TypeKind.STRING:
            return f"stringMap {{ {self.read(t.value, where)} }}"
        if t.kind is TypeKind.MAP:
            return f"map({{ {self.read(t.inner, where)} }}, {{ {self.read(t.value, where)} }})"
        if t.kind in (TypeKind.RECORD, TypeKind.ENUM):
            return f"read{t.name}()"
        raise RenderError(where, f"a {t.kind.value} value cannot be decoded")

    def param(self, f: Field, where: str) -> str:
        default = ""
        if f.default is not None and f.default.kind is DefaultKind.ABSENT:
            default = " = null"
        return f"{ident(camel(f.name))}: {self.kt(f.type, where)}{default}"

    # ---- files ----

    def header(self, imports: list[str]) -> str:
        imports = imports + self.imports
        out = (f"// Generated by bindgen from the interface descriptions of lib{self.ns} "
               f"(contract version {self.api.contract_version}). Do not edit.\n"
               f"@file:Suppress(\"FunctionName\", \"LocalVariableName\", \"RedundantVisibilityModifier\", "
               f"\"unused\")\n\npackage {self.package}\n\n")
        if imports:
            out += "".join(f"import {i}\n" for i in imports) + "\n"
        return out

    def types_file(self) -> str:
        out = [self.header([])]
        for rec in self.api.records.values():
            out.append(self.record(rec))
        for enum in self.api.enums.values():
            out.append(self.sealed(enum) if enum.has_data else self.plain_enum(enum))
        return "\n".join(out)

    def record(self, rec: Record) -> str:
        where = f"record {rec.name}"
        params = []
        for f in rec.fields:
            params.append(kdoc(f.doc, "    ") + f"    val {self.param(f, where)},\n")
        return kdoc(rec.doc) + f"public data class {rec.name}(\n" + "".join(params) + ")\n"

    def plain_enum(self, enum: Enum) -> str:
        body = "".join(kdoc(v.doc, "    ") + f"    {v.name},\n" for v in enum.variants)
        return kdoc(enum.doc) + f"public enum class {enum.name} {{\n{body}}}\n"

    def sealed(self, enum: Enum) -> str:
        where = f"enumeration {enum.name}"
        body = []
        for v in enum.variants:
            doc = kdoc(v.doc, "    ")
            if v.fields:
                fields = ", ".join("val " + self.param(f, where) for f in v.fields)
                body.append(f"{doc}    public data class {v.name}({fields}) : {enum.name}()\n")
            else:
                body.append(f"{doc}    public data object {v.name} : {enum.name}()\n")
        return kdoc(enum.doc) + f"public sealed class {enum.name} {{\n" + "".join(body) + "}\n"

    def codec_file(self) -> str:
        out = [self.header([])]
        for rec in self.api.records.values():
            where = f"record {rec.name}"
            writes = "".join(f"    {self.write(f.type, 'value.' + ident(camel(f.name)), 0, where)}\n"
                             for f in rec.fields)
            reads = "".join(f"    {self.read(f.type, where)},\n" for f in rec.fields)
            out.append(f"internal fun Writer.write{rec.name}(value: {rec.name}) {{\n{writes}}}\n\n"
                       f"internal fun Reader.read{rec.name}(): {rec.name} = {rec.name}(\n{reads})\n")
        for enum in self.api.enums.values():
            out.append(self.enum_codec(enum))
        return "\n".join(out)

    def enum_codec(self, enum: Enum) -> str:
        where = f"enumeration {enum.name}"
        writes, reads = [], []
        for v in enum.variants:
            if enum.has_data:
                stmts = [f"i32({v.number})"] + [
                    self.write(f.type, "value." + ident(camel(f.name)), 0, where) for f in v.fields]
                case = f"is {enum.name}.{v.name}" if v.fields else f"{enum.name}.{v.name}"
                writes.append(f"        {case} -> {{ {'; '.join(stmts)} }}\n")
                if v.fields:
                    args = ", ".join(self.read(f.type, where) for f in v.fields)
                    reads.append(f"        {v.number} -> {enum.name}.{v.name}({args})\n")
                else:
                    reads.append(f"        {v.number} -> {enum.name}.{v.name}\n")
            else:
                writes.append(f"        {enum.name}.{v.name} -> i32({v.number})\n")
                reads.append(f"        {v.number} -> {enum.name}.{v.name}\n")
        return (f"internal fun Writer.write{enum.name}(value: {enum.name}) {{\n"
                f"    when (value) {{\n{''.join(writes)}    }}\n}}\n\n"
                f"internal fun Reader.read{enum.name}(): {enum.name} {{\n"
                f"    val number = i32()\n    return when (number) {{\n{''.join(reads)}"
                f"        else -> throw malformed(\"Invalid {enum.name} enum value: $number\")\n"
                f"    }}\n}}\n")

    # ---- native layer ----

    def extern(self, name: str, params: list[str], result: str) -> str:
        ret = "" if result == "Unit" else f": {result}"
        return f"    @JvmStatic external fun {name}({', '.join(params)}){ret}\n"

    def machine(self, t: Type, result: bool = False) -> str:
        p = t.passing
        if p is Passing.DIRECT:
            return DIRECT[t.kind]
        if p is Passing.BOOL:
            return "Byte"
        if p in (Passing.BUFFER, Passing.RAW_STRING):
            return "NativeBuffer.ByValue"
        if p is Passing.HANDLE:
            return "Pointer?" if result else "Pointer"
        return "Unit"

    def raw_machine(self, t: Type) -> str:
        """The machine type of a value in the raw form: pointers as addresses."""
        return "Long" if t.passing is Passing.HANDLE else self.machine(t)

    def machine_params(self, op: Operation) -> list[str]:
        params = ["handle: Pointer"] if op.kind is OperationKind.METHOD else []
        params += [f"{a.name}: {self.machine(a.type)}" for a in op.arguments]
        return params + ["status: Pointer"]

    def native_file(self) -> str:
        api = self.api
        ex = [self.extern(api.buffer_symbol("alloc"), ["size: Long", "status: Pointer"],
                          "NativeBuffer.ByValue"),
              self.extern(api.buffer_symbol("free"), ["buf: NativeBuffer.ByValue", "status: Pointer"],
                          "Unit"),
              self.extern(api.contract_version_symbol, [], "Int")]
        for op in api.operations():
            ex.append(self.extern(op.checksum_symbol, [], "Short"))
        for obj in api.objects.values():
            ex.append(self.extern(obj.clone_symbol, ["handle: Pointer", "status: Pointer"], "Pointer?"))
            ex.append(self.extern(obj.free_symbol, ["handle: Pointer", "status: Pointer"], "Unit"))
        for op in api.operations():
            ex.append(self.extern(op.symbol, self.machine_params(op), self.machine(op.result, result=True)))
        checks = "".join(
            f"        Checksum(\"{op.checksum_symbol}\", {op.checksum}) {{ NativeLib.{op.checksum_symbol}() }},\n"
            for op in api.operations())
        lib = api.library
        out = []
        if self.home:
            out.append(
                "/** A failure reported by the library (call status 2); the message is the library's text. */\n"
                f"public class {self.error_class}(message: String) : RuntimeException(message)\n\n"
                "/** What the runtime calls in this library: its buffer exports and its failure type. */\n"
                "internal object NativeFrame {\n"
                "    fun alloc(size: Long, status: Pointer): NativeBuffer.ByValue =\n"
                f"        NativeLib.{api.buffer_symbol('alloc')}(size, status)\n\n"
                "    fun free(buf: NativeBuffer.ByValue, status: Pointer) {\n"
                f"        NativeLib.{api.buffer_symbol('free')}(buf, status)\n"
                "    }\n\n"
                "    /** The raw forms (see RAW_CALLS): the new buffer is written at `ret`. */\n"
                "    fun allocRaw(ret: Long, size: Long, status: Long) {\n"
                f"        NativeRaw.{api.buffer_symbol('alloc')}(ret, size, status)\n"
                "    }\n\n"
                "    fun fromBytesRaw(ret: Long, len: Long, data: Long, status: Long) {\n"
                f"        NativeRaw.{api.buffer_symbol('from_bytes')}(ret, len, data, status)\n"
                "    }\n\n"
                "    fun freeRaw(status: Long, capacity: Long, len: Long, data: Long) {\n"
                f"        NativeRaw.{api.buffer_symbol('free')}(status, 0L, 0L, 0L, 0L, 0L, capacity, len, data)\n"
                "    }\n\n"
                f"    fun failure(message: String): RuntimeException = {self.error_class}(message)\n"
                "}\n\n")
        out.append(
            "/**\n"
            " * The exported functions, bound by JNA direct mapping. The library is the file\n"
            f" * named by the system property `{lib}.library`, else `{lib}` on JNA's search path\n"
            f" * (on Android: lib{lib}.so from the app's native libraries).\n"
            " */\n"
            "internal object NativeLib {\n"
            f"    val library: NativeLibrary = NativeLibrary.getInstance(System.getProperty(\"{lib}.library\") ?: \"{lib}\")\n\n"
            "    init {\n"
            "        Native.register(NativeLib::class.java, library)\n"
            "    }\n\n"
            f"{''.join(ex)}}}\n\n")
        raw = []
        if self.home:
            raw.append(self.extern(api.buffer_symbol("alloc"), ["ret: Long", "size: Long", "status: Long"], "Unit"))
            # BorrowedBytes (i32 length, pointer) is two integer words in registers.
            raw.append(self.extern(api.buffer_symbol("from_bytes"), ["ret: Long", "len: Long", "data: Long", "status: Long"],
                                   "Unit"))
            raw.append(self.extern(api.buffer_symbol("free"), ["status: Long"] + [f"unused{i}: Long" for i in range(5)]
                                   + ["capacity: Long", "len: Long", "data: Long"], "Unit"))
        for obj in api.objects.values():
            raw.append(self.extern(obj.clone_symbol, ["handle: Long", "status: Long"], "Long"))
        for op in api.operations():
            params = self.raw_params(plan(op))
            if params is not None:
                result = "Unit" if plan(op).result in BUFFERS else self.raw_machine(op.result)
                raw.append(self.extern(op.symbol, params, result))
        if raw:
            out.append(
                "/** The buffer exports, the handle clones and the operations with ByteBuffers as raw words\n"
                " * and pointers as addresses (see RAW_CALLS). */\n"
                "internal object NativeRaw {\n"
                "    init {\n"
                "        Native.register(NativeRaw::class.java, NativeLib.library)\n"
                "    }\n\n"
                f"{''.join(raw)}}}\n\n")
        jni = [op for op in api.operations() if self.jni_shape(plan(op))]
        if jni:
            symbols = [op.symbol for op in jni]
            symbols += sorted({self.clone_of(op) for op in jni if op.kind is OperationKind.METHOD})
            fields = "".join(f"    @JvmField val {sym}: Long = exportAddress(NativeLib.library, \"{sym}\")\n"
                             for sym in symbols)
            out.append(
                "/** The addresses of the exports the JNI fast path calls (see JNI_CALLS). */\n"
                f"internal object JniExports {{\n{fields}}}\n\n")
        out.append(
            "/** Compares the library with the one this binding was generated from, before the first call. */\n"
            f"internal object Contract : ContractCheck(\"{api.contract_version_symbol}\", "
            f"{{ NativeLib.{api.contract_version_symbol}() }}) {{\n"
            f"    const val VERSION: Int = {api.contract_version}\n\n"
            f"    val CHECKSUMS: List<Checksum> = listOf(\n{checks}    )\n\n"
            "    override val expectedVersion: Int get() = VERSION\n"
            "    override val expectedChecksums: List<Checksum> get() = CHECKSUMS\n"
            "}\n")
        return self.header(["com.sun.jna.Native", "com.sun.jna.NativeLibrary", "com.sun.jna.Pointer"]) + "".join(out)

    # ---- operations ----

    def argument(self, a) -> str:
        """The machine value of one argument at the call."""
        value = ident(camel(a.name))
        if a.slot is not None:
            return f"args[{a.slot}]"
        if a.passing is Passing.BOOL:
            return f"(if ({value}) 1 else 0).toByte()"
        return {TypeKind.U32: f"{value}.toInt()", TypeKind.U64: f"{value}.toLong()"}.get(a.type.kind, value)

    def lift(self, call: CallPlan) -> str:
        """The statement returning the call's result `out`."""
        r = call.op.result
        if call.result is Passing.RAW_STRING:
            return f"return resultBytes({SCRATCH}).decodeToString()"
        if call.result is Passing.BUFFER:
            return f"return liftResult({SCRATCH}) {{ {self.read(r, call.where)} }}"
        if call.result is Passing.BOOL:
            return "return out != 0.toByte()"
        if call.result is Passing.DIRECT:
            return {TypeKind.U32: "return out.toUInt()", TypeKind.U64: "return out.toULong()"}.get(r.kind, "return out")
        if call.result is Passing.HANDLE:
            return f"return out ?: throw {self.error_class}(\"{call.op.symbol} returned no handle\")"
        return ""

    def raw_params(self, call: CallPlan) -> list[str] | None:
        """Parameters of the raw form of a call (see RAW_CALLS in the runtime): the integer
        and pointer arguments, unused ones up to the six integer registers, then the three
        words of each ByteBuffer argument; None when the integer arguments do not fit."""
        ints = ["ret: Long"] if call.result in BUFFERS else []
        ints += ["handle: Long"] if call.receiver else []
        floats = []
        for a in call.arguments:
            if a.slot is None:
                param = f"{a.name}: {self.machine(a.type)}"
                (floats if a.type.kind in (TypeKind.F32, TypeKind.F64) else ints).append(param)
        ints.append("status: Long")
        if len(ints) > 6 or not call.buffers and call.result not in BUFFERS:
            return None
        unused = [f"unused{i}: Long" for i in range(6 - len(ints))]
        words = [w for a in call.buffers for w in
                 (f"{a.name}Capacity: Long", f"{a.name}Len: Long", f"{a.name}Data: Long")]
        return ints + floats + unused + words

    def raw_call(self, call: CallPlan, args: list[str]) -> str | None:
        """The call of the export's raw form (inside `rawCall`), None when it has none.
        `args` are the values of the structure form, the handle first for a method."""
        symbol = call.op.symbol
        params = self.raw_params(call)
        if params is None:
            return None
        # The same values in the raw form's order: names of the by-value form, then the words.
        value = dict(zip([p.split(":")[0] for p in self.machine_params(call.op)], args))
        value["ret"] = "ret"
        raw_args = []
        for p in params:
            name = p.split(":")[0]
            if name.startswith("unused"):
                raw_args.append("0L")
            elif name in value:
                raw_args.append(value[name])
            else:
                arg = next(a for a in call.buffers if name.startswith(a.name) and
                           name[len(a.name):] in ("Capacity", "Len", "Data"))
                word = ("Capacity", "Len", "Data").index(name[len(arg.name):])
                raw_args.append(f"words[{3 * arg.slot + word}]")
        raw = f"NativeRaw.{symbol}({', '.join(raw_args)})"
        if call.result in BUFFERS:
            return f"bufferResultRaw({SCRATCH}) {{ ret -> {raw} }}"
        if call.result is Passing.HANDLE:
            return f"pointerOf({raw})"
        return raw

    def jni_shape(self, call: CallPlan) -> bool:
        """Whether the call has a JNI fast path: every argument and the result a ByteBuffer."""
        return (self.api.frame == JNI_FRAME and call.result is Passing.BUFFER
                and all(a.slot is not None for a in call.arguments)
                and (1 if not call.receiver else 0) <= len(call.buffers) <= JNI_MAX_ARGS)

    def jni_call(self, call: CallPlan, handle: str | None) -> list[str]:
        """The JNI fast path of a call (see JNI_CALLS): all arguments encoded into one
        writer, one native call, the result decoded."""
        lines = [f"if ({SCRATCH}.useJni) {{", f"    val w = takeWriter({SCRATCH})"]
        ends = []
        for i, a in enumerate(call.buffers):
            value = ident(camel(a.name))
            if a.passing is Passing.RAW_STRING:
                lines.append(f"    w.raw({value}.encodeToByteArray())")
            else:
                lines.append(f"    w.{self.write(a.type, value, 0, call.where)}")
            if i < len(call.buffers) - 1:
                lines.append(f"    val end{i} = w.size")
                ends.append(f"end{i}")
        ends.append("w.size")
        export = f"JniExports.{call.op.symbol}"
        if call.receiver:
            args = [export, f"JniExports.{self.clone_of(call.op)}", f"{handle}.address"]
        else:
            lines.append("    Contract.ensure()")
            args = [export, "0L", "0L"]
        args += ["w", str(len(call.buffers))] + ends
        jni = f"jniCall({SCRATCH}, {', '.join(args)})"
        lines.append(f"    val n = {handle}.use {{ {jni} }}" if call.receiver else f"    val n = {jni}")
        lines.append(f"    return liftJni({SCRATCH}, n) {{ {self.read(call.op.result, call.where)} }}")
        lines.append("}")
        return lines

    def call_body(self, op: Operation, indent: str, handle: str | None) -> list[str]:
        """Statements that encode the arguments, call the export and return the result."""
        call = plan(op)
        lines = [f"val {SCRATCH} = SCRATCH.get()"]
        if self.jni_shape(call):
            lines.extend(self.jni_call(call, handle))
        for a in call.buffers:
            var = f"{camel(a.name)}Bytes"
            value = ident(camel(a.name))
            if a.passing is Passing.RAW_STRING:
                lines.append(f"val {var} = takeWriter({SCRATCH}).apply {{ raw({value}.encodeToByteArray()) }}")
            else:
                lines.append(f"val {var} = takeWriter({SCRATCH}).apply {{ {self.write(a.type, value, 0, call.where)} }}")
        call_args = [self.argument(a) for a in call.arguments]
        writers = ", ".join(f"{camel(a.name)}Bytes" for a in call.buffers)
        lower = f"val args = lowerIn({SCRATCH}, {writers})" if call.buffers else f"val args = {SCRATCH}.args"
        lower_raw = f"val words = lowerWords({SCRATCH}, {writers})" if call.buffers else f"val words = {SCRATCH}.words"
        # A ByteBuffer result goes to this thread's result words, which the lift reads.
        assign = "" if call.result in BUFFERS or call.result is Passing.NONE else "val out = "
        count = len(call.buffers)

        def by_value(text: str) -> str:
            return f"keepResult({text}, {SCRATCH})" if call.result in BUFFERS else text

        if call.receiver:
            byvalue = f"NativeLib.{op.symbol}({', '.join(['clone'] + call_args + ['status'])})"
            raw = self.raw_call(call, ["clone"] + call_args + ["status"])
            clone = (f"val clone = cloneOrRelease(args, {count}) {{ status -> "
                     f"NativeLib.{self.clone_of(op)}(pointer, status) }}")
            lines.append(f"{assign}{handle}.use {{ pointer ->")
            structure = [lower, clone, by_value(f"nativeCall {{ status -> {byvalue} }}")]
            if raw is None:
                lines.extend("    " + line for line in structure)
            else:
                lines.append("    if (RAW_CALLS) {")
                lines.append(f"        {lower_raw}")
                lines.append(f"        val clone = cloneOrReleaseRaw(words, {count}, {SCRATCH}) {{ status -> "
                             f"NativeRaw.{self.clone_of(op)}({handle}.address, status) }}")
                lines.append(f"        rawCall({SCRATCH}) {{ status -> {raw} }}")
                lines.append("    } else {")
                lines.extend("        " + line for line in structure)
                lines.append("    }")
            lines.append("}")
        else:
            lines.append("Contract.ensure()")
            byvalue = by_value(f"nativeCall {{ status -> NativeLib.{op.symbol}({', '.join(call_args + ['status'])}) }}")
            raw = self.raw_call(call, call_args + ["status"])
            if raw is None:
                lines.append(lower)
                lines.append(f"{assign}{byvalue}")
            else:
                lines.append(f"{assign}if (RAW_CALLS) {{")
                lines.append(f"    {lower_raw}")
                lines.append(f"    rawCall({SCRATCH}) {{ status -> {raw} }}")
                lines.append("} else {")
                lines.append(f"    {lower}")
                lines.append(f"    {byvalue}")
                lines.append("}")
        result = self.lift(call)
        if result:
            lines.append(result)
        return [indent + line for line in lines]

    def clone_of(self, op: Operation) -> str:
        return self.api.objects[op.owner].clone_symbol

    def signature(self, op: Operation) -> str:
        where = f"operation {op.symbol}"
        return ", ".join(self.param(a, where) for a in op.arguments)

    def result_suffix(self, op: Operation) -> str:
        where = f"operation {op.symbol}"
        return "" if op.result.kind is TypeKind.NOTHING else f": {self.kt(op.result, where)}"

    def functions_file(self) -> str:
        out = [self.header([])]
        for op in self.api.functions.values():
            body = "\n".join(self.call_body(op, "    ", None))
            out.append(kdoc(op.doc) + f"public fun {camel(op.name)}({self.signature(op)})"
                       f"{self.result_suffix(op)} {{\n{body}\n}}\n")
        return "\n".join(out)

    def object_file(self, obj: Object) -> str:
        lines = [kdoc(obj.doc, extra=[
            "Holds one reference to the library object. [close] releases it (a second call does",
            "nothing); a forgotten instance is released by a cleaner. Calls after [close] throw",
            "[IllegalStateException]. Instances may be shared between threads."]).rstrip("\n"),
            f"public class {obj.name} private constructor(pointer: Pointer) : AutoCloseable {{",
            f"    private val handle = Handle(pointer, \"{obj.name}\") {{ p, status -> "
            f"NativeLib.{obj.free_symbol}(p, status) }}",
            "    private val cleanable = CLEANER.register(this, handle)",
            ""]
        named = []
        for ctor in obj.constructors:
            if ctor.name == "new":
                lines.append(kdoc(ctor.doc, "    ").rstrip("\n") if ctor.doc else "")
                lines.append(f"    public constructor({self.signature(ctor)}) : "
                             f"this(construct{pascal(ctor.name)}({', '.join(ident(camel(a.name)) for a in ctor.arguments)}))")
                lines.append("")
            else:
                named.append(ctor)
        for m in obj.methods:
            if m.doc:
                lines.append(kdoc(m.doc, "    ").rstrip("\n"))
            lines.append(f"    public fun {camel(m.name)}({self.signature(m)}){self.result_suffix(m)} {{")
            lines.extend(self.call_body(m, "        ", "handle"))
            lines.append("    }")
            lines.append("")
        lines.append("    /** Releases this reference to the library object; later calls do nothing. */")
        lines.append("    override fun close() {")
        lines.append("        cleanable.clean()")
        lines.append("    }")
        lines.append("")
        lines.append("    public companion object {")
        for ctor in obj.constructors:
            fn = f"construct{pascal(ctor.name)}"
            lines.append(f"        private fun {fn}({self.signature(ctor)}): Pointer {{")
            lines.extend(self.call_body(ctor, "            ", None))
            lines.append("        }")
            if ctor in named:
                if ctor.doc:
                    lines.append(kdoc(ctor.doc, "        ").rstrip("\n"))
                lines.append(f"        public fun {camel(ctor.name)}({self.signature(ctor)}): {obj.name} = "
                             f"{obj.name}({fn}({', '.join(ident(camel(a.name)) for a in ctor.arguments)}))")
        lines.append("    }")
        lines.append("}")
        text = "\n".join(l for l in lines if l is not None) + "\n"
        return self.header(["com.sun.jna.Pointer"]) + text.replace("\n\n\n", "\n\n")


def render(interface: Interface, options: dict[str, str]) -> dict[str, str]:
    k = Kotlin(interface, packages(options.get("package")))
    base = k.package.replace(".", "/")
    files = {
        f"{base}/Types.kt": k.types_file(),
        f"{base}/Codec.kt": k.codec_file(),
        f"{base}/Native.kt": k.native_file(),
        f"{base}/Functions.kt": k.functions_file(),
    }
    for obj in interface.objects.values():
        files[f"{base}/{obj.name}.kt"] = k.object_file(obj)
    if k.home:
        for name, text in runtime_sources(k.package).items():
            files[f"{base}/{name}"] = text
    return files


def runtime_sources(package: str) -> dict[str, str]:
    """The hand-written runtime, file name -> text, moved to `package`."""
    out = {}
    for name in sorted(os.listdir(RUNTIME_DIR)):
        if name.endswith(".kt"):
            with open(os.path.join(RUNTIME_DIR, name), encoding="utf-8") as f:
                text = f.read()
            out[name] = text.replace(f"\npackage {RUNTIME_PACKAGE}\n", f"\npackage {package}\n", 1)
    return out
