/*
 * Tests for BufferPlanner. evaluate_target either keeps alive the overlapping buffer that is not
 * idle or asks for a new one. is_ready judges a buffer by its frame count, its inference mode,
 * whether state exists and whether a flush is requested. poll picks the newest ready buffer,
 * returns a command with take and keep counts, and lists the buffers to drop, idle ones first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/frames.hpp"

using namespace orvane;

namespace {

// The tests below rely on these numbers: with state, Stream mode is ready at 4 frames; File mode
// without a flush is ready at 900; a non-flush take is 150 frames; 3 frames are kept.
const BufferConfig kConfig{16, 4, 150, 900, 3};

// The default ROI equals the 10x10 target used by the tests, so a default buffer overlaps the
// target completely.
BufferMetadata buffer(std::string id, std::uint32_t count, double created, double last_seen,
                      Rect roi = {0, 0, 10, 10}) {
    return BufferMetadata{std::move(id), roi, count, created, last_seen};
}

TEST(BufferPlanner, EvaluateTargetMatching) {
    const BufferPlanner planner(kConfig);
    const Rect target{0, 0, 10, 10};

    BufferAction a = planner.evaluate_target(target, 1.0, {});
    EXPECT_EQ(a.action, BufferActionType::Create);
    ASSERT_TRUE(a.roi.has_value());
    EXPECT_EQ(a.roi->width, 10.0f);
    EXPECT_FALSE(a.matched_id.has_value());

    std::vector<BufferMetadata> same{buffer("a", 1, 0, 1.0)};
    a = planner.evaluate_target(target, 1.0, same);
    EXPECT_EQ(a.action, BufferActionType::KeepAlive);
    EXPECT_EQ(a.matched_id, "a");
    EXPECT_FALSE(a.roi.has_value());

    // IoU exactly 0.6 matches: 10x10 against 10x6 inside it.
    std::vector<BufferMetadata> sixty{buffer("b", 1, 0, 1.0, {0, 0, 10, 6})};
    EXPECT_EQ(planner.evaluate_target(target, 1.0, sixty).action, BufferActionType::KeepAlive);
    // A height of 5.9 gives an IoU of 59/100, just under the threshold, so no buffer matches and a
    // new one is created.
    std::vector<BufferMetadata> below{buffer("c", 1, 0, 1.0, {0, 0, 10, 5.9f})};
    EXPECT_EQ(planner.evaluate_target(target, 1.0, below).action, BufferActionType::Create);

    // Ties: the first buffer in the list wins.
    std::vector<BufferMetadata> tie{buffer("first", 1, 0, 1.0), buffer("second", 1, 0, 1.0)};
    EXPECT_EQ(planner.evaluate_target(target, 1.0, tie).matched_id, "first");
}

TEST(BufferPlanner, EvaluateTargetIdleBoundary) {
    const BufferPlanner planner(kConfig);
    const Rect target{0, 0, 10, 10};
    std::vector<BufferMetadata> at_limit{buffer("a", 1, 0, 5.0)};
    // Last seen at 5.0 and polled at 10.0, the buffer has been idle exactly 5 s and still matches.
    // At 10.001 it is past the limit and is no longer a candidate.
    EXPECT_EQ(planner.evaluate_target(target, 10.0, at_limit).action, BufferActionType::KeepAlive);
    std::vector<BufferMetadata> past{buffer("a", 1, 0, 5.0)};
    EXPECT_EQ(planner.evaluate_target(target, 10.001, past).action, BufferActionType::Create);
}

TEST(BufferPlanner, IsReadyTable) {
    const BufferPlanner planner(kConfig);
    struct Case {
        std::uint32_t count;
        InferenceMode mode;
        bool has_state, flush, ready;
    };
    // Each row sits at a boundary. With state, Stream mode needs 4 frames. File mode also needs a
    // flush unless 900 frames are held. Without state, 15 frames is not enough even when flushing.
    const Case cases[] = {
        {3, InferenceMode::Stream, true, false, false},
        {4, InferenceMode::Stream, true, false, true},
        {4, InferenceMode::File, true, false, false},
        {4, InferenceMode::File, true, true, true},
        {900, InferenceMode::File, false, false, true},
        {15, InferenceMode::Stream, false, false, false},
        {15, InferenceMode::File, false, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(planner.is_ready(c.count, c.mode, c.has_state, c.flush), c.ready)
            << c.count << " " << static_cast<int>(c.mode) << c.has_state << c.flush;
    }
}

TEST(BufferPlanner, PollChoosesNewestAndDropsOlder) {
    const BufferPlanner planner(kConfig);
    ExecutionPlan p = planner.poll({}, 0.0, InferenceMode::Stream, true, false);
    EXPECT_FALSE(p.command.has_value());
    EXPECT_TRUE(p.buffers_to_drop.empty());

    // The buffer holds 100 frames but has been idle for 10 s, so it is dropped rather than run.
    std::vector<BufferMetadata> idle{buffer("idle", 100, 0, 0)};
    p = planner.poll(idle, 10.0, InferenceMode::Stream, true, false);
    EXPECT_FALSE(p.command.has_value());
    EXPECT_EQ(p.buffers_to_drop, std::vector<std::string>{"idle"});

    // Both buffers are ready. The later creation time wins, and the older buffer is dropped.
    std::vector<BufferMetadata> two{buffer("old", 20, 1.0, 3.0), buffer("new", 20, 2.0, 3.0)};
    p = planner.poll(two, 3.0, InferenceMode::Stream, true, false);
    ASSERT_TRUE(p.command.has_value());
    EXPECT_EQ(p.command->buffer_id, "new");
    EXPECT_EQ(p.buffers_to_drop, std::vector<std::string>{"old"});

    // Equal creation times keep list order and are not dropped.
    std::vector<BufferMetadata> equal{buffer("x", 20, 2.0, 3.0), buffer("y", 20, 2.0, 3.0)};
    p = planner.poll(equal, 3.0, InferenceMode::Stream, true, false);
    EXPECT_EQ(p.command->buffer_id, "x");
    EXPECT_TRUE(p.buffers_to_drop.empty());
}

TEST(BufferPlanner, PollTakeAndKeepCounts) {
    std::vector<BufferMetadata> big{buffer("a", 400, 0, 0)};
    const BufferPlanner planner(kConfig);
    // Without a flush, only 150 of the 400 frames are taken. With a flush, all 400 are taken.
    ExecutionPlan p = planner.poll(big, 0.0, InferenceMode::Stream, true, false);
    EXPECT_EQ(p.command->take_count, 150u);
    EXPECT_EQ(p.command->keep_count, 3u);
    p = planner.poll(big, 0.0, InferenceMode::Stream, true, true);
    EXPECT_EQ(p.command->take_count, 400u);
    EXPECT_EQ(p.command->keep_count, 3u);

    // This planner is built with 2 in place of 4, and a 2-frame buffer gives a take of 2 and a
    // keep of 2.
    const BufferPlanner small_state(BufferConfig{16, 2, 150, 900, 3});
    std::vector<BufferMetadata> two{buffer("a", 2, 0, 0)};
    p = small_state.poll(two, 0.0, InferenceMode::Stream, true, false);
    EXPECT_EQ(p.command->take_count, 2u);
    EXPECT_EQ(p.command->keep_count, 2u);
}

TEST(BufferPlanner, DropListOrderIdleFirstEachOnce) {
    const BufferPlanner planner(kConfig);
    std::vector<BufferMetadata> buffers{
        buffer("older", 1, 0.5, 9.0),      // not ready, older: dropped second
        buffer("idle-old", 20, 0.1, 1.0),  // idle and older: only in the idle part
        buffer("chosen", 20, 5.0, 9.0),
        buffer("idle-old", 20, 0.1, 1.0),  // same id again: listed once
    };
    // "chosen" has the latest creation time. "older" is dropped as older than the chosen buffer,
    // and "idle-old" is listed ahead of it as idle.
    const ExecutionPlan p = planner.poll(buffers, 9.0, InferenceMode::Stream, true, false);
    ASSERT_TRUE(p.command.has_value());
    EXPECT_EQ(p.command->buffer_id, "chosen");
    EXPECT_EQ(p.buffers_to_drop, (std::vector<std::string>{"idle-old", "older"}));
}

}  // namespace
