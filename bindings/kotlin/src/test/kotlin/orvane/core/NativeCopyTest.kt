package orvane.core

import org.junit.jupiter.api.Assertions.assertArrayEquals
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
