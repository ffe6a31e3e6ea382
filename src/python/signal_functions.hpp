// The signal-processing functions of the module. Each takes
// (module, args, nargs, kwnames), is registered with METH_FASTCALL | METH_KEYWORDS and
// binds its arguments with `bind` (python/binding.hpp).
#pragma once

#include "python/binding.hpp"

namespace orvane::py {

// Under CPython's fastcall convention, args holds nargs positional values followed by one value
// for each name in the kwnames tuple; kwnames is null when the call passes no keywords, and the
// module argument is the module object itself.
PyObject* estimate_heart_rate(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) noexcept;
PyObject* estimate_respiratory_rate(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) noexcept;
PyObject* estimate_rate_from_detections(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) noexcept;
PyObject* estimate_rolling_rate_from_detections(PyObject* module, PyObject* const* args,
                                                Py_ssize_t nargs, PyObject* kwnames) noexcept;
// A null return tells the interpreter that the call failed, and it must then come with a Python
// exception already set; any other result is a new reference handed to the caller.
PyObject* estimate_hrv_metric(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) noexcept;
PyObject* estimate_hrv_metric_from_detections(PyObject* module, PyObject* const* args,
                                              Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* estimate_rolling_hrv_metric_from_detections(PyObject* module, PyObject* const* args,
                                                      Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* find_peaks(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) noexcept;
PyObject* detrend_lambda_for_cutoff(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) noexcept;
// noexcept means a C++ exception escaping here would call std::terminate, so every failure must be
// turned into a Python exception before returning.
PyObject* moving_average_window_for_cutoff(PyObject* module, PyObject* const* args,
                                           Py_ssize_t nargs, PyObject* kwnames) noexcept;

}  // namespace orvane::py
