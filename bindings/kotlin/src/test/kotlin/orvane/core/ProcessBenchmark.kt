package orvane.core

import com.sun.jna.Library
import com.sun.jna.Native

/** The C-ABI loop of bench/abi_loop.c, built by bench.sh. */
interface AbiLoop : Library {
    fun abi_process_loop(
        config: ByteArray, configLen: Int, mode: ByteArray, modeLen: Int,
        inputs: ByteArray, lengths: IntArray, warm: Int, timed: Int,
    ): Double
}

/**
 * One-frame Incremental Session.process calls on a session holding 30 s of history:
 * through the Kotlin binding (encode the Kotlin input, call, decode the result into
 * Kotlin objects) and through the C ABI alone (already encoded input, result released
 * unread). Both get the same frames. Prints both per-call times and their ratio.
 */
fun main() {
    val loop = Native.load(System.getProperty("orvane.bench.abiloop"), AbiLoop::class.java)
    val config = config(listOf("heart_rate", "respiratory_rate", "hrv_sdnn")).copy(
        returnWaveforms = listOf("ppg_waveform", "respiratory_waveform"),
    )
    val warm = 30 * FPS
    val timed = 3000
    val frames = (0 until warm + timed).map { pulseBatch(it, 1) }
    val encoded = frames.map { f -> Writer().apply { writeSessionInput(f) }.let { it.bytes.copyOf(it.size) } }
    val all = encoded.fold(ByteArray(0)) { acc, b -> acc + b }
    val lengths = encoded.map { it.size }.toIntArray()
    val cfg = Writer().apply { writeSessionConfig(config) }.let { it.bytes.copyOf(it.size) }
    val mode = Writer().apply { writeWaveformMode(WaveformMode.Incremental) }.let { it.bytes.copyOf(it.size) }

    fun kotlin(): Double = Session(config).use { session ->
        for (i in 0 until warm) session.process(frames[i], WaveformMode.Incremental)
        var sink = 0
        val start = System.nanoTime()
        for (i in warm until warm + timed) sink += session.process(frames[i], WaveformMode.Incremental).vitals.size
        val ns = (System.nanoTime() - start).toDouble() / timed
        check(sink > 0)
        ns
    }

    fun abi(): Double = loop.abi_process_loop(cfg, cfg.size, mode, mode.size, all, lengths, warm, timed)
        .also { check(it > 0) { "a C-ABI call failed" } }

    repeat(2) { kotlin(); abi() } // JIT warm-up, caches
    val k = mutableListOf<Double>()
    val c = mutableListOf<Double>()
    repeat(9) {
        k += kotlin()
        c += abi()
    }
    // On a shared machine the fastest run of each side is the least disturbed one.
    val km = k.sorted()[k.size / 2]
    val cm = c.sorted()[c.size / 2]
    val kb = k.min()
    val cb = c.min()
    println("1-frame Incremental Session.process on 30 s of history, ${k.size} alternating runs of $timed calls each")
    println("                   fastest run    median run")
    println("  Kotlin binding : %8.2f us   %8.2f us  per call".format(kb / 1000, km / 1000))
    println("  C ABI alone    : %8.2f us   %8.2f us  per call".format(cb / 1000, cm / 1000))
    println("  ratio          : %8.3f      %8.3f     (binding overhead %+.1f %% fastest, %+.1f %% median)"
        .format(kb / cb, km / cm, (kb / cb - 1) * 100, (km / cm - 1) * 100))
}
