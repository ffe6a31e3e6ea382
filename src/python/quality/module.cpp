// The module `orvane_quality`: the quality verdict on heart- and respiratory-
// rate estimates, over the same core as the C ABI's `orvane_quality`
// namespace. It shares the conversion helpers of `orvane_core` and takes that
// module's SessionConfig and SessionInput instances (both modules are built
// from the same sources in one build, so an instance's layout is the same on
// both sides).
#include <array>
#include <cstddef>
#include <new>
#include <optional>
#include <string>

#include "python/arrays.hpp"
#include "python/classes.hpp"
#include "signal/quality.hpp"
#include "state/quality_monitor.hpp"

namespace orvane::py {

// What QualityMonitor.process returns.
struct MonitorReport {
    // Empty when process was called without a heart rate, since only a given rate is assessed.
    std::optional<RateAssessment> heart_rate;
    std::optional<RateAssessment> respiratory_rate;
    // Whatever monitor.push returned for the batch.
    std::optional<std::string> message;
};

// Each specialisation gives the class its published name; the type pointer stays null until
// register_class fills it during init_module.
template <>
struct PyClass<RateAssessment> {
    static constexpr const char* name = "RateAssessment";
    static inline PyTypeObject* type = nullptr;
};
template <>
struct PyClass<MonitorReport> {
    static constexpr const char* name = "MonitorReport";
    static inline PyTypeObject* type = nullptr;
};
template <>
struct PyClass<QualityMonitor> {
    static constexpr const char* name = "QualityMonitor";
    static inline PyTypeObject* type = nullptr;
};

namespace {

// Indexed by the numeric value of a verdict or reason, so position i must name value i of its
// enumeration.
constexpr std::array<const char*, 3> kVerdicts{"good", "uncertain", "bad"};
constexpr std::array<const char*, 8> kReasons{"none", "harmonic", "drift", "noise",
                                              "flat", "clipped",  "short", "motion"};

template <std::size_t N>
Ref name_of(const std::array<const char*, N>& names, std::size_t index) {
    return make_str(index < N ? names[index] : "unknown");
}

RateVital rate_vital_from_py(PyObject* obj) {
    // Matched exactly and with case: "Heart_Rate" is rejected, and the error quotes the id given.
    const std::string id = arg<std::string>("vital_id", obj);
    if (id == "heart_rate") return RateVital::HeartRate;
    if (id == "respiratory_rate") return RateVital::RespiratoryRate;
    raise(PyExc_ValueError,
          "Unknown vital id '" + id + "' (expected 'heart_rate' or 'respiratory_rate')");
}

// Optional members default to null; RateAssessment and MonitorReport get no new_fn, and their
// instances here come from new_instance and new_report.
template <typename T>
ClassSpec spec_of(const char* doc, PyGetSetDef* getset, newfunc new_fn = nullptr,
                  PyMethodDef* methods = nullptr, reprfunc repr = nullptr) {
    ClassSpec spec{};
    spec.name = PyClass<T>::name;
    spec.doc = doc;
    spec.basic_size = static_cast<int>(sizeof(Instance<T>));
    spec.dealloc = &dealloc_instance<T>;
    spec.new_fn = new_fn;
    spec.getset = getset;
    spec.methods = methods;
    spec.repr = repr;
    return spec;
}

template <typename T>
Ref register_class(const ClassSpec& spec) {
    // Creates the class and stores it in PyClass<T>::type for later lookups such as new_report's;
    // the returned Ref owns the class.
    Ref type = create_class(spec);
    PyClass<T>::type = reinterpret_cast<PyTypeObject*>(type.get());
    return type;
}

// ---- RateAssessment ----

template <typename F>
PyObject* read_assessment(PyObject* self, F&& body) noexcept {
    // Shared by the getters and the repr: finds the instance, holds read access while body builds
    // the result, and hands the Ref that body returns to the caller as a new reference.
    return guard([&]() -> PyObject* {
        Instance<RateAssessment>& inst = instance<RateAssessment>(self);
        ReadAccess<RateAssessment> read(inst);
        return body(inst.value()).release();
    });
}

PyObject* get_verdict(PyObject* self, void*) noexcept {
    return read_assessment(self, [](const RateAssessment& a) {
        // The verdict is exposed by its name, such as "uncertain", not as a number.
        return name_of(kVerdicts, static_cast<std::size_t>(a.verdict));
    });
}

PyObject* get_reason(PyObject* self, void*) noexcept {
    return read_assessment(self, [](const RateAssessment& a) {
        return name_of(kReasons, static_cast<std::size_t>(a.reason));
    });
}

// One getter is instantiated per float member of QualityFigures, chosen at compile time by the
// member pointer.
template <float QualityFigures::*Member>
PyObject* get_figure(PyObject* self, void*) noexcept {
    return read_assessment(self, [](const RateAssessment& a) { return to_py(a.figures.*Member); });
}

template <float QualityFigures::*Member>
constexpr PyGetSetDef figure(const char* name) {
    // The setter slot is null, so each figure is read-only from Python.
    return PyGetSetDef{name, &get_figure<Member>, nullptr, nullptr, nullptr};
}

// The rows end with end_of_table(), the null row CPython stops at.
PyGetSetDef assessment_fields[] = {
    {"verdict", &get_verdict, nullptr, nullptr, nullptr},
    {"reason", &get_reason, nullptr, nullptr, nullptr},
    read_only<&RateAssessment::suggested_rate>("suggested_rate"),
    figure<&QualityFigures::concentration>("concentration"),
    figure<&QualityFigures::spectral_rate>("spectral_rate"),
    figure<&QualityFigures::periodicity>("periodicity"),
    figure<&QualityFigures::periodicity_double>("periodicity_double"),
    figure<&QualityFigures::periodicity_triple>("periodicity_triple"),
    figure<&QualityFigures::counted_rate>("counted_rate"),
    figure<&QualityFigures::half_ratio>("half_ratio"),
    figure<&QualityFigures::third_ratio>("third_ratio"),
    figure<&QualityFigures::double_ratio>("double_ratio"),
    figure<&QualityFigures::flat_share>("flat_share"),
    figure<&QualityFigures::clipped_share>("clipped_share"),
    figure<&QualityFigures::motion_share>("motion_share"),
    figure<&QualityFigures::seconds>("seconds"),
    end_of_table(),
};

PyObject* assessment_repr(PyObject* self) noexcept {
    return read_assessment(self, [](const RateAssessment& a) {
        // Builds text such as RateAssessment(verdict='good', reason='none', suggested_rate=None);
        // the figures are left out.
        std::string text = "RateAssessment(verdict='";
        text += kVerdicts.at(static_cast<std::size_t>(a.verdict));
        text += "', reason='";
        text += kReasons.at(static_cast<std::size_t>(a.reason));
        text += "', suggested_rate=";
        text += a.suggested_rate ? std::to_string(*a.suggested_rate) : "None";
        text += ")";
        return make_str(text);
    });
}

// ---- MonitorReport ----

PyGetSetDef report_fields[] = {
    read_only<&MonitorReport::heart_rate>("heart_rate"),
    read_only<&MonitorReport::respiratory_rate>("respiratory_rate"),
    read_only<&MonitorReport::message>("message"),
    end_of_table(),
};

// ---- QualityMonitor ----

PyObject* monitor_new(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
    return guard([&]() -> PyObject* {
        static constexpr std::array<Param, 1> params{{{"config"}}};
        auto a = bind("QualityMonitor.__new__", params, args, kwargs);
        // The config converts before the instance is allocated, so a bad config leaves no
        // half-built object.
        const SessionConfig config = arg<SessionConfig>("config", a[0]);
        // The monitor lives in the instance itself: a call reaches its state
        // through one pointer fewer.
        return new_instance<QualityMonitor>(config).release();
    });
}

// The usual call, process(input, heart_rate=..., respiratory_rate=...) with
// the names interned (as compiled code passes them), bound by comparing the
// names' identity rather than their text. False for any other call, which
// the general binding then takes (and reports on).
bool bind_rates_by_identity(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                            std::array<PyObject*, 3>& out) {
    // Interned once per process; an identity match holds for keyword names interned the same way.
    static PyObject* const hr_name = PyUnicode_InternFromString("heart_rate");
    static PyObject* const rr_name = PyUnicode_InternFromString("respiratory_rate");
    // If interning failed, the pointers stay null for good and every call takes the general
    // binding.
    if (hr_name == nullptr || rr_name == nullptr) {
        PyErr_Clear();
        return false;
    }
    // Requires exactly one positional argument and both rate names as keywords; a call that gives
    // one rate, or rates by position, goes to bind.
    if (nargs != 1 || kwnames == nullptr || PyTuple_Size(kwnames) != 2) return false;
    PyObject* const first = PyTuple_GetItem(kwnames, 0);
    PyObject* const second = PyTuple_GetItem(kwnames, 1);
    // Keyword values follow the positional ones in args, in kwnames order. For example,
    // process(batch, respiratory_rate=12.0, heart_rate=70.0) has kwnames ("respiratory_rate",
    // "heart_rate"), so out[1] takes args[2], 70.0, and out[2] takes args[1], 12.0.
    out[0] = args[0];
    if (first == hr_name && second == rr_name) {
        out[1] = args[1];
        out[2] = args[2];
        return true;
    }
    if (first == rr_name && second == hr_name) {
        out[1] = args[2];
        out[2] = args[1];
        return true;
    }
    return false;
}

// A new MonitorReport with nothing rated, to be filled in place. The class
// takes the allocator of `object` (it defines none), called here directly.
Ref new_report() {
    PyTypeObject* type = PyClass<MonitorReport>::type;
    // The allocated object holds no MonitorReport yet.
    Ref obj = Ref::check(PyType_GenericAlloc(type, 0));
    Instance<MonitorReport>& inst = instance<MonitorReport>(obj.get());
    // The access field starts at 0 before any access guard reads it.
    inst.access = 0;
    ::new (static_cast<void*>(inst.storage)) MonitorReport();
    return obj;
}

// A rate that converts without running Python code (None, an exact float,
// int or str), converted as arg_or<std::optional<float>> converts it, an
// exact float read directly.
std::optional<float> rate_without_python(const char* name, PyObject* obj) {
    // PyFloat_AsDouble cannot fail on an exact float; the double is narrowed to float.
    if (obj != nullptr && PyFloat_CheckExact(obj)) return static_cast<float>(PyFloat_AsDouble(obj));
    // A null, for a rate not given, yields the nullopt default.
    return arg_or<std::optional<float>>(name, obj, std::nullopt);
}

// Runs the monitor on converted arguments; the verdicts go straight into
// the object returned.
[[gnu::noinline]] ORVANE_MONITOR_CODE Ref run_monitor(Instance<QualityMonitor>& inst,
                                                      const SessionInput& input,
                                                      std::optional<float> hr,
                                                      std::optional<float> rr) {
    // The report is allocated before write access is taken, so no allocation happens while the
    // monitor is held.
    Ref out = new_report();
    MonitorReport& report = instance<MonitorReport>(out.get()).value();
    WriteAccess<QualityMonitor> write(inst);
    QualityMonitor& monitor = inst.value();
    // The batch is pushed before either rate is assessed, so each rate is judged with this batch
    // already in the history.
    report.message = monitor.push(input);
    if (hr) report.heart_rate = monitor.assess(RateVital::HeartRate, *hr);
    if (rr) report.respiratory_rate = monitor.assess(RateVital::RespiratoryRate, *rr);
    return out;
}

// A rate's conversion may run Python code that changes the input, which must
// not reach the call: the input is copied first.
[[gnu::noinline]] Ref run_monitor_on_copy(Instance<QualityMonitor>& inst,
                                          const std::array<PyObject*, 3>& a) {
    // All three convert, in this order, before run_monitor takes write access.
    const SessionInput input = arg<SessionInput>("input", a[0]);
    const auto hr = arg_or<std::optional<float>>("heart_rate", a[1], std::nullopt);
    const auto rr = arg_or<std::optional<float>>("respiratory_rate", a[2], std::nullopt);
    return run_monitor(inst, input, hr, rr);
}

ORVANE_MONITOR_CODE PyObject* monitor_process(PyObject* self, PyObject* const* args,
                                              Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guard([&]() -> PyObject* {
        static constexpr std::array<Param, 3> params{
            {{"input"}, {"heart_rate", false}, {"respiratory_rate", false}}};
        // Starts all null; either binding path fills it with the argument objects, and a null
        // stands for a rate not given.
        std::array<PyObject*, 3> a{};
        if (!bind_rates_by_identity(args, nargs, kwnames, a)) [[unlikely]]
            a = bind("QualityMonitor.process", params, args, nargs, kwnames);
        // The rate checks below run before any access to the monitor is taken.
        Instance<QualityMonitor>& inst = instance<QualityMonitor>(self);
        // Every conversion (which may run Python code) before the monitor is
        // touched.
        if (!converts_without_python(a[1]) || !converts_without_python(a[2])) [[unlikely]]
            return run_monitor_on_copy(inst, a).release();
        // The rates convert without running Python code: the input is read
        // in place rather than copied.
        const InPlace<SessionInput> input("input", a[0]);
        // Both rate conversions run as call arguments, so they end before run_monitor starts.
        return run_monitor(inst, input.value(), rate_without_python("heart_rate", a[1]),
                           rate_without_python("respiratory_rate", a[2]))
            .release();
    });
}

PyObject* monitor_reset(PyObject* self, PyObject*) noexcept {
    return guard([&]() -> PyObject* {
        Instance<QualityMonitor>& inst = instance<QualityMonitor>(self);
        // Write access, as for process, since reset changes the monitor.
        WriteAccess<QualityMonitor> write(inst);
        inst.value().reset();
        Py_RETURN_NONE;
    });
}

PyMethodDef monitor_methods[] = {
    fast_method(
        "process", &monitor_process,
        "process($self, input, heart_rate=None, respiratory_rate=None)\n--\n\n"
        "Adds a batch, as given to Session.process, and rates the heart and respiratory rates "
        "the session returned for it."),
    {"reset", &monitor_reset, METH_NOARGS,
     "reset($self)\n--\n\nClears the kept history, as Session.reset does."},
    {nullptr, nullptr, 0, nullptr},
};

// ---- assess_rate ----

PyObject* assess_rate_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) noexcept {
    return guard([&]() -> PyObject* {
        static constexpr std::array<Param, 4> params{
            {{"window"}, {"fs"}, {"vital_id"}, {"estimate"}}};
        auto a = bind("assess_rate", params, args, nargs, kwnames);
        Float32Array window("window", a[0]);
        const float fs = arg<float>("fs", a[1]);
        // An unknown vital id fails here, after the window and fs have converted.
        const RateVital vital = rate_vital_from_py(a[2]);
        const float estimate = arg<float>("estimate", a[3]);
        // The calling thread's workspace: warm calls allocate nothing, and a
        // reused workspace answers exactly as a fresh one. A thread keeps at
        // most the buffers of a 2^17-sample window.
        thread_local QualityWorkspace workspace;
        // The result is kept as a value, so replacing the workspace next cannot change it.
        const RateAssessment result = assess_rate(window.samples(), fs, vital, estimate, workspace);
        // 2^17 is 131072: a 200000-sample window is rated and then the thread's workspace is
        // swapped for an empty one, while a 100000-sample window leaves its buffers for reuse.
        if (window.samples().size() > (std::size_t{1} << 17)) workspace = QualityWorkspace{};
        return new_instance<RateAssessment>(result).release();
    });
}

// Unlike orvane_core's table, this one ends with a null row, which the registration loop stops at.
PyMethodDef kFunctions[] = {
    fast_method(
        "assess_rate", &assess_rate_fn,
        "assess_rate(window, fs, vital_id, estimate)\n--\n\n"
        "Rates one rate estimate (per minute) against the float32 window it came from, sampled "
        "at fs Hz; vital_id is 'heart_rate' or 'respiratory_rate'."),
    {nullptr, nullptr, 0, nullptr},
};

// m_size is 0, as in orvane_core, so a repeated import reaches the once-only check.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "orvane_quality",
    "Quality verdicts on heart- and respiratory-rate estimates.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Set only after init_module succeeds, so a failed import may be retried.
bool g_initialised = false;

// Takes a class of `orvane_core` as the class of T in this module.
template <typename T>
void adopt_core_class(PyObject* core) {
    // Looks the class up on orvane_core by the name in PyClass<T>. For SessionConfig this takes
    // orvane_core.SessionConfig, the class of the config objects callers pass in.
    Ref type = Ref::check(PyObject_GetAttrString(core, PyClass<T>::name));
    if (PyType_Check(type.get()) == 0) raise(PyExc_ImportError, "orvane_core is incomplete");
    // The class lives as long as orvane_core, which is never unloaded.
    PyClass<T>::type = reinterpret_cast<PyTypeObject*>(type.get());
}

// Same as orvane_core's add_to_module: the attribute goes in first, then the name is appended to
// the module's __all__.
void add(PyObject* module, PyObject* all, const char* name, PyObject* value) {
    if (PyModule_AddObjectRef(module, name, value) != 0) fail();
    Ref text = Ref::check(PyUnicode_FromString(name));
    if (PyList_Append(all, text.get()) != 0) fail();
}

PyObject* init_module() {
    if (g_initialised) {
        raise(PyExc_ImportError, "orvane_quality may be initialised only once per process");
    }
    // orvane_core is imported and its two classes adopted before this module is created, so a
    // missing or incomplete core ends the import early.
    Ref core = Ref::check(PyImport_ImportModule("orvane_core"));
    adopt_core_class<SessionConfig>(core.get());
    adopt_core_class<SessionInput>(core.get());

    Ref module = Ref::check(PyModule_Create(&kModule));
    Ref all = Ref::check(PyList_New(0));
    if (PyModule_AddObjectRef(module.get(), "__all__", all.get()) != 0) fail();
    // All three classes are created before any is added; they are added as QualityMonitor,
    // RateAssessment and MonitorReport, then assess_rate, which is the order of __all__.
    Ref monitor = register_class<QualityMonitor>(spec_of<QualityMonitor>(
        "QualityMonitor(config)\n--\n\n"
        "Follows the batches a Session gets, keeping the same newest windows, and rates the "
        "heart and respiratory rates of each processed batch.\n\n"
        "Every call rates its own values. The window they are rated against is read afresh "
        "every 10 stored frames (the two rates 5 frames apart) and rated against from the "
        "third call after its read, so that no call does all the work: called once per frame, "
        "the window is at most 12 frames old. When the window held is older than 13 frames "
        "(calls were skipped), the current window is read at once.",
        nullptr, &monitor_new, monitor_methods));
    Ref assessment = register_class<RateAssessment>(spec_of<RateAssessment>(
        "The quality verdict on one rate estimate: verdict, reason, suggested_rate and the "
        "figures behind them.",
        assessment_fields, nullptr, nullptr, &assessment_repr));
    Ref report = register_class<MonitorReport>(spec_of<MonitorReport>(
        "The verdicts of QualityMonitor.process on the rates of one batch.", report_fields));
    add(module.get(), all.get(), "QualityMonitor", monitor.get());
    add(module.get(), all.get(), "RateAssessment", assessment.get());
    add(module.get(), all.get(), "MonitorReport", report.get());
    // Passed to each function so that its __module__ reads orvane_quality.
    Ref module_name = Ref::check(PyModule_GetNameObject(module.get()));
    for (PyMethodDef* def = kFunctions; def->ml_name != nullptr; ++def) {
        Ref fn = Ref::check(PyCFunction_NewEx(def, module.get(), module_name.get()));
        add(module.get(), all.get(), def->ml_name, fn.get());
    }
    g_initialised = true;
    // The caller gets the module's only owned reference.
    return module.release();
}

}  // namespace

}  // namespace orvane::py

PyMODINIT_FUNC PyInit_orvane_quality(void) {
    return orvane::py::guard([]() -> PyObject* { return orvane::py::init_module(); });
}
