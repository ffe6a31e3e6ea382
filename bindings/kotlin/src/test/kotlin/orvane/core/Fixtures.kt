package orvane.core

import kotlin.math.PI
import kotlin.math.sin

const val FPS = 30

fun config(
    vitals: List<String> = listOf("heart_rate", "respiratory_rate"),
    rolling: Boolean? = null,
) = SessionConfig(
    modelName = "kotlin-test",
    supportedVitals = vitals,
    returnWaveforms = listOf("ppg_waveform"),
    fpsTarget = FPS.toFloat(),
    inputSize = 40uL,
    nInputs = 4uL,
    roiMethod = "Face",
    estimateRollingVitals = rolling,
)

/** Frames [first, first + n) of a pulse at [bpm] and a breath at 15 per minute. */
fun pulseBatch(first: Int, n: Int, bpm: Double = 72.0): SessionInput {
    val t = (first until first + n).map { it.toDouble() / FPS }
    val wave = { hz: Double -> t.map { sin(2 * PI * hz * it).toFloat() } }
    val conf = List(n) { 0.9f }
    return SessionInput(
        face = FaceInput(List(n) { listOf(200f, 120f, 180f, 220f) }, conf),
        signals = mapOf(
            "ppg" to SignalInput(wave(bpm / 60.0), conf),
            "resp" to SignalInput(wave(0.25), conf),
        ),
        timestamp = t,
    )
}

/** Resident memory of this process in kB. */
fun residentKb(): Long =
    java.io.File("/proc/self/status").readLines().first { it.startsWith("VmRSS:") }
        .split(Regex("\\s+"))[1].toLong()
