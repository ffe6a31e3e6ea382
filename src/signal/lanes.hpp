// Four float lanes (GCC/Clang vector extension; plain SSE2/NEON/wasm-simd
// registers). Lane-wise IEEE arithmetic, so every lane equals the scalar
// computation it replaces, bit for bit.
#pragma once

#include <cstddef>
#include <cstring>

namespace orvane {

using Lanes = float __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;

// Always inlined: a vector never crosses a call boundary, so code built for
// wider registers (the AVX2 transform) and baseline code never pass one.
template <typename T>
[[gnu::always_inline]] inline T load(const float* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <typename T>
[[gnu::always_inline]] inline void store(float* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

// v in every lane of T (four or eight floats).
template <typename T>
[[gnu::always_inline]] inline T splat_as(float v) {
    if constexpr (sizeof(T) == 8 * sizeof(float)) {
        return T{v, v, v, v, v, v, v, v};
    } else {
        return T{v, v, v, v};
    }
}

inline Lanes splat(float v) {
    return splat_as<Lanes>(v);
}

}  // namespace orvane
