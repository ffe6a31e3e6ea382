package orvane.core

import org.junit.jupiter.api.Assertions.assertArrayEquals
import org.junit.jupiter.api.Assertions.assertEquals
import org.junit.jupiter.api.Assertions.assertNull
import org.junit.jupiter.api.Assertions.assertTrue
import org.junit.jupiter.api.Test
import org.junit.jupiter.api.assertThrows
import org.junit.jupiter.params.ParameterizedTest
import org.junit.jupiter.params.provider.Arguments
import org.junit.jupiter.params.provider.MethodSource

class FunctionsTest {
    @Test
    fun `intersection over union`() {
        val box = Rect(0f, 0f, 10f, 10f)
        assertEquals(1.0f, computeIou(box, box))
        assertEquals(1.0f / 3.0f, computeIou(box, Rect(5f, 0f, 10f, 10f)))
        assertEquals(0.0f, computeIou(box, Rect(10f, 0f, 10f, 10f)))
        assertEquals(0.0f, computeIou(box, Rect(0f, 0f, Float.NaN, 10f)))
    }

    @Test
    fun containment() {
        val inner = Rect(5f, 5f, 10f, 10f)
        val outer = Rect(10f, 10f, 100f, 100f)
        assertEquals(true, isContained(inner, outer, 0.5f))
        assertEquals(false, isContained(inner, outer, 0.51f))
        assertEquals(false, isContained(Rect(500f, 500f, 10f, 10f), outer, 0.1f))
    }

    @ParameterizedTest(name = "{0} {1} -> {4}")
    @MethodSource("rois")
    fun `region of interest for every method`(
        method: RoiMethod, detector: FaceDetector, container: Float?, forceEven: Boolean, want: Rect,
    ) {
        val face = if (detector == FaceDetector.AppleVision || method == RoiMethod.Forehead) {
            Rect(0f, 0f, 100f, 100f)
        } else {
            Rect(100f, 100f, 100f, 100f)
        }
        val got = calculateRoi(face, method, detector, container, container, forceEven)
        for ((g, w) in listOf(got.x to want.x, got.y to want.y, got.width to want.width, got.height to want.height)) {
            assertEquals(w, g, 1e-3f, "$got")
        }
    }

    @Test
    fun `container clipping needs both sizes`() {
        val face = Rect(100f, 100f, 100f, 100f)
        assertEquals(Rect(120f, 110f, 60f, 80f), calculateRoi(face, RoiMethod.Face, FaceDetector.Default, 150f, null, false))
        assertEquals(Rect(120f, 110f, 30f, 40f), calculateRoi(face, RoiMethod.Face, FaceDetector.Default, 150f, 150f, false))
    }

    @Test
    fun `buffer configuration`() {
        val base = config()
        assertEquals(BufferConfig(16u, 4u, 150u, 900u, 3u), computeBufferConfig(base))
        assertEquals(BufferConfig(20u, 20u, 87u, 87u, 19u), computeBufferConfig(base.copy(inputSize = 128uL, nInputs = 20uL)))
        // u64 fields travel whole: only the low 32 bits of n_inputs count.
        assertEquals(BufferConfig(16u, 5u, 150u, 900u, 4u), computeBufferConfig(base.copy(nInputs = (1uL shl 32) + 5uL)))
        assertEquals(4294967295u, computeBufferConfig(base.copy(inputSize = 0uL)).fileMax)
    }

    @Test
    fun `vital info for a catalogue id and a miss`() {
        val info = getVitalInfo("heart_rate")!!
        assertEquals(
            VitalInfo("heart_rate", "Heart Rate", "HR", "bpm", "#E62100", "\u2764\uFE0F", 40f, 220f, 5f, 10f),
            info,
        )
        assertEquals(info, getVitalInfo("hr"), "aliases resolve to the same entry")
        assertNull(getVitalInfo("no_such_vital"))
        assertNull(getVitalInfo(""))
    }

