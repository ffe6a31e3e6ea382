/*
 * Module-level functions that bind their vectorcall arguments by name, convert each one to its C++
 * record, call the matching orvane core function and return its result converted to a new Python
 * object.
 */
#include "python/functions.hpp"

#include "catalogue/catalogue.hpp"
#include "python/classes.hpp"
#include "python/forms.hpp"
#include "types/buffer_config.hpp"
#include "types/roi.hpp"

namespace orvane::py {

PyObject* calculate_roi(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) noexcept {
    return guard([&]() -> PyObject* {
        static constexpr std::array<Param, 5> params{{
            {"face"},
            {"method"},
            {"detector", false},
            {"container", false},
            {"force_even", false},
        }};
        // bind places each argument at its parameter's index; an optional one that is not given
        // stays null, which the conversions below turn into a default.
        auto a = bind("calculate_roi", params, args, nargs, kwnames);
        const Rect face = arg<Rect>("face", a[0]);
        const RoiMethod method = roi_method_from_py(a[1]);
        // With no detector given, FaceDetector::Default is used and no string is parsed.
        const FaceDetector detector =
            a[2] == nullptr ? FaceDetector::Default : face_detector_from_py(a[2]);
        const ContainerBounds container = container_from_py("container", a[3]);
        const bool force_even = arg_or<bool>("force_even", a[4], false);
        // Arguments convert in parameter order before the core call, so the first bad argument is
        // the one reported and the core sees only converted values.
        const Rect roi = orvane::calculate_roi(face, method, detector, container.width,
                                               container.height, force_even);
        // release hands the caller the new reference that to_py made.
        return to_py(roi).release();
    });
}

PyObject* get_vital_info(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) noexcept {
    return guard([&]() -> PyObject* {
        static constexpr std::array<Param, 1> params{{{"vital_id"}}};
        auto a = bind("get_vital_info", params, args, nargs, kwnames);
        const std::string id = arg<std::string>("vital_id", a[0]);
        return to_py(orvane::get_vital_info(id)).release();
    });
}

PyObject* compute_buffer_config(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) noexcept {
    return guard([&]() -> PyObject* {
        static constexpr std::array<Param, 1> params{{{"config"}}};
        auto a = bind("compute_buffer_config", params, args, nargs, kwnames);
        const SessionConfig config = arg<SessionConfig>("config", a[0]);
        return to_py(orvane::compute_buffer_config(config)).release();
    });
}

}  // namespace orvane::py
