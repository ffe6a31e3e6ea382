// Module functions over records: geometry, catalogue and buffer
// configuration. Each takes (module, args, nargs, kwnames) and is registered with
// METH_FASTCALL | METH_KEYWORDS.
#pragma once

#include "python/binding.hpp"

namespace orvane::py {

PyObject* calculate_roi(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) noexcept;
PyObject* get_vital_info(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) noexcept;
PyObject* compute_buffer_config(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) noexcept;

}  // namespace orvane::py
