/* The C-ABI side of the Kotlin binding benchmark: the same Session.process
 * calls as the Kotlin side, made directly through liborvane_core's exports
 * with inputs already encoded, timed with a monotonic clock. */
#define _POSIX_C_SOURCE 199309L
#include <stdint.h>
#include <time.h>

#include "orvane_core.h"

static ByteBuffer copy(const uint8_t* bytes, int32_t len) {
    CallStatus s = {0};
    BorrowedBytes b = {len, bytes};
    return ffi_orvane_core_bytebuffer_from_bytes(b, &s);
}

static void release(ByteBuffer b) {
    CallStatus s = {0};
    ffi_orvane_core_bytebuffer_free(b, &s);
}

static double elapsed(const struct timespec* a, const struct timespec* b) {
    return (double)(b->tv_sec - a->tv_sec) * 1e9 + (double)(b->tv_nsec - a->tv_nsec);
}

/* One process call as the binding makes it; with `inside` set, the wall-clock
 * nanoseconds spent in the process export alone are added to it. */
static int process(void* session, const uint8_t* input, int32_t len, const uint8_t* mode,
                   int32_t mode_len, double* inside) {
    CallStatus s = {0};
    void* clone = orvane_core_fn_clone_session(session, &s);
    ByteBuffer in = copy(input, len);
    ByteBuffer m = copy(mode, mode_len);
    ByteBuffer out;
    if (inside) {
        struct timespec a, b;
        clock_gettime(CLOCK_MONOTONIC, &a);
        out = orvane_core_fn_method_session_process(clone, in, m, &s);
        clock_gettime(CLOCK_MONOTONIC, &b);
        *inside += elapsed(&a, &b);
    } else {
        out = orvane_core_fn_method_session_process(clone, in, m, &s);
    }
    if (s.code != 0) {
        release(s.error_buf);
        return 1;
    }
    release(out);
    return 0;
}

/* Creates a session from `config`, sends the first `warm` inputs, then times the
 * next `timed`. Returns wall-clock nanoseconds per timed call, or -1 after a failed
 * call; cpu_ns[0] gets the calling thread's CPU nanoseconds per timed call. With
 * `export_ns` set, cpu_ns[1] gets the wall-clock nanoseconds per timed call spent
 * in the process export alone (two clock reads more per call). */
__attribute__((visibility("default"))) double abi_process_loop(
    const uint8_t* config, int32_t config_len, const uint8_t* mode, int32_t mode_len,
    const uint8_t* inputs, const int32_t* lengths, int32_t warm, int32_t timed, double* cpu_ns,
    int32_t export_ns) {
    double inside = 0;
    CallStatus s = {0};
    void* session = orvane_core_fn_constructor_session_new(copy(config, config_len), &s);
    if (s.code != 0) return -1;
    const uint8_t* p = inputs;
    int failed = 0;
    for (int32_t i = 0; i < warm; ++i) {
        failed |= process(session, p, lengths[i], mode, mode_len, 0);
        p += lengths[i];
    }
    struct timespec a, b, ca, cb;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ca);
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (int32_t i = warm; i < warm + timed; ++i) {
        failed |= process(session, p, lengths[i], mode, mode_len, export_ns ? &inside : 0);
        p += lengths[i];
    }
    clock_gettime(CLOCK_MONOTONIC, &b);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cb);
    orvane_core_fn_free_session(session, &s);
    if (failed) return -1;
    cpu_ns[0] = elapsed(&ca, &cb) / timed;
    if (export_ns) cpu_ns[1] = inside / timed;
    return elapsed(&a, &b) / timed;
}
