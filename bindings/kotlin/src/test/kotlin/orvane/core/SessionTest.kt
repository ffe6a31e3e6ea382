package orvane.core

import org.junit.jupiter.api.Assertions.assertArrayEquals
import org.junit.jupiter.api.Assertions.assertEquals
import org.junit.jupiter.api.Assertions.assertNull
import org.junit.jupiter.api.Assertions.assertTrue
import org.junit.jupiter.api.Test
import org.junit.jupiter.api.assertThrows
import java.util.concurrent.Executors
import java.util.concurrent.TimeUnit
import kotlin.math.abs

class SessionTest {
    @Test
    fun `20 seconds of a 72 bpm pulse give a heart rate within 1 bpm`() {
        Session(config()).use { session ->
            var result: SessionResult? = null
            for (second in 0 until 20) result = session.process(pulseBatch(second * FPS, FPS), WaveformMode.Incremental)
            val hr = result!!.vitals.getValue("heart_rate")
            assertTrue(abs(hr.value - 72f) <= 1f, "heart rate ${hr.value}")
            assertEquals("bpm", hr.unit)
            // Incremental mode returns the newest batch only.
            assertEquals(FPS, result.timestamp.size)
            assertEquals(FPS, result.waveforms.getValue("ppg_waveform").data.size)
            assertEquals(FPS, result.face!!.coordinates.size)
            assertNull(result.rollingVitals)
        }
    }

    @Test
    fun `modes with data and rolling vitals`() {
        Session(config(rolling = true)).use { session ->
            for (second in 0 until 12) session.process(pulseBatch(second * FPS, FPS), WaveformMode.Incremental)
            val windowed = session.process(pulseBatch(12 * FPS, FPS), WaveformMode.Windowed(2.5f))
            assertEquals(75, windowed.timestamp.size)
            val global = session.process(pulseBatch(13 * FPS, FPS), WaveformMode.Global)
            assertEquals(14 * FPS, global.timestamp.size)
            val rolling = global.rollingVitals!!.getValue("heart_rate")
            assertEquals(14 * FPS, rolling.data.size)
            assertTrue(rolling.data.first().isNaN() && abs(rolling.data.last() - 72f) <= 1f, "$rolling")
            session.reset()
            assertEquals(0, session.process(SessionInput(null, emptyMap(), emptyList()), WaveformMode.Global).timestamp.size)
        }
    }

    @Test
    fun `a length mismatch is reported in the result`() {
        Session(config()).use { session ->
            val good = pulseBatch(0, 3)
            val bad = good.copy(signals = good.signals + ("ppg" to SignalInput(listOf(1f, 2f, 3f), listOf(0.5f, 0.5f))))
            val result = session.process(bad, WaveformMode.Incremental)
            assertEquals("Length mismatch: signals[ppg].confidence has length 2, expected 3", result.message)
            assertEquals(FPS.toFloat(), result.fps)
            assertTrue(result.timestamp.isEmpty() && result.vitals.isEmpty() && result.face == null)
            // Nothing was stored.
            assertEquals(3, session.process(good, WaveformMode.Global).timestamp.size)
        }
    }

    @Test
    fun `a writer the caller lowers itself is never reused for a later call`() {
        val w = Writer().apply { writeRect(Rect(0f, 0f, 1f, 1f)) }
        val before = w.bytes.copyOf(w.size)
        repeat(2) {
            val args = lowerAll(w, w)
            nativeCall { status -> NativeLib.orvane_core_fn_func_compute_iou(args[0], args[1], status) }
        }
        Session(config()).use { it.process(pulseBatch(0, FPS), WaveformMode.Incremental) }
        assertArrayEquals(before, w.bytes.copyOf(w.size))
    }

    @Test
    fun `a conversion failure carries the library's text unchanged`() {
        // compute_iou with a 15-byte Rect for `a`: both buffers are the callee's from the call on.
        val e = assertThrows<OrvaneCoreException> {
            val args = lowerAll(Writer().apply { raw(ByteArray(15)) }, Writer().apply { writeRect(Rect(0f, 0f, 1f, 1f)) })
            nativeCall { status -> NativeLib.orvane_core_fn_func_compute_iou(args[0], args[1], status) }
        }
        assertEquals("Failed to convert arg 'a': not enough bytes remaining in buffer (3 < 4)", e.message)

        // A method given WaveformMode number 4: the session survives with its state.
        val config = lowerAll(Writer().apply { writeSessionConfig(config()) })
        val handle = nativeCall { status -> NativeLib.orvane_core_fn_constructor_session_new(config[0], status) }!!
        try {
            val input = Writer().apply { writeSessionInput(pulseBatch(0, 3)) }
            val failure = assertThrows<OrvaneCoreException> {
                val args = lowerAll(input, Writer().apply { i32(4) })
                val clone = nativeCall { status -> NativeLib.orvane_core_fn_clone_session(handle, status) }!!
                nativeCall { status -> NativeLib.orvane_core_fn_method_session_process(clone, args[0], args[1], status) }
            }
            assertEquals("Failed to convert arg 'mode': Invalid WaveformMode enum value: 4", failure.message)
            val args = lowerAll(input, Writer().apply { writeWaveformMode(WaveformMode.Global) })
            val clone = nativeCall { status -> NativeLib.orvane_core_fn_clone_session(handle, status) }!!
            val out = nativeCall { status -> NativeLib.orvane_core_fn_method_session_process(clone, args[0], args[1], status) }
            assertEquals(3, lift(out) { readSessionResult() }.timestamp.size)
        } finally {
            nativeCall { status -> NativeLib.orvane_core_fn_free_session(handle, status) }
        }
    }

