package orvane.quality

import orvane.core.OrvaneCoreException
import orvane.core.SessionConfig
import orvane.core.SessionInput
import orvane.core.SignalInput
import org.junit.jupiter.api.Assertions.assertEquals
import org.junit.jupiter.api.Assertions.assertNotNull
import org.junit.jupiter.api.Assertions.assertNull
import org.junit.jupiter.api.Assertions.assertTrue
import org.junit.jupiter.api.Test
import org.junit.jupiter.api.assertThrows
import java.io.File
import kotlin.math.PI
import kotlin.math.sin

/**
 * The quality verdicts through this binding: the golden windows of
 * tests/quality/golden_windows.py (run with the Python module, which prints every window and what
 * it returned) must give the same verdicts, reasons, suggested rates and figures, to the bit; and
 * the monitor takes orvane_core's records.
 */
class QualityTest {
    private fun f32(h: String) = Float.fromBits(java.lang.Long.parseLong(h, 16).toInt())
    private fun hex(v: Float) = "%08x".format(v.toRawBits())

    private fun figures(f: QualityFigures) = mapOf(
        "concentration" to f.concentration, "spectral_rate" to f.spectralRate,
        "periodicity" to f.periodicity, "periodicity_double" to f.periodicityDouble,
        "periodicity_triple" to f.periodicityTriple, "counted_rate" to f.countedRate,
        "half_ratio" to f.halfRatio, "third_ratio" to f.thirdRatio, "double_ratio" to f.doubleRatio,
        "flat_share" to f.flatShare, "clipped_share" to f.clippedShare, "motion_share" to f.motionShare,
        "seconds" to f.seconds,
    ).mapValues { hex(it.value) }

    /** The golden file as printed by the script: one line per case, fields separated by spaces. */
    private fun golden(): List<List<String>> {
        val python = System.getProperty("orvane.test.python")
        val script = System.getProperty("orvane.test.quality.script")
        check(File(python).canExecute()) { "no Python with the orvane_quality module at $python" }
        val process = ProcessBuilder(python, script, "--lines").redirectError(ProcessBuilder.Redirect.INHERIT).start()
        val lines = process.inputStream.bufferedReader().readLines()
        assertEquals(0, process.waitFor(), "the Python side failed")
        return lines.map { it.split(' ') }
    }

    @Test
    fun `the golden windows give the Python module's verdicts and figures bit for bit`() {
        val cases = golden()
        assertTrue(cases.size >= 10)
        for (c in cases) {
            // name vital fs estimate window verdict reason suggested name=bits...
            val (name, vital, fs, estimate, window) = c
            val samples = window.chunked(8).map { f32(it) }
            val got = assessRate(samples, f32(fs), vital, f32(estimate))
            val expected = c.drop(5)
            val actual = listOf(
                got.verdict.name.lowercase(), got.reason.name.lowercase(),
                got.suggestedRate?.let { hex(it) } ?: "none",
            ) + figures(got.figures).map { (k, v) -> "$k=$v" }
            assertEquals(expected, actual, name)
        }
    }

    @Test
    fun `an unknown vital id fails to convert`() {
        val e = assertThrows<OrvaneCoreException> { assessRate(listOf(0f, 1f, 0f), 30f, "pulse", 60f) }
        assertTrue(e.message!!.startsWith("Failed to convert arg 'vital_id': unknown vital id \"pulse\""), e.message)
    }

    @Test
    fun `the monitor takes orvane_core records and rates only the rates given`() {
        val config = SessionConfig("m", listOf("heart_rate", "respiratory_rate"), null, 30f, 128uL, 4uL, "Face", null)
        val times = List(600) { it / 30.0 }
        val pulse = times.map { sin(2 * PI * 1.2 * it).toFloat() }
        val input = SessionInput(null, mapOf("ppg_waveform" to SignalInput(pulse, pulse.map { 0.9f })), times)
        QualityMonitor(config).use { monitor ->
            val report = monitor.process(input, 72f, null)
            assertNull(report.respiratoryRate)
            assertNull(report.message)
            assertNotNull(report.heartRate)
            assertEquals(QualityVerdict.Good, report.heartRate!!.verdict)
            monitor.reset()
            val after = monitor.process(input.copy(timestamp = times.map { it + 100 }), null, 15f)
            assertNull(after.heartRate)
            assertNotNull(after.respiratoryRate)
        }
    }
}
