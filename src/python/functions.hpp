// Module functions over records: geometry, catalogue and buffer
// configuration. Each takes (module, args, kwargs) and is registered with
// METH_VARARGS | METH_KEYWORDS.
#pragma once

#include "python/binding.hpp"

namespace orvane::py {

PyObject* calculate_roi(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* get_vital_info(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* compute_buffer_config(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;

}  // namespace orvane::py
