/* orvane_core C ABI.
 *
 * Every operation takes a CallStatus* as its last parameter. The caller sets
 * code to 0 and error_buf to an empty buffer before the call; a successful call
 * leaves the status untouched. On failure code is 2 and error_buf holds a UTF-8
 * message (no length prefix) that the caller releases with
 * ffi_orvane_core_bytebuffer_free.
 *
 * Ownership: a ByteBuffer passed as an argument is owned by the callee from the
 * moment of the call, on success and on failure alike. A returned ByteBuffer is
 * owned by the caller. A BorrowedBytes view is only read during the call.
 *
 * Values that are not plain scalars travel as big-endian encodings inside a
 * ByteBuffer; raw-string arguments (vital_id) carry only the UTF-8 bytes.
 *
 * Object handles are reference counted: a constructor returns one reference,
 * clone adds one, free drops one, and every method call consumes the reference
 * it is given (clone first to keep using the object).
 */
#ifndef ORVANE_CORE_H
#define ORVANE_CORE_H

#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define ORVANE_EXPORT __attribute__((visibility("default")))
#else
#define ORVANE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A block of bytes owned by this library. len <= capacity; null data implies
 * capacity == len == 0. Storage is only released when capacity > 0. */
typedef struct ByteBuffer {
    uint64_t capacity;
    uint64_t len;
    uint8_t* data;
} ByteBuffer;

/* A view of caller-owned memory; data may be null only when len is 0. */
typedef struct BorrowedBytes {
    int32_t len;
    const uint8_t* data;
} BorrowedBytes;

/* code: 0 success, 1 declared error (never produced), 2 unexpected failure. */
typedef struct CallStatus {
    int8_t code;
    ByteBuffer error_buf;
} CallStatus;

/* ---- Frame ---- */

/* A new buffer of size bytes, all zero (len == capacity == size). A size above
 * 2^63 - 1 fails with "capacity overflow"; size 0 gives an empty buffer. */
ORVANE_EXPORT ByteBuffer ffi_orvane_core_bytebuffer_alloc(uint64_t size, CallStatus* status);

/* A new buffer holding a copy of the bytes. A negative len fails; len 0 gives
 * an empty buffer whatever data is. */
ORVANE_EXPORT ByteBuffer ffi_orvane_core_bytebuffer_from_bytes(BorrowedBytes bytes,
                                                               CallStatus* status);

/* Releases a buffer the library handed out (results and error messages). */
ORVANE_EXPORT void ffi_orvane_core_bytebuffer_free(ByteBuffer buf, CallStatus* status);

/* Consumes buf and returns it with room for at least additional more bytes
 * beyond len; the first len bytes are kept. */
ORVANE_EXPORT ByteBuffer ffi_orvane_core_bytebuffer_reserve(ByteBuffer buf, uint64_t additional,
                                                            CallStatus* status);

/* The version of the calling contract; a binding checks it before any call. */
ORVANE_EXPORT uint32_t ffi_orvane_core_contract_version(void);

/* ---- Free functions ---- */

/* The region of interest of a face box: face is a Rect, method a RoiMethod,
 * detector a FaceDetector, container_width and container_height optional f32
 * bounds to clip to; force_even rounds the size to even pixels. Returns a Rect. */
ORVANE_EXPORT ByteBuffer orvane_core_fn_func_calculate_roi(ByteBuffer face, ByteBuffer method,
                                                           ByteBuffer detector,
                                                           ByteBuffer container_width,
                                                           ByteBuffer container_height,
                                                           int8_t force_even, CallStatus* status);

/* The BufferConfig (20 bytes) for a SessionConfig: readiness thresholds, the
 * stream and file frame limits and the overlap, from input_size and n_inputs. */
ORVANE_EXPORT ByteBuffer orvane_core_fn_func_compute_buffer_config(ByteBuffer config,
                                                                   CallStatus* status);

/* Intersection over union of two Rects, 0 to 1. */
ORVANE_EXPORT float orvane_core_fn_func_compute_iou(ByteBuffer a, ByteBuffer b, CallStatus* status);

/* The catalogue's display record of a signal or vital: vital_id holds the raw
 * UTF-8 name (an id or alias, case-sensitive). Returns an optional VitalInfo;
 * an unknown name gives the single byte 00. */
ORVANE_EXPORT ByteBuffer orvane_core_fn_func_get_vital_info(ByteBuffer vital_id,
                                                            CallStatus* status);

/* 1 when inner is visible inside outer by at least the fraction
 * min_overlap_pct (0.5 means half) along each axis, else 0. */
ORVANE_EXPORT int8_t orvane_core_fn_func_is_contained(ByteBuffer inner, ByteBuffer outer,
                                                      float min_overlap_pct, CallStatus* status);

/* ---- BufferPlanner ---- */

/* A planner for a BufferConfig (exactly 20 bytes). Returns a handle with one
 * reference, or null on failure. */
ORVANE_EXPORT void* orvane_core_fn_constructor_bufferplanner_new(ByteBuffer config,
                                                                 CallStatus* status);

/* Adds a reference and returns the same handle. */
ORVANE_EXPORT void* orvane_core_fn_clone_bufferplanner(void* ptr, CallStatus* status);

/* Drops a reference; the last one destroys the planner. */
ORVANE_EXPORT void orvane_core_fn_free_bufferplanner(void* ptr, CallStatus* status);

/* Matches a detected region (Rect) at timestamp against the host's buffers (a
 * sequence of BufferMetadata): returns a BufferAction, KeepAlive with the
 * matched id or Create with the region. Consumes the handle's reference. */
