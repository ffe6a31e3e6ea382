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
//
// Holding the claim does not pin the data: NumPy lets Python code resize or
// reshape an array in place (`arr.resize(0, refcheck=False)`) while a buffer
// is exported. So the elements are located by `samples()`, which claims the
// buffer afresh; callers take the samples only after the last argument
// conversion that can run Python code (`__float__`, `__index__`, `__bool__`,
// iteration) and hand them to the core before any other Python code runs.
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

    // The elements as the array holds them now: the buffer is claimed again
    // and checked again (one dimension, float32 items), so a change made by
    // a conversion that ran after the constructor is seen. Raises the
    // constructor's TypeError when the array no longer qualifies, and
    // TypeError "The given array is not contiguous" for a strided view.
    // Valid until the next call or until Python code runs.
    std::span<const float> samples();

  private:
    // Claims the buffer of `obj_` into `view` and checks that it describes a
    // one-dimensional float32 array; raises (argument-prefixed) otherwise.
    void claim(Py_buffer& view);

    const char* name_;
    Ref obj_;
    Py_buffer view_{};
    // Filled only for contiguous data that is not aligned for float (a
    // view made from raw bytes at an odd offset), which cannot be read as
    // floats in place.
    std::vector<float> aligned_copy_;
};

}  // namespace orvane::py
