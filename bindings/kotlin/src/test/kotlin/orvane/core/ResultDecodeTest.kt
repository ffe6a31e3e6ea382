package orvane.core

import com.sun.jna.Pointer
import org.junit.jupiter.api.Assertions.assertArrayEquals
import org.junit.jupiter.api.Assertions.assertEquals
import org.junit.jupiter.api.Test

/**
 * Session results decoded the way a call decodes them (one reader and one string
 * cache for all results of a thread, texts compared with the previous result's at
 * the same place) against a fresh reader with no cache, and against the library's
 * own bytes: each decoded result written again gives those bytes. The results come
 * from two sessions whose calls alternate, so consecutive results differ in their
 * vitals, waveforms, rolling traces, notes and message.
 */
class ResultDecodeTest {
    private fun newSession(config: SessionConfig): Pointer {
        val args = lowerAll(Writer().apply { writeSessionConfig(config) })
        return nativeCall { status -> NativeLib.orvane_core_fn_constructor_session_new(args[0], status) }!!
    }

    /** The bytes of one `process` result, undecoded. */
    private fun processBytes(session: Pointer, input: SessionInput, mode: WaveformMode): ByteArray {
        val args = lowerAll(Writer().apply { writeSessionInput(input) }, Writer().apply { writeWaveformMode(mode) })
        val clone = nativeCall { status -> NativeLib.orvane_core_fn_clone_session(session, status) }!!
        return liftRaw(nativeCall { status -> NativeLib.orvane_core_fn_method_session_process(clone, args[0], args[1], status) })
    }

    @Test
    fun `results decode to the values whose encoding is the library's bytes`() {
        val a = newSession(config(listOf("heart_rate", "respiratory_rate")))
        val b = newSession(config(listOf("heart_rate", "respiratory_rate", "hrv_sdnn"), rolling = true)
            .copy(returnWaveforms = listOf("ppg_waveform", "respiratory_waveform")))
        val cache = StringCache()
        val reader = Reader(ByteArray(0), 0, cache)
        try {
            for (i in 0 until 120) {
                val mode = when (i % 7) {
                    3 -> WaveformMode.Windowed(2.5f)
                    6 -> WaveformMode.Global
                    else -> WaveformMode.Incremental
                }
                val frames = if (i % 5 == 4) 1 else 15
                var input = pulseBatch(i * 15, frames, bpm = 60.0 + i % 30)
                // Now and then a refused batch: no vitals, another message.
                if (i % 11 == 10) input = input.copy(timestamp = input.timestamp + 0.0)
                for ((name, session) in listOf("a" to a, "b" to b)) {
                    val bytes = processBytes(session, input, mode)
                    val where = "call $i, session $name, $mode"
                    val got = reader.reset(bytes, bytes.size).readSessionResult().also { reader.end() }
                    val plain = Reader(bytes, bytes.size).readSessionResult()
                    assertEquals(plain, got, where)
                    assertEquals(plain.toString(), got.toString(), where)
                    val again = Writer().apply { writeSessionResult(got) }
                    assertArrayEquals(bytes, again.bytes.copyOf(again.size), where)
                }
            }
        } finally {
            for (h in listOf(a, b)) nativeCall { status -> NativeLib.orvane_core_fn_free_session(h, status) }
        }
    }
}
