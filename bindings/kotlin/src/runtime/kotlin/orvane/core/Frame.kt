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
    private val data = LongArray(SLOTS)
    private var count = 0

    /** Keeps the buffer at `address` of `cap` bytes for reuse, or returns false when it should be released now. */
    fun keep(cap: Long, address: Long): Boolean {
        if (count == SLOTS || address == 0L || cap <= 0L || cap > MAX_KEPT) return false
        capacity[count] = cap
        data[count] = address
        count++
        return true
    }

    /**
     * Moves a kept buffer of at least `size` bytes into `words[at, at + 3)` (capacity,
     * len = `size`, data address).
     */
    fun take(size: Int, words: LongArray, at: Int): Boolean {
        for (i in 0 until count) {
            if (capacity[i] >= size) {
                words[at] = capacity[i]
                words[at + 1] = size.toLong()
                words[at + 2] = data[i]
                count--
                capacity[i] = capacity[count]
                data[i] = data[count]
                data[count] = 0L
                return true
            }
        }
        return false
    }

    override fun run() {
        while (count > 0) {
            count--
            val address = data[count]
            data[count] = 0L
            freeWords(capacity[count], 0L, address)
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

    /** A view of at least `n` bytes at `address`, a block of `capacity` bytes (n <= capacity <= [KEPT_BYTES]). */
    fun of(address: Long, n: Int, capacity: Long): ByteBuffer {
        for (i in 0 until SIZE) {
            val v = views[i]
            if (addresses[i] == address && v != null && v.capacity() >= n) return v
        }
        val v = Pointer(address).getByteBuffer(0, capacity)
        addresses[next] = address
        views[next] = v
        next = (next + 1) and (SIZE - 1)
        return v
    }

    /** Copies `n` bytes of `from` into the block at `address`. */
    fun write(address: Long, capacity: Long, from: ByteArray, n: Int) {
        if (capacity < MIN_VIEW || capacity > KEPT_BYTES) return Pointer(address).write(0, from, 0, n)
        val v = of(address, n, capacity)
        start(v)
        v.put(from, 0, n)
    }

    /** Copies the first `n` bytes of the block at `address` into `into`. */
    fun read(address: Long, capacity: Long, into: ByteArray, n: Int) {
        if (capacity < MIN_VIEW || capacity > KEPT_BYTES) return Pointer(address).read(0, into, 0, n)
        val v = of(address, n, capacity)
        start(v)
        v.get(into, 0, n)
    }

    private companion object {
        const val SIZE = 4
        const val MIN_VIEW = 64L
    }
}

/** Moves a buffer's position to 0; through Buffer, as ByteBuffer.position(int) overrides it only from Java 9 on. */
internal fun start(b: java.nio.Buffer) {
    b.position(0)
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
    // The argument buffers of a raw call as words, three per buffer (capacity, len, data address).
    var words = LongArray(12)
    // The writers of the call being lowered ([lowerWords]).
    var lowering = arrayOfNulls<Writer>(4)
    val pool = BufferPool()
    val views = NativeViews()
    // Argument writers and the copy of the latest result, reused from call to call.
    val writers = ArrayList<Writer>(MAX_SPARE_WRITERS)
    var result = ByteArray(1024)
    // Strings of earlier results, for the decoder, and the reader of results.
    val strings = StringCache()
    val reader = Reader(ByteArray(0), 0, strings)
    // Where a ByteBuffer result is written (by the raw call, or copied from the structure
    // the structure form returns), and its view.
    val rawResult = NativeBuffer.ByValue()
    val rawResultMemory: Pointer = rawResult.pointer
    val rawResultView: ByteBuffer = rawResultMemory.getByteBuffer(0, rawResult.size().toLong()).order(ByteOrder.nativeOrder())
    val rawResultAddress: Long = Pointer.nativeValue(rawResultMemory)
    // Where the raw forms of the buffer allocation and copy write their new buffer, and its view.
    val allocated = NativeBuffer.ByValue()
    val allocatedAddress: Long = Pointer.nativeValue(allocated.pointer)
    val allocatedView: ByteBuffer = allocated.pointer.getByteBuffer(0, allocated.size().toLong()).order(ByteOrder.nativeOrder())
    // Native memory the bytes of a new argument buffer are staged in, for the library's
    // copy ([lowerWords]): a Java copy through its view, where a write into a new block is a JNI call.
    val staging = com.sun.jna.Memory(STAGED_BYTES.toLong())
    val stagingAddress: Long = Pointer.nativeValue(staging)
    val stagingView: ByteBuffer = staging.getByteBuffer(0, STAGED_BYTES.toLong())
    // Whether this thread's calls take the JNI fast path where they can ([JNI_CALLS]; the
    // tests turn it off to compare the two paths), how many took it, and where the shim
    // hands back a result larger than [result] or a failure's message.
    var useJni: Boolean = JNI_CALLS
    var jniCalls = 0L
    val spill = arrayOfNulls<Any>(1)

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
 * result, each of which is a JNI access of its own. A 16-byte structure of two
 * integer words (BorrowedBytes) goes in two registers.
 * Elsewhere (aarch64 passes structures by reference and the result address in
 * a register of its own; Windows and i386 differ too) the structure path is
 * used. The system property `orvane_core.rawCalls=false` turns it off.
 */
internal val RAW_CALLS: Boolean = Platform.isIntel() && Platform.is64Bit() && !Platform.isWindows() &&
    System.getProperty("orvane_core.rawCalls") != "false"

/**
 * Runs `raw`, which writes a ByteBuffer result at the address it is given, into
 * this thread's result words ([liftResult] reads them).
 */
internal inline fun bufferResultRaw(scratch: CallScratch = SCRATCH.get(), raw: (Long) -> Unit) {
    val view = scratch.rawResultView
    view.putLong(0, 0)
    view.putLong(8, 0)
    view.putLong(16, 0)
    raw(scratch.rawResultAddress)
}

/** A ByteBuffer result of the structure form into this thread's result words, as [bufferResultRaw]. */
internal fun keepResult(buf: NativeBuffer, scratch: CallScratch = SCRATCH.get()) {
    val view = scratch.rawResultView
    view.putLong(0, buf.capacity)
    view.putLong(8, buf.len)
    view.putLong(16, address(buf.data))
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
/** Argument bytes up to this size are staged for the library's copy ([lowerWords]). */
internal const val STAGED_BYTES = 4096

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
    val capacity = status.errorBuf.capacity
    val len = status.errorBuf.len
    val data = address(status.errorBuf.data)
    scratch.statusMemory.clear(scratch.statusSize)
    throw NativeFrame.failure(bytesOf(scratch, capacity, len, data).decodeToString())
}

/**
 * Runs `copy` on the bytes of the buffer (capacity, len, data address), then
 * releases the buffer or keeps it for reuse, whatever happens.
 */
private inline fun <T> consume(scratch: CallScratch, capacity: Long, len: Long, data: Long, copy: (Long, Int) -> T): T {
    try {
        return copy(data, len.toInt())
    } finally {
        if (!scratch.pool.keep(capacity, data)) freeWords(capacity, len, data)
    }
}

/** Copies the buffer (capacity, len, data address) out of library memory into a new array, and releases it. */
private fun bytesOf(scratch: CallScratch, capacity: Long, len: Long, data: Long): ByteArray =
    consume(scratch, capacity, len, data) { d, n -> if (d == 0L || n == 0) ByteArray(0) else Pointer(d).getByteArray(0, n) }

/** Copies `buf` out of library memory into a new array. */
internal fun liftRaw(buf: NativeBuffer): ByteArray = bytesOf(SCRATCH.get(), buf.capacity, buf.len, address(buf.data))

/** The bytes of this thread's result words ([bufferResultRaw], [keepResult]) in a new array. */
internal fun resultBytes(scratch: CallScratch): ByteArray {
    val view = scratch.rawResultView
    return bytesOf(scratch, view.getLong(0), view.getLong(8), view.getLong(16))
}

/**
 * Copies the buffer (capacity, len, data address) out of library memory into this
 * thread's result array when it fits (a new array otherwise); returns this thread's
 * reader over the copy, valid until the next call on this thread.
 */
private fun readerOf(scratch: CallScratch, capacity: Long, len: Long, data: Long): Reader =
    consume(scratch, capacity, len, data) { d, n ->
        val reader = scratch.reader
        when {
            d == 0L || n == 0 -> reader.reset(EMPTY_BYTES, 0)
            n > KEPT_BYTES -> reader.reset(Pointer(d).getByteArray(0, n), n)
            else -> {
                if (scratch.result.size < n) scratch.result = ByteArray(maxOf(n, 2 * scratch.result.size))
                scratch.views.read(d, capacity, scratch.result, n)
                reader.reset(scratch.result, n)
            }
        }
        reader
    }

internal val EMPTY_BYTES = ByteArray(0)

/** [readerOf] for `buf`. */
internal fun liftReader(buf: NativeBuffer, scratch: CallScratch = SCRATCH.get()): Reader =
    readerOf(scratch, buf.capacity, buf.len, address(buf.data))

internal inline fun <T> lift(buf: NativeBuffer.ByValue, scratch: CallScratch = SCRATCH.get(), read: Reader.() -> T): T {
    val reader = liftReader(buf, scratch)
    val value = reader.read()
    reader.end()
    return value
}

/** [readerOf] for this thread's result words ([bufferResultRaw], [keepResult]). */
internal fun resultReader(scratch: CallScratch): Reader {
    val view = scratch.rawResultView
    return readerOf(scratch, view.getLong(0), view.getLong(8), view.getLong(16))
}

/** Decodes this thread's result words, as [lift]. */
internal inline fun <T> liftResult(scratch: CallScratch, read: Reader.() -> T): T {
    val reader = resultReader(scratch)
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
    freeWords(buf.capacity, buf.len, address(buf.data))
}

/** Releases the buffer (capacity, len, data address). */
internal fun freeWords(capacity: Long, len: Long, data: Long) {
    if (capacity == 0L) return
    if (RAW_CALLS) {
        rawCall { status -> NativeFrame.freeRaw(status, capacity, len, data) }
    } else {
        val buf = NativeBuffer.ByValue()
        buf.capacity = capacity
        buf.len = len
        buf.data = pointerOf(data)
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

/** Gives a writer this thread lent back to its spares. */
internal fun giveBack(scratch: CallScratch, w: Writer) {
    if (!w.lent) return
    w.lent = false
    if (scratch.writers.size < MAX_SPARE_WRITERS && w.bytes.size <= KEPT_BYTES) scratch.writers.add(w)
}

/** Gives the writers this thread lent back to its spares. */
private fun giveBack(scratch: CallScratch, writers: Array<out Writer?>, count: Int) {
    for (i in 0 until count) giveBack(scratch, writers[i] ?: continue)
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
    val words = scratch.words
    try {
        for (w in writers) {
            val buf = slots[done]
            if (scratch.pool.take(w.size, words, 0)) {
                buf.capacity = words[0]
                buf.len = words[1]
                buf.data = pointerOf(words[2])
            } else {
                allocBuffer(scratch, w.size, buf)
            }
            done++
            if (w.size > 0) scratch.views.write(address(buf.data), buf.capacity, w.bytes, w.size)
        }
    } catch (e: Throwable) {
        for (i in 0 until done) freeBuffer(slots[i])
        throw e
    } finally {
        giveBack(scratch, writers, writers.size)
    }
    return slots
}

/**
 * The raw form of [lowerIn] ([RAW_CALLS]): library buffers holding each writer's
 * bytes, as this thread's argument words (three per buffer: capacity, len, data
 * address), valid until the next call on this thread; all released again if one
 * fails. A buffer kept from an earlier result is written through its view; a new
 * one is the library's copy of the bytes staged in native memory (one call).
 */
internal fun lowerWords(scratch: CallScratch, w0: Writer): LongArray {
    scratch.lowering[0] = w0
    return lowerPending(scratch, 1)
}

/** [lowerWords] of two writers. */
internal fun lowerWords(scratch: CallScratch, w0: Writer, w1: Writer): LongArray {
    val pending = scratch.lowering
    pending[0] = w0
    pending[1] = w1
    return lowerPending(scratch, 2)
}

/** [lowerWords] of any number of writers. */
internal fun lowerWords(scratch: CallScratch, vararg writers: Writer): LongArray {
    if (scratch.lowering.size < writers.size) scratch.lowering = arrayOfNulls(writers.size)
    writers.copyInto(scratch.lowering)
    return lowerPending(scratch, writers.size)
}

/** The three words of a ByteBuffer in `view` into `words[at, at + 3)`. */
private fun wordsOf(view: ByteBuffer, words: LongArray, at: Int) {
    words[at] = view.getLong(0)
    words[at + 1] = view.getLong(8)
    words[at + 2] = view.getLong(16)
}

private fun lowerPending(scratch: CallScratch, count: Int): LongArray {
    var words = scratch.words
    if (words.size < 3 * count) {
        words = LongArray(3 * count)
        scratch.words = words
    }
    val writers = scratch.lowering
    var done = 0
    try {
        for (i in 0 until count) {
            val w = writers[i]!!
            val at = 3 * i
            val n = w.size
            // `done` counts a buffer as soon as it is this call's, before any bytes are copied.
            if (scratch.pool.take(n, words, at)) {
                done++
                if (n > 0) scratch.views.write(words[at + 2], words[at], w.bytes, n)
            } else if (n <= STAGED_BYTES) {
                val staged = scratch.stagingView
                start(staged)
                staged.put(w.bytes, 0, n)
                rawCall(scratch) { status -> NativeFrame.fromBytesRaw(scratch.allocatedAddress, n.toLong(), scratch.stagingAddress, status) }
                wordsOf(scratch.allocatedView, words, at)
                done++
            } else {
                rawCall(scratch) { status -> NativeFrame.allocRaw(scratch.allocatedAddress, n.toLong(), status) }
                wordsOf(scratch.allocatedView, words, at)
                done++
                scratch.views.write(words[at + 2], words[at], w.bytes, n)
            }
        }
    } catch (e: Throwable) {
        for (i in 0 until done) freeWords(words[3 * i], words[3 * i + 1], words[3 * i + 2])
        throw e
    } finally {
        giveBack(scratch, writers, count)
        java.util.Arrays.fill(writers, 0, count, null)
    }
    return words
}

/** [cloneOrRelease] in the raw form: the status and the handle as addresses, 0 for no handle. */
internal inline fun cloneOrReleaseRaw(
    words: LongArray,
    count: Int,
    scratch: CallScratch = SCRATCH.get(),
    clone: (Long) -> Long,
): Long {
    try {
        val handle = rawCall(scratch, clone)
        if (handle == 0L) throw NativeFrame.failure("the library returned no handle")
        return handle
    } catch (e: Throwable) {
        for (i in 0 until count) freeWords(words[3 * i], words[3 * i + 1], words[3 * i + 2])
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
