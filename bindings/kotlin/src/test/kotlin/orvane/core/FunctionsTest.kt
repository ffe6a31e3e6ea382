package orvane.core

import org.junit.jupiter.api.Assertions.assertEquals
import org.junit.jupiter.api.Assertions.assertNull
import org.junit.jupiter.api.Test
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
}
