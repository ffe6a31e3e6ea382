package orvane.core

import org.junit.jupiter.api.Assertions.assertEquals
import org.junit.jupiter.api.Assertions.assertFalse
import org.junit.jupiter.api.Assertions.assertNull
import org.junit.jupiter.api.Assertions.assertTrue
import org.junit.jupiter.api.Test

/**
 * Decoded maps, small (array-backed) and large (LinkedHashMap), against a
 * LinkedHashMap filled with the same encoded entries in order: equal both ways,
 * the same hash code, text, iteration order and lookups, with repeated keys too.
 */
class MapDecodeTest {
    /** The entries decoded as a map of any key type, and as a map of String keys. */
    private fun decode(entries: List<Pair<String, Int>>): List<Pair<String, Map<String, Int>>> {
        val w = Writer()
        w.i32(entries.size)
        for ((k, v) in entries) {
            w.string(k)
            w.i32(v)
        }
        // Keys from the string cache (one instance per text) and without it (a new one each).
        return listOf("cached keys" to StringCache(), "new keys" to null).flatMap { (keys, cache) ->
            listOf(
                "map, $keys" to Reader(w.bytes, w.size, cache).let { r -> r.map({ string() }, { i32() }).also { r.end() } },
                "stringMap, $keys" to Reader(w.bytes, w.size, cache).let { r -> r.stringMap { i32() }.also { r.end() } },
            )
        }
    }

    @Test
    fun `decoded maps behave as the LinkedHashMap of their entries`() {
        val cases = listOf(
            "empty" to emptyList(),
            "one" to listOf("a" to 1),
            "three" to listOf("heart_rate" to 72, "respiratory_rate" to 15, "hrv_sdnn" to 40),
            "largest small" to (0 until SmallMap.MAX_SIZE).map { "k$it" to it },
            "one past small" to (0..SmallMap.MAX_SIZE).map { "k$it" to it },
            "large" to (0 until 40).map { "key$it" to it * 3 },
            "repeated key" to listOf("a" to 1, "b" to 2, "a" to 3, "c" to 4),
            "all one key" to List(5) { "same" to it },
            "repeated, large" to (0 until 30).map { "k${it % 11}" to it },
        )
        for ((case, entries) in cases) for ((how, got) in decode(entries)) {
            val name = "$case, $how"
            val expected = LinkedHashMap<String, Int>()
            for ((k, v) in entries) expected[k] = v
            assertEquals(expected, got, name)
            assertEquals(got, expected, name)
            assertEquals(expected.hashCode(), got.hashCode(), name)
            assertEquals(expected.toString(), got.toString(), name)
            assertEquals(expected.size, got.size, name)
            assertEquals(expected.entries.map { it.key to it.value }, got.entries.map { it.key to it.value }, name)
            assertEquals(expected.keys.toList(), got.keys.toList(), name)
            assertEquals(expected.values.toList(), got.values.toList(), name)
            for (k in expected.keys) {
                assertEquals(expected[k], got[k], "$name: $k")
                assertTrue(got.containsKey(k), "$name: $k")
            }
            assertNull(got["missing"], name)
            assertFalse(got.containsKey("missing"), name)
            assertEquals(expected.isEmpty(), got.isEmpty(), name)
        }
    }
}
