// The signal-processing functions of the module. Each takes
// (module, args, kwargs), is registered with METH_VARARGS | METH_KEYWORDS and
// binds its arguments with `bind` (python/binding.hpp).
#pragma once

#include "python/binding.hpp"

namespace orvane::py {

PyObject* estimate_heart_rate(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* estimate_respiratory_rate(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* estimate_rate_from_detections(PyObject* module, PyObject* args,
                                        PyObject* kwargs) noexcept;
PyObject* estimate_rolling_rate_from_detections(PyObject* module, PyObject* args,
                                                PyObject* kwargs) noexcept;
PyObject* estimate_hrv_metric(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* estimate_hrv_metric_from_detections(PyObject* module, PyObject* args,
                                              PyObject* kwargs) noexcept;
PyObject* estimate_rolling_hrv_metric_from_detections(PyObject* module, PyObject* args,
                                                      PyObject* kwargs) noexcept;
PyObject* find_peaks(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* detrend_lambda_for_cutoff(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* moving_average_window_for_cutoff(PyObject* module, PyObject* args,
                                           PyObject* kwargs) noexcept;

}  // namespace orvane::py
