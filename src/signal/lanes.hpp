// Four float lanes (GCC/Clang vector extension; plain SSE2/NEON/wasm-simd
// registers). Lane-wise IEEE arithmetic, so every lane equals the scalar
// computation it replaces, bit for bit.
#pragma once

#include <cstddef>
#include <cstring>

namespace orvane {

using Lanes = float __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;

template <typename T>
inline T load(const float* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <typename T>
inline void store(float* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

inline Lanes splat(float v) {
    return Lanes{v, v, v, v};
}

}  // namespace orvane
