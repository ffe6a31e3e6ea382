// Building blocks of the Python boundary: an owner for object references,
// failure propagation from C++ to Python, one argument binder and the value
// converters between Python objects and core values.
//
// Every function that Python calls runs its body through `guard`: a body
// signals "a Python exception is set" by throwing `PyFailure`, and any other
// C++ exception becomes a RuntimeError, so no exception crosses into Python.
#pragma once

#ifndef Py_LIMITED_API
#error "the Python boundary is built against the limited API (define Py_LIMITED_API)"
#endif

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "types/signal_map.hpp"

namespace orvane::py {

// ---- Failure propagation ----

// Thrown after a Python exception has been set; `guard` turns it into the
// NULL / -1 return that tells Python to raise.
struct PyFailure {};

// Throws PyFailure; the Python error indicator must already be set.
[[noreturn]] void fail();
[[noreturn]] void raise(PyObject* exception_type, const char* message);
[[noreturn]] void raise(PyObject* exception_type, const std::string& message);
// TypeError "'{type of obj}' object cannot be converted to '{target}'".
[[noreturn]] void raise_cannot_convert(PyObject* obj, const char* target);

// Sets a RuntimeError from the exception in flight (used inside `guard`).
void set_error_from_current_exception() noexcept;

// Runs `body` (returning PyObject* or int) for a C entry point.
template <typename F>
auto guard(F&& body) noexcept -> decltype(body()) {
    using R = decltype(body());
    static_assert(std::is_same_v<R, PyObject*> || std::is_same_v<R, int>);
    try {
        return body();
    } catch (const PyFailure&) {
    } catch (...) {
        set_error_from_current_exception();
    }
    if constexpr (std::is_same_v<R, int>) {
        return -1;
    } else {
        return nullptr;
    }
}

// ---- Object references ----

// Owns one strong reference (or nothing).
class Ref {
  public:
    Ref() noexcept = default;
    ~Ref() { Py_XDECREF(obj_); }
    Ref(Ref&& other) noexcept : obj_(other.release()) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(obj_);
            obj_ = other.release();
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    // Takes over a new reference; null stays null.
    static Ref steal(PyObject* obj) noexcept { return Ref(obj); }
    // Takes over a new reference returned by a Python call; null means the
    // call raised, which throws PyFailure.
    static Ref check(PyObject* obj) {
        if (obj == nullptr) fail();
        return Ref(obj);
    }
    // Adds a reference to a borrowed object.
    static Ref borrow(PyObject* obj) noexcept {
        Py_XINCREF(obj);
        return Ref(obj);
    }

    PyObject* get() const noexcept { return obj_; }
    // Hands the reference to the caller.
    PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
    explicit operator bool() const noexcept { return obj_ != nullptr; }

  private:
    explicit Ref(PyObject* obj) noexcept : obj_(obj) {}
    PyObject* obj_ = nullptr;
};

// ---- Small helpers ----

// The bare name of an object's type ("list", "Rect", "ndarray").
std::string type_name(PyObject* obj);
// A new str from UTF-8 text (undecodable bytes are replaced).
Ref make_str(std::string_view text);
// The UTF-8 text of a str (raises UnicodeEncodeError for lone surrogates).
std::string_view utf8_view(PyObject* str);

// ---- Argument binding ----

// One parameter of a callable; the required ones come first.
struct Param {
    const char* name;
    bool required = true;
};

// Binds positional and keyword arguments to `params` (all positional-or-
// keyword), storing a borrowed reference per parameter in `out` (nullptr for
// an omitted optional one). `callable` is the full name used in the messages,
// without parentheses ("calculate_roi", "Session.process", "Rect.__new__").
void bind_arguments(const char* callable, const Param* params, std::size_t count, PyObject* args,
                    PyObject* kwargs, PyObject** out);

// As bind_arguments, for the vectorcall convention of METH_FASTCALL |
// METH_KEYWORDS: `nargs` positional arguments in `args`, followed by one
// value per name of the `kwnames` tuple (nullptr when there are none). No
// argument tuple or keyword dict is built for the call.
void bind_arguments(const char* callable, const Param* params, std::size_t count,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

template <std::size_t N>
std::array<PyObject*, N> bind(const char* callable, const std::array<Param, N>& params,
                              PyObject* args, PyObject* kwargs) {
    std::array<PyObject*, N> out{};
    bind_arguments(callable, params.data(), N, args, kwargs, out.data());
    return out;
}

template <std::size_t N>
std::array<PyObject*, N> bind(const char* callable, const std::array<Param, N>& params,
                              PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, N> out{};
    bind_arguments(callable, params.data(), N, args, nargs, kwnames, out.data());
    return out;
}

// The C signature of a METH_FASTCALL | METH_KEYWORDS function or method.
using FastKeywordsFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t,
                                           PyObject*) noexcept;

// The PyMethodDef entry of such a function.
inline PyMethodDef fast_method(const char* name, FastKeywordsFunction fn, const char* doc) {
    return PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)),
                       METH_FASTCALL | METH_KEYWORDS, doc};
}

