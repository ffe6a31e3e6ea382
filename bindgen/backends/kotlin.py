"""Kotlin back end: one package of Kotlin sources calling the C ABI through JNA.

Records become data classes, enumerations enum classes, enumerations whose
variants carry fields sealed classes; optional values are nullable, sequences
`List`, maps `Map`, u32/u64 `UInt`/`ULong`. Field, argument and operation names
become lower camel case. Objects become `AutoCloseable` classes over the
reference-counted handles, released by a `java.lang.ref.Cleaner` when forgotten.
The first call compares the library's contract version and checksums with
those read at generation time.
"""

from __future__ import annotations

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
from ..reader import ReadError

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
# Machine types of directly passed values at the JNA boundary.
DIRECT = {TypeKind.U32: "Int", TypeKind.U64: "Long", TypeKind.F32: "Float", TypeKind.F64: "Double"}


class RenderError(ReadError):
    pass


def camel(name: str) -> str:
    head, *rest = name.split("_")
    return head + "".join(p[:1].upper() + p[1:] for p in rest)


def pascal(name: str) -> str:
    return "".join(p[:1].upper() + p[1:] for p in name.split("_"))


def ident(name: str) -> str:
    return f"`{name}`" if name in KEYWORDS else name


def kdoc(text: str, indent: str = "", extra: list[str] | None = None) -> str:
    lines = text.replace("*/", "*&#47;").split("\n") if text else []
    if extra:
        lines = lines + ([""] if lines else []) + extra
    if not lines:
        return ""
    if len(lines) == 1:
        return f"{indent}/** {lines[0]} */\n"
    body = "".join(f"{indent} *{' ' + line if line else ''}\n" for line in lines)
    return f"{indent}/**\n{body}{indent} */\n"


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
                raise RenderError(where, 0, "Kotlin has no optional of an optional")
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
        if t.kind is TypeKind.SEQUENCE:
            return f"sequence({value}) {{ {x} -> {self.write(t.inner, x, depth + 1, where)} }}"
        if t.kind is TypeKind.MAP:
            k, v = f"k{depth}", f"v{depth}"
            return (f"map({value}, {{ {k} -> {self.write(t.inner, k, depth + 1, where)} }}, "
                    f"{{ {v} -> {self.write(t.value, v, depth + 1, where)} }})")
        if t.kind in (TypeKind.RECORD, TypeKind.ENUM):
            return f"write{t.name}({value})"
        raise RenderError(where, 0, f"a {t.kind.value} value cannot be encoded")

    def read(self, t: Type, where: str) -> str:
        """A Reader-receiver expression decoding a value of type `t`."""
        if t.kind in CODEC:
            return f"{CODEC[t.kind]}()"
        if t.kind is TypeKind.OPTIONAL:
            return f"optional {{ {self.read(t.inner, where)} }}"
        if t.kind is TypeKind.SEQUENCE:
            return f"sequence {{ {self.read(t.inner, where)} }}"
        if t.kind is TypeKind.MAP:
            return f"map({{ {self.read(t.inner, where)} }}, {{ {self.read(t.value, where)} }})"
        if t.kind in (TypeKind.RECORD, TypeKind.ENUM):
            return f"read{t.name}()"
        raise RenderError(where, 0, f"a {t.kind.value} value cannot be decoded")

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
        out = [self.header([])] + ([CODEC_RUNTIME] if self.home else [])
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
            params = ["handle: Pointer"] if op.kind is OperationKind.METHOD else []
            params += [f"{a.name}: {self.machine(a.type)}" for a in op.arguments]
            params.append("status: Pointer")
            ex.append(self.extern(op.symbol, params, self.machine(op.result, result=True)))
        checks = "".join(
            f"        Checksum(\"{op.checksum_symbol}\", {op.checksum}) {{ NativeLib.{op.checksum_symbol}() }},\n"
            for op in api.operations())
        values = dict(
            lib=api.library,
            error=self.error_class,
            version=api.contract_version,
            version_symbol=api.contract_version_symbol,
            alloc=api.buffer_symbol("alloc"),
            free=api.buffer_symbol("free"),
            externs="".join(ex),
            checksums=checks,
            max_args=max([1] + [sum(a.type.passing in (Passing.BUFFER, Passing.RAW_STRING) for a in op.arguments)
                                for op in api.operations()]),
        )
        text = NATIVE_NAMESPACE.format(**values)
        if self.home:
            text = NATIVE_RUNTIME.format(**values) + "\n" + text
        return self.header(["com.sun.jna.Native", "com.sun.jna.NativeLibrary", "com.sun.jna.Pointer",
                            "com.sun.jna.Structure", "java.lang.ref.Cleaner",
                            "java.util.concurrent.atomic.AtomicBoolean",
                            "java.util.concurrent.atomic.AtomicLong"]) + text

    # ---- operations ----

    def call_body(self, op: Operation, indent: str, handle: str | None) -> list[str]:
        """Statements that encode the arguments, call the export and return the result."""
        where = f"operation {op.symbol}"
        lines = []
        buffered = [a for a in op.arguments if a.type.passing in (Passing.BUFFER, Passing.RAW_STRING)]
        for a in buffered:
            var = f"{camel(a.name)}Bytes"
            value = ident(camel(a.name))
            if a.type.passing is Passing.RAW_STRING:
                lines.append(f"val {var} = takeWriter().apply {{ raw({value}.encodeToByteArray()) }}")
            else:
                lines.append(f"val {var} = takeWriter().apply {{ {self.write(a.type, value, 0, where)} }}")
        call_args = []
        index = {a.name: i for i, a in enumerate(buffered)}
        for a in op.arguments:
            value = ident(camel(a.name))
            p = a.type.passing
            if p in (Passing.BUFFER, Passing.RAW_STRING):
                call_args.append(f"args[{index[a.name]}]")
            elif p is Passing.BOOL:
                call_args.append(f"(if ({value}) 1 else 0).toByte()")
            elif p is Passing.DIRECT:
                call_args.append({TypeKind.U32: f"{value}.toInt()", TypeKind.U64: f"{value}.toLong()"}
                                 .get(a.type.kind, value))
            else:
                raise RenderError(where, 0, f"argument {a.name}: a {a.type.kind.value} cannot be passed")
        writers = ", ".join(f"{camel(a.name)}Bytes" for a in buffered)
        lower = f"val args = lowerAll({writers})" if buffered else "val args = SCRATCH.get().args"
        assign = "" if op.result.passing is Passing.NONE else "val out = "
        if handle is not None:
            call = f"NativeLib.{op.symbol}({', '.join(['clone'] + call_args + ['status'])})"
            lines.append(f"{assign}{handle}.use {{ pointer ->")
            lines.append(f"    {lower}")
            lines.append(f"    val clone = cloneOrRelease(args, {len(buffered)}) {{ status -> "
                         f"NativeLib.{self.clone_of(op)}(pointer, status) }}")
            lines.append(f"    nativeCall {{ status -> {call} }}")
            lines.append("}")
        else:
            lines.append("Contract.ensure()")
            lines.append(lower)
            call = f"NativeLib.{op.symbol}({', '.join(call_args + ['status'])})"
            lines.append(f"{assign}nativeCall {{ status -> {call} }}")
        r = op.result
        if r.passing in (Passing.BUFFER, Passing.RAW_STRING):
            if r.passing is Passing.RAW_STRING:
                lines.append("return liftRaw(out).decodeToString()")
            else:
                lines.append(f"return lift(out) {{ {self.read(r, where)} }}")
        elif r.passing is Passing.BOOL:
            lines.append("return out != 0.toByte()")
        elif r.passing is Passing.DIRECT:
            lines.append({TypeKind.U32: "return out.toUInt()", TypeKind.U64: "return out.toULong()"}
                         .get(r.kind, "return out"))
        elif r.passing is Passing.HANDLE:
            lines.append(f"return out ?: throw {self.error_class}(\"{op.symbol} returned no handle\")")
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
    return files


