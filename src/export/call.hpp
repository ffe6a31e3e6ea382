// The frame shared by every export: argument buffers owned by the callee,
// conversion failures reported as "Failed to convert arg '{}': {}", and every
// fault turned into status 2 at the boundary.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "export/buffer.hpp"
#include "export/codec.hpp"
#include "orvane_core.h"

namespace orvane::ffi {

// An argument failed to convert; what() is the complete message.
struct ConversionFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes code 2 and a new error buffer holding `message` ("Unknown panic!"
// when empty). Never throws; a null status is left alone.
void report_failure(CallStatus* status, std::string_view message) noexcept;

// Runs `body` and returns its result; any exception becomes status 2 and the
// value-initialised failure value (0, 0.0, null, empty buffer). Nothing
// escapes.
template <typename F>
auto guarded(CallStatus* status, F&& body) noexcept -> decltype(body()) {
    using R = decltype(body());
    try {
        return std::forward<F>(body)();
    } catch (const std::exception& e) {
        report_failure(status, e.what());
    } catch (...) {
        report_failure(status, {});
    }
    if constexpr (!std::is_void_v<R>) return R{};
}

// A ByteBuffer argument: owned from the moment of the call and released on
// every path, unless its invariants are broken (then it was never ours to
// free).
class ArgBuffer {
  public:
    explicit ArgBuffer(ByteBuffer buf) noexcept : buf_(buf) {}
    ArgBuffer(const ArgBuffer&) = delete;
    ArgBuffer& operator=(const ArgBuffer&) = delete;
    ~ArgBuffer() { drop(); }

    // The bytes in use; InternalFault when the invariants are broken.
    std::span<const std::uint8_t> bytes() const {
        check_invariants(buf_);
        return {buf_.data, checked_size(buf_.len)};
    }

    void drop() noexcept {
        if (owned_ && invariant_violation(buf_).empty()) release(buf_);
        owned_ = false;
    }

  private:
    ByteBuffer buf_;
    bool owned_ = true;
};

[[noreturn]] void conversion_failed(std::string_view arg, std::string_view reason);

// Decodes one T filling the whole buffer, then releases the buffer.
template <typename T>
T lift(ArgBuffer& arg, std::string_view name) {
    const auto bytes = arg.bytes();
    try {
        T value = decode_exact<T>(bytes);
        arg.drop();
        return value;
    } catch (const DecodeError& e) {
        conversion_failed(name, e.what());
    }
}

// A raw-string argument: the bytes as they are, without validation.
std::string lift_raw_string(ArgBuffer& arg);

// A bool passed as i8: 0 or 1.
bool lift_bool(std::int8_t v, std::string_view name);

}  // namespace orvane::ffi
