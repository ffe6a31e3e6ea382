// The big-endian value encoding of the C ABI: the writer of argument values and the
// reader of result values.
// Part of the generated Kotlin binding: bindgen copies this file next to the
// generated sources (with their package) and the generated code calls it.

package orvane.core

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
