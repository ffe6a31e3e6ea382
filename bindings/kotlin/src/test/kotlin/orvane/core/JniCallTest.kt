package orvane.core

import orvane.quality.QualityMonitor
import orvane.quality.writeMonitorReport
import org.junit.jupiter.api.Assertions.assertArrayEquals
import org.junit.jupiter.api.Assertions.assertEquals
import org.junit.jupiter.api.Assertions.assertTrue
import org.junit.jupiter.api.Assumptions.assumeTrue
import org.junit.jupiter.api.Test
import org.junit.jupiter.api.assertThrows

/**
 * The JNI fast path (liborvane_core_jni) against the JNA path, call by call: the
 * same results, the same exceptions with the same messages, on a table of calls.
 * Each call runs once with this thread's calls on the fast path and once with
 * them on JNA, on twin objects.
 */
class JniCallTest {
    private val scratch = SCRATCH.get()

    /** `call` once through each path (JNI first): the outcomes, as result bytes or "Exception: message". */
    private fun <T> bothPaths(call: (Boolean) -> T, encode: (T) -> ByteArray): Pair<String, String> {
        fun outcome(jni: Boolean): String {
            val before = scratch.useJni
            scratch.useJni = jni
            return try {
                encode(call(jni)).joinToString("") { "%02x".format(it) }
            } catch (e: Exception) {
                "${e.javaClass.simpleName}: ${e.message}"
            } finally {
                scratch.useJni = before
            }
        }
        return outcome(true) to outcome(false)
    }

    private fun bytes(write: Writer.() -> Unit): ByteArray = Writer().apply(write).let { it.bytes.copyOf(it.size) }

    @Test
    fun `the fast path is taken when the shim is present and not turned off`() {
        val expected = System.getProperty("orvane_core.jni") != "false"
        assertEquals(expected, JNI_CALLS, "liborvane_core_jni loaded")
        assumeTrue(JNI_CALLS)
        Session(config()).use { session ->
            val before = scratch.jniCalls
            session.process(pulseBatch(0, 30), WaveformMode.Incremental)
            assertEquals(before + 1, scratch.jniCalls, "one call through the shim")
            getVitalInfo("heart_rate")
            assertEquals(before + 2, scratch.jniCalls)
            // Calls with scalar arguments have no fast path; a thread may turn it off.
            isContained(Rect(0f, 0f, 1f, 1f), Rect(0f, 0f, 2f, 2f), 0.5f)
            scratch.useJni = false
            try {
                session.process(pulseBatch(30, 30), WaveformMode.Incremental)
            } finally {
                scratch.useJni = true
            }
            assertEquals(before + 2, scratch.jniCalls)
        }
    }

    @Test
    fun `session calls give the same results and failures through both paths`() {
        assumeTrue(JNI_CALLS)
        val sessions = listOf(Session(config(rolling = true)), Session(config(rolling = true)))
        val (jniSession, jnaSession) = sessions
        // Frames, modes and the result array size before the call: results that fit,
        // that outgrow it (kept for the next calls) and that pass the kept size (64 kB).
        val mismatched = pulseBatch(2000, 5).let { it.copy(timestamp = it.timestamp.dropLast(1)) }
        val cases = listOf<Triple<SessionInput, WaveformMode, Int>>(
            Triple(pulseBatch(0, 300), WaveformMode.Incremental, 0),
            Triple(pulseBatch(300, 1), WaveformMode.Incremental, 16),
            Triple(pulseBatch(301, 30), WaveformMode.Windowed(8f), 0),
            Triple(pulseBatch(331, 1500), WaveformMode.Global, 0),
            Triple(pulseBatch(1831, 1), WaveformMode.Global, 1024),
            Triple(mismatched, WaveformMode.Incremental, 0),
            Triple(pulseBatch(1832, 0), WaveformMode.Incremental, 0),
        )
        try {
            for ((i, case) in cases.withIndex()) {
                val (batch, mode, size) = case
                if (size > 0) scratch.result = ByteArray(size)
                val (jni, jna) = bothPaths(
                    { fast -> (if (fast) jniSession else jnaSession).process(batch, mode) },
                    { r -> bytes { writeSessionResult(r) } })
                assertEquals(jna, jni, "case $i")
            }
            assertTrue(scratch.result.size <= KEPT_BYTES)
            // A failed conversion in the library, and a call after close.
            val input = Writer().apply { writeSessionInput(pulseBatch(1840, 2)) }
            val badMode = bytes { i32(4) }
            val failure = bothPaths({ fast -> processBytes(if (fast) jniSession else jnaSession, fast, input, badMode) }, { it })
            assertEquals("OrvaneCoreException: Failed to convert arg 'mode': Invalid WaveformMode enum value: 4", failure.second)
            assertEquals(failure.second, failure.first)
            for (s in sessions) s.close()
            val closed = bothPaths({ fast -> (if (fast) jniSession else jnaSession).process(pulseBatch(1842, 1), WaveformMode.Incremental) },
                { r -> bytes { writeSessionResult(r) } })
            assertEquals("IllegalStateException: Session is closed", closed.second)
            assertEquals(closed.second, closed.first)
        } finally {
            for (s in sessions) s.close()
        }
    }

