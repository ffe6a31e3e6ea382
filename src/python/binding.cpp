/*
 * Implements the Python boundary's error raising, name and text helpers, argument binding and the
 * scalar and sequence converters. Every raising helper sets the Python error indicator before
 * throwing PyFailure, so the enclosing guard only has to return NULL or -1. Both binders fill
 * `out` in the same order: positional arguments, then keywords, then a check that every required
 * slot is filled. Error text is built only on the failing path.
 */
#include "python/binding.hpp"

#include <exception>
#include <new>
#include <stdexcept>

namespace orvane::py {

// ---- Failure propagation ----

void fail() {
    // Leaves the error indicator alone; callers reach this only after a Python call has already
    // set an exception.
    throw PyFailure{};
}

void raise(PyObject* exception_type, const char* message) {
    PyErr_SetString(exception_type, message);
    fail();
}

void raise(PyObject* exception_type, const std::string& message) {
    raise(exception_type, message.c_str());
}

void raise_cannot_convert(PyObject* obj, const char* target) {
    raise(PyExc_TypeError,
          "'" + type_name(obj) + "' object cannot be converted to '" + target + "'");
}

void set_error_from_current_exception() noexcept {
    // Internal faults of the core (a poisoned session lock, a broken
    // invariant) and anything else thrown below surface as RuntimeError; an
    // allocation that failed surfaces as MemoryError.
    try {
        // Rethrows the exception in flight so the catch clauses can classify it; this works only
        // while a handler is active, as inside guard's catch (...).
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "internal fault");
    }
}

// ---- Small helpers ----

std::string type_name(PyObject* obj) {
    // PyType_GetName returns a new reference or null; on either failure the error is cleared and
    // "object" returned, so building an error message never raises a second error.
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(obj)));
    if (!name) {
        PyErr_Clear();
        return "object";
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (text == nullptr) {
        PyErr_Clear();
        return "object";
    }
    return std::string(text, static_cast<std::size_t>(size));
}

Ref make_str(std::string_view text) {
    // The "replace" handler turns invalid UTF-8 into U+FFFD instead of failing, so only an
    // allocation failure reaches Ref::check.
    return Ref::check(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

std::string_view utf8_view(PyObject* str) {
    if (!PyUnicode_Check(str)) raise_cannot_convert(str, "str");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(str, &size);
    if (text == nullptr) fail();
    // The view points into the str's cached UTF-8 buffer, so it stays valid only while the str
    // object is alive.
    return std::string_view(text, static_cast<std::size_t>(size));
}

// ---- Argument binding ----

namespace {

// Joins names as Python's own messages do: one name gives 'a', two give 'a' and 'b', three give
// 'a', 'b', and 'c'.
std::string quoted_list(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() == 2) {
                out += " and ";
            } else if (i + 1 == names.size()) {
                out += ", and ";
            } else {
                out += ", ";
            }
        }
        out += "'";
        out += names[i];
        out += "'";
    }
    return out;
}

// The messages name the callable as "{callable}()"; they are built only when
// a call fails, so a bound call allocates nothing.
std::string full_name(const char* callable) {
    return std::string(callable) + "()";
}

[[noreturn]] void raise_too_many_positional(const char* callable, const Param* params,
                                            std::size_t count, std::size_t given) {
    // With 2 of 3 parameters required and 4 given, the message reads "f() takes from 2 to 3
    // positional arguments but 4 were given".
    std::size_t required = 0;
    for (std::size_t i = 0; i < count; ++i)
        required += params[i].required ? 1 : 0;
    std::string message = full_name(callable) + " takes ";
    if (required == count) {
        message += std::to_string(count);
    } else {
        message += "from " + std::to_string(required) + " to " + std::to_string(count);
    }
    message += " positional arguments but " + std::to_string(given) +
               (given == 1 ? " was given" : " were given");
    raise(PyExc_TypeError, message);
}

// Stores the value of one keyword argument under its parameter.
void bind_keyword(const char* callable, const Param* params, std::size_t count, PyObject* key,
                  PyObject* value, PyObject** out) {
    if (!PyUnicode_Check(key))
        raise(PyExc_TypeError, full_name(callable) + " keywords must be strings");
    // `count` serves as the not-found sentinel for the linear search over parameter names.
    std::size_t index = count;
    for (std::size_t i = 0; i < count; ++i) {
        if (PyUnicode_CompareWithASCIIString(key, params[i].name) == 0) {
            index = i;
            break;
        }
    }
    if (index == count) {
        raise(PyExc_TypeError, full_name(callable) + " got an unexpected keyword argument '" +
                                   std::string(utf8_view(key)) + "'");
    }
    // A filled slot means the parameter already got a positional or an earlier keyword value, as
    // in f(1, a=2) when 'a' is the first parameter.
    if (out[index] != nullptr) {
        raise(PyExc_TypeError, full_name(callable) + " got multiple values for argument '" +
                                   params[index].name + "'");
    }
    out[index] = value;
}

void check_required(const char* callable, const Param* params, std::size_t count,
                    PyObject* const* out) {
    // Collects every missing name so one error reports them all, e.g. "f() missing 2 required
    // positional arguments: 'a' and 'b'".
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < count; ++i) {
        if (params[i].required && out[i] == nullptr) missing.push_back(params[i].name);
    }
    if (!missing.empty()) {
        raise(PyExc_TypeError, full_name(callable) + " missing " + std::to_string(missing.size()) +
                                   " required positional " +
                                   (missing.size() == 1 ? "argument: " : "arguments: ") +
                                   quoted_list(missing));
    }
}

}  // namespace

