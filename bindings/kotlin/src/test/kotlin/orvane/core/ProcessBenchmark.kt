package orvane.core

import com.sun.jna.Library
import com.sun.jna.Native
import java.lang.management.ManagementFactory

/** The C-ABI loop of bench/abi_loop.c, built by bench.sh. */
interface AbiLoop : Library {
    fun abi_process_loop(
        config: ByteArray, configLen: Int, mode: ByteArray, modeLen: Int,
        inputs: ByteArray, lengths: IntArray, warm: Int, timed: Int, cpuNs: DoubleArray, exportNs: Int,
    ): Double
}

/**
 * One-frame Incremental Session.process calls on a session holding 30 s of history:
 * through the Kotlin binding (encode the Kotlin input, call, decode the result into
 * Kotlin objects) and through the C ABI alone (already encoded input, result released
 * unread), and the binding's calls alone (the binding's way of calling, with inputs
 * already encoded and results left undecoded: see [crossings]). All get the same frames.
 * Prints the per-call times and the Kotlin/C ratio, by the wall clock and by the calling
 * thread's CPU time (which other processes on a loaded machine disturb less; a collection
 * on the VM thread is not in it), and the bytes the binding allocates per call.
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

    val threads = ManagementFactory.getThreadMXBean() as com.sun.management.ThreadMXBean
    val me = Thread.currentThread().id
    val kCpu = mutableListOf<Double>()
    val cCpu = mutableListOf<Double>()
    var allocated = 0L

    fun kotlin(): Double = Session(config).use { session ->
        for (i in 0 until warm) session.process(frames[i], WaveformMode.Incremental)
        var sink = 0
        val bytes = threads.getThreadAllocatedBytes(me)
        val cpu = threads.currentThreadCpuTime
        val start = System.nanoTime()
        for (i in warm until warm + timed) sink += session.process(frames[i], WaveformMode.Incremental).vitals.size
        val ns = (System.nanoTime() - start).toDouble() / timed
        kCpu += (threads.currentThreadCpuTime - cpu).toDouble() / timed
        allocated = (threads.getThreadAllocatedBytes(me) - bytes) / timed
        check(sink > 0)
        ns
    }

    // -Dorvane.bench.part=split runs only the split below (quick, no C side);
    // -Dorvane.bench.part=calls only the cost of each call form (callForms);
    if (System.getProperty("orvane.bench.part") == "split") return split(frames.subList(warm, warm + timed), config)
    if (System.getProperty("orvane.bench.part") == "calls") return callForms()
    // -Dorvane.bench.part=phases the time of each step of a call, against the library's call timed in C;
    // on the JNI fast path, its steps (-Dorvane.bench.part=phases-jni);
    if (System.getProperty("orvane.bench.part") == "phases-jni") {
        val inC = DoubleArray(2)
        val names = listOf("encode", "shim call", "decode", "whole call")
        val runs = (0 until 9).map {
            check(loop.abi_process_loop(cfg, cfg.size, mode, mode.size, all, lengths, warm, timed, inC, 1) > 0)
            inC[1] to phasesJni(config, frames, warm)
        }
        fun med(f: (Pair<Double, DoubleArray>) -> Double) = runs.map(f).sorted()[runs.size / 2]
        println("Steps of one call on the JNI fast path, wall clock, median of ${runs.size} alternating runs of $timed calls (ns per call)")
        for (i in names.indices) println("  %-18s %8.0f".format(names[i], med { it.second[i] }))
        println("  %-18s %8.0f   (the process export timed in C, from the C loop)".format("C process call", med { it.first }))
        return
    }
    if (System.getProperty("orvane.bench.part") == "phases") {
        val inC = DoubleArray(2)
        val names = listOf("encode", "argument buffers", "clone", "process call", "copy out", "decode", "whole call")
        val runs = (0 until 9).map {
            check(loop.abi_process_loop(cfg, cfg.size, mode, mode.size, all, lengths, warm, timed, inC, 1) > 0)
            Triple(inC[1], phases(config, frames, warm, true), phases(config, frames, warm, false))
        }
        fun med(f: (Triple<Double, DoubleArray, DoubleArray>) -> Double) = runs.map(f).sorted()[runs.size / 2]
        println("Steps of one call, wall clock, median of ${runs.size} alternating runs of $timed calls (ns per call)")
        println("  %-18s %12s %12s".format("step", "decoding", "not decoding"))
        for (i in names.indices) println("  %-18s %12.0f %12.0f".format(names[i], med { it.second[i] }, med { it.third[i] }))
        println("  %-18s %12.0f   (the process export timed in C, from the C loop)".format("C process call", med { it.first }))
        return
    }
    // -Dorvane.bench.part=kotlin only the Kotlin side, for a profiler (e.g. perf with a JIT symbol map).
    if (System.getProperty("orvane.bench.part") == "kotlin") {
        val runs = (0 until 20).map { kotlin() }
        println("Kotlin binding alone: %.2f us per call (fastest of ${runs.size} runs of $timed calls)".format(runs.min() / 1000))
        return
    }

    val abiCpu = DoubleArray(2)
    fun abi(): Double = loop.abi_process_loop(cfg, cfg.size, mode, mode.size, all, lengths, warm, timed, abiCpu, 0)
        .also { check(it > 0) { "a C-ABI call failed" } }
        .also { cCpu += abiCpu[0] }

    val jCpu = mutableListOf<Double>()
    val callsCpu = DoubleArray(1)
    fun calls(): Double = crossings(cfg, mode, encoded, warm, callsCpu).also { jCpu += callsCpu[0] }

    repeat(2) { kotlin(); abi(); calls() } // JIT warm-up, caches
    kCpu.clear()
    cCpu.clear()
    jCpu.clear()
    val k = mutableListOf<Double>()
    val c = mutableListOf<Double>()
    val j = mutableListOf<Double>()
    repeat(9) {
        k += kotlin()
        c += abi()
        j += calls()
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
    println("  binding's calls: %8.2f us   %8.2f us  per call (no encoding, no decoding)".format(j.min() / 1000, j.sorted()[j.size / 2] / 1000))
    println("  ratio          : %8.3f      %8.3f     (binding overhead %+.1f %% fastest, %+.1f %% median)"
        .format(kb / cb, km / cm, (kb / cb - 1) * 100, (km / cm - 1) * 100))
    val kcm = kCpu.sorted()[kCpu.size / 2]
    val ccm = cCpu.sorted()[cCpu.size / 2]
    val jcm = jCpu.sorted()[jCpu.size / 2]
    println("  thread CPU time: Kotlin %.2f us, C %.2f us, binding's calls %.2f us per call (medians), ratio %.3f"
        .format(kcm / 1000, ccm / 1000, jcm / 1000, kcm / ccm))
    println("  allocated by the Kotlin side: $allocated bytes per call")

    split(frames.subList(warm, warm + timed), config)
}

/**
 * The binding's own work per call, without the library: encoding one input batch
 * and decoding one result (the bytes of a real result, encoded again), each timed
 * over every frame of the run, fastest of several passes.
 */
