package orvane.core

import java.io.File

/**
 * Kotlin driver of the cross-language differential test (tests/cross): replays every
 * stream file (NAME.calls) of a folder through this binding and writes NAME.kotlin.out,
 * one canonical line per call (the format is described in tests/cross/streams.py).
 * Run by tests/cross/differential.py: `java -cp ... orvane.core.DifferentialDriverKt DIR`.
 */
private class Tokens(line: String) {
    private val t = line.split(' ')
    private var i = 0
    fun next() = t[i++]
    fun int() = next().toLong()
    fun str(): String = String(hexBytes(next().removePrefix("s:")), Charsets.UTF_8)
    fun f32() = Float.fromBits(java.lang.Long.parseLong(next(), 16).toInt())
    fun f64() = Double.fromBits(java.lang.Long.parseUnsignedLong(next(), 16))
    fun <T> list(f: () -> T): List<T> = List(int().toInt()) { f() }
    fun f32s() = list { f32() }
}

private fun hexBytes(h: String) = ByteArray(h.length / 2) { h.substring(2 * it, 2 * it + 2).toInt(16).toByte() }
private fun hex(b: ByteArray) = b.joinToString("") { "%02x".format(it.toInt() and 0xff) }
private fun stok(s: String) = "s:" + hex(s.toByteArray(Charsets.UTF_8))
private fun hex32(v: Float) = "%08x".format(v.toRawBits())
private fun hex64(v: Double) = "%016x".format(v.toRawBits())

/** Keys sorted by their UTF-8 bytes, unsigned, the order every driver uses. */
private val byBytes = Comparator<String> { a, b ->
    val x = a.toByteArray(Charsets.UTF_8)
    val y = b.toByteArray(Charsets.UTF_8)
    java.util.Arrays.compareUnsigned(x, y)
}

private fun config(t: Tokens): SessionConfig {
    val model = t.str()
    val vitals = t.list { t.str() }
    val waveforms = if (t.next() == "-") null else t.list { t.str() }
    val fps = t.f32()
    val inputSize = t.int().toULong()
    val nInputs = t.int().toULong()
    val roi = t.str()
    val rolling = if (t.next() == "-") null else t.int() == 1L
    return SessionConfig(model, vitals, waveforms, fps, inputSize, nInputs, roi, rolling)
}

private fun batch(t: Tokens): Pair<SessionInput, WaveformMode> {
    val face = if (t.next() == "+") FaceInput(t.list { t.f32s() }, t.f32s()) else null
    // The caller's order, kept by LinkedHashMap.
    val signals = LinkedHashMap<String, SignalInput>()
    repeat(t.int().toInt()) {
        val name = t.str()
        signals[name] = SignalInput(t.f32s(), t.f32s())
    }
    val ts = t.list { t.f64() }
    val mode = when (t.next()) {
        "I" -> WaveformMode.Incremental
        "G" -> WaveformMode.Global
        else -> WaveformMode.Windowed(t.f32())
    }
    return SessionInput(face, signals, ts) to mode
}

private fun result(r: SessionResult): String {
    val o = ArrayList<String>()
    fun f32s(v: List<Float>) {
        o += v.size.toString()
        for (x in v) o += hex32(x)
    }
    o += r.timestamp.size.toString()
    for (x in r.timestamp) o += hex64(x)
    val face = r.face
    if (face == null) {
        o += "-"
    } else {
        o += "+"
        o += face.coordinates.size.toString()
        for (row in face.coordinates) f32s(row)
        f32s(face.confidence)
        val note = face.note
        if (note == null) o += "-" else { o += "+"; o += stok(note) }
    }
    fun waveforms(m: Map<String, WaveformResult>) {
        o += m.size.toString()
        for (k in m.keys.sortedWith(byBytes)) {
            val w = m.getValue(k)
            o += stok(k); f32s(w.data); f32s(w.confidence); o += stok(w.unit); o += stok(w.note)
        }
    }
    waveforms(r.waveforms)
    o += r.vitals.size.toString()
    for (k in r.vitals.keys.sortedWith(byBytes)) {
        val v = r.vitals.getValue(k)
        o += stok(k); o += hex32(v.value); o += hex32(v.confidence); o += stok(v.unit); o += stok(v.note)
    }
    val rolling = r.rollingVitals
    if (rolling == null) o += "-" else { o += "+"; waveforms(rolling) }
    o += hex32(r.fps)
    o += stok(r.message)
    return o.joinToString(" ")
}

private fun run(lines: List<String>): List<String> {
    var session: Session? = null
    val out = ArrayList<String>()
    try {
        for (line in lines) {
            if (line.isBlank()) continue
            val t = Tokens(line)
            try {
                when (t.next()) {
                    "new" -> {
                        val next = Session(config(t))
                        session?.close()
                        session = next
                        out += "ok"
                    }
                    "process" -> {
                        val (input, mode) = batch(t)
                        out += result(session!!.process(input, mode))
                    }
                    else -> {
                        session!!.reset()
                        out += "ok"
                    }
                }
            } catch (e: Exception) {
                out += "E " + stok(e.message ?: e.toString())
            }
        }
    } finally {
        session?.close()
    }
    return out
}

fun main(args: Array<String>) {
    val dir = File(args[0])
    val outDir = if (args.size > 1) File(args[1]) else dir
    for (f in dir.listFiles { f -> f.name.endsWith(".calls") }!!.sortedBy { it.name }) {
        val lines = run(f.readLines(Charsets.UTF_8))
        File(outDir, f.name.removeSuffix(".calls") + ".kotlin.out").writeText(lines.joinToString("") { it + "\n" }, Charsets.UTF_8)
    }
}
