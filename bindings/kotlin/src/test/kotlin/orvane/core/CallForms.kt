package orvane.core

import com.sun.jna.Native
import com.sun.jna.Pointer
import java.nio.ByteBuffer
import java.nio.ByteOrder

/**
 * The exports the call-form benchmark uses, declared here in each form it compares
 * (System V x86-64 only for the raw ones): a 24-byte ByteBuffer result is written
 * where a hidden first argument points, a ByteBuffer argument goes on the stack as
 * three words once the six integer registers are taken.
 */
private object FormNative {
    init {
        Native.register(FormNative::class.java, NativeLib.library)
    }

    @JvmStatic external fun orvane_core_checksum_method_session_process(): Short
    @JvmStatic external fun ffi_orvane_core_contract_version(): Int

    // Pointers as JNA Pointer objects.
    @JvmStatic external fun orvane_core_fn_clone_session(handle: Pointer, status: Pointer): Pointer?
    @JvmStatic external fun orvane_core_fn_free_session(handle: Pointer, status: Pointer)
}

/** The same exports with every pointer as a `long` (addresses, 64-bit only). */
private object FormNativeLong {
    init {
        Native.register(FormNativeLong::class.java, NativeLib.library)
    }

    @JvmStatic external fun ffi_orvane_core_bytebuffer_alloc(ret: Long, size: Long, status: Long)
    @JvmStatic external fun ffi_orvane_core_bytebuffer_free(
        status: Long, unused0: Long, unused1: Long, unused2: Long, unused3: Long, unused4: Long,
        capacity: Long, len: Long, data: Long,
    )
    @JvmStatic external fun orvane_core_fn_clone_session(handle: Long, status: Long): Long
    @JvmStatic external fun orvane_core_fn_free_session(handle: Long, status: Long)
}

/** The raw forms with `Pointer` objects, as the binding called them before. */
private object FormNativePointer {
    init {
        Native.register(FormNativePointer::class.java, NativeLib.library)
    }

    @JvmStatic external fun ffi_orvane_core_bytebuffer_alloc(ret: Pointer, size: Long, status: Pointer)
    @JvmStatic external fun ffi_orvane_core_bytebuffer_free(
        status: Pointer, unused0: Long, unused1: Long, unused2: Long, unused3: Long, unused4: Long,
        capacity: Long, len: Long, data: Pointer?,
    )
}

/**
 * Nanoseconds per operation of each way the binding can cross into the library or
 * move bytes, each timed alone in a loop (fastest of several passes): what one
 * Session.process call is made of, to see where the binding's overhead goes.
 */