    companion object {
        @JvmStatic
        fun rois(): List<Arguments> = listOf(
            Arguments.of(RoiMethod.Face, FaceDetector.Default, null, false, Rect(120f, 110f, 60f, 80f)),
            Arguments.of(RoiMethod.Face, FaceDetector.Default, 150f, false, Rect(120f, 110f, 30f, 40f)),
            Arguments.of(RoiMethod.Forehead, FaceDetector.Default, null, false, Rect(35f, 15f, 30f, 10f)),
            Arguments.of(RoiMethod.UpperBody, FaceDetector.Default, null, false, Rect(75f, 80f, 150f, 160f)),
            Arguments.of(RoiMethod.UpperBodyCropped, FaceDetector.Default, null, false, Rect(81f, 85.45f, 138f, 142.24f)),
            Arguments.of(RoiMethod.UpperBodyCropped, FaceDetector.Default, null, true, Rect(81f, 85f, 138f, 142f)),
            Arguments.of(RoiMethod.Custom(0f, 0f, 0f, 0f), FaceDetector.Default, null, false, Rect(100f, 100f, 100f, 100f)),
            Arguments.of(RoiMethod.Custom(0.1f, 0.2f, 0.3f, 0.4f), FaceDetector.Default, null, false, Rect(90f, 80f, 140f, 160f)),
            Arguments.of(RoiMethod.Custom(0f, 0f, 0f, 0f), FaceDetector.AppleVision, null, false, Rect(5f, -10f, 90f, 135f)),
            Arguments.of(RoiMethod.Custom(0f, 0f, 0f, 0f), FaceDetector.AppleVision, 1000f, false, Rect(5f, 0f, 90f, 125f)),
        )
    }

    @Test
    fun `a value cut short by one byte is refused, also inside a longer array`() {
        for ((kind, write, read) in kinds) {
            val w = Writer().apply(write)
            // The reader's limit is one byte short; the array behind it may hold more (a reused result array).
            for (bytes in listOf(w.bytes.copyOf(w.size - 1), w.bytes.copyOf(w.size + 8))) {
                val e = assertThrows<IllegalStateException>(kind) { Reader(bytes, w.size - 1).read() }
                assertTrue(e.message!!.startsWith("malformed value from the library: not enough bytes remaining"), kind)
            }
        }
    }

    // Every kind of value the codec writes and reads, with one value each.
    private val kinds = listOf<Triple<String, Writer.() -> Unit, Reader.() -> Any>>(
            Triple("byte", { byte(0xAB) }, { byte() }),
            Triple("i32", { i32(-7) }, { i32() }),
            Triple("i64", { i64(-7L shl 40) }, { i64() }),
            Triple("u32", { u32(UInt.MAX_VALUE - 1u) }, { u32() }),
            Triple("u64", { u64(ULong.MAX_VALUE - 1uL) }, { u64() }),
            Triple("f32", { f32(1.5f) }, { f32() }),
            Triple("f64", { f64(-0.1) }, { f64() }),
            Triple("bool", { bool(true) }, { bool() }),
            Triple("string", { string("abc\u00e9") }, { string() }),
            Triple("raw", { raw(byteArrayOf(1, 2, 3)) }, { List(3) { byte() } }),
            Triple("sequence", { sequence(listOf(1f, 2f)) { f32(it) } }, { sequence { f32() } }),
            Triple("optional", { optional(2.5) { f64(it) } }, { optional { f64() }!! }),
            // Sequences of f32 and f64 go through one array; the bits (NaN payload, -0, subnormal) survive.
            Triple("f32s", { f32s(listOf(-0f, Float.fromBits(0x7fc00001), 1e-45f)) }, { f32s().map { it.toRawBits() } }),
            Triple("f32s unboxed", { f32s(FloatList(floatArrayOf(-0f, Float.fromBits(0x7fc00001), 1e-45f))) },
                { f32s().map { it.toRawBits() } }),
            Triple("f64s", { f64s(listOf(-0.0, Double.fromBits(0x7ff8000000000001), 4.9e-324)) }, { f64s().map { it.toRawBits() } }),
            Triple("f64s unboxed", { f64s(DoubleList(doubleArrayOf(-0.0, Double.fromBits(0x7ff8000000000001), 4.9e-324))) },
                { f64s().map { it.toRawBits() } }),
        )

    @Test
    fun `sequences read into one array are lists like any other and write the same bytes`() {
        val cases = listOf(
            listOf<Float>(),
            listOf(1.5f),
            listOf(-0f, 0f, Float.NaN, Float.fromBits(0x7fa00001), Float.NEGATIVE_INFINITY, Float.MIN_VALUE, 3.4e38f),
            List(300) { it / 7f },
        )
        for (values in cases) {
            val generic = Writer().apply { sequence(values) { f32(it) } }
            val read = Reader(generic.bytes, generic.size).f32s()
            assertEquals(values, read, "$values")
            assertEquals(read, values, "$values")
            assertEquals(values.hashCode(), read.hashCode(), "$values")
            assertEquals(values.toString(), read.toString())
            assertEquals(values.map { it.toRawBits() }, read.map { it.toRawBits() })
            // Written again from the array: the same bytes as from the boxed list.
            val again = Writer().apply { f32s(read) }
            assertArrayEquals(generic.bytes.copyOf(generic.size), again.bytes.copyOf(again.size), "$values")
            val doubles = values.map { it.toDouble() / 3 }
            val w = Writer().apply { sequence(doubles) { f64(it) } }
            val back = Reader(w.bytes, w.size).f64s()
            assertEquals(doubles, back)
            assertEquals(doubles.hashCode(), back.hashCode())
            val w2 = Writer().apply { f64s(back) }
            assertArrayEquals(w.bytes.copyOf(w.size), w2.bytes.copyOf(w2.size))
        }
        // A count larger than the bytes left is refused before any array is made.
        val huge = Writer().apply { i32(Int.MAX_VALUE); f32(1f) }
        for (read in listOf<Reader.() -> Any>({ f32s() }, { f64s() })) {
            val e = assertThrows<IllegalStateException> { Reader(huge.bytes, huge.size).read() }
            assertTrue(e.message!!.startsWith("malformed value from the library: not enough bytes remaining"), e.message)
        }
    }

