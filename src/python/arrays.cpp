#include "python/arrays.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace orvane::py {

namespace {

// TypeError "expected a one-dimensional float32 numpy.ndarray, got '{type}'"
// followed by `detail` (what is wrong with an ndarray).
[[noreturn]] void raise_refused(PyObject* obj, const std::string& detail) {
    std::string message = "expected a one-dimensional float32 numpy.ndarray, got '";
    message += type_name(obj);
    message += "'";
    message += detail;
    raise(PyExc_TypeError, message);
}

// The two NumPy objects the checks need: the ndarray type and the float32
// dtype.
struct NumpyInterface {
    PyObject* ndarray;
    PyObject* float32;
};

[[noreturn]] void raise_numpy_unavailable() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref old_type = Ref::steal(type);
    Ref old_value = Ref::steal(value);
    Ref old_traceback = Ref::steal(traceback);
    if (old_value && old_traceback) {
        PyException_SetTraceback(old_value.get(), old_traceback.get());
    }
    Ref error = Ref::check(PyObject_CallFunction(
        PyExc_ImportError, "s",
        "orvane_core needs NumPy for float32 array arguments, but numpy could not be imported"));
    // The import failure stays visible as the cause.
    if (old_value) PyException_SetCause(error.get(), old_value.release());
    PyErr_SetObject(PyExc_ImportError, error.get());
    fail();
}

// Plain pointers set under the GIL rather than a function-local static with a
// dynamic initialiser: importing NumPy runs Python code that may let another
// thread take the GIL, and a C++ initialisation guard held across that would
// deadlock. Set once, then only read; the references are kept for the life of
// the process, like the module's classes.
NumpyInterface& numpy_interface_cache() {
    static NumpyInterface cached{nullptr, nullptr};
    return cached;
}

// Fills the cache from the imported NumPy module (unless another thread
// filled it meanwhile).
const NumpyInterface& cache_numpy_interface(NumpyInterface& cached, PyObject* numpy) {
    Ref ndarray = Ref::check(PyObject_GetAttrString(numpy, "ndarray"));
    Ref dtype = Ref::check(PyObject_GetAttrString(numpy, "dtype"));
    Ref float32 = Ref::check(PyObject_CallFunction(dtype.get(), "s", "float32"));
    if (cached.ndarray == nullptr) cached = {ndarray.release(), float32.release()};
    return cached;
}

const NumpyInterface& numpy_interface() {
    NumpyInterface& cached = numpy_interface_cache();
    if (cached.ndarray != nullptr) return cached;

    Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
    if (!numpy) raise_numpy_unavailable();
    return cache_numpy_interface(cached, numpy.get());
}

// The ndarray type once NumPy has been imported by anyone (it is looked up
// in sys.modules, never imported from here); nullptr before.
PyObject* imported_ndarray_type() {
    NumpyInterface& cached = numpy_interface_cache();
    if (cached.ndarray != nullptr) return cached.ndarray;
    Ref name = Ref::check(PyUnicode_FromString("numpy"));
    Ref numpy = Ref::steal(PyImport_GetModule(name.get()));
    if (!numpy) {
        if (PyErr_Occurred()) fail();
        return nullptr;
    }
    return cache_numpy_interface(cached, numpy.get()).ndarray;
}

// Raises TypeError (without the argument prefix) unless `obj` is an ndarray
// of one dimension whose dtype NumPy deems equivalent to float32.
void check_float32_vector(PyObject* obj) {
    const NumpyInterface& numpy = numpy_interface();

    const int is_array = PyObject_IsInstance(obj, numpy.ndarray);
    if (is_array < 0) fail();
    if (is_array == 0) raise_refused(obj, "");

    Ref ndim_obj = Ref::check(PyObject_GetAttrString(obj, "ndim"));
    const long ndim = PyLong_AsLong(ndim_obj.get());
    if (ndim == -1 && PyErr_Occurred()) fail();
    if (ndim != 1) {
        raise_refused(obj, " with " + std::to_string(ndim) + " dimensions");
    }

    Ref dtype = Ref::check(PyObject_GetAttrString(obj, "dtype"));
    // dtype == float32 is NumPy's equivalence test (byte order included).
    const int equivalent = PyObject_RichCompareBool(dtype.get(), numpy.float32, Py_EQ);
    if (equivalent < 0) fail();
    if (equivalent == 0) {
        Ref text = Ref::check(PyObject_Str(dtype.get()));
        raise_refused(obj, " with dtype " + std::string(utf8_view(text.get())));
    }
}

// True for the struct format of one native-order item of type `code` ('f' a
// 32-bit float, 'd' a 64-bit one), with an optional native or explicit
// matching byte-order prefix.
bool is_native_format(const char* format, char code) {
    if (format == nullptr) return false;  // unsigned bytes, not floats
    const std::string_view f(format);
    if (f.size() == 1) return f[0] == code;
    if (f.size() != 2 || f[1] != code) return false;
    constexpr bool little = std::endian::native == std::endian::little;
    return f[0] == '@' || f[0] == '=' || f[0] == (little ? '<' : '>') || (!little && f[0] == '!');
}

bool is_native_float_format(const char* format) {
    return is_native_format(format, 'f');
}

