/*
 * Checks how compute_buffer_config derives frame limits and counts from input_size and n_inputs
 * alone. A helper sets only those two fields, tables pin the results at chosen values, and a last
 * test changes the other fields to no effect.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "types/buffer_config.hpp"

using namespace orvane;

namespace {

BufferConfig config_for(std::uint64_t input_size, std::uint64_t n_inputs) {
    SessionConfig c;
    c.input_size = input_size;
    c.n_inputs = n_inputs;
    return compute_buffer_config(c);
}

struct SizeCase {
    std::uint64_t input_size;
    std::uint32_t file_max;
    std::uint32_t stream_max;
};

TEST(BufferConfig, FileAndStreamMaxByInputSize) {
    // In each row stream_max is the smaller of file_max and 150; size 0 gives the 32-bit maximum.
    const SizeCase cases[] = {
        {40, 900, 150},
        {64, 351, 150},
        {112, 114, 114},
        {128, 87, 87},
        {224, 28, 28},
        {1200, 1, 1},
        {1201, 0, 0},
        {0, 4294967295u, 150},
        // 65536^2 * 3 wraps modulo 2^32 to 0 bytes.
        {65536, 4294967295u, 150},
    };
    for (const SizeCase& c : cases) {
        const BufferConfig b = config_for(c.input_size, 4);
        EXPECT_EQ(b.file_max, c.file_max) << c.input_size;
        EXPECT_EQ(b.stream_max, c.stream_max) << c.input_size;
    }
}

TEST(BufferConfig, FrameCounts) {
    // With 4 inputs min_with_state is 4, overlap one less and min_no_state 16. With 20 inputs all
    // three follow the count. With 0 inputs overlap stays 0 rather than going below.
    BufferConfig b = config_for(40, 4);
    EXPECT_EQ(b.min_no_state, 16u);
    EXPECT_EQ(b.min_with_state, 4u);
    EXPECT_EQ(b.overlap, 3u);
    b = config_for(40, 20);
    EXPECT_EQ(b.min_no_state, 20u);
    EXPECT_EQ(b.min_with_state, 20u);
    EXPECT_EQ(b.overlap, 19u);
    b = config_for(40, 0);
    EXPECT_EQ(b.min_no_state, 16u);
    EXPECT_EQ(b.min_with_state, 0u);
    EXPECT_EQ(b.overlap, 0u);
    // 2^32 + 5 inputs give the same counts as 5 inputs.
    b = config_for(40, (std::uint64_t{1} << 32) + 5);
    EXPECT_EQ(b.min_with_state, 5u);
    EXPECT_EQ(b.overlap, 4u);
}

TEST(BufferConfig, OtherFieldsDoNotMatter) {
    SessionConfig c;
    c.input_size = 64;
    c.n_inputs = 8;
    const BufferConfig base = compute_buffer_config(c);
    c.fps_target = 12.5f;
    c.model_name = "other";
    c.supported_vitals = {"heart_rate"};
    c.estimate_rolling_vitals = true;
    const BufferConfig changed = compute_buffer_config(c);
    EXPECT_EQ(base.file_max, changed.file_max);
    EXPECT_EQ(base.stream_max, changed.stream_max);
    EXPECT_EQ(base.min_no_state, changed.min_no_state);
    EXPECT_EQ(base.overlap, changed.overlap);
}

}  // namespace