    @Test
    fun `strings are written as their UTF-8 bytes after the byte count`() {
        // ASCII in place, anything else through the encoder: the same bytes either way,
        // at every position relative to the writer's growth.
        val texts = listOf("", "a", "heart_rate", "\u007f", "\u0080", "\u00e9t\u00e9", "abc\u00e9", "\u00e9abc",
            "x".repeat(61), "x".repeat(300), "\uD83D\uDE00", "lone \uD800 surrogate", "\u0000nul")
        for (t in texts) {
            for (before in listOf(0, 1, 59, 60, 63)) {
                val w = Writer().apply { raw(ByteArray(before)) }
                w.string(t)
                val utf8 = t.encodeToByteArray()
                val expected = Writer().apply { raw(ByteArray(before)); i32(utf8.size); raw(utf8) }
                assertArrayEquals(expected.bytes.copyOf(expected.size), w.bytes.copyOf(w.size), "'$t' after $before bytes")
            }
        }
    }

    @Test
    fun `strings of earlier results are given again for the same bytes only`() {
        val cache = StringCache()
        // Many more distinct texts than the cache has slots, so slots are shared and replaced;
        // short and long, ASCII and not, and texts that differ in one byte or only in length.
        val texts = List(3 * StringCache.SIZE) { "vital_$it" } +
            listOf("", "a", "b", "ab", "ba", "heart_rate", "heart_ratf", "x".repeat(StringCache.MAX_LENGTH),
                "x".repeat(StringCache.MAX_LENGTH + 1), "\u00e9t\u00e9", "bpm", "bpm ")
        val w = Writer()
        repeat(2) { for (t in texts) w.string(t) }
        val r = Reader(w.bytes, w.size, cache)
        val first = texts.map { r.string() }
        val second = texts.map { r.string() }
        r.end()
        assertEquals(texts, first)
        assertEquals(texts, second)
        // A text read twice in a row is the same instance the second time.
        for (t in listOf("heart_rate", "bpm", "", "x".repeat(StringCache.MAX_LENGTH))) {
            val ww = Writer().apply { string(t); string(t) }
            val rr = Reader(ww.bytes, ww.size, cache)
            val a = rr.string()
            assertTrue(a === rr.string(), t)
        }
        // The texts of one result, read call after call, all come from the cache from the
        // second call on, including texts that share a slot (the two notes below do).
        val result = listOf("heart_rate", "respiratory_rate", "bpm", "unitless", "ppg_waveform", "respiratory_waveform",
            "Latest estimate of Resp Waveform with frame-wise confidence scores using kotlin-test.",
            "Latest estimate of Respiratory Rate with confidence score using kotlin-test.",
            "Latest estimate of Heart Rate with confidence score using kotlin-test.",
            "Latest estimate of PPG Waveform with frame-wise confidence scores using kotlin-test.")
        val fresh = StringCache()
        val rw = Writer().apply { for (t in result) string(t) }
        val firstCall = Reader(rw.bytes, rw.size, fresh).let { r -> result.map { r.string() } }
        repeat(3) { call ->
            val r = Reader(rw.bytes, rw.size, fresh)
            for ((i, t) in result.withIndex()) assertTrue(firstCall[i] === r.string(), "call ${call + 2}: $t")
        }
    }