internal fun callForms() {
    val n = 200_000
    val scratch = SCRATCH.get()
    val status = scratch.statusMemory
    val statusAddr = Pointer.nativeValue(status)
    val ret = com.sun.jna.Memory(24)
    val retAddr = Pointer.nativeValue(ret)
    val retView: ByteBuffer = ret.getByteBuffer(0, 24).order(ByteOrder.nativeOrder())
    val small = ByteArray(96) { it.toByte() }
    val large = ByteArray(758)
    val block = com.sun.jna.Memory(1024)
    val blockAddr = Pointer.nativeValue(block)
    val blockView: ByteBuffer = block.getByteBuffer(0, 1024)
    var sink = 0L

    fun time(name: String, op: () -> Unit) {
        val best = (0 until 7).minOf {
            val start = System.nanoTime()
            for (i in 0 until n) op()
            (System.nanoTime() - start).toDouble() / n
        }
        println("  %-58s %8.1f ns".format(name, best))
    }

    Contract.ensure()
    val args = lowerAll(takeWriter().apply { writeSessionConfig(config(listOf("heart_rate"))) })
    val handle: Pointer = NativeLib.orvane_core_fn_constructor_session_new(args[0], status)!!
    val handleAddr = Pointer.nativeValue(handle)
    println("call forms, nanoseconds per operation (fastest of 7 passes of $n)")
    time("ThreadLocal get of the call scratch") { sink += SCRATCH.get().statusSize }
    time("direct call, no arguments, u16 result") { sink += FormNative.orvane_core_checksum_method_session_process() }
    // A returned structure lives in JNA's memory of the call: copied before it is passed back.
    val own = NativeBuffer.ByValue()
    time("alloc(64) + free, structures by value") {
        val b = NativeFrame.alloc(64, status)
        own.capacity = b.capacity
        own.len = b.len
        own.data = b.data
        NativeFrame.free(own, status)
    }
    if (RAW_CALLS) {
        time("alloc(64) + free, raw words, Pointer objects") {
            FormNativePointer.ffi_orvane_core_bytebuffer_alloc(ret, 64, status)
            val data = Pointer(retView.getLong(16))
            FormNativePointer.ffi_orvane_core_bytebuffer_free(status, 0, 0, 0, 0, 0, retView.getLong(0), retView.getLong(8), data)
        }
        time("alloc(64) + free, raw words, addresses as long") {
            FormNativeLong.ffi_orvane_core_bytebuffer_alloc(retAddr, 64, statusAddr)
            FormNativeLong.ffi_orvane_core_bytebuffer_free(statusAddr, 0, 0, 0, 0, 0, retView.getLong(0), retView.getLong(8), retView.getLong(16))
        }
    }
    if (RAW_CALLS) {
        time("alloc(0) alone, raw words, addresses as long") { FormNativeLong.ffi_orvane_core_bytebuffer_alloc(retAddr, 0, statusAddr) }
        time("free of an empty buffer alone, raw words, addresses as long") {
            FormNativeLong.ffi_orvane_core_bytebuffer_free(statusAddr, 0, 0, 0, 0, 0, 0, 0, 0)
        }
    }
    time("alloc(0) alone, structure by value") { sink += NativeFrame.alloc(0, status).len }
    own.capacity = 0
    own.len = 0
    own.data = null
    time("free of an empty buffer alone, structure by value") { NativeFrame.free(own, status) }
    time("clone + free of a handle, Pointer objects") {
        val c = FormNative.orvane_core_fn_clone_session(handle, status)!!
        FormNative.orvane_core_fn_free_session(c, status)
    }
    if (Native.POINTER_SIZE == 8) {
        time("clone + free of a handle, addresses as long") {
            val c = FormNativeLong.orvane_core_fn_clone_session(handleAddr, statusAddr)
            FormNativeLong.orvane_core_fn_free_session(c, statusAddr)
        }
    }
    time("copy 96 bytes in, Pointer.write on a new Pointer") { Pointer(blockAddr).write(0, small, 0, small.size) }
    val moving = Pointer(0)
    time("copy 96 bytes in, Pointer.write on a reused Pointer") {
        Pointer.nativeValue(moving, blockAddr)
        moving.write(0, small, 0, small.size)
    }
    time("copy 96 bytes in, direct ByteBuffer view") { blockView.put(0, small, 0, small.size) }
    time("copy 758 bytes out, Pointer.read") { block.read(0, large, 0, large.size) }
    time("copy 758 bytes out, direct ByteBuffer view") { blockView.get(0, large, 0, large.size) }
    time("new direct ByteBuffer view of 1024 bytes (Pointer.getByteBuffer)") { sink += block.getByteBuffer(0, 1024).capacity() }
    time("new Pointer object") { sink += Pointer.nativeValue(Pointer(blockAddr + sink)) }
    FormNative.orvane_core_fn_free_session(handle, status)
    check(sink != 0L)
}

/**
 * The binding's calls without its codec: the same Session.process calls as the
 * Kotlin side, made the way the generated code makes them (argument buffers,
 * clone, call, the result copied out; one shim call on the JNI fast path), with inputs already encoded and results
 * left undecoded. Nanoseconds per timed call; `cpuNs[0]` gets the thread's CPU time per call.
 */
internal fun crossings(config: ByteArray, mode: ByteArray, inputs: List<ByteArray>, warm: Int, cpuNs: DoubleArray): Double {
    val threads = java.lang.management.ManagementFactory.getThreadMXBean()
    Contract.ensure()
    val cfg = lowerAll(takeWriter().apply { raw(config) })
    val session = nativeCall { status -> NativeLib.orvane_core_fn_constructor_session_new(cfg[0], status) }!!
    val address = Pointer.nativeValue(session)
    var sink = 0L
    fun call(input: ByteArray) {
        val scratch = SCRATCH.get()
        if (scratch.useJni) {
            val w = takeWriter(scratch)
            w.raw(input)
            val end0 = w.size
            w.raw(mode)
            sink += jniCall(scratch, JniExports.orvane_core_fn_method_session_process, JniExports.orvane_core_fn_clone_session,
                address, w, 2, end0, w.size)
            return
        }
        if (RAW_CALLS) {
            val words = lowerWords(scratch, takeWriter(scratch).apply { raw(input) }, takeWriter(scratch).apply { raw(mode) })
            val clone = cloneOrReleaseRaw(words, 2, scratch) { status -> NativeRaw.orvane_core_fn_clone_session(address, status) }
            rawCall(scratch) { status ->
                bufferResultRaw(scratch) { ret ->
                    NativeRaw.orvane_core_fn_method_session_process(ret, clone, status, 0L, 0L, 0L,
                        words[0], words[1], words[2], words[3], words[4], words[5])
                }
            }
        } else {
            val args = lowerAll(takeWriter().apply { raw(input) }, takeWriter().apply { raw(mode) })
            val clone = cloneOrRelease(args, 2) { status -> NativeLib.orvane_core_fn_clone_session(session, status) }
            keepResult(nativeCall { status -> NativeLib.orvane_core_fn_method_session_process(clone, args[0], args[1], status) }, scratch)
        }
        sink += resultReader(scratch).limit
    }
    try {
        for (i in 0 until warm) call(inputs[i])
        val cpu = threads.currentThreadCpuTime
        val start = System.nanoTime()
        for (i in warm until inputs.size) call(inputs[i])
        val ns = (System.nanoTime() - start).toDouble() / (inputs.size - warm)
        cpuNs[0] = (threads.currentThreadCpuTime - cpu).toDouble() / (inputs.size - warm)
        check(sink > 0)
        return ns
    } finally {
        nativeCall { status -> NativeLib.orvane_core_fn_free_session(session, status) }
    }
}

