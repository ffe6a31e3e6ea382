package orvane.core

import com.sun.jna.Library
import com.sun.jna.Native
import com.sun.jna.Pointer

/** The one-call C-ABI side of bench/abi_one.c, built by bench_interleaved.sh. */
interface AbiOne : Library {
    fun abi_session_new(config: ByteArray, len: Int): Pointer?
    fun abi_session_free(session: Pointer)
    fun abi_process_one(session: Pointer, input: ByteArray, len: Int, mode: ByteArray, modeLen: Int): Double
}

/**
 * The Kotlin binding against the C ABI with the two sides alternating call by call:
 * each frame goes first through a Kotlin Session.process (timed around the call:
 * encode, call, decode) and then through the C ABI (timed in C), on two sessions
 * fed the same frames. Whatever else the machine runs slows both sides of a pair
 * alike, so the ratio holds under load where runs of thousands of calls drift.
 * Uses the public API only, so it runs against any revision of the binding.
 * Prints, over the rounds, the median of each round's total ratio and of each
 * round's median per-call ratio.
 */
fun main() {
    val c = Native.load(System.getProperty("orvane.bench.abione"), AbiOne::class.java)
    val config = config(listOf("heart_rate", "respiratory_rate", "hrv_sdnn")).copy(
        returnWaveforms = listOf("ppg_waveform", "respiratory_waveform"),
    )
    val warm = 30 * FPS
    val timed = 3000
    val rounds = (System.getProperty("orvane.bench.rounds") ?: "9").toInt()
    val frames = (0 until warm + timed).map { pulseBatch(it, 1) }
    val encoded = frames.map { f -> Writer().apply { writeSessionInput(f) }.let { it.bytes.copyOf(it.size) } }
    val cfg = Writer().apply { writeSessionConfig(config) }.let { it.bytes.copyOf(it.size) }
    val mode = Writer().apply { writeWaveformMode(WaveformMode.Incremental) }.let { it.bytes.copyOf(it.size) }
    val k = DoubleArray(timed)
    val n = DoubleArray(timed)

    fun round(): Pair<Double, Double> {
        val native = c.abi_session_new(cfg, cfg.size) ?: error("the C session could not be made")
        var sink = 0
        try {
            Session(config).use { session ->
                for (i in 0 until warm + timed) {
                    val start = System.nanoTime()
                    sink += session.process(frames[i], WaveformMode.Incremental).vitals.size
                    val kotlin = (System.nanoTime() - start).toDouble()
                    val inC = c.abi_process_one(native, encoded[i], encoded[i].size, mode, mode.size)
                    check(inC >= 0) { "a C-ABI call failed" }
                    if (i >= warm) {
                        k[i - warm] = kotlin
                        n[i - warm] = inC
                    }
                }
            }
        } finally {
            c.abi_session_free(native)
        }
        check(sink > 0)
        val perCall = DoubleArray(timed) { k[it] / n[it] }.sorted()
        return k.sum() / n.sum() to perCall[timed / 2]
    }

    repeat(2) { round() } // JIT warm-up, caches
    val results = (0 until rounds).map { round() }
    val total = results.map { it.first }.sorted()
    val perCall = results.map { it.second }.sorted()
    println("1-frame Incremental Session.process on 30 s of history, Kotlin and C alternating call by call, $rounds rounds of $timed calls")
    println("  interleaved ratio: %.3f median of the rounds' totals (%.3f to %.3f), %.3f median of the rounds' median per-call ratios"
        .format(total[total.size / 2], total.first(), total.last(), perCall[perCall.size / 2]))
}
