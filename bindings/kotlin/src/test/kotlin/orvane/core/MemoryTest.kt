package orvane.core

import com.sun.jna.Function
import com.sun.jna.Structure
import org.junit.jupiter.api.Assertions.assertEquals
import org.junit.jupiter.api.Assertions.assertTrue
import org.junit.jupiter.api.Assumptions.assumeTrue
import org.junit.jupiter.api.Test
import org.junit.jupiter.api.assertThrows

/**
 * Native memory does not grow with repeated use. The heap is fixed and pre-touched
 * (surefire argLine), so resident memory moves only with native allocations.
 */
class MemoryTest {
    private val limitKb = 16 * 1024

    // The cleaner thread releases forgotten objects some time after a
    // collection: wait until it has released all but `live` of them and
    // resident memory has stopped falling (at most 20 s).
    private fun settledRss(live: Long): Long {
        var last = Long.MAX_VALUE
        val deadline = System.nanoTime() + 20_000_000_000L
        while (true) {
            System.gc()
            Thread.sleep(100)
            val now = residentKb()
            val released = Handle.LIVE.get() <= live
            if ((released && now >= last - 256) || System.nanoTime() > deadline) return now
            last = now
        }
    }

    private fun assertFlat(what: String, warmUp: () -> Unit, run: () -> Unit) {
        val live = Handle.LIVE.get()
        warmUp()
        val before = settledRss(live)
        run()
        val after = settledRss(live)
        assertTrue(after - before < limitKb, "$what: resident memory grew from $before kB to $after kB")
    }

    @Test
    fun `100,000 session create and close cycles`() {
        val config = config()
        assertFlat("create/close", { repeat(20_000) { Session(config).close() } }) {
            repeat(100_000) { Session(config).close() }
        }
    }

    @Test
    fun `forgotten sessions are released by the cleaner`() {
        val config = config()
        val batch = pulseBatch(0, 30)
        val live = Handle.LIVE.get()
        // Each session holds the stored batch; none is closed. Every round
        // waits for the cleaner, so a slow cleaner thread cannot stack rounds
        // up into a higher peak that reads as growth.
        val round = {
            repeat(5_000) { Session(config).process(batch, WaveformMode.Incremental) }
            val deadline = System.nanoTime() + 20_000_000_000L
            while (Handle.LIVE.get() > live) {
                assertTrue(System.nanoTime() < deadline, "the cleaner has not released forgotten sessions in 20 s")
                System.gc()
                Thread.sleep(20)
            }
        }
        assertFlat("forgotten sessions", { repeat(2) { round() } }) { repeat(4) { round() } }
    }

    @Test
    fun `buffers kept for reuse by threads that ended are released`() {
        Session(config()).use { session ->
            session.process(pulseBatch(0, 40 * FPS), WaveformMode.Incremental)
            val next = pulseBatch(40 * FPS, 1)
            // Each thread's last result (about 48 kB) stays in its pool for
            // reuse; 2,000 ended threads would hold 96 MB.
            val round = {
                repeat(500) {
                    val t = Thread { session.process(next, WaveformMode.Global) }
                    t.start()
                    t.join()
                }
            }
            assertFlat("ended threads", { round() }) { repeat(4) { round() } }
        }
    }

    @Test
    fun `failed calls release every buffer`() {
        val rect = Writer().apply { writeRect(Rect(0f, 0f, 1f, 1f)) }
        val bad = Writer().apply { raw(ByteArray(17)) }
        val input = Writer().apply { writeSessionInput(pulseBatch(0, 60)) }
        val badMode = Writer().apply { i32(4) }
        val config = lowerAll(Writer().apply { writeSessionConfig(config()) })
        val session = nativeCall { status -> NativeLib.orvane_core_fn_constructor_session_new(config[0], status) }!!
        val failing = {
            assertThrows<OrvaneCoreException> {
                val args = lowerAll(rect, bad)
                nativeCall { status -> NativeLib.orvane_core_fn_func_compute_iou(args[0], args[1], status) }
            }
            assertThrows<OrvaneCoreException> {
                val args = lowerAll(input, badMode)
                val clone = nativeCall { status -> NativeLib.orvane_core_fn_clone_session(session, status) }!!
                nativeCall { status -> NativeLib.orvane_core_fn_method_session_process(clone, args[0], args[1], status) }
            }
        }
        try {
            assertFlat("failed calls", { repeat(5_000) { failing() } }) { repeat(30_000) { failing() } }
        } finally {
            nativeCall { status -> NativeLib.orvane_core_fn_free_session(session, status) }
        }
    }

    // Bytes in use in the C heap (glibc mallinfo2: small blocks plus mmapped ones).
    @Structure.FieldOrder("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")
    class MallInfo2 : Structure(), Structure.ByValue {
        @JvmField var arena = 0L
        @JvmField var ordblks = 0L
        @JvmField var smblks = 0L
        @JvmField var hblks = 0L
        @JvmField var hblkhd = 0L
        @JvmField var usmblks = 0L
        @JvmField var fsmblks = 0L
        @JvmField var uordblks = 0L
        @JvmField var fordblks = 0L
        @JvmField var keepcost = 0L
    }

    private fun heapInUse(): Long {
        val info = Function.getFunction("c", "mallinfo2").invoke(MallInfo2::class.java, arrayOf()) as MallInfo2
        return info.uordblks + info.hblkhd
    }

