// The Python classes of the module: every instance owns one core value
// outright (records, enumerations, the two objects) plus a small access state.
// Attribute tables are built from member pointers, so each field converts with
// the converter of its own type.
#pragma once

#include <memory>
#include <new>

#include "python/binding.hpp"
#include "state/frames.hpp"
#include "state/session.hpp"
#include "types/records.hpp"

namespace orvane::py {

// ---- Instances ----

// Layout of every instance: the object header, the access state and the
// owned value (constructed in place after allocation).
template <typename T>
struct Instance {
    PyObject ob_base;
    // 0: free; > 0: read by that many operations; -1: being written.
    Py_ssize_t access;
    alignas(T) unsigned char storage[sizeof(T)];

    T& value() noexcept { return *std::launder(reinterpret_cast<T*>(storage)); }
};

template <typename T>
Instance<T>& instance(PyObject* obj) noexcept {
    return *reinterpret_cast<Instance<T>*>(obj);
}

// Read access for the guard's lifetime: refused while the instance is written.
template <typename T>
class ReadAccess {
  public:
    explicit ReadAccess(Instance<T>& inst) : inst_(inst) {
        if (inst_.access < 0) raise(PyExc_RuntimeError, "Already mutably borrowed");
        ++inst_.access;
    }
    ~ReadAccess() { --inst_.access; }
    ReadAccess(const ReadAccess&) = delete;
    ReadAccess& operator=(const ReadAccess&) = delete;

  private:
    Instance<T>& inst_;
};

// Write access for the guard's lifetime: refused while read or written.
template <typename T>
class WriteAccess {
  public:
    explicit WriteAccess(Instance<T>& inst) : inst_(inst) {
        if (inst_.access != 0) raise(PyExc_RuntimeError, "Already borrowed");
        inst_.access = -1;
    }
    ~WriteAccess() { inst_.access = 0; }
    WriteAccess(const WriteAccess&) = delete;
    WriteAccess& operator=(const WriteAccess&) = delete;

  private:
    Instance<T>& inst_;
};

// ---- Class registry ----

// PyClass<T>::name is the Python class name of the value type T and
// PyClass<T>::type its class once the module is initialised.
template <typename T>
struct PyClass;

#define ORVANE_PY_CLASS(Type, Name)                 \
    template <>                                     \
    struct PyClass<Type> {                          \
        static constexpr const char* name = Name;   \
        static inline PyTypeObject* type = nullptr; \
    }

ORVANE_PY_CLASS(std::unique_ptr<Session>, "Session");
ORVANE_PY_CLASS(SessionConfig, "SessionConfig");
ORVANE_PY_CLASS(SessionInput, "SessionInput");
ORVANE_PY_CLASS(SignalInput, "SignalInput");
ORVANE_PY_CLASS(FaceInput, "FaceInput");
ORVANE_PY_CLASS(SessionResult, "SessionResult");
ORVANE_PY_CLASS(WaveformResult, "WaveformResult");
ORVANE_PY_CLASS(VitalResult, "VitalResult");
ORVANE_PY_CLASS(FaceResult, "FaceResult");
ORVANE_PY_CLASS(Rect, "Rect");
ORVANE_PY_CLASS(InferenceMode, "InferenceMode");
ORVANE_PY_CLASS(BufferConfig, "BufferConfig");
ORVANE_PY_CLASS(BufferActionType, "BufferActionType");
ORVANE_PY_CLASS(BufferAction, "BufferAction");
ORVANE_PY_CLASS(BufferMetadata, "BufferMetadata");
ORVANE_PY_CLASS(InferenceCommand, "InferenceCommand");
ORVANE_PY_CLASS(ExecutionPlan, "ExecutionPlan");
ORVANE_PY_CLASS(VitalInfo, "VitalInfo");
ORVANE_PY_CLASS(BufferPlanner, "BufferPlanner");

#undef ORVANE_PY_CLASS

template <typename T>
concept HasPyClass = requires {
    { PyClass<T>::name } -> std::convertible_to<const char*>;
};

template <typename T>
bool is_instance(PyObject* obj) noexcept {
    return Py_TYPE(obj) == PyClass<T>::type;
}

// A new instance of T's class holding `value` (moved or copied in).
template <typename T, typename... Args>
Ref new_instance(Args&&... args) {
    PyTypeObject* type = PyClass<T>::type;
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    Ref obj = Ref::check(alloc(type, 0));
    Instance<T>& inst = instance<T>(obj.get());
    inst.access = 0;
    try {
        ::new (static_cast<void*>(inst.storage)) T(std::forward<Args>(args)...);
    } catch (...) {
        // The value was never built: free the raw object without running
        // the destructor of T.
        auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
        PyObject* raw = obj.release();
        free_fn(raw);
        Py_DECREF(reinterpret_cast<PyObject*>(type));
        throw;
    }
    return obj;
}

// tp_dealloc of every class: destroys the owned value and frees the object.
template <typename T>
void dealloc_instance(PyObject* obj) noexcept {
    PyTypeObject* type = Py_TYPE(obj);
    instance<T>(obj).value().~T();
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(obj);
    Py_DECREF(reinterpret_cast<PyObject*>(type));
}

// Records and enumerations convert as instances of their class: the value of
// the given instance is copied (under read access); the Python form of a
// value is a new instance holding a copy.
template <typename T>
requires HasPyClass<T>
struct Converter<T> {
    static T from_py(PyObject* obj) {
        if (!is_instance<T>(obj)) raise_cannot_convert(obj, PyClass<T>::name);
        Instance<T>& inst = instance<T>(obj);
        ReadAccess<T> read(inst);
        return inst.value();
    }
    static Ref to_py(const T& value) { return new_instance<T>(value); }
};

// A record argument read in place: the instance's type is checked as
// Converter<T>::from_py checks it (same error, wrapped under `name`) and the
// value is held under read access instead of being copied. A copy and the
// value in place are the same only while no Python code runs, so a caller
// reads in place only when nothing it converts after this argument (and
// nothing it calls while holding it) can run Python code; otherwise it copies.
template <typename T>
requires HasPyClass<T>
class InPlace {
  public:
    InPlace(const char* name, PyObject* obj) : inst_(checked(name, obj)), read_(inst_) {}
    const T& value() const noexcept { return inst_.value(); }

