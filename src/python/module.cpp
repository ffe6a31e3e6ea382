// The module `orvane_core`: registration of its 19 classes and 13 functions,
// in the order of `__all__`.
#include "python/classes.hpp"
#include "python/functions.hpp"
#include "python/signal_functions.hpp"

namespace orvane::py {

namespace {

// One row of the class table: the name the class is published under and the function that builds
// its type object.
struct ClassEntry {
    const char* name;
    Ref (*make)();
};

// Classes are built and added in this order at import, so the first names of __all__ follow this
// table.
constexpr ClassEntry kClasses[] = {
    {"Session", &make_session_class},
    {"SessionConfig", &make_session_config_class},
    {"SessionInput", &make_session_input_class},
    {"SignalInput", &make_signal_input_class},
    {"FaceInput", &make_face_input_class},
    {"SessionResult", &make_session_result_class},
    {"WaveformResult", &make_waveform_result_class},
    {"VitalResult", &make_vital_result_class},
    {"FaceResult", &make_face_result_class},
    {"Rect", &make_rect_class},
    {"InferenceMode", &make_inference_mode_class},
    {"BufferConfig", &make_buffer_config_class},
    {"BufferActionType", &make_buffer_action_type_class},
    {"BufferAction", &make_buffer_action_class},
    {"BufferMetadata", &make_buffer_metadata_class},
    {"InferenceCommand", &make_inference_command_class},
    {"ExecutionPlan", &make_execution_plan_class},
    {"VitalInfo", &make_vital_info_class},
    {"BufferPlanner", &make_buffer_planner_class},
};

// Every function takes its arguments through vectorcall (no argument tuple
// or keyword dict per call).
PyMethodDef function(const char* name, FastKeywordsFunction fn, const char* doc) {
    return fast_method(name, fn, doc);
}

// The documentation string of a function is its name, its text signature
// and the separator, nothing after it.
PyMethodDef kFunctions[] = {
    function("estimate_heart_rate", &estimate_heart_rate,
             "estimate_heart_rate(signal, fs)\n--\n\n"),
    function("estimate_respiratory_rate", &estimate_respiratory_rate,
             "estimate_respiratory_rate(signal, fs)\n--\n\n"),
    function("estimate_rate_from_detections", &estimate_rate_from_detections,
             "estimate_rate_from_detections(sequences, fs, timestamps=None, confidence=None)"
             "\n--\n\n"),
    function("estimate_rolling_rate_from_detections", &estimate_rolling_rate_from_detections,
             "estimate_rolling_rate_from_detections(sequences, fs, vital_name, total_frames, "
             "timestamps=None, confidence=None)\n--\n\n"),
    function("estimate_hrv_metric", &estimate_hrv_metric,
             "estimate_hrv_metric(signal, fs, metric_name, confidence, rate_hint=None)\n--\n\n"),
    function("estimate_hrv_metric_from_detections", &estimate_hrv_metric_from_detections,
             "estimate_hrv_metric_from_detections(sequences, fs, metric_name, timestamps=None, "
             "confidence=None)\n--\n\n"),
    function("estimate_rolling_hrv_metric_from_detections",
             &estimate_rolling_hrv_metric_from_detections,
             "estimate_rolling_hrv_metric_from_detections(sequences, fs, metric_name, "
             "total_frames, timestamps=None, confidence=None)\n--\n\n"),
    function("find_peaks", &find_peaks,
             "find_peaks(signal, fs, refine, rate_hint=None, min_rate=40.0, max_rate=220.0, "
             "detection_threshold=0.45, window_cycles=2.5, max_rate_change=1.0)\n--\n\n"),
    function("calculate_roi", &calculate_roi,
             "calculate_roi(face, method, detector=..., container=None, force_even=False)"
             "\n--\n\n"),
    function("get_vital_info", &get_vital_info, "get_vital_info(vital_id)\n--\n\n"),
    function("compute_buffer_config", &compute_buffer_config,
             "compute_buffer_config(config)\n--\n\n"),
    function("detrend_lambda_for_cutoff", &detrend_lambda_for_cutoff,
             "detrend_lambda_for_cutoff(fs, cutoff)\n--\n\n"),
    function("moving_average_window_for_cutoff", &moving_average_window_for_cutoff,
             "moving_average_window_for_cutoff(fs, cutoff_hz, force_odd)\n--\n\n"),
};

// m_size 0 (not -1): a repeated import calls the init function again
// instead of copying the first module's dict, so it meets the guard below.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "orvane_core", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The classes are process-wide: the module may be initialised once.
bool g_initialised = false;

// Adds value under name without taking over the caller's reference, then appends the name to
// __all__. The list is the one already in the module, so each append shows up there at once.
void add_to_module(PyObject* module, PyObject* all, const char* name, PyObject* value) {
    if (PyModule_AddObjectRef(module, name, value) != 0) fail();
    Ref text = Ref::check(PyUnicode_FromString(name));
    if (PyList_Append(all, text.get()) != 0) fail();
}

PyObject* init_module() {
    // The flag is set only at the end, so an import that fails partway may be tried again.
    if (g_initialised) {
        raise(PyExc_ImportError,
              "orvane_core may be initialised only once per process (it cannot be loaded "
              "again, for example by a sub-interpreter)");
    }
    Ref module = Ref::check(PyModule_Create(&kModule));
    Ref all = Ref::check(PyList_New(0));
    // __all__ goes in first and empty; add_to_module then fills it in step with the attributes,
    // classes first and functions after.
    if (PyModule_AddObjectRef(module.get(), "__all__", all.get()) != 0) fail();
    for (const ClassEntry& entry : kClasses) {
        // The Ref owns the type made here; the module keeps its own reference once the type is
        // added.
        Ref type = entry.make();
        add_to_module(module.get(), all.get(), entry.name, type.get());
    }
    // Passed as each function's module argument, so every function's __module__ reads orvane_core.
    Ref module_name = Ref::check(PyModule_GetNameObject(module.get()));
    // A range loop over the whole array, so this table needs no null sentinel row.
    for (PyMethodDef& def : kFunctions) {
        Ref fn = Ref::check(PyCFunction_NewEx(&def, module.get(), module_name.get()));
        add_to_module(module.get(), all.get(), def.ml_name, fn.get());
    }
    g_initialised = true;
    // release passes the module's only owned reference to the import machinery.
    return module.release();
}

}  // namespace

}  // namespace orvane::py

PyMODINIT_FUNC PyInit_orvane_core(void) {
    return orvane::py::guard([]() -> PyObject* { return orvane::py::init_module(); });
}
