// The exported interface-description symbols and the operation checksums, both
// generated from the declarations in describe.hpp.
//
// The symbols are defined as std::array objects (same layout as the byte
// arrays the public header declares), so this file skips those declarations.
#define ORVANE_CORE_NO_META_DECLARATIONS
#include "orvane_core.h"

#include "export/describe.hpp"

namespace d = orvane::ffi::describe;

// Each symbol is the compile-time encoding of one describe item; auto deduces its std::array type,
// constinit forces static initialisation, and extern "C" keeps the name unmangled.
#define ORVANE_META(symbol, item) \
    extern "C" ORVANE_EXPORT constinit const auto symbol = d::encode<d::item>();

// The namespace item comes first, followed by one symbol per record, enum, object, constructor,
// function and method of the core module.
ORVANE_META(META_NAMESPACE_ORVANE_CORE, namespace_item)
ORVANE_META(META_ORVANE_CORE_RECORD_BUFFERACTION, record_buffer_action)
ORVANE_META(META_ORVANE_CORE_RECORD_BUFFERCONFIG, record_buffer_config)
ORVANE_META(META_ORVANE_CORE_RECORD_BUFFERMETADATA, record_buffer_metadata)
ORVANE_META(META_ORVANE_CORE_RECORD_EXECUTIONPLAN, record_execution_plan)
ORVANE_META(META_ORVANE_CORE_RECORD_FACEINPUT, record_face_input)
ORVANE_META(META_ORVANE_CORE_RECORD_FACERESULT, record_face_result)
ORVANE_META(META_ORVANE_CORE_RECORD_INFERENCECOMMAND, record_inference_command)
ORVANE_META(META_ORVANE_CORE_RECORD_RECT, record_rect)
ORVANE_META(META_ORVANE_CORE_RECORD_SESSIONCONFIG, record_session_config)
ORVANE_META(META_ORVANE_CORE_RECORD_SESSIONINPUT, record_session_input)
ORVANE_META(META_ORVANE_CORE_RECORD_SESSIONRESULT, record_session_result)
ORVANE_META(META_ORVANE_CORE_RECORD_SIGNALINPUT, record_signal_input)
ORVANE_META(META_ORVANE_CORE_RECORD_VITALINFO, record_vital_info)
ORVANE_META(META_ORVANE_CORE_RECORD_VITALRESULT, record_vital_result)
ORVANE_META(META_ORVANE_CORE_RECORD_WAVEFORMRESULT, record_waveform_result)
ORVANE_META(META_ORVANE_CORE_ENUM_BUFFERACTIONTYPE, enum_buffer_action_type)
ORVANE_META(META_ORVANE_CORE_ENUM_FACEDETECTOR, enum_face_detector)
ORVANE_META(META_ORVANE_CORE_ENUM_INFERENCEMODE, enum_inference_mode)
ORVANE_META(META_ORVANE_CORE_ENUM_ROIMETHOD, enum_roi_method)
ORVANE_META(META_ORVANE_CORE_ENUM_WAVEFORMMODE, enum_waveform_mode)
ORVANE_META(META_ORVANE_CORE_INTERFACE_BUFFERPLANNER, object_buffer_planner)
ORVANE_META(META_ORVANE_CORE_INTERFACE_SESSION, object_session)
ORVANE_META(META_ORVANE_CORE_CONSTRUCTOR_BUFFERPLANNER_NEW, constructor_buffer_planner_new)
ORVANE_META(META_ORVANE_CORE_CONSTRUCTOR_SESSION_NEW, constructor_session_new)
ORVANE_META(META_ORVANE_CORE_FUNC_CALCULATE_ROI, func_calculate_roi)
ORVANE_META(META_ORVANE_CORE_FUNC_COMPUTE_BUFFER_CONFIG, func_compute_buffer_config)
ORVANE_META(META_ORVANE_CORE_FUNC_COMPUTE_IOU, func_compute_iou)
ORVANE_META(META_ORVANE_CORE_FUNC_GET_VITAL_INFO, func_get_vital_info)
ORVANE_META(META_ORVANE_CORE_FUNC_IS_CONTAINED, func_is_contained)
ORVANE_META(META_ORVANE_CORE_METHOD_BUFFERPLANNER_EVALUATE_TARGET,
            method_buffer_planner_evaluate_target)
ORVANE_META(META_ORVANE_CORE_METHOD_BUFFERPLANNER_IS_READY, method_buffer_planner_is_ready)
ORVANE_META(META_ORVANE_CORE_METHOD_BUFFERPLANNER_POLL, method_buffer_planner_poll)
ORVANE_META(META_ORVANE_CORE_METHOD_SESSION_PROCESS, method_session_process)
ORVANE_META(META_ORVANE_CORE_METHOD_SESSION_RESET, method_session_reset)

#undef ORVANE_META

extern "C" {

// Checksums exist only for the twelve callable items, two constructors, five functions and five
// methods, and none for records or enums; each returns checksum_of for its item, a value fixed at
// compile time.
uint16_t orvane_core_checksum_constructor_bufferplanner_new(void) {
    return d::checksum_of<d::constructor_buffer_planner_new>;
}
uint16_t orvane_core_checksum_constructor_session_new(void) {
    return d::checksum_of<d::constructor_session_new>;
}
uint16_t orvane_core_checksum_func_calculate_roi(void) {
    return d::checksum_of<d::func_calculate_roi>;
}
uint16_t orvane_core_checksum_func_compute_buffer_config(void) {
    return d::checksum_of<d::func_compute_buffer_config>;
}
uint16_t orvane_core_checksum_func_compute_iou(void) {
    return d::checksum_of<d::func_compute_iou>;
}
uint16_t orvane_core_checksum_func_get_vital_info(void) {
    return d::checksum_of<d::func_get_vital_info>;
}
uint16_t orvane_core_checksum_func_is_contained(void) {
    return d::checksum_of<d::func_is_contained>;
}
uint16_t orvane_core_checksum_method_bufferplanner_evaluate_target(void) {
    return d::checksum_of<d::method_buffer_planner_evaluate_target>;
}
uint16_t orvane_core_checksum_method_bufferplanner_is_ready(void) {
    return d::checksum_of<d::method_buffer_planner_is_ready>;
}
uint16_t orvane_core_checksum_method_bufferplanner_poll(void) {
    return d::checksum_of<d::method_buffer_planner_poll>;
}
// The session method checksums come from the same items that
// META_ORVANE_CORE_METHOD_SESSION_PROCESS and _RESET encode above.
uint16_t orvane_core_checksum_method_session_process(void) {
    return d::checksum_of<d::method_session_process>;
}
uint16_t orvane_core_checksum_method_session_reset(void) {
    return d::checksum_of<d::method_session_reset>;
}

}  // extern "C"
