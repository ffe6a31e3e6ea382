/* orvane_quality C ABI: the quality verdict on heart- and respiratory-rate
 * estimates, a companion namespace exported from the same library as
 * orvane_core and following the same frame (orvane_core.h): CallStatus last,
 * argument buffers owned by the callee, returned buffers owned by the caller,
 * big-endian value encodings, reference-counted handles. The namespace has no
 * buffer exports of its own: its buffers are made and released with
 * ffi_orvane_core_bytebuffer_*, and ffi_orvane_core_contract_version names the
 * calling convention of both.
 *
 * Records: QualityFigures (thirteen f32), RateAssessment (QualityVerdict,
 * QualityReason, optional f32 suggested_rate, QualityFigures), MonitorReport
 * (two optional RateAssessment, optional string message). Enumerations are
 * i32 variant numbers from 1: QualityVerdict Good, Uncertain, Bad;
 * QualityReason None, Harmonic, Drift, Noise, Flat, Clipped, Short, Motion.
 */
#ifndef ORVANE_QUALITY_H
#define ORVANE_QUALITY_H

#include "orvane_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Function ---- */

/* window: sequence<f32>; vital_id: raw UTF-8, "heart_rate" or
 * "respiratory_rate" (anything else fails to convert). Returns a
 * RateAssessment; an empty buffer after a failure. */
ORVANE_EXPORT ByteBuffer orvane_quality_fn_func_assess_rate(ByteBuffer window, float fs,
                                                            ByteBuffer vital_id, float estimate,
                                                            CallStatus* status);

/* ---- QualityMonitor ---- */

/* config: an orvane_core SessionConfig. Every process call rates its own
 * values; the window they are rated against is read afresh every 10 stored
 * frames (the two rates 5 frames apart) and rated against from the third call
 * after its read: called once per frame, at most 12 frames old; when the one
 * held is older than 13 frames (calls were skipped), the current window. */
ORVANE_EXPORT void* orvane_quality_fn_constructor_qualitymonitor_new(ByteBuffer config,
                                                                     CallStatus* status);
ORVANE_EXPORT void* orvane_quality_fn_clone_qualitymonitor(void* ptr, CallStatus* status);
ORVANE_EXPORT void orvane_quality_fn_free_qualitymonitor(void* ptr, CallStatus* status);
/* input: an orvane_core SessionInput; heart_rate, respiratory_rate: optional
 * f32. Returns a MonitorReport. */
ORVANE_EXPORT ByteBuffer
orvane_quality_fn_method_qualitymonitor_process(void* ptr, ByteBuffer input, ByteBuffer heart_rate,
                                                ByteBuffer respiratory_rate, CallStatus* status);
ORVANE_EXPORT void orvane_quality_fn_method_qualitymonitor_reset(void* ptr, CallStatus* status);

/* ---- Interface checksums ---- */

ORVANE_EXPORT uint16_t orvane_quality_checksum_constructor_qualitymonitor_new(void);
ORVANE_EXPORT uint16_t orvane_quality_checksum_func_assess_rate(void);
ORVANE_EXPORT uint16_t orvane_quality_checksum_method_qualitymonitor_process(void);
ORVANE_EXPORT uint16_t orvane_quality_checksum_method_qualitymonitor_reset(void);

/* ---- Interface descriptions (same binary format as orvane_core's) ---- */

#ifndef ORVANE_QUALITY_NO_META_DECLARATIONS
ORVANE_EXPORT extern const uint8_t META_NAMESPACE_ORVANE_QUALITY[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_QUALITY_RECORD_MONITORREPORT[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_QUALITY_RECORD_QUALITYFIGURES[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_QUALITY_RECORD_RATEASSESSMENT[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_QUALITY_ENUM_QUALITYREASON[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_QUALITY_ENUM_QUALITYVERDICT[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_QUALITY_INTERFACE_QUALITYMONITOR[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_QUALITY_CONSTRUCTOR_QUALITYMONITOR_NEW[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_QUALITY_FUNC_ASSESS_RATE[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_QUALITY_METHOD_QUALITYMONITOR_PROCESS[];
ORVANE_EXPORT extern const uint8_t META_ORVANE_QUALITY_METHOD_QUALITYMONITOR_RESET[];
#endif

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_QUALITY_H */
