// The exported operations: convert the arguments, call the core, encode the
// result. Buffer-carried arguments are converted in declaration order, then
// the bools; every argument buffer is adopted first so that it is released on
// every path.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "export/call.hpp"
#include "export/handles.hpp"
#include "state/frames.hpp"
#include "state/session.hpp"
#include "types/buffer_config.hpp"
#include "types/geometry.hpp"
#include "types/roi.hpp"

using namespace orvane;
using namespace orvane::ffi;

using PlannerRef = HandedRef<BufferPlanner>;
using SessionRef = HandedRef<Session>;

extern "C" {

// ---- Free functions ----

ByteBuffer orvane_core_fn_func_calculate_roi(ByteBuffer face, ByteBuffer method,
                                             ByteBuffer detector, ByteBuffer container_width,
                                             ByteBuffer container_height, int8_t force_even,
                                             CallStatus* status) {
    return guarded(status, [&] {
        // All five buffers are adopted in this one declaration before any lift runs, so if face
        // fails to convert, method, detector and both container sizes are still released as the
        // call unwinds.
        ArgBuffer face_arg(face), method_arg(method), detector_arg(detector),
            width_arg(container_width), height_arg(container_height);
        // Each lift passes its argument's name for the failure message, and the first failure ends
        // the call; with both face and detector malformed, only face is reported.
        const auto face_v = lift<Rect>(face_arg, "face");
        const auto method_v = lift<RoiMethod>(method_arg, "method");
        const auto detector_v = lift<FaceDetector>(detector_arg, "detector");
        // The container sizes are optional, so each of these buffers may encode either a float or
        // its absence, and calculate_roi receives the std::optional as it stands.
        const auto width_v = lift<std::optional<float>>(width_arg, "container_width");
        const auto height_v = lift<std::optional<float>>(height_arg, "container_height");
        const bool even = lift_bool(force_even, "force_even");
        return encode(calculate_roi(face_v, method_v, detector_v, width_v, height_v, even));
    });
}

ByteBuffer orvane_core_fn_func_compute_buffer_config(ByteBuffer config, CallStatus* status) {
    return guarded(status, [&] {
        ArgBuffer config_arg(config);
        // This is the same SessionConfig record that session_new takes, but only the encoded value
        // of compute_buffer_config comes back, and no handle is created.
        const auto config_v = lift<SessionConfig>(config_arg, "config");
        return encode(compute_buffer_config(config_v));
    });
}

float orvane_core_fn_func_compute_iou(ByteBuffer a, ByteBuffer b, CallStatus* status) {
    return guarded(status, [&] {
        ArgBuffer a_arg(a), b_arg(b);
        const auto a_v = lift<Rect>(a_arg, "a");
        const auto b_v = lift<Rect>(b_arg, "b");
        // The float is returned as is, with no encode step, unlike the record results of the other
        // functions.
        return compute_iou(a_v, b_v);
    });
}

ByteBuffer orvane_core_fn_func_get_vital_info(ByteBuffer vital_id, CallStatus* status) {
    return guarded(status, [&] {
        ArgBuffer id_arg(vital_id);
        // The id is read as a bare string, with no argument name and no check against known ids,
        // so get_vital_info decides what an unknown id yields; assess_rate, by contrast, refuses
        // any vital_id it does not know.
        const std::string id = lift_raw_string(id_arg);
        return encode(get_vital_info(id));
    });
}

int8_t orvane_core_fn_func_is_contained(ByteBuffer inner, ByteBuffer outer, float min_overlap_pct,
                                        CallStatus* status) {
    return guarded(status, [&] {
        ArgBuffer inner_arg(inner), outer_arg(outer);
        const auto inner_v = lift<Rect>(inner_arg, "inner");
        const auto outer_v = lift<Rect>(outer_arg, "outer");
        // The bool is narrowed to 1 or 0 for the C boundary; min_overlap_pct is a plain float
        // handed to is_contained with no conversion or range check here.
        return static_cast<int8_t>(is_contained(inner_v, outer_v, min_overlap_pct) ? 1 : 0);
    });
}

// ---- BufferPlanner ----

void* orvane_core_fn_constructor_bufferplanner_new(ByteBuffer config, CallStatus* status) {
    return guarded(status, [&] {
        ArgBuffer config_arg(config);
        const auto config_v = lift<BufferConfig>(config_arg, "config");
        // The planner is built from the lifted BufferConfig and handed back as an opaque pointer
        // that carries one reference, to be given back through free_bufferplanner.
        return make_handle<BufferPlanner>(config_v);
    });
}

void* orvane_core_fn_clone_bufferplanner(void* ptr, CallStatus* status) {
    return guarded(status, [&] {
        // A clone is the same pointer with one more reference taken, so the constructor's handle
        // and every clone must each be freed once.
        add_ref(from_handle<BufferPlanner>(ptr));
        return ptr;
    });
}

void orvane_core_fn_free_bufferplanner(void* ptr, CallStatus* status) {
    // Drops one reference; with a void return, the status is the only way a failure here reaches
    // the caller.
    guarded(status, [&] { drop_ref(from_handle<BufferPlanner>(ptr)); });
}

ByteBuffer orvane_core_fn_method_bufferplanner_evaluate_target(void* ptr, ByteBuffer target_roi,
                                                               double timestamp,
                                                               ByteBuffer active_buffers,
                                                               CallStatus* status) {
    return guarded(status, [&] {
        ArgBuffer roi_arg(target_roi), buffers_arg(active_buffers);
        // The handle is resolved only after both buffers are adopted, so if resolving it fails,
        // target_roi and active_buffers are still released.
        const PlannerRef planner(ptr);
        const auto roi_v = lift<Rect>(roi_arg, "target_roi");
        const auto buffers_v = lift<std::vector<BufferMetadata>>(buffers_arg, "active_buffers");
        // timestamp is a primitive double and passes straight to evaluate_target; only the ROI and
        // the buffer list needed decoding.
        return encode(planner->evaluate_target(roi_v, timestamp, buffers_v));
    });
}

int8_t orvane_core_fn_method_bufferplanner_is_ready(void* ptr, uint32_t count, ByteBuffer mode,
                                                    int8_t has_state, int8_t flush,
                                                    CallStatus* status) {
    return guarded(status, [&] {
        ArgBuffer mode_arg(mode);
        const PlannerRef planner(ptr);
        const auto mode_v = lift<InferenceMode>(mode_arg, "mode");
        const bool has_state_v = lift_bool(has_state, "has_state");
        const bool flush_v = lift_bool(flush, "flush");
        // The planner's answer goes back as 1 or 0, the same int8_t encoding the flags arrived in,
        // while count is passed through unconverted.
        return static_cast<int8_t>(planner->is_ready(count, mode_v, has_state_v, flush_v) ? 1 : 0);
    });
}

ByteBuffer orvane_core_fn_method_bufferplanner_poll(void* ptr, ByteBuffer active_buffers,
                                                    double current_time, ByteBuffer mode,
                                                    int8_t has_state, int8_t flush,
                                                    CallStatus* status) {
    return guarded(status, [&] {
        ArgBuffer buffers_arg(active_buffers), mode_arg(mode);
        const PlannerRef planner(ptr);
        const auto buffers_v = lift<std::vector<BufferMetadata>>(buffers_arg, "active_buffers");
        const auto mode_v = lift<InferenceMode>(mode_arg, "mode");
        const bool has_state_v = lift_bool(has_state, "has_state");
        const bool flush_v = lift_bool(flush, "flush");
        // poll takes evaluate_target's active_buffers list together with is_ready's mode and
        // flags; current_time passes through unconverted.
        return encode(planner->poll(buffers_v, current_time, mode_v, has_state_v, flush_v));
    });
}

// ---- Session ----

void* orvane_core_fn_constructor_session_new(ByteBuffer config, CallStatus* status) {
    return guarded(status, [&] {
        ArgBuffer config_arg(config);
        // config_v is left non-const so it can be moved into the Session rather than copied,
        // unlike the planner's BufferConfig.
        auto config_v = lift<SessionConfig>(config_arg, "config");
        return make_handle<Session>(std::move(config_v));
    });
}

void* orvane_core_fn_clone_session(void* ptr, CallStatus* status) {
    return guarded(status, [&] {
        add_ref(from_handle<Session>(ptr));
        return ptr;
    });
}

void orvane_core_fn_free_session(void* ptr, CallStatus* status) {
    guarded(status, [&] { drop_ref(from_handle<Session>(ptr)); });
}

ByteBuffer orvane_core_fn_method_session_process(void* ptr, ByteBuffer input, ByteBuffer mode,
                                                 CallStatus* status) {
    return guarded(status, [&] {
        ArgBuffer input_arg(input), mode_arg(mode);
        // As with the planner, the session is resolved after input and mode are adopted, so a bad
        // handle still releases both buffers.
        const SessionRef session(ptr);
        const auto input_v = lift<SessionInput>(input_arg, "input");
        const auto mode_v = lift<WaveformMode>(mode_arg, "mode");
        // Session::process holds the session's lock for its whole run; the
        // conversions above and the encoding below stay outside it.
        const SessionResult result = session->process(input_v, mode_v);
        return encode(result);
    });
}

void orvane_core_fn_method_session_reset(void* ptr, CallStatus* status) {
    guarded(status, [&] {
        const SessionRef session(ptr);
        // reset has no buffer arguments, so resolving the handle is the only step before the core
        // call.
        session->reset();
    });
}

}  // extern "C"
