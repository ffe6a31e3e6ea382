/*
 * Allocates, grows and releases C ABI ByteBuffers with malloc, calloc and free, passing every byte
 * count through checked_size before allocating. Empty results carry a null pointer with zero
 * length and capacity, which release skips.
 */
#include "export/buffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "types/fault.hpp"

namespace orvane::ffi {

// Null data must come with zero capacity and zero length; non-null data only needs len to be no
// greater than capacity.
std::string_view invariant_violation(const ByteBuffer& buf) noexcept {
    if (buf.data == nullptr) {
        if (buf.capacity != 0) return "null ByteBuffer had non-zero capacity";
        if (buf.len != 0) return "null ByteBuffer had non-zero length";
        return {};
    }
    if (buf.len > buf.capacity) return "ByteBuffer length exceeds capacity";
    return {};
}

void check_invariants(const ByteBuffer& buf) {
    const std::string_view violation = invariant_violation(buf);
    if (!violation.empty()) throw InternalFault(std::string(violation));
}

namespace {

std::uint8_t* allocate(std::uint64_t size, bool zeroed) {
    const std::size_t n = checked_size(size);
    void* p = zeroed ? std::calloc(n, 1) : std::malloc(n);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(p);
}

}  // namespace

ByteBuffer allocate_zeroed(std::uint64_t size) {
    // A size of zero returns the null empty buffer without allocating.
    if (size == 0) return ByteBuffer{0, 0, nullptr};
    return ByteBuffer{size, size, allocate(size, true)};
}

ByteBuffer copy_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return ByteBuffer{0, 0, nullptr};
    std::uint8_t* p = allocate(bytes.size(), false);
    std::memcpy(p, bytes.data(), bytes.size());
    return ByteBuffer{bytes.size(), bytes.size(), p};
}

ByteBuffer reserve(ByteBuffer buf, std::uint64_t additional) {
    if (buf.capacity - buf.len >= additional) return buf;
    // This is checked before len + additional is computed, so that sum cannot wrap.
    if (additional > kMaxCapacity - buf.len) throw InternalFault("capacity overflow");
    const std::uint64_t required = buf.len + additional;
    // Amortised growth: at least double (up to what can be allocated), and
    // never below 8 bytes.
    const std::uint64_t doubled =
        buf.capacity <= kMaxAllocation / 2 ? buf.capacity * 2 : kMaxAllocation;
    // For example, len 5, capacity 6 and additional 10 give required 15 and doubled 12, so the new
    // capacity is 15. An empty buffer needing 1 byte gets 8.
    const std::uint64_t capacity = std::max({required, doubled, std::uint64_t{8}});
    std::uint8_t* p = allocate(capacity, false);
    if (buf.len > 0) std::memcpy(p, buf.data, static_cast<std::size_t>(buf.len));
    // The old storage is freed only after the allocation and copy succeed, so a throw leaves buf
    // untouched.
    release(buf);
    return ByteBuffer{capacity, buf.len, p};
}

void release(const ByteBuffer& buf) noexcept {
    if (buf.capacity > 0) std::free(buf.data);
}

}  // namespace orvane::ffi