/**
 * Where one Session.process call of the binding spends its time: the generated
 * call's steps made one by one (raw calls only), each timed with the wall clock,
 * summed over the timed calls. Clock reads add some 20 ns to each step. With
 * `decode` false the result is copied out but not decoded, to see whether the
 * decoder's work slows the library's own call.
 */
internal fun phases(config: SessionConfig, frames: List<SessionInput>, warm: Int, decode: Boolean): DoubleArray {
    check(RAW_CALLS)
    return timedSteps(config, frames, warm, 7) { address, input, sum ->
        val scratch = SCRATCH.get()
        val t0 = System.nanoTime()
        val inputBytes = takeWriter(scratch).apply { writeSessionInput(input) }
        val modeBytes = takeWriter(scratch).apply { writeWaveformMode(WaveformMode.Incremental) }
        val t1 = System.nanoTime()
        val words = lowerWords(scratch, inputBytes, modeBytes)
        val t2 = System.nanoTime()
        val clone = cloneOrReleaseRaw(words, 2, scratch) { status -> NativeRaw.orvane_core_fn_clone_session(address, status) }
        val t3 = System.nanoTime()
        rawCall(scratch) { status ->
            bufferResultRaw(scratch) { ret ->
                NativeRaw.orvane_core_fn_method_session_process(ret, clone, status, 0L, 0L, 0L,
                    words[0], words[1], words[2], words[3], words[4], words[5])
            }
        }
        val t4 = System.nanoTime()
        val reader = resultReader(scratch)
        val t5 = System.nanoTime()
        val kept: Long
        if (decode) {
            kept = reader.readSessionResult().vitals.size.toLong()
            reader.end()
        } else {
            kept = reader.limit.toLong()
        }
        val t6 = System.nanoTime()
        if (sum != null) {
            sum[0] += t1 - t0; sum[1] += t2 - t1; sum[2] += t3 - t2; sum[3] += t4 - t3
            sum[4] += t5 - t4; sum[5] += t6 - t5; sum[6] += t6 - t0
        }
        kept
    }
}

/**
 * Runs [call] once per frame on a new session of [config], the first [warm]
 * frames untimed (`sum` null), and returns the mean of each of the [steps]
 * times the timed calls added to `sum`, in ns. [call] returns something of its
 * result, so that none of the work can be left out.
 */
private fun timedSteps(
    config: SessionConfig, frames: List<SessionInput>, warm: Int, steps: Int,
    call: (address: Long, input: SessionInput, sum: LongArray?) -> Long,
): DoubleArray {
    val sum = LongArray(steps)
    var sink = 0L
    Contract.ensure()
    val cfg = lowerAll(takeWriter().apply { writeSessionConfig(config) })
    val session = nativeCall { status -> NativeLib.orvane_core_fn_constructor_session_new(cfg[0], status) }!!
    val address = Pointer.nativeValue(session)
    try {
        for (i in 0 until warm) sink += call(address, frames[i], null)
        for (i in warm until frames.size) sink += call(address, frames[i], sum)
    } finally {
        nativeCall { status -> NativeLib.orvane_core_fn_free_session(session, status) }
    }
    check(sink > 0)
    return DoubleArray(steps) { sum[it].toDouble() / (frames.size - warm) }
}

/**
 * [phases] on the JNI fast path: encode, the shim's one call (argument buffers,
 * clone, the process call, the copy out and the release), decode, whole call.
 */
internal fun phasesJni(config: SessionConfig, frames: List<SessionInput>, warm: Int): DoubleArray {
    check(JNI_CALLS)
    return timedSteps(config, frames, warm, 4) { address, input, sum ->
        val scratch = SCRATCH.get()
        val t0 = System.nanoTime()
        val w = takeWriter(scratch)
        w.writeSessionInput(input)
        val end0 = w.size
        w.writeWaveformMode(WaveformMode.Incremental)
        val t1 = System.nanoTime()
        val n = jniCall(scratch, JniExports.orvane_core_fn_method_session_process, JniExports.orvane_core_fn_clone_session,
            address, w, 2, end0, w.size)
        val t2 = System.nanoTime()
        val kept = liftJni(scratch, n) { readSessionResult() }.vitals.size.toLong()
        val t3 = System.nanoTime()
        if (sum != null) {
            sum[0] += t1 - t0; sum[1] += t2 - t1; sum[2] += t3 - t2; sum[3] += t3 - t0
        }
        kept
    }
}