void bind_arguments(const char* callable, const Param* params, std::size_t count, PyObject* args,
                    PyObject* kwargs, PyObject** out) {
    // Clearing first makes nullptr mean "not given", which both the duplicate check in
    // bind_keyword and check_required rely on.
    for (std::size_t i = 0; i < count; ++i)
        out[i] = nullptr;

    // A null args counts as zero positional arguments; PyTuple_Size gives -1, with an error set,
    // for a non-tuple.
    const Py_ssize_t given = args == nullptr ? 0 : PyTuple_Size(args);
    if (given < 0) fail();
    // Checked before copying, so `out` is never written past `count` entries.
    if (static_cast<std::size_t>(given) > count) {
        raise_too_many_positional(callable, params, count, static_cast<std::size_t>(given));
    }
    for (Py_ssize_t i = 0; i < given; ++i)
        out[i] = PyTuple_GetItem(args, i);

    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value))
            bind_keyword(callable, params, count, key, value, out);
    }
    check_required(callable, params, count, out);
}

void bind_arguments(const char* callable, const Param* params, std::size_t count,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    for (std::size_t i = 0; i < count; ++i)
        out[i] = nullptr;

    if (static_cast<std::size_t>(nargs) > count) {
        raise_too_many_positional(callable, params, count, static_cast<std::size_t>(nargs));
    }
    for (Py_ssize_t i = 0; i < nargs; ++i)
        out[i] = args[i];

    if (kwnames != nullptr) {
        const Py_ssize_t named = PyTuple_Size(kwnames);
        if (named < 0) fail();
        for (Py_ssize_t i = 0; i < named; ++i)
            bind_keyword(callable, params, count, PyTuple_GetItem(kwnames, i), args[nargs + i],
                         out);
    }
    check_required(callable, params, count, out);
}

// ---- Value converters ----

void wrap_argument_error(const char* name) noexcept {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return;
    // Normalizing turns a lazily set error (type plus message) into an exception instance, so the
    // exact-type test below can inspect `value`.
    PyErr_NormalizeException(&type, &value, &traceback);
    // Only an exact TypeError is rewritten; a subclass or any other error is restored unchanged.
    if (value == nullptr || reinterpret_cast<PyObject*>(Py_TYPE(value)) != PyExc_TypeError) {
        PyErr_Restore(type, value, traceback);
        return;
    }
    // From here the fetched references are owned, so each early return below drops them and leaves
    // the error set by the failed step.
    Ref old_type = Ref::steal(type);
    Ref old_value = Ref::steal(value);
    Ref old_traceback = Ref::steal(traceback);

    Ref text = Ref::steal(PyObject_Str(old_value.get()));
    if (!text) return;  // the failure of str() is the error now
    // A pending "'str' object cannot be converted to 'Rect'" under the name "roi" becomes
    // "argument 'roi': 'str' object cannot be converted to 'Rect'".
    Ref message = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
    if (!message) return;
    Ref replacement =
        Ref::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
    if (!replacement) return;
    // Only the cause is carried over; the old traceback is released with old_traceback.
    if (PyObject* cause = PyException_GetCause(old_value.get())) {
        PyException_SetCause(replacement.get(), cause);  // steals `cause`
    }
    PyErr_SetObject(PyExc_TypeError, replacement.get());
}

double float_from_py(PyObject* obj) {
    const double v = PyFloat_AsDouble(obj);
    // -1.0 is also an ordinary value, so it signals failure only when an error is pending.
    if (v == -1.0 && PyErr_Occurred()) fail();
    return v;
}

std::uint64_t u64_from_py(PyObject* obj) {
    // PyNumber_Index accepts int and objects with __index__ but refuses float; a negative int then
    // fails in PyLong_AsUnsignedLongLong with OverflowError.
    Ref index = Ref::check(PyNumber_Index(obj));
    const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) fail();
    return static_cast<std::uint64_t>(v);
}

namespace {

// NumPy's boolean scalar: numpy.bool_ (named "bool" from NumPy 2 on).
bool is_numpy_bool(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    const std::string name = type_name(obj);
    // The cheap name test runs first so most objects skip the attribute lookup; the module test
    // keeps a class merely named "bool" from passing.
    if (name != "bool_" && name != "bool") return false;
    Ref module =
        Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    if (!module) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_Check(module.get()) &&
           PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0;
}

}  // namespace

bool bool_from_py(PyObject* obj) {
    // Only the True and False singletons and NumPy's boolean scalar are accepted; an int such as 1
    // is refused, not tested for truth.
    if (obj == Py_True) return true;
    if (obj == Py_False) return false;
    if (is_numpy_bool(obj)) {
        const int truth = PyObject_IsTrue(obj);
        if (truth < 0) fail();
        return truth == 1;
    }
    raise_cannot_convert(obj, "bool");
}

std::size_t sequence_size_hint(PyObject* obj) {
    // A str is itself a sequence of characters, so it is refused before the generic sequence
    // check.
    if (PyUnicode_Check(obj)) raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
    if (!PySequence_Check(obj)) raise_cannot_convert(obj, "Sequence");
    const Py_ssize_t size = PySequence_Size(obj);
    // The length is only a sizing hint, so a failure to take it is cleared and 0 returned; the
    // later iteration decides the real items.
    if (size < 0) {
        PyErr_Clear();
        return 0;
    }
    return static_cast<std::size_t>(size);
}

}  // namespace orvane::py
