// orvane::bit_cast: std::bit_cast where the standard library has it, otherwise
// the compiler builtin it is built on (some libc++ builds, e.g. the one shipped
// with emscripten 3.1, lack the library function).
#pragma once

#include <bit>
#include <type_traits>

namespace orvane {

template <typename To, typename From>
constexpr To bit_cast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From));
    static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>);
#if defined(__cpp_lib_bit_cast)
    return std::bit_cast<To>(from);
#else
    return __builtin_bit_cast(To, from);
#endif
}

}  // namespace orvane
