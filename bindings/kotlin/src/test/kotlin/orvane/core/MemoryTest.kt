package orvane.core

import org.junit.jupiter.api.Assertions.assertTrue
import org.junit.jupiter.api.Test
import org.junit.jupiter.api.assertThrows

/**
 * Native memory does not grow with repeated use. The heap is fixed and pre-touched
 * (surefire argLine), so resident memory moves only with native allocations.
 */
class MemoryTest {
    private val limitKb = 16 * 1024

    // The cleaner thread releases forgotten objects some time after a
    // collection, so wait until resident memory stops falling (at most 10 s).
    private fun settledRss(): Long {
        var last = Long.MAX_VALUE
        val deadline = System.nanoTime() + 10_000_000_000L
        while (true) {
            System.gc()
            Thread.sleep(100)
            val now = residentKb()
            if (now >= last - 256 || System.nanoTime() > deadline) return now
            last = now
        }
    }

    private fun assertFlat(what: String, warmUp: () -> Unit, run: () -> Unit) {
        warmUp()
        val before = settledRss()
        run()
        val after = settledRss()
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
        // Each session holds the stored batch; none is closed.
        val round = {
            repeat(5_000) { Session(config).process(batch, WaveformMode.Incremental) }
            System.gc()
        }
        assertFlat("forgotten sessions", { repeat(2) { round() } }) { repeat(4) { round() } }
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
}
