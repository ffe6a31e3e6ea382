// The big-endian value encoding of the C ABI: the writer of argument values and the
// reader of result values.
// Part of the generated Kotlin binding: bindgen copies this file next to the
// generated sources (with their package) and the generated code calls it.

package orvane.core

import java.lang.invoke.MethodHandles
import java.lang.invoke.VarHandle
import java.nio.ByteOrder

// Big-endian 32- and 64-bit access to byte arrays: one load or store each, where
// byte-by-byte shifting takes four or eight.
private val INT_BE: VarHandle = MethodHandles.byteArrayViewVarHandle(IntArray::class.java, ByteOrder.BIG_ENDIAN)
private val LONG_BE: VarHandle = MethodHandles.byteArrayViewVarHandle(LongArray::class.java, ByteOrder.BIG_ENDIAN)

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
        INT_BE.set(bytes, size, v)
        size += 4
    }

    fun i64(v: Long) {
        room(8)
        LONG_BE.set(bytes, size, v)
        size += 8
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
        // ASCII text is its own UTF-8: written in place, with no encoded copy.
        val n = v.length
        room(4 + n)
        var p = size + 4
        for (i in 0 until n) {
            val c = v[i].code
            if (c >= 0x80) {
                val b = v.encodeToByteArray()
                i32(b.size)
                raw(b)
                return
            }
            bytes[p++] = c.toByte()
        }
        INT_BE.set(bytes, size, n)
        size = p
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

    /**
     * A sequence of f32; the lists this binding decoded are written without unboxing.
     * Inline, so that each call site keeps its own profile of the list classes it sees.
     */
    @Suppress("NOTHING_TO_INLINE")
    inline fun f32s(v: List<Float>) {
        if (v is FloatList) f32Array(v.values) else sequence(v) { f32(it) }
    }

    fun f32Array(a: FloatArray) {
        i32(a.size)
        room(4 * a.size)
        var p = size
        for (x in a) {
            INT_BE.set(bytes, p, x.toRawBits())
            p += 4
        }
        size = p
    }

    /** A sequence of f64, as [f32s]. */
    @Suppress("NOTHING_TO_INLINE")
    inline fun f64s(v: List<Double>) {
        if (v is DoubleList) f64Array(v.values) else sequence(v) { f64(it) }
    }

    fun f64Array(a: DoubleArray) {
        i32(a.size)
        room(8 * a.size)
        var p = size
        for (x in a) {
            LONG_BE.set(bytes, p, x.toRawBits())
            p += 8
        }
        size = p
    }

    inline fun <K, V> map(v: Map<K, V>, key: Writer.(K) -> Unit, value: Writer.(V) -> Unit) {
        i32(v.size)
        for ((k, x) in v) {
            key(k)
            value(x)
        }
    }
}

/**
 * Big-endian decoder of result values. Short ASCII strings come from `strings`
 * when given (the same bytes give the same String instance).
 */
internal class Reader(bytes: ByteArray, limit: Int = bytes.size, val strings: StringCache? = null) {
    var bytes = bytes
        private set
    var limit = limit
        private set
    var pos = 0
    // How many strings this reader has read: the n-th string of a result is first
    // compared with the n-th of the previous result ([StringCache.nth]).
    private var texts = 0

    /** Starts over on `b[0, n)`: the thread's reader, reused from result to result. */
    fun reset(b: ByteArray, n: Int): Reader {
        bytes = b
        limit = n
        pos = 0
        texts = 0
        return this
    }

    fun need(n: Int) {
        if (limit - pos < n) throw malformed("not enough bytes remaining in buffer (${limit - pos} < $n)")
    }

    fun byte(): Int {
        need(1)
        return bytes[pos++].toInt() and 0xFF
    }

    fun i32(): Int {
        need(4)
        val v = INT_BE.get(bytes, pos) as Int
        pos += 4
        return v
    }

    fun i64(): Long {
        need(8)
        val v = LONG_BE.get(bytes, pos) as Long
        pos += 8
        return v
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
        pos += n
        // A text seen before comes from the cache with one comparison of its bytes (the
        // cache holds ASCII texts only, so a hit needs no check of the bytes): first the
        // text at the same place in the previous result, then any by hash.
        val cache = strings
        if (cache != null && n <= StringCache.MAX_LENGTH) {
            val nth = texts++
            val same = cache.nth(nth, b, start, n)
            if (same != null) return same
            val h = StringCache.hash(b, start, n)
            return cache.find(h, nth, b, start, n) ?: cache.put(h, nth, b, start, n, text(b, start, n) ?: return utf8(b, start, n))
        }
        return text(b, start, n) ?: utf8(b, start, n)
    }

