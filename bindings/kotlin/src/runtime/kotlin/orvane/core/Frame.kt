// The call frame of the C ABI through JNA: library buffers, the status out-parameter,
// per-thread call state, and lowering arguments and lifting results.
// Part of the generated Kotlin binding: bindgen copies this file next to the
// generated sources (with their package) and the generated code calls it.

package orvane.core

import com.sun.jna.Platform
import com.sun.jna.Pointer
import com.sun.jna.Structure
import java.nio.ByteBuffer
import java.nio.ByteOrder

/** A block of bytes owned by the library (ByteBuffer in the C header). */
@Structure.FieldOrder("capacity", "len", "data")
public open class NativeBuffer : Structure {
    @JvmField public var capacity: Long = 0
    @JvmField public var len: Long = 0
    @JvmField public var data: Pointer? = null

    public constructor() : super()

    // JNA builds returned values through this constructor over its own copy of
    // the result; the fields are read at once, so no memory of ours is allocated.
    public constructor(memory: Pointer) : super(memory)

    // The three fields by hand: JNA's reflective read is the larger part of a call's cost.
    // Offsets 0, 8 and 16 hold on every ABI (two u64 first, then the pointer).
    override fun read() {
        val p = pointer
        capacity = p.getLong(0)
        len = p.getLong(8)
        data = p.getPointer(16)
    }

    override fun write() {
        val p = pointer
        p.setLong(0, capacity)
        p.setLong(8, len)
        p.setPointer(16, data)
    }

    public class ByValue : NativeBuffer, Structure.ByValue {
        public constructor() : super()
        public constructor(memory: Pointer) : super(memory)
    }
}

/** The status out-parameter of every call: code 0 success, 2 failure with a message. */
@Structure.FieldOrder("code", "errorBuf")
public class CallStatus : Structure() {
    @JvmField public var code: Byte = 0
    @JvmField public var errorBuf: NativeBuffer.ByValue = NativeBuffer.ByValue()

    init {
        // Passed to the library as a plain pointer to this structure's memory,
        // zero before every call (a failure is cleared once read) and read only on failure.
        setAutoSynch(false)
    }
}

/**
 * Library buffers that calls of one thread handed back, kept to carry the next
 * call's arguments: a returned buffer may be released by passing it back as an
 * argument, which saves one allocation and one release per call. At most
 * [SLOTS] small buffers are kept; the cleaner releases them once their thread
 * has ended.
 */
internal class BufferPool : Runnable {
    private val capacity = LongArray(SLOTS)
    private val data = arrayOfNulls<Pointer>(SLOTS)
    private var count = 0

    /** Keeps `buf` for reuse, or returns false when it should be released now. */
    fun keep(buf: NativeBuffer): Boolean {
        val d = buf.data
        if (count == SLOTS || d == null || buf.capacity <= 0L || buf.capacity > MAX_KEPT) return false
        capacity[count] = buf.capacity
        data[count] = d
        count++
        return true
    }

    /** Moves a kept buffer of at least `size` bytes into `into`, with `len` = `size`. */
    fun take(size: Int, into: NativeBuffer): Boolean {
        for (i in 0 until count) {
            if (capacity[i] >= size) {
                into.capacity = capacity[i]
                into.len = size.toLong()
                into.data = data[i]
                count--
                capacity[i] = capacity[count]
                data[i] = data[count]
                data[count] = null
                return true
            }
        }
        return false
    }

    override fun run() {
        val buf = NativeBuffer.ByValue()
        while (count > 0) {
            count--
            buf.capacity = capacity[count]
            buf.len = 0
            buf.data = data[count]
            data[count] = null
            freeBuffer(buf)
        }
    }

    private companion object {
        const val SLOTS = 2
        const val MAX_KEPT = 64L * 1024
    }
}

/**
 * Direct ByteBuffer views of library blocks by address, for one thread: a copy
 * through a view is Java code, where Pointer.read and Pointer.write are a JNI call
 * each. Making a view is a JNI call too, so the last few are kept: the library's
 * allocator hands the same blocks out again from call to call (a result's block
 * carries the next call's input, and the next result takes the block that input
 * leaves). Small blocks come from many places at once, so they go through
 * Pointer.read and Pointer.write and are not kept. A view kept over a
 * block that was released and handed out again at the same address is used only
 * for the bytes of the new block (at most its `len`), so it stays within it.
 */