CODEC_RUNTIME = '''\
internal fun malformed(reason: String): IllegalStateException =
    IllegalStateException("malformed value from the library: $reason")

/** Big-endian encoder of argument values. */
internal class Writer {
    var bytes = ByteArray(64)
    var size = 0

    /** Taken from this thread's spare writers, to be given back once lowered. */
    var lent = false

    fun reset() {
        size = 0
    }

    fun room(n: Int) {
        if (size + n > bytes.size) bytes = bytes.copyOf(maxOf(bytes.size * 2, size + n))
    }

    fun byte(v: Int) {
        room(1)
        bytes[size++] = v.toByte()
    }

    fun i32(v: Int) {
        room(4)
        val b = bytes
        b[size] = (v ushr 24).toByte()
        b[size + 1] = (v ushr 16).toByte()
        b[size + 2] = (v ushr 8).toByte()
        b[size + 3] = v.toByte()
        size += 4
    }

    fun i64(v: Long) {
        i32((v ushr 32).toInt())
        i32(v.toInt())
    }

    fun u32(v: UInt) = i32(v.toInt())
    fun u64(v: ULong) = i64(v.toLong())
    fun f32(v: Float) = i32(v.toRawBits())
    fun f64(v: Double) = i64(v.toRawBits())
    fun bool(v: Boolean) = byte(if (v) 1 else 0)

    fun raw(b: ByteArray) {
        room(b.size)
        b.copyInto(bytes, size)
        size += b.size
    }

    fun string(v: String) {
        val b = v.encodeToByteArray()
        i32(b.size)
        raw(b)
    }

    inline fun <T : Any> optional(v: T?, write: Writer.(T) -> Unit) {
        if (v == null) {
            byte(0)
        } else {
            byte(1)
            write(v)
        }
    }

    inline fun <T> sequence(v: List<T>, write: Writer.(T) -> Unit) {
        i32(v.size)
        for (e in v) write(e)
    }

    inline fun <K, V> map(v: Map<K, V>, key: Writer.(K) -> Unit, value: Writer.(V) -> Unit) {
        i32(v.size)
        for ((k, x) in v) {
            key(k)
            value(x)
        }
    }
}

/** Big-endian decoder of result values. */
internal class Reader(val bytes: ByteArray, val limit: Int = bytes.size) {
    var pos = 0

    fun need(n: Int) {
        if (limit - pos < n) throw malformed("not enough bytes remaining in buffer (${limit - pos} < $n)")
    }

    fun byte(): Int {
        need(1)
        return bytes[pos++].toInt() and 0xFF
    }

    fun i32(): Int {
        need(4)
        val b = bytes
        val p = pos
        pos += 4
        return (b[p].toInt() shl 24) or ((b[p + 1].toInt() and 0xFF) shl 16) or
            ((b[p + 2].toInt() and 0xFF) shl 8) or (b[p + 3].toInt() and 0xFF)
    }

    fun i64(): Long {
        val high = i32().toLong()
        return (high shl 32) or (i32().toLong() and 0xFFFFFFFFL)
    }

    fun u32(): UInt = i32().toUInt()
    fun u64(): ULong = i64().toULong()
    fun f32(): Float = Float.fromBits(i32())
    fun f64(): Double = Double.fromBits(i64())

    fun bool(): Boolean = when (byte()) {
        0 -> false
        1 -> true
        else -> throw malformed("unexpected byte for Boolean")
    }

    fun count(): Int {
        val n = i32()
        if (n < 0) throw malformed("out of range integral type conversion attempted")
        return n
    }

    fun string(): String {
        val n = count()
        need(n)
        val start = pos
        val b = bytes
        var ascii = true
        for (i in start until start + n) {
            if (b[i] < 0) {
                ascii = false
                break
            }
        }
        // ASCII reads the same as Latin-1, which the JVM copies without a
        // decoder; anything else goes through the strict UTF-8 decoder.
        val s = if (ascii) String(b, start, n, Charsets.ISO_8859_1)
        else b.decodeToString(start, start + n, throwOnInvalidSequence = true)
        pos += n
        return s
    }

    inline fun <T : Any> optional(read: Reader.() -> T): T? = when (byte()) {
        0 -> null
        1 -> read()
        else -> throw malformed("unexpected tag byte for Option")
    }

    inline fun <T> sequence(read: Reader.() -> T): List<T> {
        val n = count()
        val out = ArrayList<T>(minOf(n, limit - pos))
        repeat(n) { out.add(read()) }
        return out
    }

    inline fun <K, V> map(key: Reader.() -> K, value: Reader.() -> V): Map<K, V> {
        val n = count()
        val out = LinkedHashMap<K, V>()
        repeat(n) {
            val k = key()
            out[k] = value()
        }
        return out
    }

    fun end() {
        if (pos != limit) throw malformed("junk data left in buffer after lifting (count: ${limit - pos})")
    }
}
'''

