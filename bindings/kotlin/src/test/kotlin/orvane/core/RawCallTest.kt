package orvane.core

import com.sun.jna.Memory
import com.sun.jna.Platform
import com.sun.jna.Pointer
import org.junit.jupiter.api.Assertions.assertArrayEquals
import org.junit.jupiter.api.Assertions.assertEquals
import org.junit.jupiter.api.Assumptions.assumeTrue
import org.junit.jupiter.api.Test
import org.junit.jupiter.api.assertThrows

/**
 * The raw form of the calls (ByteBuffers as words on the stack, the result
 * through a pointer) against the JNA structure form, call by call on twin
 * sessions: the same bytes back, the same failures.
 */
class RawCallTest {
    private val systemV = Platform.isIntel() && Platform.is64Bit() && !Platform.isWindows()

    @Test
    fun `the raw form is used where the ABI allows it`() {
        assertEquals(systemV && System.getProperty("orvane_core.rawCalls") != "false", RAW_CALLS)
    }

    private fun newSession(): Pointer {
        val config = lowerAll(Writer().apply { writeSessionConfig(config(listOf("heart_rate", "respiratory_rate"))) })
        return nativeCall { status -> NativeLib.orvane_core_fn_constructor_session_new(config[0], status) }!!
    }

    private fun clone(handle: Pointer): Pointer =
        nativeCall { status -> NativeLib.orvane_core_fn_clone_session(handle, status) }!!

    /** `process` through the structure form, and the result's bytes. */
    private fun byValue(handle: Pointer, input: SessionInput, mode: Writer): ByteArray {
        val args = lowerAll(Writer().apply { writeSessionInput(input) }, mode)
        val clone = clone(handle)
        return liftRaw(nativeCall { status -> NativeLib.orvane_core_fn_method_session_process(clone, args[0], args[1], status) })
    }

    /** `process` through the raw form, and the result's bytes. */
    private fun raw(handle: Pointer, input: SessionInput, mode: Writer, out: Memory): ByteArray {
        val args = lowerAll(Writer().apply { writeSessionInput(input) }, mode)
        val clone = clone(handle)
        out.clear(24)
        rawCall { status ->
            NativeRaw.orvane_core_fn_method_session_process(
                Pointer.nativeValue(out), Pointer.nativeValue(clone), status, 0L, 0L, 0L,
                args[0].capacity, args[0].len, address(args[0].data), args[1].capacity, args[1].len, address(args[1].data),
            )
        }
        return liftRaw(NativeBuffer.ByValue(out).also { it.read() })
    }

    @Test
    fun `process gives the same bytes through both forms`() {
        assumeTrue(systemV)
        val out = Memory(24)
        val a = newSession()
        val b = newSession()
        try {
            for (i in 0 until 40) {
                val batch = pulseBatch(i * 15, 15)
                val mode = if (i % 10 == 9) WaveformMode.Global else WaveformMode.Incremental
                val expected = byValue(a, batch, Writer().apply { writeWaveformMode(mode) })
                val got = raw(b, batch, Writer().apply { writeWaveformMode(mode) }, out)
                assertArrayEquals(expected, got, "batch $i")
            }
            // A failed conversion (WaveformMode number 4): the same message, and no state kept.
            val bad = pulseBatch(600, 3)
            val e1 = assertThrows<OrvaneCoreException> { byValue(a, bad, Writer().apply { i32(4) }) }
            val e2 = assertThrows<OrvaneCoreException> { raw(b, bad, Writer().apply { i32(4) }, out) }
            assertEquals("Failed to convert arg 'mode': Invalid WaveformMode enum value: 4", e1.message)
            assertEquals(e1.message, e2.message)
            val global = Writer().apply { writeWaveformMode(WaveformMode.Global) }
            assertArrayEquals(byValue(a, pulseBatch(600, 3), global),
                raw(b, pulseBatch(600, 3), Writer().apply { writeWaveformMode(WaveformMode.Global) }, out))
        } finally {
            for (h in listOf(a, b)) nativeCall { status -> NativeLib.orvane_core_fn_free_session(h, status) }
        }
    }

    @Test
    fun `scalar results and scalar arguments cross the same way`() {
        assumeTrue(systemV)
        val inner = Rect(0f, 0f, 10f, 10f)
        for (outer in listOf(Rect(0f, 0f, 10f, 10f), Rect(5f, 5f, 10f, 10f), Rect(20f, 20f, 1f, 1f))) {
            fun rects() = lowerAll(Writer().apply { writeRect(inner) }, Writer().apply { writeRect(outer) })
            val iouS = rects().let { a -> nativeCall { s -> NativeLib.orvane_core_fn_func_compute_iou(a[0], a[1], s) } }
            val iouR = rects().let { a ->
                rawCall { s ->
                    NativeRaw.orvane_core_fn_func_compute_iou(s, 0L, 0L, 0L, 0L, 0L,
                        a[0].capacity, a[0].len, address(a[0].data), a[1].capacity, a[1].len, address(a[1].data))
                }
            }
            assertEquals(iouS.toRawBits(), iouR.toRawBits())
            // is_contained: a float in its own register between the integer ones.
            val inS = rects().let { a -> nativeCall { s -> NativeLib.orvane_core_fn_func_is_contained(a[0], a[1], 0.25f, s) } }
            val inR = rects().let { a ->
                rawCall { s ->
                    NativeRaw.orvane_core_fn_func_is_contained(s, 0.25f, 0L, 0L, 0L, 0L, 0L,
                        a[0].capacity, a[0].len, address(a[0].data), a[1].capacity, a[1].len, address(a[1].data))
                }
            }
            assertEquals(inS, inR)
        }
    }
}