    @Test
    fun `an argument that fails to lower, first, middle or last, or a failed clone releases the others`() {
        val big = 8 shl 20
        // A writer whose byte count runs past its bytes fails while it is copied
        // into its library buffer, after that buffer was allocated.
        val good = { Writer().apply { raw(ByteArray(big) { it.toByte() }) } }
        val bad = { Writer().apply { raw(ByteArray(big)); size = big + 1 } }
        val scratch = SCRATCH.get()
        // Through the structure form's lowering and, where used, the raw form's.
        val structure = {
            for (at in 0 until 3) {
                val writers = Array(3) { if (it == at) bad() else good() }
                assertThrows<IndexOutOfBoundsException> { lowerAll(*writers) }
            }
            // All three lowered, then the handle cannot be cloned for the method call.
            val args = lowerAll(good(), good(), good())
            assertThrows<OrvaneCoreException> { cloneOrRelease(args, 3) { null } }
        }
        val raw = {
            for (at in 0 until 3) {
                val writers = Array(3) { if (it == at) bad() else good() }
                assertThrows<IndexOutOfBoundsException> { lowerWords(scratch, *writers) }
            }
            // A small argument staged for the library's copy, after a large one.
            assertThrows<IndexOutOfBoundsException> { lowerWords(scratch, good(), Writer().apply { size = 100 }) }
            val words = lowerWords(scratch, good(), good(), good())
            assertThrows<OrvaneCoreException> { cloneOrReleaseRaw(words, 3, scratch) { 0L } }
        }
        val round = {
            structure()
            if (RAW_CALLS) raw()
        }
        round()
        val before = heapInUse()
        repeat(4) { round() }
        val grown = heapInUse() - before
        // One leaked buffer per round would be 32 MB.
        assertTrue(grown < big, "the C heap grew by $grown bytes")
    }

    @Test
    fun `calls through the JNI fast path release every buffer, failed or not`() {
        assumeTrue(JNI_CALLS)
        val scratch = SCRATCH.get()
        val session = Session(config())
        session.process(pulseBatch(0, 60 * FPS), WaveformMode.Incremental)
        val handle = session.javaClass.getDeclaredField("handle").apply { isAccessible = true }.get(session) as Handle
        fun call(fn: Long, clone: Long, vararg args: ByteArray): Int {
            val w = takeWriter(scratch)
            val ends = IntArray(4)
            args.forEachIndexed { i, a -> w.raw(a); ends[i] = w.size }
            return jniCall(scratch, fn, clone, handle.address, w, args.size, ends[0], ends[1], ends[2], ends[3])
        }
        fun encoded(write: Writer.() -> Unit) = Writer().apply(write).let { it.bytes.copyOf(it.size) }
        // Arguments of about 1 MB, and a 60 s Global result of about 70 kB.
        val big = encoded { writeSessionInput(pulseBatch(0, 20_000)) }
        val config = encoded { writeSessionConfig(config()) }
        val global = encoded { writeWaveformMode(WaveformMode.Global) }
        val repeat = encoded { writeSessionInput(pulseBatch(60 * FPS - 1, 1)) }
        val process = JniExports.orvane_core_fn_method_session_process
        val clone = JniExports.orvane_core_fn_clone_session
        val round = {
            // Failures in the second argument, in the first, and in a function's only one.
            assertThrows<OrvaneCoreException> { call(process, clone, big, encoded { i32(4) }) }
            assertThrows<OrvaneCoreException> { call(process, clone, big.copyOf(big.size - 1), global) }
            assertThrows<OrvaneCoreException> {
                call(JniExports.orvane_core_fn_func_compute_buffer_config, 0L, config + ByteArray(1 shl 20))
            }
            // A success, whose result the shim copies out and releases.
            assertTrue(call(process, clone, repeat, global) > 60_000)
        }
        try {
            repeat(3) { round() }
            val before = heapInUse()
            repeat(20) { round() }
            val grown = heapInUse() - before
            // One leaked argument per round would be 20 MB, one leaked result 1.4 MB.
            assertTrue(grown < 1 shl 20, "the C heap grew by $grown bytes")
        } finally {
            session.close()
        }
    }

    @Test
    fun `a method call whose arguments fail to lower keeps the object's reference count`() {
        val config = lowerAll(Writer().apply { writeSessionConfig(config()) })
        val pointer = nativeCall { status -> NativeLib.orvane_core_fn_constructor_session_new(config[0], status) }!!
        var frees = 0
        val handle = Handle(pointer, "Session") { p, status ->
            frees++
            NativeLib.orvane_core_fn_free_session(p, status)
        }
        val live = Handle.LIVE.get()
        val input = Writer().apply { writeSessionInput(pulseBatch(0, 30)) }
        val bad = Writer().apply { size = 1000 }
        for (writers in listOf(arrayOf(bad, input), arrayOf(input, bad))) {
            assertThrows<IndexOutOfBoundsException> {
                handle.use { pointer ->
                    val args = lowerAll(*writers)
                    val clone = cloneOrRelease(args, 2) { status -> NativeLib.orvane_core_fn_clone_session(pointer, status) }
                    nativeCall { status -> NativeLib.orvane_core_fn_method_session_process(clone, args[0], args[1], status) }
                }
            }
            assertEquals(1L, handle.uses.get())
        }
        handle.run()
        handle.run()
        assertEquals(1, frees)
        assertEquals(live - 1, Handle.LIVE.get())
        assertThrows<IllegalStateException> { handle.use { } }
    }
}