internal class NativeViews {
    private val addresses = LongArray(SIZE)
    private val views = arrayOfNulls<ByteBuffer>(SIZE)
    private var next = 0

    /** A view of at least `n` bytes at `data`, a block of `capacity` bytes (n <= capacity <= [KEPT_BYTES]). */
    fun of(data: Pointer, n: Int, capacity: Long): ByteBuffer {
        val address = Pointer.nativeValue(data)
        for (i in 0 until SIZE) {
            val v = views[i]
            if (addresses[i] == address && v != null && v.capacity() >= n) return v
        }
        val v = data.getByteBuffer(0, capacity)
        addresses[next] = address
        views[next] = v
        next = (next + 1) and (SIZE - 1)
        return v
    }

    /** Copies `n` bytes of `from` into the block at `data`. */
    fun write(data: Pointer, capacity: Long, from: ByteArray, n: Int) {
        if (capacity < MIN_VIEW || capacity > KEPT_BYTES) return data.write(0, from, 0, n)
        val v = of(data, n, capacity)
        start(v)
        v.put(from, 0, n)
    }

    /** Copies the first `n` bytes of the block at `data` into `into`. */
    fun read(data: Pointer, capacity: Long, into: ByteArray, n: Int) {
        if (capacity < MIN_VIEW || capacity > KEPT_BYTES) return data.read(0, into, 0, n)
        val v = of(data, n, capacity)
        start(v)
        v.get(into, 0, n)
    }

    // Through Buffer: ByteBuffer.position(int) overrides it only from Java 9 on.
    private fun start(b: java.nio.Buffer) {
        b.position(0)
    }

    private companion object {
        const val SIZE = 4
        const val MIN_VIEW = 64L
    }
}

/**
 * Per-thread call state, allocated once: the status out-parameter and the argument
 * buffers of one call. Buffers returned by the library are copied into these before
 * they are passed back, since JNA's returned structures do not own their memory.
 */
internal class CallScratch {
    val status = CallStatus()
    val statusMemory: Pointer = status.pointer
    val statusAddress: Long = Pointer.nativeValue(statusMemory)
    val statusSize: Long = status.size().toLong()

    // The status memory as a direct buffer: Java reads and writes of native memory,
    // where a Pointer access is one JNI call each. All zero between calls (the library
    // writes it only on failure, and a failure is cleared once read).
    val statusView: ByteBuffer = statusMemory.getByteBuffer(0, statusSize).order(ByteOrder.nativeOrder())
    var args = Array(4) { NativeBuffer.ByValue() }
    val spare = NativeBuffer.ByValue()
    val pool = BufferPool()
    val views = NativeViews()
    // Argument writers and the copy of the latest result, reused from call to call.
    val writers = ArrayList<Writer>(MAX_SPARE_WRITERS)
    var result = ByteArray(1024)
    // Strings of earlier results, for the decoder.
    val strings = StringCache()
    // Where a ByteBuffer result is written on the raw path ([bufferResult]), and its view.
    val rawResult = NativeBuffer.ByValue()
    val rawResultMemory: Pointer = rawResult.pointer
    val rawResultView: ByteBuffer = rawResultMemory.getByteBuffer(0, rawResult.size().toLong()).order(ByteOrder.nativeOrder())
    val rawResultAddress: Long = Pointer.nativeValue(rawResultMemory)
    // Where the raw form of the buffer allocation writes its new buffer, and its view.
    val allocated = NativeBuffer.ByValue()
    val allocatedAddress: Long = Pointer.nativeValue(allocated.pointer)
    val allocatedView: ByteBuffer = allocated.pointer.getByteBuffer(0, allocated.size().toLong()).order(ByteOrder.nativeOrder())

    init {
        statusMemory.clear(statusSize)
        CLEANER.register(this, pool)
    }
}

internal val SCRATCH: ThreadLocal<CallScratch> = ThreadLocal.withInitial { CallScratch() }

/**
 * Whether calls pass ByteBuffers as raw words and pointers instead of JNA
 * structures by value. On x86-64 outside Windows (System V ABI) a 24-byte
 * structure is passed in memory: a structure argument is three eightbytes on
 * the stack, in argument order, once the six integer registers are taken, and
 * a structure result is written where a hidden first argument points. So
 * `ByteBuffer f(h, ByteBuffer a, s)` is the call `f(out, h, s, 0, 0, 0,
 * a.capacity, a.len, a.data)` with three unused registers filled, and through
 * that form JNA marshals no structure and builds no structure object per call.
 * Pointers (handles, the status, data, the result's address) travel in that form
 * as `long` addresses: JNA converts no Pointer argument and creates no Pointer
 * result, each of which is a JNI access of its own.
 * Elsewhere (aarch64 passes structures by reference and the result address in
 * a register of its own; Windows and i386 differ too) the structure path is
 * used. The system property `orvane_core.rawCalls=false` turns it off.
 */