NATIVE_RUNTIME = '''\
/** A failure reported by the library (call status 2); the message is the library's text. */
public class {error}(message: String) : RuntimeException(message)

/** The loaded library does not match the one this binding was generated from. */
public class ContractMismatchException(message: String) : IllegalStateException(message)

/** A block of bytes owned by the library (ByteBuffer in the C header). */
@Structure.FieldOrder("capacity", "len", "data")
public open class NativeBuffer : Structure {{
    @JvmField public var capacity: Long = 0
    @JvmField public var len: Long = 0
    @JvmField public var data: Pointer? = null

    public constructor() : super()

    // JNA builds returned values through this constructor over its own copy of
    // the result; the fields are read at once, so no memory of ours is allocated.
    public constructor(memory: Pointer) : super(memory)

    // The three fields by hand: JNA's reflective read is the larger part of a call's cost.
    // Offsets 0, 8 and 16 hold on every ABI (two u64 first, then the pointer).
    override fun read() {{
        val p = pointer
        capacity = p.getLong(0)
        len = p.getLong(8)
        data = p.getPointer(16)
    }}

    override fun write() {{
        val p = pointer
        p.setLong(0, capacity)
        p.setLong(8, len)
        p.setPointer(16, data)
    }}

    public class ByValue : NativeBuffer, Structure.ByValue {{
        public constructor() : super()
        public constructor(memory: Pointer) : super(memory)
    }}
}}

/** The status out-parameter of every call: code 0 success, 2 failure with a message. */
@Structure.FieldOrder("code", "errorBuf")
public class CallStatus : Structure() {{
    @JvmField public var code: Byte = 0
    @JvmField public var errorBuf: NativeBuffer.ByValue = NativeBuffer.ByValue()

    init {{
        // Passed to the library as a plain pointer to this structure's memory,
        // cleared before a call and read only on failure.
        setAutoSynch(false)
    }}
}}

/**
 * Library buffers that calls of one thread handed back, kept to carry the next
 * call's arguments: a returned buffer may be released by passing it back as an
 * argument, which saves one allocation and one release per call. At most
 * [SLOTS] small buffers are kept; the cleaner releases them once their thread
 * has ended.
 */
internal class BufferPool : Runnable {{
    private val capacity = LongArray(SLOTS)
    private val data = arrayOfNulls<Pointer>(SLOTS)
    private var count = 0

    /** Keeps `buf` for reuse, or returns false when it should be released now. */
    fun keep(buf: NativeBuffer): Boolean {{
        val d = buf.data
        if (count == SLOTS || d == null || buf.capacity <= 0L || buf.capacity > MAX_KEPT) return false
        capacity[count] = buf.capacity
        data[count] = d
        count++
        return true
    }}

    /** Moves a kept buffer of at least `size` bytes into `into`, with `len` = `size`. */
    fun take(size: Int, into: NativeBuffer): Boolean {{
        for (i in 0 until count) {{
            if (capacity[i] >= size) {{
                into.capacity = capacity[i]
                into.len = size.toLong()
                into.data = data[i]
                count--
                capacity[i] = capacity[count]
                data[i] = data[count]
                data[count] = null
                return true
            }}
        }}
        return false
    }}

    override fun run() {{
        val buf = NativeBuffer.ByValue()
        while (count > 0) {{
            count--
            buf.capacity = capacity[count]
            buf.len = 0
            buf.data = data[count]
            data[count] = null
            freeBuffer(buf)
        }}
    }}

    private companion object {{
        const val SLOTS = 2
        const val MAX_KEPT = 64L * 1024
    }}
}}

/**
 * Per-thread call state, allocated once: the status out-parameter and the argument
 * buffers of one call. Buffers returned by the library are copied into these before
 * they are passed back, since JNA's returned structures do not own their memory.
 */
internal class CallScratch {{
    val status = CallStatus()
    val statusMemory: Pointer = status.pointer
    val statusSize: Long = status.size().toLong()
    var args = Array({max_args}) {{ NativeBuffer.ByValue() }}
    val spare = NativeBuffer.ByValue()
    val pool = BufferPool()
    // Argument writers and the copy of the latest result, reused from call to call.
    val writers = ArrayList<Writer>(MAX_SPARE_WRITERS)
    var result = ByteArray(1024)

    init {{
        CLEANER.register(this, pool)
    }}
}}

internal val SCRATCH: ThreadLocal<CallScratch> = ThreadLocal.withInitial {{ CallScratch() }}

/** Byte arrays up to this size are kept per thread for reuse; larger ones are not. */
internal const val KEPT_BYTES = 64 * 1024
internal const val MAX_SPARE_WRITERS = 8

/** Runs one native call with a cleared status; a failure becomes [{error}]. */
internal inline fun <T> nativeCall(call: (Pointer) -> T): T {{
    val scratch = SCRATCH.get()
    val p = scratch.statusMemory
    p.clear(scratch.statusSize)
    val result = call(p)
    if (p.getByte(0) != 0.toByte()) {{
        val status = scratch.status
        status.read()
        val message = liftRaw(status.errorBuf).decodeToString()
        throw {error}(message)
    }}
    return result
}}

/** Runs `copy` on the bytes of `buf`, then releases the buffer or keeps it for reuse, whatever happens. */
private inline fun <T> consume(buf: NativeBuffer, copy: (CallScratch, Pointer?, Int) -> T): T {{
    val scratch = SCRATCH.get()
    val owned = scratch.spare
    owned.capacity = buf.capacity
    owned.len = buf.len
    owned.data = buf.data
    try {{
        return copy(scratch, owned.data, owned.len.toInt())
    }} finally {{
        if (!scratch.pool.keep(owned)) freeBuffer(owned)
    }}
}}

/** Copies `buf` out of library memory into a new array. */
internal fun liftRaw(buf: NativeBuffer): ByteArray =
    consume(buf) {{ _, data, n -> if (data == null || n == 0) ByteArray(0) else data.getByteArray(0, n) }}

/**
 * Copies `buf` out of library memory into this thread's result array when it
 * fits (a new array otherwise); returns a reader over the copy, valid until
 * the next call on this thread.
 */
internal fun liftReader(buf: NativeBuffer): Reader = consume(buf) {{ scratch, data, n ->
    when {{
        data == null || n == 0 -> Reader(ByteArray(0))
        n > KEPT_BYTES -> Reader(data.getByteArray(0, n))
        else -> {{
            if (scratch.result.size < n) scratch.result = ByteArray(maxOf(n, 2 * scratch.result.size))
            data.read(0, scratch.result, 0, n)
            Reader(scratch.result, n)
        }}
    }}
}}

internal inline fun <T> lift(buf: NativeBuffer.ByValue, read: Reader.() -> T): T {{
    val reader = liftReader(buf)
    val value = reader.read()
    reader.end()
    return value
}}

/** An empty argument writer of this thread ([lowerAll] takes it back). */
internal fun takeWriter(): Writer {{
    val spare = SCRATCH.get().writers
    val w = if (spare.isEmpty()) Writer() else spare.removeAt(spare.size - 1)
    w.reset()
    w.lent = true
    return w
}}

internal fun freeBuffer(buf: NativeBuffer.ByValue) {{
    if (buf.capacity == 0L) return
    nativeCall {{ status -> NativeLib.{free}(buf, status) }}
}}

/**
 * Library buffers holding each writer's bytes, in this thread's argument slots
 * (valid until the next call on this thread); all released again if one
 * allocation fails.
 */
internal fun lowerAll(vararg writers: Writer): Array<NativeBuffer.ByValue> {{
    val scratch = SCRATCH.get()
    var slots = scratch.args
    if (slots.size < writers.size) {{
        // Another namespace of the library may take more buffer arguments.
        slots = Array(writers.size) {{ NativeBuffer.ByValue() }}
        scratch.args = slots
    }}
    var done = 0
    try {{
        for (w in writers) {{
            val buf = slots[done]
            if (!scratch.pool.take(w.size, buf)) {{
                val got = nativeCall {{ status -> NativeLib.{alloc}(w.size.toLong(), status) }}
                buf.capacity = got.capacity
                buf.len = got.len
                buf.data = got.data
            }}
            done++
            if (w.size > 0) buf.data!!.write(0, w.bytes, 0, w.size)
        }}
    }} catch (e: Throwable) {{
        for (i in 0 until done) freeBuffer(slots[i])
        throw e
    }} finally {{
        val spare = scratch.writers
        for (w in writers) {{
            if (!w.lent) continue
            w.lent = false
            if (spare.size < MAX_SPARE_WRITERS && w.bytes.size <= KEPT_BYTES) spare.add(w)
        }}
    }}
    return slots
}}

/** Clones a handle for one method call; on failure the call's argument buffers are released. */
internal inline fun cloneOrRelease(args: Array<NativeBuffer.ByValue>, count: Int, clone: (Pointer) -> Pointer?): Pointer {{
    try {{
        return nativeCall(clone) ?: throw {error}("the library returned no handle")
    }} catch (e: Throwable) {{
        for (i in 0 until count) freeBuffer(args[i])
        throw e
    }}
}}

internal val CLEANER: Cleaner = Cleaner.create()

/**
 * One reference to a library object. Every call holds a use count, so the
 * reference is dropped only after [close] and the last running call, and a
 * call after [close] throws instead of touching freed memory.
 */
internal class Handle(
    val pointer: Pointer,
    val name: String,
    val free: (Pointer, Pointer) -> Unit,
) : Runnable {{
    val closed = AtomicBoolean(false)
    val uses = AtomicLong(1)

    init {{
        LIVE.incrementAndGet()
    }}

    fun acquire() {{
        while (true) {{
            val n = uses.get()
            if (closed.get() || n == 0L) throw IllegalStateException("$name is closed")
            if (uses.compareAndSet(n, n + 1)) return
        }}
    }}

    fun release() {{
        if (uses.decrementAndGet() != 0L) return
        try {{
            nativeCall {{ status -> free(pointer, status) }}
        }} finally {{
            LIVE.decrementAndGet()
        }}
    }}

    inline fun <T> use(call: (Pointer) -> T): T {{
        acquire()
        try {{
            return call(pointer)
        }} finally {{
            release()
        }}
    }}

    /** Run by close() or by the cleaner, at most once. */
    override fun run() {{
        if (closed.compareAndSet(false, true)) release()
    }}

    companion object {{
        /** Library objects not yet released by this binding (read by the memory tests). */
        val LIVE = AtomicLong()
    }}
}}

/** One operation checksum: its export, the value read at generation time, and how to read it now. */
internal class Checksum(val symbol: String, val expected: Int, val read: () -> Short)

'''

