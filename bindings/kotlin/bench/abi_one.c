/* The C-ABI side of the interleaved Kotlin benchmark: one Session.process call at
 * a time, made directly through liborvane_core's exports as the binding makes it
 * (clone, the two argument buffers, the call, the result released unread), timed
 * here with a monotonic clock so that the call into this file is not counted. */
#define _POSIX_C_SOURCE 199309L
#include <stdint.h>
#include <time.h>

#include "orvane_core.h"

static ByteBuffer copy(const uint8_t* bytes, int32_t len) {
    CallStatus s = {0};
    BorrowedBytes b = {len, bytes};
    return ffi_orvane_core_bytebuffer_from_bytes(b, &s);
}

/* A new session from the encoded `config`, or null. */
__attribute__((visibility("default"))) void* abi_session_new(const uint8_t* config, int32_t len) {
    CallStatus s = {0};
    void* session = orvane_core_fn_constructor_session_new(copy(config, len), &s);
    return s.code == 0 ? session : 0;
}

__attribute__((visibility("default"))) void abi_session_free(void* session) {
    CallStatus s = {0};
    orvane_core_fn_free_session(session, &s);
}

/* One process call with the encoded `input` and `mode`: wall-clock nanoseconds,
 * or -1 when the call failed. */
__attribute__((visibility("default"))) double abi_process_one(void* session, const uint8_t* input,
                                                              int32_t len, const uint8_t* mode,
                                                              int32_t mode_len) {
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    CallStatus s = {0};
    void* clone = orvane_core_fn_clone_session(session, &s);
    ByteBuffer out =
        orvane_core_fn_method_session_process(clone, copy(input, len), copy(mode, mode_len), &s);
    int failed = s.code != 0;
    CallStatus r = {0};
    ffi_orvane_core_bytebuffer_free(failed ? s.error_buf : out, &r);
    clock_gettime(CLOCK_MONOTONIC, &b);
    if (failed) return -1;
    return (double)(b.tv_sec - a.tv_sec) * 1e9 + (double)(b.tv_nsec - a.tv_nsec);
}
