/* A plain C translation unit against the public header: calls a few exports
 * and checks their results. Exit status 0 on success. */
#include <stdio.h>
#include <string.h>

#include "orvane_core.h"

/* Count of failed checks; main turns any non-zero count into exit status 1. */
static int failures = 0;

/* The do/while(0) makes the macro a single statement, even after an unbraced if. A failing check
   prints the file, the line and the condition's text, then lets the run continue, so one run
   reports every failing check. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* Copies the 16 caller bytes into a ByteBuffer owned by the library, which the export it is passed
   to then takes over. The local status is never inspected. */
static ByteBuffer rect_buffer(const uint8_t bytes[16]) {
    CallStatus status = {0, {0, 0, NULL}};
    BorrowedBytes view = {16, bytes};
    return ffi_orvane_core_bytebuffer_from_bytes(view, &status);
}

int main(void) {
    /* A 10 by 10 box at the origin: x, y = 0; width, height = 10.0f (0x41200000). */
    static const uint8_t box[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x41, 0x20, 0, 0, 0x41, 0x20, 0, 0};
    CallStatus status = {0, {0, 0, NULL}};
    float iou;
    void* planner;
    static const uint8_t config[20] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 16, 0, 0, 0, 2};
    BorrowedBytes config_view = {20, config};
    static const uint8_t stream[4] = {0, 0, 0, 1};
    BorrowedBytes stream_view = {4, stream};
    int8_t ready;

    CHECK(ffi_orvane_core_contract_version() == 26);
    /* The first byte of the namespace description is the item code that describe_parser reads as a
       namespace (6). */
    CHECK(META_NAMESPACE_ORVANE_CORE[0] == 6);
    /* Two different exports must not report the same checksum. */
    CHECK(orvane_core_checksum_func_compute_iou() != orvane_core_checksum_func_is_contained());

    iou = orvane_core_fn_func_compute_iou(rect_buffer(box), rect_buffer(box), &status);
    CHECK(status.code == 0);
    CHECK(iou == 1.0f);

    /* A failure: a 0-byte Rect. The message buffer belongs to the caller. */
    {
        ByteBuffer empty = {0, 0, NULL};
        static const char expected[] =
            "Failed to convert arg 'a': not enough bytes remaining in buffer (0 < 4)";
        CallStatus failed = {0, {0, 0, NULL}};
        CallStatus release = {0, {0, 0, NULL}};
        orvane_core_fn_func_compute_iou(empty, rect_buffer(box), &failed);
        CHECK(failed.code == 2);
        /* sizeof expected counts the literal's terminating NUL, hence the minus one. memcmp
           compares only the counted message bytes. */
        CHECK(failed.error_buf.len == sizeof expected - 1);
        CHECK(memcmp(failed.error_buf.data, expected, sizeof expected - 1) == 0);
        /* The library releases the message buffer, and a separate status reports that release, so
           failed is left untouched. */
        ffi_orvane_core_bytebuffer_free(failed.error_buf, &release);
        CHECK(release.code == 0);
    }

    planner = orvane_core_fn_constructor_bufferplanner_new(
        ffi_orvane_core_bytebuffer_from_bytes(config_view, &status), &status);
    CHECK(status.code == 0 && planner != NULL);
    /* The planner is passed as a clone, which the method call consumes. The constructor's handle
       therefore stays valid and is freed below. */
    ready = orvane_core_fn_method_bufferplanner_is_ready(
        orvane_core_fn_clone_bufferplanner(planner, &status), 1,
        ffi_orvane_core_bytebuffer_from_bytes(stream_view, &status), 0, 0, &status);
    CHECK(status.code == 0);
    CHECK(ready == 1);
    orvane_core_fn_free_bufferplanner(planner, &status);
    CHECK(status.code == 0);

    if (failures == 0) printf("C consumer: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
