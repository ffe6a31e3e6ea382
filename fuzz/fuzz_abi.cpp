// Every operation that decodes caller bytes, selected by the first input
// byte; the rest of the input supplies the argument buffers (u16-length
// prefixed chunks) and scalars. Bools are passed as raw bytes so invalid
// values are exercised too.
#include <cstdint>

#include "fuzz_util.hpp"

using fuzz::buffer;
using fuzz::check;
using fuzz::Input;
using fuzz::Status;
using fuzz::take;
using fuzz::violated;

namespace {

// A fixed planner configuration for the method selectors:
// min_no_state 4, min_with_state 2, stream_max 8, file_max 16, overlap 2.
constexpr std::uint8_t kPlannerConfig[20] = {0, 0, 0, 4, 0, 0,  0, 2, 0, 0,
                                             0, 8, 0, 0, 0, 16, 0, 0, 0, 2};

// SessionConfig: model "m", vitals heart_rate and respiratory_rate, no
// waveform list, 30 fps, 128 px, 4 inputs, roi "Face", rolling vitals on.
constexpr std::uint8_t kSessionConfig[] = {
    0,   0,   0,   1,   'm', 0, 0,    0,    2,   0,   0,   0,   10,  'h', 'e', 'a', 'r', 't', '_',
    'r', 'a', 't', 'e', 0,   0, 0,    16,   'r', 'e', 's', 'p', 'i', 'r', 'a', 't', 'o', 'r', 'y',
    '_', 'r', 'a', 't', 'e', 0, 0x41, 0xF0, 0,   0,   0,   0,   0,   0,   0,   0,   0,   128, 0,
    0,   0,   0,   0,   0,   0, 4,    0,    0,   0,   4,   'F', 'a', 'c', 'e', 1,   1};

// Builds a planner from the fixed 20-byte configuration, which must decode, so any failure aborts.
// The handle carries one reference, and each method call in cases 6 to 8 consumes it, so no free
// follows those calls.
void* planner() {
    Status s;
    void* p = orvane_core_fn_constructor_bufferplanner_new(buffer(kPlannerConfig), &s);
    if (!check(s) || p == nullptr) violated();
    return p;
}

// Returns null when the constructor reports failure, which is allowed only if the handle is also
// null. Otherwise it returns a non-null handle holding one reference.
void* session(std::span<const std::uint8_t> config) {
    Status s;
    void* p = orvane_core_fn_constructor_session_new(buffer(config), &s);
    if (!check(s)) {
        if (p != nullptr) violated();
        return nullptr;
    }
    if (p == nullptr) violated();
    return p;
}

void run(Input& in) {
    const std::uint8_t selector = in.byte();
    // Every selector byte maps onto one of the 13 cases; for example, byte 23 gives 23 % 13 = 10.
    switch (selector % 13) {
        case 0: {
            Status s;
            // Arguments are read in call order, so reordering these reads changes how every stored
            // corpus input is decoded.
            const auto a = in.chunk();
            const auto b = in.chunk();
            const float r = orvane_core_fn_func_compute_iou(buffer(a), buffer(b), &s);
            // On failure the result must be exactly 0.0; successful values are not range-checked
            // here.
            if (!check(s) && r != 0.0f) violated();
            break;
        }
        case 1: {
            Status s;
            const auto inner = in.chunk();
            const auto outer = in.chunk();
            const std::int8_t r =
                orvane_core_fn_func_is_contained(buffer(inner), buffer(outer), in.f32(), &s);
            // The raw int8 result must be 0 or 1 whatever the inputs, and failure must yield 0.
            if (r != 0 && r != 1) violated();
            if (!check(s) && r != 0) violated();
            break;
        }
        case 2: {
            Status s;
            const auto face = in.chunk();
            const auto method = in.chunk();
            const auto detector = in.chunk();
            const auto width = in.chunk();
            const auto height = in.chunk();
            // The byte goes through unchanged as force_even, so values other than 0 and 1 reach
            // the library.
            const auto even = static_cast<std::int8_t>(in.byte());
            const long long len = take(
                orvane_core_fn_func_calculate_roi(buffer(face), buffer(method), buffer(detector),
                                                  buffer(width), buffer(height), even, &s),
                s);
            // take reports -1 on failure; on success the encoded Rect must be exactly 16 bytes.
            if (len != -1 && len != 16) violated();
            break;
        }
        case 3: {
            Status s;
            const long long len =
                take(orvane_core_fn_func_compute_buffer_config(buffer(in.chunk()), &s), s);
            // A successful BufferConfig is always 20 bytes, matching kPlannerConfig's size.
            if (len != -1 && len != 20) violated();
            break;
        }
        case 4: {
            Status s;
            const long long len =
                take(orvane_core_fn_func_get_vital_info(buffer(in.chunk()), &s), s);
            // An unknown name still yields the single byte 00, so a successful but empty result is
            // a violation; failure gives -1 and passes.
            if (len == 0) violated();
            break;
        }
        case 5: {
            Status s;
            // The caller's chunk may have any length, so both rejection and acceptance are
            // exercised.
            void* p = orvane_core_fn_constructor_bufferplanner_new(buffer(in.chunk()), &s);
            if (check(s)) {
                if (p == nullptr) violated();
                // This drops the only reference, destroying the planner.
                orvane_core_fn_free_bufferplanner(p, &s);
                if (!check(s)) violated();
            } else if (p != nullptr) {
                violated();
            }
            break;
        }
        case 6: {
            Status s;
            const auto roi = in.chunk();
            const double ts = in.f64();
            const auto buffers = in.chunk();
            // Only take's status and ownership checks apply to the BufferAction.
            take(orvane_core_fn_method_bufferplanner_evaluate_target(planner(), buffer(roi), ts,
                                                                     buffer(buffers), &s),
                 s);
            break;
        }
        case 7: {
            Status s;
            // Four bytes are read big-endian, with missing bytes read as zero.
            const std::uint32_t count = in.u32();
            const auto mode = in.chunk();
            const auto has_state = static_cast<std::int8_t>(in.byte());
            const auto flush = static_cast<std::int8_t>(in.byte());
            const std::int8_t r = orvane_core_fn_method_bufferplanner_is_ready(
                planner(), count, buffer(mode), has_state, flush, &s);
            if (r != 0 && r != 1) violated();
            if (!check(s) && r != 0) violated();
            break;
        }
        case 8: {
            Status s;
            const auto buffers = in.chunk();
            const double now = in.f64();
            const auto mode = in.chunk();
            const auto has_state = static_cast<std::int8_t>(in.byte());
            const auto flush = static_cast<std::int8_t>(in.byte());
            take(orvane_core_fn_method_bufferplanner_poll(planner(), buffer(buffers), now,
                                                          buffer(mode), has_state, flush, &s),
                 s);
            break;
        }
        case 9: {
            // A null handle here is a legitimate decode failure, so there is nothing to free.
            if (void* p = session(in.chunk())) {
                Status s;
                orvane_core_fn_free_session(p, &s);
                if (!check(s)) violated();
            }
            break;
        }
        case 10:
        case 11: {
            // 10: the fixed configuration; 11: the caller's.
            const bool fixed = selector % 13 == 10;
            void* p = fixed ? session(kSessionConfig) : session(in.chunk());
            if (p == nullptr) {
                if (fixed) violated();
                break;
            }
            const auto input = in.chunk();
            const auto mode = in.chunk();
            Status s;
            // process consumes the session's only reference, so no free follows.
            take(orvane_core_fn_method_session_process(p, buffer(input), buffer(mode), &s), s);
            break;
        }
        case 12: {
            // Buffer management with bounded sizes.
            Status s;
            // The size stays within 0 to 765 (255 * 3), so a byte of 200 allocates 600 zeroed
            // bytes.
            ByteBuffer b = ffi_orvane_core_bytebuffer_alloc(in.byte() * 3u, &s);
            if (!check(s)) violated();
            // reserve consumes b and returns its replacement, so b is reassigned and the old value
            // is never freed; the modulo caps growth below 100000 bytes.
            b = ffi_orvane_core_bytebuffer_reserve(b, in.u32() % 100000u, &s);
            if (!check(s)) violated();
            // Releases the single surviving buffer, aborting if the free reports failure.
            fuzz::free_buffer(b);
            break;
        }
    }
}

}  // namespace

// Always returns 0; a broken promise aborts the process inside run instead.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    run(in);
    return 0;
}