    /** The ASCII text `b[start, start + n)`, or null when a byte is outside ASCII. */
    private fun text(b: ByteArray, start: Int, n: Int): String? {
        // A byte outside ASCII has its top bit set: one OR over the text finds it,
        // with no chain from byte to byte.
        var any = 0
        for (i in start until start + n) any = any or b[i].toInt()
        // ASCII reads the same as Latin-1, which the JVM copies without a decoder.
        return if (any < 0) null else String(b, start, n, Charsets.ISO_8859_1)
    }

    /** Anything but ASCII, through the strict UTF-8 decoder. */
    private fun utf8(b: ByteArray, start: Int, n: Int): String = b.decodeToString(start, start + n, throwOnInvalidSequence = true)

    /** A sequence of f32 into one array, without boxing. */
    fun f32s(): List<Float> {
        val n = count()
        if (n.toLong() * 4 > limit - pos) throw malformed("not enough bytes remaining in buffer (${limit - pos} < ${n.toLong() * 4})")
        val a = FloatArray(n)
        var p = pos
        for (i in 0 until n) {
            a[i] = Float.fromBits(INT_BE.get(bytes, p) as Int)
            p += 4
        }
        pos = p
        return FloatList(a)
    }

    /** A sequence of f64 into one array, without boxing. */
    fun f64s(): List<Double> {
        val n = count()
        if (n.toLong() * 8 > limit - pos) throw malformed("not enough bytes remaining in buffer (${limit - pos} < ${n.toLong() * 8})")
        val a = DoubleArray(n)
        var p = pos
        for (i in 0 until n) {
            a[i] = Double.fromBits(LONG_BE.get(bytes, p) as Long)
            p += 8
        }
        pos = p
        return DoubleList(a)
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

    inline fun <K, V> map(key: Reader.() -> K, value: Reader.() -> V): Map<K, V> =
        decodeMap(key, value) { held, k -> same(held, k) }

    /**
     * [map] with String keys: the keys compared through String.equals itself, a call
     * the compiler inlines, where `==` on a type parameter is a call of its own
     * (Intrinsics.areEqual, then a virtual equals from a site every type shares).
     */
    inline fun <V> stringMap(value: Reader.() -> V): Map<String, V> =
        decodeMap({ string() }, value) { held, k -> k.equals(held) }

    /** The entries of a map; `matches(held, k)` tells whether a key already read is k. */
    inline fun <K, V> decodeMap(
        key: Reader.() -> K,
        value: Reader.() -> V,
        matches: (Any?, K) -> Boolean,
    ): Map<K, V> {
        val n = count()
        if (n <= SmallMap.MAX_SIZE) {
            val keys = arrayOfNulls<Any?>(n)
            val values = arrayOfNulls<Any?>(n)
            var size = 0
            repeat(n) {
                val k = key()
                val v = value()
                // A repeated key keeps its first place and takes the later value, as in a LinkedHashMap.
                var at = 0
                while (at < size && !matches(keys[at], k)) at++
                keys[at] = k
                values[at] = v
                if (at == size) size++
            }
            return SmallMap(keys, values, size)
        }
        // Sized for n entries (at most one per remaining byte, whatever the count claims).
        val out = LinkedHashMap<K, V>(minOf(n, limit - pos) * 4 / 3 + 1)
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

/**
 * Strings of recent results by their bytes, for one thread: vital ids, units,
 * notes and the result's message repeat from call to call, so a hit gives the
 * earlier String instead of a new one. Each text has two candidate slots (two
 * parts of one hash); a miss replaces the one used longer ago, so two texts of a
 * result that share one slot do not push each other out on every call. At most
 * [SIZE] texts of up to [MAX_LENGTH] bytes are kept (32 kB). The slots of the
 * first [ORDER] texts of the latest result are remembered by place ([nth]).
 */
internal class StringCache {
    private val keys = arrayOfNulls<ByteArray>(SIZE)
    private val values = arrayOfNulls<String>(SIZE)
    private val used = IntArray(SIZE)
    private var tick = 0
    // The slot of each text of the latest result, in the order read (-1: none).
    private val order = IntArray(ORDER) { -1 }

    /**
     * The string of the `k`-th text of the previous result read with this cache, when
     * it has the bytes `b[start, start + n)`, else null: results of one call repeat
     * their texts in the same order, so this is one comparison and no hash.
     */
    fun nth(k: Int, b: ByteArray, start: Int, n: Int): String? {
        if (k >= ORDER) return null
        val slot = order[k]
        if (slot < 0 || !holds(slot, b, start, n)) return null
        used[slot] = ++tick
        return values[slot]
    }

    /** The cached string of the bytes `b[start, start + n)` of hash `h` ([hash]), or null; `k` as in [nth]. */
    fun find(h: Long, k: Int, b: ByteArray, start: Int, n: Int): String? {
        val first = (h ushr (64 - SLOT_BITS)).toInt()
        val second = (h ushr (64 - 2 * SLOT_BITS)).toInt() and (SIZE - 1)
        val slot = when {
            holds(first, b, start, n) -> first
            holds(second, b, start, n) -> second
            else -> return null
        }
        used[slot] = ++tick
        if (k < ORDER) order[k] = slot
        return values[slot]
    }

    /** Keeps `s`, the ASCII text of the bytes `b[start, start + n)` of hash `h`, and returns it; `k` as in [nth]. */
    fun put(h: Long, k: Int, b: ByteArray, start: Int, n: Int, s: String): String {
        val first = (h ushr (64 - SLOT_BITS)).toInt()
        val second = (h ushr (64 - 2 * SLOT_BITS)).toInt() and (SIZE - 1)
        // The one used longer ago is replaced; the difference, not the values, so that
        // the tick wrapping around does not matter.
        val slot = if (used[first] - used[second] <= 0) first else second
        keys[slot] = b.copyOfRange(start, start + n)
        values[slot] = s
        used[slot] = ++tick
        if (k < ORDER) order[k] = slot
        return s
    }

    private fun holds(slot: Int, b: ByteArray, start: Int, n: Int): Boolean {
        val k = keys[slot]
        return k != null && k.size == n && java.util.Arrays.equals(k, 0, n, b, start, start + n)
    }

    companion object {
        /**
         * A text's hash: its length and three 8-byte words (first, middle, last), or its
         * bytes when shorter, mixed by multiplication. A few loads whatever the length,
         * where a hash of every byte is a chain as long as the text.
         */
        fun hash(b: ByteArray, start: Int, n: Int): Long {
            var h = n.toLong() * MIX
            if (n >= 8) {
                h = (h xor (LONG_BE.get(b, start) as Long)) * MIX
                h = (h xor (LONG_BE.get(b, start + n / 2 - 4) as Long)) * MIX
                h = (h xor (LONG_BE.get(b, start + n - 8) as Long)) * MIX
            } else {
                for (i in start until start + n) h = (h xor b[i].toLong()) * MIX
            }
            return h
        }

        private const val SLOT_BITS = 6
        const val SIZE = 1 shl SLOT_BITS
        private const val MIX = -0x61c8864680b583ebL
        // Long enough for the notes and the message of a session result.
        const val MAX_LENGTH = 256
        // Texts of a result remembered by their place.
        const val ORDER = 64
    }
}

/**
 * Whether two keys are equal: the same instance, else `a.equals(b)` called from this
 * site, whose profile sees only the key types of decoded maps (where `==` goes through
 * Intrinsics.areEqual, whose one equals call every type in the program shares).
 */
@Suppress("NOTHING_TO_INLINE")
internal inline fun same(a: Any?, b: Any?): Boolean = a === b || (a != null && a.equals(b))

/** A read-only list of f32 over one array: what the decoder gives for a sequence of f32. */
internal class FloatList(@JvmField val values: FloatArray) : AbstractList<Float>(), RandomAccess {
    override val size: Int get() = values.size
    override fun get(index: Int): Float = values[index]
}

/** A read-only list of f64 over one array, as [FloatList]. */
internal class DoubleList(@JvmField val values: DoubleArray) : AbstractList<Double>(), RandomAccess {
    override val size: Int get() = values.size
    override fun get(index: Int): Double = values[index]
}

/**
 * A read-only map over two arrays, keys and values, in the order decoded: what
 * the decoder gives for a map of at most [MAX_SIZE] entries, where a scan of the
 * keys costs less than a LinkedHashMap's table and entry objects. Equal to any
 * map with the same entries, and iterated in the same order as the
 * LinkedHashMap that larger maps decode into.
 */
internal class SmallMap<K, V>(private val keyArray: Array<Any?>, private val valueArray: Array<Any?>, override val size: Int) :
    AbstractMap<K, V>() {
    private fun indexOf(key: Any?): Int {
        for (i in 0 until size) if (same(keyArray[i], key)) return i
        return -1
    }

    override fun containsKey(key: K): Boolean = indexOf(key) >= 0

    @Suppress("UNCHECKED_CAST")
    override fun get(key: K): V? {
        val i = indexOf(key)
        return if (i < 0) null else valueArray[i] as V
    }

    // A view made when asked for: most results are read by key, and a field would cost every map.
    override val entries: Set<Map.Entry<K, V>> get() = Entries()

    private inner class Entries : AbstractSet<Map.Entry<K, V>>() {
        override val size: Int get() = this@SmallMap.size

        override fun iterator(): Iterator<Map.Entry<K, V>> = object : Iterator<Map.Entry<K, V>> {
            var i = 0

            override fun hasNext(): Boolean = i < size

            @Suppress("UNCHECKED_CAST")
            override fun next(): Map.Entry<K, V> {
                if (i >= size) throw NoSuchElementException()
                val e = java.util.AbstractMap.SimpleImmutableEntry(keyArray[i] as K, valueArray[i] as V)
                i++
                return e
            }
        }
    }

    companion object {
        const val MAX_SIZE = 8
    }
}
