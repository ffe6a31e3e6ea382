// One-dimensional float32 NumPy arrays read in place.
//
// An array argument is checked through NumPy's Python-level interface (the
// ndarray type, `ndim`, dtype equivalence with float32) and then read through
// the buffer protocol of the limited API, which does not depend on the C ABI
// version of the installed NumPy. NumPy is imported on the first array
// argument, so the module itself imports without it.
#pragma once

#include <span>
#include <vector>

#include "python/binding.hpp"

namespace orvane::py {

// Holds a read-only buffer claim on an array for as long as it lives.
// Neither copyable nor movable: the claim is released exactly once, by the
// destructor, on every path out of the call.
class Float32Array {
  public:
    // Checks `obj` under the argument name `name` and claims its buffer.
    // Raises TypeError "argument '{name}': ..." naming the given type unless
    // `obj` is a one-dimensional ndarray whose dtype is equivalent to float32;
    // ImportError when NumPy cannot be imported.
    Float32Array(const char* name, PyObject* obj);
    ~Float32Array();
    Float32Array(const Float32Array&) = delete;
    Float32Array& operator=(const Float32Array&) = delete;
    Float32Array(Float32Array&&) = delete;
    Float32Array& operator=(Float32Array&&) = delete;

    // The elements; raises TypeError "The given array is not contiguous" for
    // a strided view.
    std::span<const float> samples();

  private:
    Py_buffer view_{};
    // Filled only for contiguous data that is not aligned for float (a
    // view made from raw bytes at an odd offset), which cannot be read as
    // floats in place.
    std::vector<float> aligned_copy_;
};

}  // namespace orvane::py