internal val RAW_CALLS: Boolean = Platform.isIntel() && Platform.is64Bit() && !Platform.isWindows() &&
    System.getProperty("orvane_core.rawCalls") != "false"

/**
 * The ByteBuffer result of a raw call ([RAW_CALLS]), which `raw` writes at the
 * address it is given; valid until the next call on this thread.
 */
internal inline fun bufferResultRaw(scratch: CallScratch = SCRATCH.get(), raw: (Long) -> Unit): NativeBuffer.ByValue {
    val view = scratch.rawResultView
    view.putLong(0, 0)
    view.putLong(8, 0)
    view.putLong(16, 0)
    raw(scratch.rawResultAddress)
    return scratch.rawResult.setWords(view)
}

/** The three words of a ByteBuffer in `view` (capacity, len, data address), into this structure. */
internal fun NativeBuffer.ByValue.setWords(view: ByteBuffer): NativeBuffer.ByValue {
    capacity = view.getLong(0)
    len = view.getLong(8)
    data = pointerOf(view.getLong(16))
    return this
}

/** The address of a pointer, 0 for none. */
@Suppress("NOTHING_TO_INLINE")
internal inline fun address(p: Pointer?): Long = if (p == null) 0L else Pointer.nativeValue(p)

/** A pointer to an address, none for 0. */
internal fun pointerOf(address: Long): Pointer? = if (address == 0L) null else Pointer(address)

/** Byte arrays up to this size are kept per thread for reuse; larger ones are not. */
internal const val KEPT_BYTES = 64 * 1024
internal const val MAX_SPARE_WRITERS = 8

/** Runs one native call with a cleared status; a failure becomes the library's exception ([NativeFrame.failure]). */
internal inline fun <T> nativeCall(call: (Pointer) -> T): T {
    val scratch = SCRATCH.get()
    val result = call(scratch.statusMemory)
    if (scratch.statusView.get(0) != 0.toByte()) failed(scratch)
    return result
}

/** Runs one raw call ([RAW_CALLS]) with the status address, as [nativeCall]. */
internal inline fun <T> rawCall(scratch: CallScratch = SCRATCH.get(), call: (Long) -> T): T {
    val result = call(scratch.statusAddress)
    if (scratch.statusView.get(0) != 0.toByte()) failed(scratch)
    return result
}

/** Throws the failure the status holds, after clearing the status for the next call. */
internal fun failed(scratch: CallScratch): Nothing {
    val status = scratch.status
    status.read()
    val error = NativeBuffer.ByValue()
    error.capacity = status.errorBuf.capacity
    error.len = status.errorBuf.len
    error.data = status.errorBuf.data
    scratch.statusMemory.clear(scratch.statusSize)
    throw NativeFrame.failure(liftRaw(error).decodeToString())
}

/** Runs `copy` on the bytes of `buf`, then releases the buffer or keeps it for reuse, whatever happens. */
private inline fun <T> consume(buf: NativeBuffer, scratch: CallScratch, copy: (CallScratch, Pointer?, Int) -> T): T {
    val owned = scratch.spare
    owned.capacity = buf.capacity
    owned.len = buf.len
    owned.data = buf.data
    try {
        return copy(scratch, owned.data, owned.len.toInt())
    } finally {
        if (!scratch.pool.keep(owned)) freeBuffer(owned)
    }
}

/** Copies `buf` out of library memory into a new array. */
internal fun liftRaw(buf: NativeBuffer): ByteArray =
    consume(buf, SCRATCH.get()) { _, data, n -> if (data == null || n == 0) ByteArray(0) else data.getByteArray(0, n) }

/**
 * Copies `buf` out of library memory into this thread's result array when it
 * fits (a new array otherwise); returns a reader over the copy, valid until
 * the next call on this thread.
 */