  private:
    static Instance<T>& checked(const char* name, PyObject* obj) {
        if (!is_instance<T>(obj)) {
            try {
                raise_cannot_convert(obj, PyClass<T>::name);
            } catch (const PyFailure&) {
                wrap_argument_error(name);
                throw;
            }
        }
        return instance<T>(obj);
    }

    Instance<T>& inst_;
    ReadAccess<T> read_;
};

// True when converting `obj` as an optional f32/f64 or as a str runs no
// Python code: None, an exact float, int or str.
inline bool converts_without_python(PyObject* obj) noexcept {
    return obj == nullptr || obj == Py_None || PyFloat_CheckExact(obj) || PyLong_CheckExact(obj) ||
           PyUnicode_CheckExact(obj);
}

// ---- Attribute tables ----

template <typename>
struct MemberTraits;
template <typename C, typename F>
struct MemberTraits<F C::*> {
    using Class = C;
    using Field = F;
};

template <auto Member>
PyObject* get_member(PyObject* self, void*) noexcept {
    using Traits = MemberTraits<decltype(Member)>;
    using C = typename Traits::Class;
    using F = typename Traits::Field;
    return guard([&]() -> PyObject* {
        Instance<C>& inst = instance<C>(self);
        ReadAccess<C> read(inst);
        return to_py<F>(inst.value().*Member).release();
    });
}

// `closure` holds the attribute name for error wrapping.
template <auto Member>
int set_member(PyObject* self, PyObject* value, void* closure) noexcept {
    using Traits = MemberTraits<decltype(Member)>;
    using C = typename Traits::Class;
    using F = typename Traits::Field;
    return guard([&]() -> int {
        if (value == nullptr) raise(PyExc_AttributeError, "can't delete attribute");
        // Convert before taking write access: the conversion may run Python code.
        F converted = arg<F>(static_cast<const char*>(closure), value);
        Instance<C>& inst = instance<C>(self);
        WriteAccess<C> write(inst);
        inst.value().*Member = std::move(converted);
        return 0;
    });
}

template <auto Member>
constexpr PyGetSetDef read_write(const char* name) {
    return PyGetSetDef{name, &get_member<Member>, &set_member<Member>, nullptr,
                       const_cast<char*>(name)};
}

template <auto Member>
constexpr PyGetSetDef read_only(const char* name) {
    return PyGetSetDef{name, &get_member<Member>, nullptr, nullptr, nullptr};
}

constexpr PyGetSetDef end_of_table() {
    return PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr};
}

// ---- Class creation ----

// What a class is made of; the tables must outlive the class.
struct ClassSpec {
    const char* name;
    // The whole documentation string ("Name(sig)\n--\n\ndoc" or just "doc").
    const char* doc;
    int basic_size;
    destructor dealloc;
    newfunc new_fn;  // nullptr: "No constructor defined"
    PyGetSetDef* getset = nullptr;
    PyMethodDef* methods = nullptr;
    reprfunc repr = nullptr;
    richcmpfunc richcompare = nullptr;
    unaryfunc to_int = nullptr;
    bool unhashable = false;
};

// Creates the class (not subclassable, no instance dict, no weak references,
// no cyclic GC; __module__ is "builtins").
Ref create_class(const ClassSpec& spec);

// Each creates one class, stores it in PyClass<...>::type and returns it.
Ref make_session_class();
Ref make_session_config_class();
Ref make_session_input_class();
Ref make_signal_input_class();
Ref make_face_input_class();
Ref make_session_result_class();
Ref make_waveform_result_class();
Ref make_vital_result_class();
Ref make_face_result_class();
Ref make_rect_class();
Ref make_inference_mode_class();
Ref make_buffer_config_class();
Ref make_buffer_action_type_class();
Ref make_buffer_action_class();
Ref make_buffer_metadata_class();
Ref make_inference_command_class();
Ref make_execution_plan_class();
Ref make_vital_info_class();
Ref make_buffer_planner_class();

}  // namespace orvane::py