// The common case without a Python-level attribute read: an exact ndarray
// whose buffer is one-dimensional with native float32 items (for an exact
// ndarray the buffer's dimensions and item format are its `ndim` and dtype).
// Claims the buffer into `view` and returns true; anything else (a subclass,
// another dtype or shape) returns false with nothing claimed, for the full
// check and its messages.
bool claim_plain_float32_vector(PyObject* obj, Py_buffer& view) {
    const NumpyInterface& numpy = numpy_interface();
    if (reinterpret_cast<PyObject*>(Py_TYPE(obj)) != numpy.ndarray) return false;
    if (PyObject_GetBuffer(obj, &view, PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        return false;
    }
    if (view.ndim == 1 && view.itemsize == static_cast<Py_ssize_t>(sizeof(float)) &&
        is_native_float_format(view.format)) {
        return true;
    }
    PyBuffer_Release(&view);
    view = Py_buffer{};
    return false;
}

}  // namespace

namespace {

// Claims the buffer of an exact ndarray of `ndim` dimensions with native
// float32 or float64 items into `view`; false (nothing claimed) otherwise.
bool claim_numpy_floats(PyObject* obj, int ndim, Py_buffer& view, bool& f32) {
    if (!PyObject_CheckBuffer(obj)) return false;
    PyObject* ndarray = imported_ndarray_type();
    if (ndarray == nullptr || reinterpret_cast<PyObject*>(Py_TYPE(obj)) != ndarray) return false;
    if (PyObject_GetBuffer(obj, &view, PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        return false;
    }
    f32 = view.itemsize == 4 && is_native_format(view.format, 'f');
    const bool f64 = view.itemsize == 8 && is_native_format(view.format, 'd');
    if (view.ndim == ndim && (f32 || f64)) return true;
    PyBuffer_Release(&view);
    return false;
}

// `count` items `stride` bytes apart, each as its Python float (a double)
// converted as T.
template <typename T>
void read_items(const unsigned char* first, std::size_t count, Py_ssize_t stride, bool f32,
                std::vector<T>& out) {
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* item = first + static_cast<Py_ssize_t>(i) * stride;
        double value = 0.0;
        if (f32) {
            float f = 0.0f;
            std::memcpy(&f, item, sizeof f);
            value = static_cast<double>(f);
        } else {
            std::memcpy(&value, item, sizeof value);
        }
        out[i] = static_cast<T>(value);
    }
}

template <typename T>
bool read_floats(PyObject* obj, std::vector<T>& out) {
    Py_buffer view{};
    bool f32 = false;
    if (!claim_numpy_floats(obj, 1, view, f32)) return false;
    try {
        read_items(static_cast<const unsigned char*>(view.buf),
                   static_cast<std::size_t>(view.shape[0]), view.strides[0], f32, out);
    } catch (...) {
        PyBuffer_Release(&view);
        throw;
    }
    PyBuffer_Release(&view);
    return true;
}

}  // namespace

bool read_numpy_rows(PyObject* obj, std::vector<std::vector<float>>& out) {
    Py_buffer view{};
    bool f32 = false;
    if (!claim_numpy_floats(obj, 2, view, f32)) return false;
    const auto rows = static_cast<std::size_t>(view.shape[0]);
    const auto columns = static_cast<std::size_t>(view.shape[1]);
    const auto* base = static_cast<const unsigned char*>(view.buf);
    try {
        out.resize(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            read_items(base + static_cast<Py_ssize_t>(r) * view.strides[0], columns,
                       view.strides[1], f32, out[r]);
        }
    } catch (...) {
        PyBuffer_Release(&view);
        throw;
    }
    PyBuffer_Release(&view);
    return true;
}

bool read_numpy_floats(PyObject* obj, std::vector<float>& out) {
    return read_floats(obj, out);
}

bool read_numpy_floats(PyObject* obj, std::vector<double>& out) {
    return read_floats(obj, out);
}

Float32Array::Float32Array(const char* name, PyObject* obj) : name_(name), obj_(Ref::borrow(obj)) {
    try {
        if (claim_plain_float32_vector(obj, view_)) return;
        check_float32_vector(obj);
    } catch (const PyFailure&) {
        wrap_argument_error(name);
        throw;
    }
    claim(view_);
}

Float32Array::~Float32Array() {
    PyBuffer_Release(&view_);
}

void Float32Array::claim(Py_buffer& view) {
    // Strides are requested so that a strided view is still handed out and
    // refused later with its own message; no write access is asked for, so
    // read-only arrays pass.
    if (PyObject_GetBuffer(obj_.get(), &view, PyBUF_RECORDS_RO) != 0) fail();
    std::string detail;
    if (view.ndim != 1) {
        // Reshaped in place since the dimension check.
        detail = " with " + std::to_string(view.ndim) + " dimensions";
    } else if (view.itemsize != static_cast<Py_ssize_t>(sizeof(float)) ||
               !is_native_float_format(view.format)) {
        // An ndarray subclass whose attributes disagree with its buffer, or
        // a dtype changed in place since the dtype check.
        detail = " with an incompatible buffer";
    }
    if (detail.empty()) return;
    PyBuffer_Release(&view);
    try {
        raise_refused(obj_.get(), detail);
    } catch (const PyFailure&) {
        wrap_argument_error(name_);
        throw;
    }
}

std::span<const float> Float32Array::samples() {
    Py_buffer fresh{};
    claim(fresh);
    PyBuffer_Release(&view_);
    view_ = fresh;
    if (PyBuffer_IsContiguous(&view_, 'C') == 0) {
        raise(PyExc_TypeError, "The given array is not contiguous");
    }
    const auto count = static_cast<std::size_t>(view_.len / view_.itemsize);
    if (count == 0) return {};
    if (reinterpret_cast<std::uintptr_t>(view_.buf) % alignof(float) != 0) {
        aligned_copy_.resize(count);
        std::memcpy(aligned_copy_.data(), view_.buf, count * sizeof(float));
        return aligned_copy_;
    }
    return {static_cast<const float*>(view_.buf), count};
}

}  // namespace orvane::py
