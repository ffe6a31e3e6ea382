package orvane.core

import com.sun.jna.Pointer
import org.junit.jupiter.api.Assertions.assertArrayEquals
import org.junit.jupiter.api.Assertions.assertEquals
import org.junit.jupiter.api.Assertions.assertTrue
import org.junit.jupiter.api.Assumptions.assumeTrue
import org.junit.jupiter.api.Test

/**
 * Bytes copied into and out of library blocks, through kept views or JNA's
 * copies, checked against JNA's own reads and writes: blocks of sizes on both
 * sides of the kept-view limits, handed out again in varying orders so that a
 * kept view meets a new block at an address it saw before.
 */
class NativeCopyTest {
    private val sizes = listOf(1, 4, 63, 64, 65, 700, 1024, 4096, KEPT_BYTES, KEPT_BYTES + 1, 200_000)

    private fun bytes(n: Int, seed: Int) = ByteArray(n) { (it * 31 + seed).toByte() }

    @Test
    fun `argument bytes reach the library block unchanged`() {
        for (round in 0 until 3) {
            for ((i, n) in (if (round == 1) sizes.reversed() else sizes).withIndex()) {
                val expected = bytes(n, round * 7 + i)
                val args = lowerAll(Writer().apply { raw(expected) }, Writer().apply { raw(bytes(n / 2 + 1, i)) })
                val got = args[0].data!!.getByteArray(0, n)
                freeBuffer(args[0])
                freeBuffer(args[1])
                assertArrayEquals(expected, got, "size $n, round $round")
            }
        }
    }

    @Test
    fun `argument bytes reach the library block unchanged through the raw lowering`() {
        assumeTrue(RAW_CALLS)
        val scratch = SCRATCH.get()
        // Sizes on both sides of the staging limit; each round first leaves zero, one or two
        // kept blocks in the pool, so a writer meets a kept block, the staged copy or a new block.
        val sizes = listOf(0, 1, 4, 96, STAGED_BYTES - 1, STAGED_BYTES, STAGED_BYTES + 1, KEPT_BYTES, 200_000)
        for (kept in 0..2) {
            for ((i, n) in sizes.withIndex()) {
                repeat(kept) { scratch.pool.keep(4096, NativeFrame.alloc(4096, scratch.statusMemory).let { b -> address(b.data) }) }
                val first = bytes(n, i)
                val second = bytes(n / 3 + 1, i + 1)
                val third = bytes(5, i + 2)
                val words = lowerWords(scratch, Writer().apply { raw(first) }, Writer().apply { raw(second) }, Writer().apply { raw(third) })
                for ((k, expected) in listOf(first, second, third).withIndex()) {
                    val capacity = words[3 * k]
                    val len = words[3 * k + 1]
                    val data = words[3 * k + 2]
                    assertEquals(expected.size.toLong(), len, "size $n, argument $k, $kept kept")
                    assertTrue(capacity >= len, "size $n, argument $k, $kept kept")
                    val got = if (len == 0L) ByteArray(0) else Pointer(data).getByteArray(0, len.toInt())
                    assertArrayEquals(expected, got, "size $n, argument $k, $kept kept")
                }
                val copy = words.copyOf(9)
                for (k in 0 until 3) freeWords(copy[3 * k], copy[3 * k + 1], copy[3 * k + 2])
                // Leave the pool empty for the next case.
                repeat(2) { if (scratch.pool.take(0, scratch.words, 0)) freeWords(scratch.words[0], 0, scratch.words[2]) }
            }
        }
    }

    @Test
    fun `result bytes come out of the library block unchanged`() {
        for (round in 0 until 3) {
            for ((i, n) in (if (round == 1) sizes.reversed() else sizes).withIndex()) {
                val expected = bytes(n, round * 5 + i)
                // A block written through JNA, then lifted as a call's result would be.
                val block = lowerAll(Writer().apply { raw(ByteArray(n)) })[0]
                block.data!!.write(0, expected, 0, n)
                val result = NativeBuffer.ByValue().apply {
                    capacity = block.capacity
                    len = block.len
                    data = block.data
                }
                val reader = liftReader(result)
                assertArrayEquals(expected, reader.bytes.copyOf(reader.limit), "size $n, round $round")
            }
        }
    }
}
