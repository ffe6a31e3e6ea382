package orvane.core

import org.junit.jupiter.api.Assertions.assertEquals
import org.junit.jupiter.api.Assertions.assertNull
import org.junit.jupiter.api.Assertions.assertTrue
import org.junit.jupiter.api.Test
import kotlin.math.PI
import kotlin.math.abs
import kotlin.math.sin

class PlannerTest {
    private val face = Rect(200f, 120f, 180f, 220f)

    @Test
    fun `evaluate target, readiness and poll`() {
        BufferPlanner(BufferConfig(16u, 4u, 150u, 900u, 3u)).use { planner ->
            val create = planner.evaluateTarget(face, 1.0, emptyList())
            assertEquals(BufferAction(BufferActionType.Create, null, face), create)
            val buffer = BufferMetadata("subject", face, 20u, 0.0, 1.0)
            val keep = planner.evaluateTarget(Rect(202f, 121f, 180f, 220f), 1.1, listOf(buffer))
            assertEquals(BufferActionType.KeepAlive, keep.action)
            assertEquals("subject", keep.matchedId)
            assertNull(keep.roi)

            assertEquals(false, planner.isReady(15u, InferenceMode.Stream, false, false))
            assertEquals(true, planner.isReady(16u, InferenceMode.Stream, false, false))
            assertEquals(true, planner.isReady(4u, InferenceMode.Stream, true, false))

            val plan = planner.poll(listOf(buffer, BufferMetadata("stale", face, 2u, 0.0, 0.5)), 10.0,
                InferenceMode.Stream, false, false)
            assertEquals(listOf("subject", "stale"), plan.buffersToDrop)
            val ready = planner.poll(listOf(buffer), 1.2, InferenceMode.Stream, false, false)
            assertEquals(InferenceCommand("subject", 20u, 3u), ready.command)
        }
    }

    /** The host loop of the README's Python example, through the Kotlin binding. */
    @Test
    fun `host loop with the planner feeding a session`() {
        val config = config()
        Session(config).use { session ->
            BufferPlanner(computeBufferConfig(config)).use { planner ->
                data class Frame(val t: Double, val ppg: Float, val resp: Float, val box: Rect)
                var frames = mutableListOf<Frame>()
                var buffer: BufferMetadata? = null
                var created = 0.0
                var inferences = 0
                var result: SessionResult? = null
                for (i in 0 until FPS * 20) {
                    val t = i.toDouble() / FPS
                    frames.add(Frame(t, sin(2 * PI * 1.2 * t).toFloat(), sin(2 * PI * 0.25 * t).toFloat(), face))
                    val action = planner.evaluateTarget(face, t, listOfNotNull(buffer))
                    if (action.action == BufferActionType.Create) created = t
                    buffer = BufferMetadata("subject", face, frames.size.toUInt(), created, t)
                    val command = planner.poll(listOf(buffer), t, InferenceMode.Stream, true, false).command ?: continue
                    val batch = frames.take(command.takeCount.toInt())
                    frames = frames.drop((command.takeCount - command.keepCount).toInt()).toMutableList()
                    val n = batch.size
                    result = session.process(
                        SessionInput(
                            FaceInput(batch.map { listOf(it.box.x, it.box.y, it.box.width, it.box.height) }, List(n) { 1f }),
                            mapOf(
                                "ppg" to SignalInput(batch.map { it.ppg }, List(n) { 0.9f }),
                                "resp" to SignalInput(batch.map { it.resp }, List(n) { 0.9f }),
                            ),
                            batch.map { it.t },
                        ),
                        WaveformMode.Incremental,
                    )
                    inferences++
                }
                assertTrue(inferences > 10, "inferences: $inferences")
                val hr = result!!.vitals.getValue("heart_rate")
                assertTrue(abs(hr.value - 72f) <= 1f, "heart rate ${hr.value}")
            }
        }
    }
}