NATIVE_NAMESPACE = '''\
/**
 * The exported functions, bound by JNA direct mapping. The library is the file
 * named by the system property `{lib}.library`, else `{lib}` on JNA's search path
 * (on Android: lib{lib}.so from the app's native libraries).
 */
internal object NativeLib {{
    init {{
        val path = System.getProperty("{lib}.library")
        Native.register(NativeLib::class.java, NativeLibrary.getInstance(path ?: "{lib}"))
    }}

{externs}}}

/** Compares the library with the one this binding was generated from, before the first call. */
internal object Contract {{
    const val VERSION: Int = {version}

    val CHECKSUMS: List<Checksum> = listOf(
{checksums}    )

    @Volatile private var verified = false

    fun ensure() {{
        if (verified) return
        verify(VERSION, CHECKSUMS)
        verified = true
    }}

    /** Throws [ContractMismatchException] naming the first item that differs. */
    fun verify(version: Int, checksums: List<Checksum>) {{
        val actual = NativeLib.{version_symbol}()
        if (actual != version) {{
            throw ContractMismatchException(
                "{version_symbol}: the library reports $actual, the binding was generated for $version")
        }}
        for (c in checksums) {{
            val got = c.read().toInt() and 0xFFFF
            if (got != c.expected) {{
                throw ContractMismatchException(
                    "${{c.symbol}}: the library reports $got, the binding was generated against ${{c.expected}}")
            }}
        }}
    }}
}}
'''
