// Narrowing of 64-bit counts into size_t: exact where size_t holds the value,
// saturating (never wrapping) where it does not, as on 32-bit targets.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "types/numeric.hpp"

using orvane::to_size;
using orvane::to_size_t;

namespace {

constexpr std::size_t kSizeMax = std::numeric_limits<std::size_t>::max();
constexpr bool kNarrow = sizeof(std::size_t) < sizeof(std::uint64_t);

struct NarrowCase {
    const char* name;
    std::uint64_t value;
    std::size_t on_32_bit;
    std::size_t on_64_bit;
};

TEST(ToSizeT, ExactInRangeSaturatingBeyond) {
    constexpr std::uint64_t k2p32 = std::uint64_t{1} << 32;
    const NarrowCase cases[] = {
        {"zero", 0, 0, 0},
        {"largest 32-bit", k2p32 - 1, 0xFFFF'FFFFu, static_cast<std::size_t>(k2p32 - 1)},
        // A wrapping cast would give 0 and 16 here.
        {"2^32", k2p32, kSizeMax, static_cast<std::size_t>(k2p32)},
        {"2^32 + 16", k2p32 + 16, kSizeMax, static_cast<std::size_t>(k2p32 + 16)},
        {"saturated float count", std::numeric_limits<std::uint64_t>::max(), kSizeMax, kSizeMax},
    };
    for (const NarrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_size_t(c.value), kNarrow ? c.on_32_bit : c.on_64_bit);
    }
}

TEST(ToSizeT, SaturatedFloatCountStaysLargerThanAnyIndex) {
    // An infinite or huge position must not wrap into a small index.
    for (float v : {std::numeric_limits<float>::infinity(), 1e19f, 4294967296.0f, 8589934608.0f}) {
        SCOPED_TRACE(v);
        const std::size_t i = to_size_t(to_size(v));
        EXPECT_GE(i, std::size_t{0xFFFF'FFFFu});
    }
}

}  // namespace
