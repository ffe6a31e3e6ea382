/*
 * Derives frame-buffer limits from the model input size s and frame count n: the file cap is how
 * many s×s×3-byte frames fit the memory budget, the stream cap is that clamped to 150, and the
 * fill and overlap counts follow n.
 */
#include "types/buffer_config.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "types/bit_cast.hpp"

namespace orvane {
namespace {

// Bytes of frame data one buffer may hold (4320108.002700068).
constexpr double kFrameMemoryBudget = orvane::bit_cast<double>(std::uint64_t{0x41507ADB002C3CE8});
constexpr std::uint32_t kBytesPerPixel = 3;
constexpr std::uint32_t kStreamCap = 150;
constexpr std::uint32_t kMinColdStartFill = 16;

}  // namespace

BufferConfig compute_buffer_config(const SessionConfig& config) noexcept {
    const auto n = static_cast<std::uint32_t>(config.n_inputs);
    const auto s = static_cast<std::uint32_t>(config.input_size);
    // E.g. s of 65536 gives 3·2^32, which wraps to 0 and leaves file_max at the full 32-bit range.
    const std::uint32_t frame_bytes = s * s * kBytesPerPixel;  // wraps modulo 2^32

    std::uint32_t file_max = 0xFFFFFFFFu;
    if (frame_bytes != 0) {
        const double frames = std::floor(kFrameMemoryBudget / static_cast<double>(frame_bytes));
        file_max = frames >= 4294967295.0 ? 0xFFFFFFFFu
                                          : static_cast<std::uint32_t>(std::max(frames, 0.0));
    }
    BufferConfig out;
    out.file_max = file_max;
    out.stream_max = std::min(file_max, kStreamCap);
    out.min_no_state = std::max(n, kMinColdStartFill);
    out.min_with_state = n;
    out.overlap = n == 0 ? 0 : n - 1;
    return out;
}

}  // namespace orvane