    /** `process` of `session` with the given argument bytes, through the path `fast` names. */
    private fun processBytes(session: Session, fast: Boolean, input: Writer, mode: ByteArray): ByteArray {
        val handle = session.javaClass.getDeclaredField("handle").apply { isAccessible = true }.get(session) as Handle
        val w = takeWriter(scratch)
        w.raw(input.bytes.copyOf(input.size))
        val end0 = w.size
        w.raw(mode)
        if (fast) {
            val n = handle.use {
                jniCall(scratch, JniExports.orvane_core_fn_method_session_process, JniExports.orvane_core_fn_clone_session,
                    handle.address, w, 2, end0, w.size)
            }
            return jniBytes(scratch, n).copyOf(n)
        }
        return handle.use { pointer ->
            val args = lowerAll(input, Writer().apply { raw(mode) })
            val clone = cloneOrRelease(args, 2) { status -> NativeLib.orvane_core_fn_clone_session(pointer, status) }
            liftRaw(nativeCall { status -> NativeLib.orvane_core_fn_method_session_process(clone, args[0], args[1], status) })
        }
    }

    @Test
    fun `functions and the quality monitor give the same results and failures through both paths`() {
        assumeTrue(JNI_CALLS)
        for (id in listOf("heart_rate", "hr", "HEART_RATE", "", "h\u00e9art", "respiratory_rate")) {
            val (jni, jna) = bothPaths({ getVitalInfo(id) }, { v -> bytes { optional(v) { writeVitalInfo(it) } } })
            assertEquals(jna, jni, "get_vital_info($id)")
        }
        for (size in listOf(1uL, 40uL, 600uL)) {
            val cfg = config().copy(inputSize = size)
            val (jni, jna) = bothPaths({ computeBufferConfig(cfg) }, { c -> bytes { writeBufferConfig(c) } })
            assertEquals(jna, jni, "compute_buffer_config(input_size $size)")
        }
        // A config of junk bytes, through the generated call's two paths.
        val junk = bothPaths({ fast ->
            val w = takeWriter(scratch).apply { raw(ByteArray(3)) }
            if (fast) {
                jniBytes(scratch, jniCall(scratch, JniExports.orvane_core_fn_func_compute_buffer_config, 0L, 0L, w, 1, w.size))
            } else {
                liftRaw(lowerAll(w).let { a -> nativeCall { s -> NativeLib.orvane_core_fn_func_compute_buffer_config(a[0], s) } })
            }
        }, { ByteArray(0) })
        assertTrue(junk.second.startsWith("OrvaneCoreException: Failed to convert arg 'config': "), junk.second)
        assertEquals(junk.second, junk.first)

        QualityMonitor(config()).use { a ->
            QualityMonitor(config()).use { b ->
                for (i in 0 until 40) {
                    val batch = pulseBatch(i * 30, 30)
                    val hr = if (i % 3 == 0) null else 70f + i
                    val (jni, jna) = bothPaths({ fast -> (if (fast) a else b).process(batch, hr, 15f) },
                        { r -> bytes { writeMonitorReport(r) } })
                    assertEquals(jna, jni, "quality monitor batch $i")
                }
            }
        }
    }

    @Test
    fun `argument ends out of range are refused before any native work`() {
        assumeTrue(JNI_CALLS)
        for (ends in listOf(intArrayOf(5, 3), intArrayOf(-1, 2), intArrayOf(2, Int.MAX_VALUE))) {
            val w = takeWriter(scratch).apply { raw(ByteArray(8)) }
            assertThrows<IllegalArgumentException> {
                jniCall(scratch, JniExports.orvane_core_fn_func_compute_buffer_config, 0L, 0L, w, 2, ends[0], ends[1])
            }
        }
    }
}