    @Test
    fun `close is idempotent and a closed session refuses calls`() {
        val session = Session(config())
        session.process(pulseBatch(0, 3), WaveformMode.Incremental)
        session.close()
        session.close()
        val e = assertThrows<IllegalStateException> { session.process(pulseBatch(3, 3), WaveformMode.Incremental) }
        assertEquals("Session is closed", e.message)
        assertThrows<IllegalStateException> { session.reset() }
        val planner = BufferPlanner(computeBufferConfig(config()))
        planner.close()
        planner.close()
        assertThrows<IllegalStateException> { planner.isReady(10u, InferenceMode.Stream, false, false) }
    }

    @Test
    fun `one session shared by 8 threads`() {
        val threads = 8
        val batchesPerThread = 40
        Session(config()).use { session ->
            val pool = Executors.newFixedThreadPool(threads)
            try {
                // Each task sends its own frames; the lock serialises the calls, so every frame is stored once.
                val futures = (0 until threads).map { t ->
                    pool.submit<Int> {
                        var returned = 0
                        for (b in 0 until batchesPerThread) {
                            val first = (b * threads + t) * 3
                            returned += session.process(pulseBatch(first, 3), WaveformMode.Incremental).timestamp.size
                        }
                        returned
                    }
                }
                val returned = futures.sumOf { it.get(60, TimeUnit.SECONDS) }
                assertTrue(returned > 0)
            } finally {
                pool.shutdown()
            }
            val all = session.process(SessionInput(null, emptyMap(), emptyList()), WaveformMode.Global)
            // Batches arrive out of order; frames not newer than the newest stored one merge as repeats,
            // so the history holds at most every frame once, in increasing time.
            assertTrue(all.timestamp.size in 3..threads * batchesPerThread * 3)
            assertEquals(all.timestamp.sorted(), all.timestamp)
        }
    }

    private fun handleOf(obj: Any): Handle =
        obj.javaClass.getDeclaredField("handle").apply { isAccessible = true }.get(obj) as Handle

    @Test
    fun `close while another thread's call is running`() {
        val live = Handle.LIVE.get()
        val session = Session(config(rolling = true))
        val handle = handleOf(session)
        // Ten minutes of frames in one Global call with rolling vitals: long enough to close during it.
        val batch = pulseBatch(0, 10 * 60 * FPS)
        var result: SessionResult? = null
        var failure: Throwable? = null
        val running = Thread {
            try {
                result = session.process(batch, WaveformMode.Global)
            } catch (e: Throwable) {
                failure = e
            }
        }
        running.start()
        while (handle.uses.get() < 2L) {
            assertTrue(running.isAlive, "the call ended before it was seen running")
            Thread.onSpinWait()
        }
        session.close()
        // Every later call is refused while the first one still runs, and the object is still held.
        for (call in listOf({ session.reset() }, { session.process(pulseBatch(0, 3), WaveformMode.Incremental) })) {
            val e = assertThrows<IllegalStateException> { call() }
            assertEquals("Session is closed", e.message)
        }
        val overlapped = running.isAlive
        assertEquals(live + (if (handle.uses.get() == 1L) 1 else 0), Handle.LIVE.get())
        running.join()
        assertTrue(overlapped, "the call ended before close() was tested against it")
        assertNull(failure)
        assertEquals(batch.timestamp.size, result!!.timestamp.size)
        // Released exactly once: when the running call returned, and never again.
        assertEquals(0L, handle.uses.get())
        assertEquals(live, Handle.LIVE.get())
        session.close()
        assertThrows<IllegalStateException> { session.reset() }
        assertEquals(live, Handle.LIVE.get())
    }

    @Test
    fun `close while 4 threads call in a loop`() {
        val live = Handle.LIVE.get()
        repeat(20) {
            val planner = BufferPlanner(computeBufferConfig(config()))
            val closed = java.util.concurrent.atomic.AtomicBoolean(false)
            val late = java.util.concurrent.atomic.AtomicInteger()
            val pool = Executors.newFixedThreadPool(4)
            try {
                val futures = (0 until 4).map {
                    pool.submit<Int> {
                        var calls = 0
                        var refused = false
                        while (!refused) {
                            val after = closed.get()
                            try {
                                planner.isReady(10u, InferenceMode.Stream, false, false)
                                if (after) late.incrementAndGet()
                                calls++
                            } catch (e: IllegalStateException) {
                                assertEquals("BufferPlanner is closed", e.message)
                                refused = true
                            }
                        }
                        calls
                    }
                }
                Thread.sleep(2)
                planner.close()
                closed.set(true)
                futures.forEach { it.get(30, TimeUnit.SECONDS) }
            } finally {
                pool.shutdown()
            }
            assertEquals(0, late.get(), "calls that started after close() returned were accepted")
            assertEquals(live, Handle.LIVE.get())
        }
    }
}