private fun split(frames: List<SessionInput>, config: SessionConfig) {
    val results = Session(config).use { s -> frames.map { s.process(it, WaveformMode.Incremental) } }
    val bytes = results.map { r -> Writer().apply { writeSessionResult(r) }.let { it.bytes.copyOf(it.size) } }
    val writer = Writer()
    var sink = 0L
    fun encode(): Double {
        val start = System.nanoTime()
        for (f in frames) {
            writer.reset()
            writer.writeSessionInput(f)
            sink += writer.size
        }
        return (System.nanoTime() - start).toDouble() / frames.size
    }
    val strings = StringCache()
    val reader = Reader(ByteArray(0), 0, strings)
    fun decode(): Double {
        val start = System.nanoTime()
        for (b in bytes) {
            val r = reader.reset(b, b.size).readSessionResult()
            sink += r.vitals.size
        }
        return (System.nanoTime() - start).toDouble() / bytes.size
    }
    // The last 50 results again and again: the decoder's work with its data in cache.
    val few = bytes.takeLast(50)
    fun decodeHot(): Double {
        val start = System.nanoTime()
        repeat(20) { for (b in few) sink += reader.reset(b, b.size).readSessionResult().vitals.size }
        return (System.nanoTime() - start).toDouble() / (20 * few.size)
    }
    val e = (0 until 15).minOf { encode() }
    val d = (0 until 15).minOf { decode() }
    val h = (0 until 15).minOf { decodeHot() }
    check(sink > 0)
    println("  binding work alone, fastest pass: encode input %.2f us (%d bytes), decode result %.2f us (%d bytes), %.2f us from cache"
        .format(e / 1000, writer.size, d / 1000, bytes.last().size, h / 1000))
}