internal fun liftReader(buf: NativeBuffer, scratch: CallScratch = SCRATCH.get()): Reader = consume(buf, scratch) { _, data, n ->
    when {
        data == null || n == 0 -> Reader(ByteArray(0))
        n > KEPT_BYTES -> Reader(data.getByteArray(0, n))
        else -> {
            if (scratch.result.size < n) scratch.result = ByteArray(maxOf(n, 2 * scratch.result.size))
            scratch.views.read(data, scratch.spare.capacity, scratch.result, n)
            Reader(scratch.result, n, scratch.strings)
        }
    }
}

internal inline fun <T> lift(buf: NativeBuffer.ByValue, scratch: CallScratch = SCRATCH.get(), read: Reader.() -> T): T {
    val reader = liftReader(buf, scratch)
    val value = reader.read()
    reader.end()
    return value
}

/** An empty argument writer of this thread ([lowerAll] takes it back). */
internal fun takeWriter(scratch: CallScratch = SCRATCH.get()): Writer {
    val spare = scratch.writers
    val w = if (spare.isEmpty()) Writer() else spare.removeAt(spare.size - 1)
    w.reset()
    w.lent = true
    return w
}

internal fun freeBuffer(buf: NativeBuffer.ByValue) {
    if (buf.capacity == 0L) return
    if (RAW_CALLS) {
        rawCall { status -> NativeFrame.freeRaw(status, buf.capacity, buf.len, address(buf.data)) }
    } else {
        nativeCall { status -> NativeFrame.free(buf, status) }
    }
}

/** A new library buffer of `size` bytes, into `into`. */
private fun allocBuffer(scratch: CallScratch, size: Int, into: NativeBuffer.ByValue) {
    if (RAW_CALLS) {
        rawCall(scratch) { status -> NativeFrame.allocRaw(scratch.allocatedAddress, size.toLong(), status) }
        into.setWords(scratch.allocatedView)
    } else {
        val got = nativeCall { status -> NativeFrame.alloc(size.toLong(), status) }
        into.capacity = got.capacity
        into.len = got.len
        into.data = got.data
    }
}

/**
 * Library buffers holding each writer's bytes, in this thread's argument slots
 * (valid until the next call on this thread); all released again if one
 * allocation fails.
 */
internal fun lowerAll(vararg writers: Writer): Array<NativeBuffer.ByValue> = lowerIn(SCRATCH.get(), *writers)

/** [lowerAll] with this thread's call state. */
internal fun lowerIn(scratch: CallScratch, vararg writers: Writer): Array<NativeBuffer.ByValue> {
    var slots = scratch.args
    if (slots.size < writers.size) {
        // An operation with more buffer arguments than any before it on this thread.
        slots = Array(writers.size) { NativeBuffer.ByValue() }
        scratch.args = slots
    }
    var done = 0
    try {
        for (w in writers) {
            val buf = slots[done]
            if (!scratch.pool.take(w.size, buf)) allocBuffer(scratch, w.size, buf)
            done++
            if (w.size > 0) scratch.views.write(buf.data!!, buf.capacity, w.bytes, w.size)
        }
    } catch (e: Throwable) {
        for (i in 0 until done) freeBuffer(slots[i])
        throw e
    } finally {
        val spare = scratch.writers
        for (w in writers) {
            if (!w.lent) continue
            w.lent = false
            if (spare.size < MAX_SPARE_WRITERS && w.bytes.size <= KEPT_BYTES) spare.add(w)
        }
    }
    return slots
}

/** [cloneOrRelease] in the raw form: the status and the handle as addresses, 0 for no handle. */
internal inline fun cloneOrReleaseRaw(
    args: Array<NativeBuffer.ByValue>,
    count: Int,
    scratch: CallScratch = SCRATCH.get(),
    clone: (Long) -> Long,
): Long {
    try {
        val handle = rawCall(scratch, clone)
        if (handle == 0L) throw NativeFrame.failure("the library returned no handle")
        return handle
    } catch (e: Throwable) {
        for (i in 0 until count) freeBuffer(args[i])
        throw e
    }
}

/** Clones a handle for one method call; on failure the call's argument buffers are released. */
internal inline fun cloneOrRelease(args: Array<NativeBuffer.ByValue>, count: Int, clone: (Pointer) -> Pointer?): Pointer {
    try {
        return nativeCall(clone) ?: throw NativeFrame.failure("the library returned no handle")
    } catch (e: Throwable) {
        for (i in 0 until count) freeBuffer(args[i])
        throw e
    }
}
