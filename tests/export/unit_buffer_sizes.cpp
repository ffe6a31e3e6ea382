// Byte counts of the C ABI (u64) turned into allocation sizes: beyond what the
// size type holds is "capacity overflow", never a truncated size. A 32-bit
// size type is exercised on every target.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "export/buffer.hpp"

using orvane::InternalFault;
using orvane::ffi::checked_size;
using orvane::ffi::kMaxCapacity;

namespace {

template <typename F>
std::string fault_of(F f) {
    try {
        (void)f();
    } catch (const InternalFault& e) {
        return e.what();
    }
    return "no fault";
}

TEST(CheckedSize, NarrowSizeTypeFaultsInsteadOfTruncating) {
    constexpr std::uint64_t k2p32 = std::uint64_t{1} << 32;
    EXPECT_EQ(checked_size<std::uint32_t>(0), 0u);
    EXPECT_EQ(checked_size<std::uint32_t>(k2p32 - 1), 0xFFFF'FFFFu);
    for (std::uint64_t size : {k2p32, k2p32 + 16, kMaxCapacity, kMaxCapacity + 1}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(fault_of([&] { return checked_size<std::uint32_t>(size); }), "capacity overflow");
    }
}

TEST(CheckedSize, WideSizeTypeStopsAtTheSignedRange) {
    EXPECT_EQ(checked_size<std::uint64_t>(kMaxCapacity), kMaxCapacity);
    for (std::uint64_t size : {kMaxCapacity + 1, ~std::uint64_t{0}}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(fault_of([&] { return checked_size<std::uint64_t>(size); }), "capacity overflow");
    }
}

}  // namespace
