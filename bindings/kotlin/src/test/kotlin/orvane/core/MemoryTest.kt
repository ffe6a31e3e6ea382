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
}
