// The two object classes: Session (owns one core session) and BufferPlanner
// (owns one immutable planner).
#include "python/classes.hpp"
#include "python/forms.hpp"

namespace orvane::py {

namespace {

using SessionPtr = std::unique_ptr<Session>;

// Fills only the class fields these two object classes need; every other ClassSpec field stays
// value-initialised by spec{}. The instance size holds a T in place, so a Session instance holds a
// unique_ptr to its Session, while a BufferPlanner instance holds the planner itself.
template <typename T>
ClassSpec object_spec(const char* doc, newfunc new_fn, PyMethodDef* methods) {
    ClassSpec spec{};
    spec.name = PyClass<T>::name;
    spec.doc = doc;
    spec.basic_size = static_cast<int>(sizeof(Instance<T>));
    spec.dealloc = &dealloc_instance<T>;
    spec.new_fn = new_fn;
    spec.methods = methods;
    return spec;
}

// ---- Session ----

PyObject* session_new(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
    // The tp_new form takes an argument tuple and a keyword dict; config is its only parameter,
    // and the call is labelled Session.__new__ for bind.
    return guard([&]() -> PyObject* {
        static constexpr std::array<Param, 1> params{{{"config"}}};
        auto a = bind("Session.__new__", params, args, kwargs);
        SessionConfig config = arg<SessionConfig>("config", a[0]);
        // The config is moved into a Session on the heap, whose ownership passes to the new
        // instance.
        auto session = std::make_unique<Session>(std::move(config));
        return new_instance<SessionPtr>(std::move(session)).release();
    });
}

// True for the mode forms whose conversion runs no Python code: a str, and
// an exact tuple of an exact str and an exact float or int.
bool mode_converts_without_python(PyObject* mode) noexcept {
    // Any str passes, subclasses included; only the tuple form is held to exact types. Example:
    // ("Windowed", 8) passes, while a tuple whose second item is a float subclass goes to the
    // copying path.
    if (PyUnicode_Check(mode)) return true;
    if (!PyTuple_CheckExact(mode) || PyTuple_Size(mode) != 2) return false;
    PyObject* seconds = PyTuple_GetItem(mode, 1);
    return PyUnicode_CheckExact(PyTuple_GetItem(mode, 0)) &&
           (PyFloat_CheckExact(seconds) || PyLong_CheckExact(seconds));
}

PyObject* session_process(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) noexcept {
    return guard([&]() -> PyObject* {
        static constexpr std::array<Param, 2> params{{{"input"}, {"mode"}}};
        auto a = bind("Session.process", params, args, nargs, kwnames);
        Instance<SessionPtr>& inst = instance<SessionPtr>(self);
        // Built in place by the call (no default result assigned over).
        SessionResult result = [&] {
            // The access is held from the first conversion to the end of process and released when
            // the lambda returns, before the result object is allocated.
            ReadAccess<SessionPtr> read(inst);
            if (mode_converts_without_python(a[1])) {
                // The mode converts without running Python code, so the input
                // is read in place: no copy of its frames.
                const InPlace<SessionInput> input("input", a[0]);
                // On both paths the input is converted before the mode.
                const WaveformMode mode = waveform_mode_from_py(a[1]);
                return inst.value()->process(input.value(), mode);
            }
            // The mode's conversion may run Python code that changes the
            // input, which must not reach the call: the input is copied first.
            const SessionInput input = arg<SessionInput>("input", a[0]);
            const WaveformMode mode = waveform_mode_from_py(a[1]);
            return inst.value()->process(input, mode);
        }();
        return new_instance<SessionResult>(std::move(result)).release();
    });
}

// METH_NOARGS: the second argument is always null and is not used.
PyObject* session_reset(PyObject* self, PyObject*) noexcept {
    return guard([&]() -> PyObject* {
        Instance<SessionPtr>& inst = instance<SessionPtr>(self);
        ReadAccess<SessionPtr> read(inst);
        inst.value()->reset();
        Py_RETURN_NONE;
    });
}

// The all-null row ends the table, as CPython requires.
PyMethodDef session_methods[] = {
    fast_method("process", &session_process, "process($self, input, mode)\n--\n\n"),
    {"reset", &session_reset, METH_NOARGS, "reset($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- BufferPlanner ----

PyObject* planner_new(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
    return guard([&]() -> PyObject* {
        static constexpr std::array<Param, 1> params{{{"config"}}};
        auto a = bind("BufferPlanner.__new__", params, args, kwargs);
        const BufferConfig config = arg<BufferConfig>("config", a[0]);
        // The planner is built inside the instance from the converted config.
        return new_instance<BufferPlanner>(config).release();
    });
}

InferenceMode inference_mode_arg(const char* name, PyObject* obj) {
    return arg<InferenceMode>(name, obj);
}

PyObject* planner_evaluate_target(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) noexcept {
    return guard([&]() -> PyObject* {
        static constexpr std::array<Param, 3> params{
            {{"target_roi"}, {"timestamp"}, {"active_buffers"}}};
        auto a = bind("BufferPlanner.evaluate_target", params, args, nargs, kwnames);
        Instance<BufferPlanner>& inst = instance<BufferPlanner>(self);
        // Default-built so it can be assigned inside the access scope and still be used after it.
        BufferAction action;
        {
            ReadAccess<BufferPlanner> read(inst);
            // Every argument converts while the read access is held, then the planner answers; the
            // access ends at the closing brace, before new_instance allocates.
            const Rect target = arg<Rect>("target_roi", a[0]);
            const double timestamp = arg<double>("timestamp", a[1]);
            const auto buffers = arg<std::vector<BufferMetadata>>("active_buffers", a[2]);
            action = inst.value().evaluate_target(target, timestamp, buffers);
        }
        return new_instance<BufferAction>(std::move(action)).release();
    });
}

PyObject* planner_poll(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) noexcept {
    return guard([&]() -> PyObject* {
        static constexpr std::array<Param, 5> params{
            {{"active_buffers"}, {"current_time"}, {"mode"}, {"has_state"}, {"flush"}}};
        auto a = bind("BufferPlanner.poll", params, args, nargs, kwnames);
        Instance<BufferPlanner>& inst = instance<BufferPlanner>(self);
        ExecutionPlan plan;
        {
            ReadAccess<BufferPlanner> read(inst);
            // Arguments convert in parameter order, so the first bad one is reported and the
            // planner is not called.
            const auto buffers = arg<std::vector<BufferMetadata>>("active_buffers", a[0]);
            const double current_time = arg<double>("current_time", a[1]);
            const InferenceMode mode = inference_mode_arg("mode", a[2]);
            const bool has_state = arg<bool>("has_state", a[3]);
            const bool flush = arg<bool>("flush", a[4]);
            plan = inst.value().poll(buffers, current_time, mode, has_state, flush);
        }
        return new_instance<ExecutionPlan>(std::move(plan)).release();
    });
}

PyMethodDef planner_methods[] = {
    fast_method("evaluate_target", &planner_evaluate_target,
                "evaluate_target($self, target_roi, timestamp, active_buffers)\n--\n\n"),
    fast_method("poll", &planner_poll,
                "poll($self, active_buffers, current_time, mode, has_state, flush)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Stores the new type in PyClass<SessionPtr>::type, a pointer that does not own it; it stays valid
// while the module holds the class.
Ref make_session_class() {
    Ref type = create_class(object_spec<SessionPtr>(
        "Session(config)\n--\n\n"
        "A thread-safe, stateful session object for processing continuous frame data "
        "natively across FFI and Wasm.",
        &session_new, session_methods));
    PyClass<SessionPtr>::type = reinterpret_cast<PyTypeObject*>(type.get());
    return type;
}

// Same pattern as the Session class, with the planner stored by value in each instance.
Ref make_buffer_planner_class() {
    Ref type = create_class(object_spec<BufferPlanner>(
        "BufferPlanner(config)\n--\n\n"
        "Manages the tracking, matching, and lifecycle of video frame buffers across a "
        "session.",
        &planner_new, planner_methods));
    PyClass<BufferPlanner>::type = reinterpret_cast<PyTypeObject*>(type.get());
    return type;
}

}  // namespace orvane::py
