package orvane.core

import org.junit.jupiter.api.Assertions.assertEquals
import org.junit.jupiter.api.Assertions.assertTrue
import org.junit.jupiter.api.Test
import java.io.File

/**
 * One recording through the Python module (src/test/python/same_recording.py, which prints
 * the batches it sent and the results it got) and through this binding: both sit on one
 * core, so every SessionResult must be identical to the bit.
 */
class CrossLanguageTest {
    private fun f32(h: String) = Float.fromBits(java.lang.Long.parseLong(h, 16).toInt())
    private fun f64(h: String) = Double.fromBits(java.lang.Long.parseUnsignedLong(h, 16))
    private fun list(s: String) = if (s.isEmpty()) emptyList() else s.split(',')
    private fun hex(v: Float) = "%08x".format(v.toRawBits())
    private fun hex(v: Double) = "%016x".format(v.toRawBits())
    private fun floats(v: List<Float>) = v.joinToString(",") { hex(it) }
    private fun text(s: String) = s.replace("\\", "\\\\").replace("\n", "\\n")

    private fun dumpWaveform(kind: String, name: String, w: WaveformResult) = listOf(
        "$kind $name unit ${text(w.unit)}", "  note ${text(w.note)}",
        "  data ${floats(w.data)}", "  confidence ${floats(w.confidence)}",
    )

    private fun dump(r: SessionResult): List<String> {
        val out = mutableListOf("timestamp ${r.timestamp.joinToString(",") { hex(it) }}")
        val face = r.face
        if (face == null) {
            out += "face none"
        } else {
            out += "face " + face.coordinates.joinToString("/") { floats(it) }
            out += "  confidence ${floats(face.confidence)}"
            out += "  note ${face.note?.let { text(it) } ?: "none"}"
        }
        for (name in r.waveforms.keys.sorted()) out += dumpWaveform("waveform", name, r.waveforms.getValue(name))
        for (name in r.vitals.keys.sorted()) {
            val v = r.vitals.getValue(name)
            out += "vital $name ${hex(v.value)} ${hex(v.confidence)} unit ${text(v.unit)}"
            out += "  note ${text(v.note)}"
        }
        val rolling = r.rollingVitals
        if (rolling == null) {
            out += "rolling none"
        } else {
            for (name in rolling.keys.sorted()) out += dumpWaveform("rolling", name, rolling.getValue(name))
        }
        out += "fps ${hex(r.fps)}"
        out += "message ${text(r.message)}"
        return out
    }

    @Test
    fun `the same recording through Kotlin and Python gives identical results`() {
        val python = System.getProperty("orvane.test.python")
        val script = System.getProperty("orvane.test.script")
        check(File(python).canExecute()) { "no Python with the orvane_core module at $python (set -Dorvane.test.python)" }
        val process = ProcessBuilder(python, script).redirectError(ProcessBuilder.Redirect.INHERIT).start()
        val lines = process.inputStream.bufferedReader().readLines()
        assertEquals(0, process.waitFor(), "the Python side failed")

        var i = 0
        fun next(prefix: String): String {
            val line = lines[i++]
            check(line.startsWith(prefix)) { "line $i: expected '$prefix', got '${line.take(40)}'" }
            return line.removePrefix(prefix)
        }
        val vitals = list(next("vitals "))
        val waveforms = list(next("waveforms "))
        val config = SessionConfig("cross-check", vitals, waveforms, 30f, 40uL, 4uL, "Face", true)
        var batches = 0
        var vitalsSeen = 0
        Session(config).use { session ->
            while (i < lines.size && lines[i] == "batch") {
                i++
                val mode = next("mode ").split(' ').let {
                    when (it[0]) {
                        "Incremental" -> WaveformMode.Incremental
                        "Global" -> WaveformMode.Global
                        else -> WaveformMode.Windowed(f32(it[1]))
                    }
                }
                val t = list(next("t ")).map { f64(it) }
                var face: FaceInput? = null
                if (lines[i].startsWith("face ")) {
                    val boxes = next("face ").split('/').map { row -> list(row).map { f32(it) } }
                    face = FaceInput(boxes, list(next("face_confidence ")).map { f32(it) })
                }
                val signals = LinkedHashMap<String, SignalInput>()
                while (lines[i].startsWith("signal ")) {
                    val name = next("signal ")
                    val data = list(next("  data ")).map { f32(it) }
                    signals[name] = SignalInput(data, list(next("  confidence ")).map { f32(it) })
                }
                next("result")
                val expected = mutableListOf<String>()
                while (lines[i] != "end") expected += lines[i++]
                i++
                val result = session.process(SessionInput(face, signals, t), mode)
                assertEquals(expected.joinToString("\n"), dump(result).joinToString("\n"), "batch $batches ($mode)")
                batches++
                vitalsSeen += result.vitals.size
            }
        }
        assertEquals(lines.size, i, "unread output")
        assertTrue(batches >= 20 && vitalsSeen > 0, "batches $batches, vitals $vitalsSeen")
    }
}
