// Python forms of the arguments that have no class of their own: the
// WaveformMode, RoiMethod and FaceDetector enumerations given as strings or
// tuples, and the container bounds of calculate_roi.
#pragma once

#include <optional>

#include "python/binding.hpp"
#include "types/records.hpp"

namespace orvane::py {

// "Incremental", "Global" or ("Windowed", seconds); ValueError otherwise.
WaveformMode waveform_mode_from_py(PyObject* obj);

// "face", "forehead", "upper_body", "upper_body_cropped" or a 4-tuple of
// numbers (Custom); ValueError otherwise.
RoiMethod roi_method_from_py(PyObject* obj);

// A str matched without regard to case; ValueError otherwise.
FaceDetector face_detector_from_py(PyObject* obj);

struct ContainerBounds {
    std::optional<float> width;
    std::optional<float> height;
};

// None or a 2-tuple (width, height); errors wrapped under `name`.
ContainerBounds container_from_py(const char* name, PyObject* obj);

}  // namespace orvane::py
