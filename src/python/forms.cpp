/*
 * Converts the Python forms of WaveformMode, RoiMethod and FaceDetector, and the optional
 * container bounds, into their C++ values. Each converter checks the object's shape first and
 * converts its parts through try_from_py, so a part of the wrong type ends in this file's own
 * ValueError text. The container bounds instead keep the errors of arg<float> under the argument
 * name.
 */
#include "python/forms.hpp"

#include <string>

namespace orvane::py {

namespace {

// Runs a conversion and reports whether it succeeded, discarding its error.
template <typename T>
std::optional<T> try_from_py(PyObject* obj) {
    // Only PyFailure is caught; PyErr_Clear drops the Python error it left set, so the caller
    // raises its own from a clear state.
    try {
        return Converter<T>::from_py(obj);
    } catch (const PyFailure&) {
        PyErr_Clear();
        return std::nullopt;
    }
}

}  // namespace

WaveformMode waveform_mode_from_py(PyObject* obj) {
    static constexpr const char* shape_error =
        "WaveformMode must be a string or ('Windowed', seconds)";
    if (PyUnicode_Check(obj)) {
        // A str that is not valid UTF-8 (a lone surrogate) matches no name.
        const std::optional<std::string> text = try_from_py<std::string>(obj);
        // An empty optional compares equal to no name, so an unconvertible str reaches the
        // ValueError below.
        if (text == "Incremental") return waveform::Incremental{};
        if (text == "Global") return waveform::Global{};
        raise(PyExc_ValueError, "Invalid WaveformMode string");
    }
    if (!PyTuple_Check(obj) || PyTuple_Size(obj) != 2) raise(PyExc_ValueError, shape_error);
    const std::optional<std::string> name = try_from_py<std::string>(PyTuple_GetItem(obj, 0));
    if (!name) raise(PyExc_ValueError, shape_error);
    const std::optional<float> seconds = try_from_py<float>(PyTuple_GetItem(obj, 1));
    if (!seconds) raise(PyExc_ValueError, shape_error);
    // The name is checked only after both parts convert: ("Fixed", 2.0) gives "Invalid
    // WaveformMode tuple", but ("Fixed", "2") gives the shape error.
    if (*name != "Windowed") raise(PyExc_ValueError, "Invalid WaveformMode tuple");
    return waveform::Windowed{*seconds};
}

RoiMethod roi_method_from_py(PyObject* obj) {
    if (PyUnicode_Check(obj)) {
        const std::optional<std::string> text = try_from_py<std::string>(obj);
        if (text == "face") return roi::Face{};
        if (text == "forehead") return roi::Forehead{};
        if (text == "upper_body") return roi::UpperBody{};
        if (text == "upper_body_cropped") return roi::UpperBodyCropped{};
        raise(PyExc_ValueError, "Invalid RoiMethod string");
    }
    static constexpr const char* shape_error = "RoiMethod must be a string or tuple(l,t,r,b)";
    // One element that does not convert to float fails the whole tuple with the shape error.
    if (!PyTuple_Check(obj) || PyTuple_Size(obj) != 4) raise(PyExc_ValueError, shape_error);
    float sides[4];
    for (Py_ssize_t i = 0; i < 4; ++i) {
        const std::optional<float> v = try_from_py<float>(PyTuple_GetItem(obj, i));
        if (!v) raise(PyExc_ValueError, shape_error);
        sides[i] = *v;
    }
    return roi::Custom{sides[0], sides[1], sides[2], sides[3]};
}

FaceDetector face_detector_from_py(PyObject* obj) {
    if (!PyUnicode_Check(obj)) raise(PyExc_ValueError, "FaceDetector must be a string");
    // str.lower of the built-in type: the full Unicode lower-case mapping,
    // whatever a str subclass does with its own lower().
    Ref lower_method =
        Ref::check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyUnicode_Type), "lower"));
    // The method taken from the type gets obj as its self argument; "Vision" and "APPLE_VISION"
    // both lower to names matched below.
    Ref lowered = Ref::check(PyObject_CallFunctionObjArgs(lower_method.get(), obj, nullptr));
    const std::optional<std::string> text = try_from_py<std::string>(lowered.get());
    if (text == "default") return FaceDetector::Default;
    if (text == "vision" || text == "applevision" || text == "apple_vision") {
        return FaceDetector::AppleVision;
    }
    raise(PyExc_ValueError, "Invalid FaceDetector string");
}

ContainerBounds container_from_py(const char* name, PyObject* obj) {
    // A missing argument (null) and None both leave width and height empty.
    if (obj == nullptr || obj == Py_None) return {};
    if (!PyTuple_Check(obj)) {
        // Only the type error of a non-tuple is wrapped under name; the length error below is
        // raised unwrapped.
        try {
            raise_cannot_convert(obj, "tuple");
        } catch (const PyFailure&) {
            wrap_argument_error(name);
            throw;
        }
    }
    const Py_ssize_t size = PyTuple_Size(obj);
    if (size != 2) {
        raise(PyExc_ValueError,
              "expected tuple of length 2, but got tuple of length " + std::to_string(size));
    }
    ContainerBounds bounds;
    // For (640, 480.5), width becomes 640 and height becomes 480.5.
    bounds.width = arg<float>(name, PyTuple_GetItem(obj, 0));
    bounds.height = arg<float>(name, PyTuple_GetItem(obj, 1));
    return bounds;
}

}  // namespace orvane::py