// ---- Value converters ----

// Converter<T>::from_py(obj) reads a core value or throws PyFailure;
// Converter<T>::to_py(value) builds a new Python object. float is the f32
// conversion, double the f64 one, std::uint32_t / std::uint64_t the unsigned
// ones; records are added by classes.hpp.
template <typename T, typename = void>
struct Converter;

template <typename T>
T from_py(PyObject* obj) {
    return Converter<T>::from_py(obj);
}

template <typename T>
Ref to_py(const T& value) {
    return Converter<T>::to_py(value);
}

// Replaces a pending TypeError (exactly TypeError) by
// TypeError "argument '{name}': {text}" carrying the old error's cause.
// Any other pending error is left as it is.
void wrap_argument_error(const char* name) noexcept;

// Converts a named argument or attribute value with error wrapping.
template <typename T>
T arg(const char* name, PyObject* obj) {
    try {
        return Converter<T>::from_py(obj);
    } catch (const PyFailure&) {
        wrap_argument_error(name);
        throw;
    }
}

// As `arg`, for an optional parameter: an omitted argument gives `fallback`.
template <typename T>
T arg_or(const char* name, PyObject* obj, T fallback) {
    if (obj == nullptr) return fallback;
    return arg<T>(name, obj);
}

double float_from_py(PyObject* obj);
std::uint64_t u64_from_py(PyObject* obj);
bool bool_from_py(PyObject* obj);

template <>
struct Converter<double> {
    static double from_py(PyObject* obj) { return float_from_py(obj); }
    static Ref to_py(double v) { return Ref::check(PyFloat_FromDouble(v)); }
};

template <>
struct Converter<float> {
    static float from_py(PyObject* obj) { return static_cast<float>(float_from_py(obj)); }
    static Ref to_py(float v) { return Ref::check(PyFloat_FromDouble(static_cast<double>(v))); }
};

template <>
struct Converter<std::uint64_t> {
    static std::uint64_t from_py(PyObject* obj) { return u64_from_py(obj); }
    static Ref to_py(std::uint64_t v) {
        return Ref::check(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v)));
    }
};

template <>
struct Converter<std::uint32_t> {
    static std::uint32_t from_py(PyObject* obj) {
        const std::uint64_t v = u64_from_py(obj);
        if (v > 0xFFFFFFFFull) {
            raise(PyExc_OverflowError, "out of range integral type conversion attempted");
        }
        return static_cast<std::uint32_t>(v);
    }
    static Ref to_py(std::uint32_t v) {
        return Ref::check(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v)));
    }
};

