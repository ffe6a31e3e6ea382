// Shared pieces of the C-ABI fuzz targets: carving arguments out of the fuzz
// input and checking the frame's promises on every call (status 0 or 2, a
// message on failure, the failure value on failure, every buffer released).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "orvane_core.h"

namespace fuzz {

[[noreturn]] inline void violated() {
    std::abort();
}

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

    bool empty() const { return n_ == 0; }
    std::uint8_t byte() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return v;
    }
    double f64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | byte();
        double d;
        std::memcpy(&d, &v, sizeof d);
        return d;
    }
    float f32() {
        const std::uint32_t v = u32();
        float f;
        std::memcpy(&f, &v, sizeof f);
        return f;
    }
    // A u16 big-endian length, then that many bytes (clipped to what is left).
    std::span<const std::uint8_t> chunk() {
        std::size_t len = std::size_t{byte()} << 8;
        len |= byte();
        if (len > n_) len = n_;
        std::span<const std::uint8_t> out(p_, len);
        p_ += len;
        n_ -= len;
        return out;
    }

  private:
    const std::uint8_t* p_;
    std::size_t n_;
};

struct Status : CallStatus {
    Status() : CallStatus{0, {0, 0, nullptr}} {}
};

inline void free_buffer(ByteBuffer b) {
    Status s;
    ffi_orvane_core_bytebuffer_free(b, &s);
    if (s.code != 0) violated();
}

// Checks the status after a call and releases its message. True on success.
inline bool check(Status& s) {
    if (s.code == 0) {
        if (s.error_buf.data != nullptr || s.error_buf.len != 0) violated();
        return true;
    }
    if (s.code != 2) violated();
    if (s.error_buf.len == 0 || s.error_buf.data == nullptr) violated();
    if (s.error_buf.len > s.error_buf.capacity) violated();
    free_buffer(s.error_buf);
    // Ready for reuse, as a caller prepares a status before each call.
    s.code = 0;
    s.error_buf = ByteBuffer{0, 0, nullptr};
    return false;
}

inline bool is_empty(const ByteBuffer& b) {
    return b.data == nullptr && b.len == 0 && b.capacity == 0;
}

// Checks a buffer result against the status, returns its length (or -1 on
// failure) and releases it.
inline long long take(ByteBuffer b, Status& s) {
    const bool ok = check(s);
    if (!ok) {
        if (!is_empty(b)) violated();
        return -1;
    }
    if (b.len > b.capacity) violated();
    const long long len = static_cast<long long>(b.len);
    free_buffer(b);
    return len;
}

// A library-owned copy of `bytes`, as a caller would hand it over.
inline ByteBuffer buffer(std::span<const std::uint8_t> bytes) {
    Status s;
    const ByteBuffer b = ffi_orvane_core_bytebuffer_from_bytes(
        BorrowedBytes{static_cast<std::int32_t>(bytes.size()), bytes.data()}, &s);
    if (!check(s)) violated();
    if (b.len != bytes.size()) violated();
    return b;
}

}  // namespace fuzz
