// Storage of the C ABI's ByteBuffer: one process-wide allocator (malloc), so a
// buffer may be released on any thread and by any export.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "orvane_core.h"
#include "types/fault.hpp"

namespace orvane::ffi {

// Largest capacity a buffer may have (the signed 64-bit range).
inline constexpr std::uint64_t kMaxCapacity = 0x7FFF'FFFF'FFFF'FFFFull;

// A byte count of the C ABI (u64) as a count the allocator and memcpy take:
// InternalFault "capacity overflow" above kMaxCapacity or beyond what Size
// holds (size_t on 32-bit targets), never a truncated count. Size is a
// parameter so the narrow case is testable on every target.
template <typename Size = std::size_t>
Size checked_size(std::uint64_t size) {
    constexpr std::uint64_t limit =
        std::min<std::uint64_t>(kMaxCapacity, std::numeric_limits<Size>::max());
    if (size > limit) throw InternalFault("capacity overflow");
    return static_cast<Size>(size);
}

// Largest capacity this build can allocate.
inline constexpr std::uint64_t kMaxAllocation =
    std::min<std::uint64_t>(kMaxCapacity, std::numeric_limits<std::size_t>::max());

// Empty when the invariants hold, otherwise the violated condition.
std::string_view invariant_violation(const ByteBuffer& buf) noexcept;

// InternalFault naming the violated condition when the invariants break.
void check_invariants(const ByteBuffer& buf);

// A buffer of `size` zero bytes (len = capacity = size); InternalFault
// "capacity overflow" above kMaxAllocation.
ByteBuffer allocate_zeroed(std::uint64_t size);

// A buffer holding a copy of `bytes` (len = capacity = size).
ByteBuffer copy_bytes(std::span<const std::uint8_t> bytes);

// The same content with capacity - len >= additional. `buf` must satisfy the
// invariants; on a fault it is left untouched.
ByteBuffer reserve(ByteBuffer buf, std::uint64_t additional);

// Releases the storage of a buffer whose invariants hold (nothing when
// capacity is 0).
void release(const ByteBuffer& buf) noexcept;

}  // namespace orvane::ffi