    @Test
    fun `texts read by their place in the previous result are the bytes of this one`() {
        // Results read one after another with one cache: a text may stay at its place,
        // change in one byte or in length, move to another place, be outside ASCII, or
        // come after more texts than are remembered by place.
        val many = List(StringCache.ORDER + 3) { "t$it" }
        val calls = listOf(
            listOf("heart_rate", "bpm", "note a", "unitless"),
            listOf("heart_rate", "bpm", "note a", "unitless"),
            listOf("heart_rate", "bpn", "note a", "unitles"),
            listOf("bpm", "heart_rate", "unitless", "note a", "extra"),
            listOf("h\u00e9art", "bpm", "", "note a"),
            listOf("h\u00e9art", "bpm", "", "note b"),
            listOf("heart_rate"),
            many,
            many.reversed(),
            many,
        )
        val cache = StringCache()
        var previous = emptyList<String>()
        for ((i, texts) in calls.withIndex()) {
            val w = Writer().apply { for (t in texts) string(t) }
            val r = Reader(ByteArray(0), 0, cache).reset(w.bytes, w.size)
            val got = texts.map { r.string() }
            r.end()
            assertEquals(texts, got, "call $i")
            for (k in got.indices) {
                val t = texts[k]
                // A short result's ASCII text at the same place is the same instance again
                // (the long ones hold more texts than the cache has slots).
                if (texts.size <= 8 && k < previous.size && previous[k] == t && t.all { it.code < 0x80 }) {
                    assertTrue(previous[k] === got[k], "call $i, text $k")
                }
            }
            previous = got
        }
    }

    @Test
    fun `writer growth at every field kind`() {
        // A fresh writer holds 64 bytes: each kind is written to end just before,
        // at and just past the storage, and after a few doublings.
        for ((kind, write, read) in kinds) {
            val size = Writer().apply(write).size
            val want = Reader(Writer().apply(write).let { it.bytes.copyOf(it.size) }).read()
            for (end in listOf(63, 64, 65, 127, 128, 129, 257, 1025)) {
                val before = end - size
                val w = Writer()
                repeat(before) { w.byte(it) }
                w.write()
                assertEquals(end, w.size, "$kind ending at $end")
                val r = Reader(w.bytes, w.size)
                repeat(before) { assertEquals(it and 0xFF, r.byte(), "$kind ending at $end") }
                assertEquals(want, r.read(), "$kind ending at $end")
                r.end()
            }
        }
    }

    @Test
    fun `texts and sequences from empty to many times the starting storage`() {
        for (n in listOf(0, 1, 15, 16, 17, 21, 22, 63, 64, 65, 200, 1000, 70_000)) {
            for (unit in listOf("a", "\u00e9", "\u20ac", "\ud83d\ude00")) {
                val text = unit.repeat(n)
                val w = Writer().apply { string(text); string(text) }
                val r = Reader(w.bytes, w.size)
                assertEquals(listOf(text, text), listOf(r.string(), r.string()), "$n x $unit")
                r.end()
            }
            val values = List(n) { it / 8.0 }
            val w = Writer().apply { sequence(values) { f64(it) }; map(values.associateBy { it.toString() }, { string(it) }, { f64(it) }) }
            val r = Reader(w.bytes, w.size)
            assertEquals(values, r.sequence { f64() })
            assertEquals(values, r.map({ string() }, { f64() }).values.toList())
            r.end()
        }
    }

    @Test
    fun `the first call on a fresh thread, with arguments and results across the growth points`() {
        // Each call runs on a thread of its own, so it meets that thread's new
        // call scratch: writers of 64 bytes and a result array of 1 kB.
        fun <T> onFreshThread(call: () -> T): T {
            var got: Result<T>? = null
            val t = Thread { got = runCatching(call) }
            t.start()
            t.join()
            return got!!.getOrThrow()
        }
        for (n in listOf(0, 59, 60, 61, 64, 65, 128, 200, 1000, 70_000)) {
            assertNull(onFreshThread { getVitalInfo("x".repeat(n)) }, "a $n-character name")
        }
        assertEquals("heart_rate", onFreshThread { getVitalInfo("hr")!!.id })
        for (n in listOf(1, 10, 38, 200)) {
            val vitals = List(n) { if (it % 2 == 0) "heart_rate" else "respiratory_rate" }
            onFreshThread { Session(config(vitals)).close() }
        }
        // Global results of growing size: below and above the 1 kB result array
        // and the 64 kB beyond which a result is not kept.
        val sizes = mutableListOf<Int>()
        Session(config().copy(returnWaveforms = listOf("ppg_waveform", "respiratory_waveform"))).use { session ->
            var stored = 0
            for (n in listOf(0, 1, 10, 30, 60, 120, 600, 1200, 1800)) {
                if (n > stored) session.process(pulseBatch(stored, n - stored), WaveformMode.Incremental)
                stored = n
                val fresh = onFreshThread { session.process(SessionInput(null, emptyMap(), emptyList()), WaveformMode.Global) }
                val here = session.process(SessionInput(null, emptyMap(), emptyList()), WaveformMode.Global)
                assertEquals(stored, fresh.timestamp.size)
                assertEquals(here, fresh)
                sizes.add(Writer().apply { writeSessionResult(fresh) }.size)
            }
        }
        assertTrue(sizes.first() < 1024 && sizes.last() > KEPT_BYTES, "encoded result sizes $sizes")
    }
}