ORVANE_EXPORT ByteBuffer orvane_core_fn_method_bufferplanner_evaluate_target(
    void* ptr, ByteBuffer target_roi, double timestamp, ByteBuffer active_buffers,
    CallStatus* status);

/* 1 when a buffer of count frames is ready for the model in mode (an
 * InferenceMode), else 0. Consumes the handle's reference. */
ORVANE_EXPORT int8_t orvane_core_fn_method_bufferplanner_is_ready(void* ptr, uint32_t count,
                                                                  ByteBuffer mode, int8_t has_state,
                                                                  int8_t flush, CallStatus* status);

/* What to run now: an ExecutionPlan with an optional InferenceCommand (buffer,
 * frames to take, frames to keep) and the ids of buffers to drop. Consumes the
 * handle's reference. */
ORVANE_EXPORT ByteBuffer orvane_core_fn_method_bufferplanner_poll(void* ptr,
                                                                  ByteBuffer active_buffers,
                                                                  double current_time,
                                                                  ByteBuffer mode, int8_t has_state,
                                                                  int8_t flush, CallStatus* status);

/* ---- Session ---- */

/* A new, empty session for a SessionConfig. Returns a handle with one
 * reference, or null on failure. */
ORVANE_EXPORT void* orvane_core_fn_constructor_session_new(ByteBuffer config, CallStatus* status);

/* Adds a reference and returns the same handle. */
ORVANE_EXPORT void* orvane_core_fn_clone_session(void* ptr, CallStatus* status);

/* Drops a reference; the last one destroys the session and its history. */
ORVANE_EXPORT void orvane_core_fn_free_session(void* ptr, CallStatus* status);

/* Adds a batch (SessionInput) to the history and returns a SessionResult for
 * the WaveformMode. A batch whose arrays do not match its timestamps is not a
 * call failure: the result's message says why. Consumes the handle's
 * reference. */
ORVANE_EXPORT ByteBuffer orvane_core_fn_method_session_process(void* ptr, ByteBuffer input,
                                                               ByteBuffer mode, CallStatus* status);

/* Forgets the history; the configuration stays. Consumes the handle's
 * reference. */
ORVANE_EXPORT void orvane_core_fn_method_session_reset(void* ptr, CallStatus* status);

/* ---- Interface checksums ----
 * One 16-bit checksum per operation, changing whenever its name, arguments or
 * result change. A binding compares them with the values it was generated
 * against before its first call. */

ORVANE_EXPORT uint16_t orvane_core_checksum_constructor_bufferplanner_new(void);
ORVANE_EXPORT uint16_t orvane_core_checksum_constructor_session_new(void);
ORVANE_EXPORT uint16_t orvane_core_checksum_func_calculate_roi(void);
ORVANE_EXPORT uint16_t orvane_core_checksum_func_compute_buffer_config(void);
ORVANE_EXPORT uint16_t orvane_core_checksum_func_compute_iou(void);
ORVANE_EXPORT uint16_t orvane_core_checksum_func_get_vital_info(void);
ORVANE_EXPORT uint16_t orvane_core_checksum_func_is_contained(void);
ORVANE_EXPORT uint16_t orvane_core_checksum_method_bufferplanner_evaluate_target(void);
ORVANE_EXPORT uint16_t orvane_core_checksum_method_bufferplanner_is_ready(void);
ORVANE_EXPORT uint16_t orvane_core_checksum_method_bufferplanner_poll(void);
ORVANE_EXPORT uint16_t orvane_core_checksum_method_session_process(void);
ORVANE_EXPORT uint16_t orvane_core_checksum_method_session_reset(void);

/* ---- Interface descriptions (read by binding generators; length implied by
 * the layout) ---- */

#ifndef ORVANE_CORE_NO_META_DECLARATIONS
ORVANE_EXPORT extern const uint8_t META_NAMESPACE_ORVANE_CORE[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_RECORD_BUFFERACTION[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_RECORD_BUFFERCONFIG[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_RECORD_BUFFERMETADATA[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_RECORD_EXECUTIONPLAN[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_RECORD_FACEINPUT[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_RECORD_FACERESULT[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_RECORD_INFERENCECOMMAND[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_RECORD_RECT[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_RECORD_SESSIONCONFIG[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_RECORD_SESSIONINPUT[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_RECORD_SESSIONRESULT[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_RECORD_SIGNALINPUT[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_RECORD_VITALINFO[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_RECORD_VITALRESULT[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_RECORD_WAVEFORMRESULT[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_ENUM_BUFFERACTIONTYPE[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_ENUM_FACEDETECTOR[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_ENUM_INFERENCEMODE[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_ENUM_ROIMETHOD[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_ENUM_WAVEFORMMODE[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_INTERFACE_BUFFERPLANNER[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_INTERFACE_SESSION[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_CONSTRUCTOR_BUFFERPLANNER_NEW[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_CONSTRUCTOR_SESSION_NEW[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_FUNC_CALCULATE_ROI[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_FUNC_COMPUTE_BUFFER_CONFIG[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_FUNC_COMPUTE_IOU[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_FUNC_GET_VITAL_INFO[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_FUNC_IS_CONTAINED[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_METHOD_BUFFERPLANNER_EVALUATE_TARGET[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_METHOD_BUFFERPLANNER_IS_READY[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_METHOD_BUFFERPLANNER_POLL[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_METHOD_SESSION_PROCESS[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_CORE_METHOD_SESSION_RESET[];
#endif

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_CORE_H */
