package orvane.core

import org.junit.jupiter.api.Assertions.assertEquals
import org.junit.jupiter.api.Test

/**
 * Every kind of field written where the writer's storage has to grow: the value
 * lands in the new storage, whole, after the bytes before it.
 */
class WriterGrowthTest {
    private class Kind(val name: String, val write: Writer.() -> Unit, val check: Reader.() -> Unit)

    private val kinds = listOf(
        Kind("byte", { byte(0xAB) }, { assertEquals(0xAB, byte()) }),
        Kind("i32", { i32(-123456789) }, { assertEquals(-123456789, i32()) }),
        Kind("u32", { u32(4000000000u) }, { assertEquals(4000000000u, u32()) }),
        Kind("u64", { u64(ULong.MAX_VALUE - 7u) }, { assertEquals(ULong.MAX_VALUE - 7u, u64()) }),
        Kind("f32", { f32(-0.0f) }, { assertEquals((-0.0f).toRawBits(), f32().toRawBits()) }),
        Kind("f64", { f64(1.7e9 + 0.25) }, { assertEquals(1.7e9 + 0.25, f64()) }),
        Kind("bool", { bool(true) }, { assertEquals(true, bool()) }),
        Kind("string", { string("é,ppg_ir") }, { assertEquals("é,ppg_ir", string()) }),
        Kind("optional", { optional(2.5f) { f32(it) } }, { assertEquals(2.5f, optional { f32() }) }),
        Kind("sequence", { sequence(List(40) { it.toFloat() }) { f32(it) } },
            { assertEquals(List(40) { it.toFloat() }, sequence { f32() }) }),
        Kind("raw", { raw(ByteArray(9) { it.toByte() }) }, { repeat(9) { k -> assertEquals(k, byte()) } }),
    )

    @Test
    fun `a field that makes the writer grow is written whole`() {
        val start = Writer().bytes.size
        for (kind in kinds) {
            // Filler lengths that put the field across, at and just before the end of the storage.
            for (filler in start - 9..start) {
                val w = Writer()
                repeat(filler) { w.byte(it and 0x7F) }
                kind.write(w)
                w.byte(0x5A)
                val r = Reader(w.bytes, w.size)
                repeat(filler) { assertEquals(it and 0x7F, r.byte(), "${kind.name} after $filler bytes") }
                kind.check(r)
                assertEquals(0x5A, r.byte(), "${kind.name} after $filler bytes")
                r.end()
            }
        }
    }
}