template <>
struct Converter<bool> {
    static bool from_py(PyObject* obj) { return bool_from_py(obj); }
    static Ref to_py(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
};

template <>
struct Converter<std::string> {
    static std::string from_py(PyObject* obj) { return std::string(utf8_view(obj)); }
    static Ref to_py(const std::string& v) { return make_str(v); }
};

// Checks that `obj` is a sequence other than a str and returns its length
// when it can be taken (0 otherwise), to size the result.
std::size_t sequence_size_hint(PyObject* obj);

// Calls `item(borrowed)` for every item of a sequence (str refused), in
// iteration order.
template <typename F>
void for_each_item(PyObject* obj, F&& item) {
    (void)sequence_size_hint(obj);
    Ref iter = Ref::check(PyObject_GetIter(obj));
    while (Ref next = Ref::steal(PyIter_Next(iter.get())))
        item(next.get());
    if (PyErr_Occurred()) fail();
}

// Reads an exact one-dimensional NumPy ndarray of native float32 or float64
// items from its buffer into `out`, each item converted as its Python float
// would be, and returns true; returns false, with nothing read, for any
// other object. Iterating such an array runs no Python code, so the result
// is the one item-by-item iteration gives. NumPy is never imported here: an
// ndarray exists only once NumPy is.
bool read_numpy_floats(PyObject* obj, std::vector<float>& out);
bool read_numpy_floats(PyObject* obj, std::vector<double>& out);
// The same for an exact two-dimensional ndarray read as a list of rows, as
// iterating it row by row reads it.
bool read_numpy_rows(PyObject* obj, std::vector<std::vector<float>>& out);

template <typename T>
struct Converter<std::vector<T>> {
    static std::vector<T> from_py(PyObject* obj) {
        std::vector<T> out;
        const std::size_t size = sequence_size_hint(obj);
        if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
            if (read_numpy_floats(obj, out)) return out;
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
            if (read_numpy_rows(obj, out)) return out;
        }
        out.reserve(size);
        // An exact list or tuple is read by index, as its iterator reads it
        // (a list's length is taken again at every step, so a conversion
        // that shortens or extends the list is seen the same way).
        if (PyList_CheckExact(obj)) {
            for (Py_ssize_t i = 0; i < PyList_Size(obj); ++i) {
                const Ref item = Ref::borrow(PyList_GetItem(obj, i));
                out.push_back(Converter<T>::from_py(item.get()));
            }
            return out;
        }
        if (PyTuple_CheckExact(obj)) {
            const Py_ssize_t count = PyTuple_Size(obj);
            for (Py_ssize_t i = 0; i < count; ++i)
                out.push_back(Converter<T>::from_py(PyTuple_GetItem(obj, i)));
            return out;
        }
        Ref iter = Ref::check(PyObject_GetIter(obj));
        while (Ref next = Ref::steal(PyIter_Next(iter.get()))) {
            out.push_back(Converter<T>::from_py(next.get()));
        }
        if (PyErr_Occurred()) fail();
        return out;
    }
    static Ref to_py(const std::vector<T>& values) {
        Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(values.size())));
        Py_ssize_t i = 0;
        for (const T& v : values) {
            // PyList_SetItem steals the item reference.
            if (PyList_SetItem(list.get(), i++, Converter<T>::to_py(v).release()) != 0) fail();
        }
        return list;
    }
};

template <typename T>
struct Converter<std::optional<T>> {
    static std::optional<T> from_py(PyObject* obj) {
        if (obj == Py_None) return std::nullopt;
        return Converter<T>::from_py(obj);
    }
    static Ref to_py(const std::optional<T>& v) {
        if (!v) return Ref::borrow(Py_None);
        return Converter<T>::to_py(*v);
    }
};

// A dict keyed by str, read in its iteration order (insertion order) and built
// back in the map's order: an OrderedMap (a SessionInput's signals) reads back
// as it was given. A dict's keys are distinct, so insert_or_assign only appends.
template <typename Map, typename T>
struct DictConverter {
    static Map from_py(PyObject* obj) {
        if (!PyDict_Check(obj)) raise_cannot_convert(obj, "dict");
        Map out;
        out.reserve(static_cast<std::size_t>(PyDict_Size(obj)));
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(obj, &pos, &key, &value)) {
            std::string k = Converter<std::string>::from_py(key);
            out.insert_or_assign(std::move(k), Converter<T>::from_py(value));
        }
        return out;
    }
    static Ref to_py(const Map& map) {
        Ref dict = Ref::check(PyDict_New());
        for (const auto& [key, value] : map) {
            Ref k = make_str(key);
            Ref v = Converter<T>::to_py(value);
            if (PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) fail();
        }
        return dict;
    }
};

template <typename T>
struct Converter<std::unordered_map<std::string, T>>
    : DictConverter<std::unordered_map<std::string, T>, T> {};

template <typename T>
struct Converter<OrderedMap<T>> : DictConverter<OrderedMap<T>, T> {};

}  // namespace orvane::py
