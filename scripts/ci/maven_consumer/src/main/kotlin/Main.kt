// 20 s of a 72 bpm pulse through a session in one-second batches, with the
// library loaded from the binding's jar; prints the last heart rate.
import kotlin.math.PI
import kotlin.math.abs
import kotlin.math.sin
import kotlin.system.exitProcess
import orvane.core.*

fun main() {
    val config = SessionConfig("consumer", listOf("heart_rate"), listOf("ppg"), 30f, 40uL, 4uL, "face")
    var hr: Float? = null
    Session(config).use { session ->
        for (second in 0 until 20) {
            val times = List(30) { i -> second + i / 30.0 }
            val samples = times.map { t -> sin(2 * PI * 1.2 * t).toFloat() }
            val result = session.process(
                SessionInput(face = null,
                    signals = mapOf("ppg" to SignalInput(samples, List(30) { 0.9f })), timestamp = times),
                WaveformMode.Incremental)
            hr = result.vitals["heart_rate"]?.value ?: hr
        }
    }
    println("kotlin: heart rate ${hr} bpm")
    if (hr == null || abs(hr!! - 72f) >= 3f) exitProcess(1)
}
