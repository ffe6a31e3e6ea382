// The record and enumeration classes: attribute tables, constructors and text
// forms.
#include <cmath>
#include <cstdio>

#include "python/classes.hpp"

namespace orvane::py {

namespace {

// Stores the class in the registry and hands it back.
template <typename T>
Ref register_class(const ClassSpec& spec) {
    // Only the raw pointer is copied into PyClass<T>::type and no extra reference is taken, so
    // that pointer names the same object the returned Ref owns. Later code that looks up the class
    // for T through PyClass<T> sees whichever class was registered for T most recently.
    Ref type = create_class(spec);
    PyClass<T>::type = reinterpret_cast<PyTypeObject*>(type.get());
    return type;
}

// Every class in this file, records and enumerations alike, starts from this spec. The name comes
// from PyClass<T>::name, and new_fn defaults to null, which is what the output-record factories
// below rely on when they pass no constructor.
template <typename T>
ClassSpec record_spec(const char* doc, PyGetSetDef* getset, newfunc new_fn = nullptr) {
    // Value-initialising the spec leaves every field that is not assigned here null, zero or
    // false. That covers repr, richcompare, to_int and unhashable, which make_rect_class,
    // make_vital_info_class and make_enum_class set afterwards.
    ClassSpec spec{};
    spec.name = PyClass<T>::name;
    spec.doc = doc;
    // The size is that of the Instance<T> wrapper, not of T alone, because the Python object holds
    // the whole wrapper, including whatever ReadAccess locks on.
    spec.basic_size = static_cast<int>(sizeof(Instance<T>));
    spec.dealloc = &dealloc_instance<T>;
    spec.new_fn = new_fn;
    spec.getset = getset;
    return spec;
}

// ---- Rect ----

// Two decimals rounded from the exact binary value (ties to even, as glibc's
// printf does); NaN and the infinities spelt out.
std::string two_decimals(float v) {
    // Widening to double for %.2f keeps the exact float value. For example, 1.005f is stored as
    // 1.00499999523…, so it prints as "1.00", not "1.01".
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0.0f ? "-inf" : "inf";
    // 64 bytes is more than enough, since the largest finite float printed with two decimals is
    // about 43 characters including the sign.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(v));
    return buffer;
}

// The four parameters are all required and are converted in signature order, x first. The type
// argument is ignored: the result is always built by new_instance<Rect>.
PyObject* rect_new(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
    return guard([&]() -> PyObject* {
        // The entries are built once and shared by every call, and their strings are the keyword
        // names Python callers must use.
        static constexpr std::array<Param, 4> params{{{"x"}, {"y"}, {"width"}, {"height"}}};
        auto a = bind("Rect.__new__", params, args, kwargs);
        Rect r;
        r.x = arg<float>("x", a[0]);
        r.y = arg<float>("y", a[1]);
        r.width = arg<float>("width", a[2]);
        r.height = arg<float>("height", a[3]);
        return new_instance<Rect>(r).release();
    });
}

// The ReadAccess object stays alive until the lambda returns, so all four fields are read while it
// is held. For example, Rect(1, 2.5, 3, 4) gives "Rect(x=1.00, y=2.50, w=3.00, h=4.00)". The
// labels w and h are not the constructor's keywords, so this text is not a valid constructor call.
PyObject* rect_repr(PyObject* self) noexcept {
    return guard([&]() -> PyObject* {
        Instance<Rect>& inst = instance<Rect>(self);
        ReadAccess<Rect> read(inst);
        const Rect& r = inst.value();
        const std::string text = "Rect(x=" + two_decimals(r.x) + ", y=" + two_decimals(r.y) +
                                 ", w=" + two_decimals(r.width) + ", h=" + two_decimals(r.height) +
                                 ")";
        return make_str(text).release();
    });
}

// Each entry exposes one member as a readable and assignable attribute. The end_of_table() entry
// must stay last, because the table has no length and is read until that terminating entry.
PyGetSetDef rect_fields[] = {
    read_write<&Rect::x>("x"),
    read_write<&Rect::y>("y"),
    read_write<&Rect::width>("width"),
    read_write<&Rect::height>("height"),
    end_of_table(),
};

// ---- FaceInput ----

PyObject* face_input_new(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
    // Coordinates arrive as a list of float lists and confidence as one float list, both converted
    // before the instance is created. A failure in either means no object is made.
    return guard([&]() -> PyObject* {
        static constexpr std::array<Param, 2> params{{{"coordinates"}, {"confidence"}}};
        auto a = bind("FaceInput.__new__", params, args, kwargs);
        FaceInput v;
        v.coordinates = arg<std::vector<std::vector<float>>>("coordinates", a[0]);
        v.confidence = arg<std::vector<float>>("confidence", a[1]);
        return new_instance<FaceInput>(std::move(v)).release();
    });
}

// Both attributes are assignable, so a Python caller can replace the whole coordinates or
// confidence list after construction.
PyGetSetDef face_input_fields[] = {
    read_write<&FaceInput::coordinates>("coordinates"),
    read_write<&FaceInput::confidence>("confidence"),
    end_of_table(),
};

// ---- SignalInput ----

PyObject* signal_input_new(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
    // Same shape as FaceInput, but with a flat data list in place of nested coordinates.
    return guard([&]() -> PyObject* {
        static constexpr std::array<Param, 2> params{{{"data"}, {"confidence"}}};
        auto a = bind("SignalInput.__new__", params, args, kwargs);
        SignalInput v;
        v.data = arg<std::vector<float>>("data", a[0]);
        v.confidence = arg<std::vector<float>>("confidence", a[1]);
        return new_instance<SignalInput>(std::move(v)).release();
    });
}

PyGetSetDef signal_input_fields[] = {
    read_write<&SignalInput::data>("data"),
    read_write<&SignalInput::confidence>("confidence"),
    end_of_table(),
};

// ---- SessionInput ----

PyObject* session_input_new(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
    // face is a required argument, but its C++ type is optional, so the record can hold no face
    // while still having signals and timestamps.
    return guard([&]() -> PyObject* {
        static constexpr std::array<Param, 3> params{{{"face"}, {"signals"}, {"timestamp"}}};
        auto a = bind("SessionInput.__new__", params, args, kwargs);
        SessionInput v;
        v.face = arg<std::optional<FaceInput>>("face", a[0]);
        // signals is converted into a SignalMap, so its keys and values must match whatever the
        // SignalMap converter accepts.
        v.signals = arg<SignalMap>("signals", a[1]);
        v.timestamp = arg<std::vector<double>>("timestamp", a[2]);
        return new_instance<SessionInput>(std::move(v)).release();
    });
}

PyGetSetDef session_input_fields[] = {
    read_write<&SessionInput::face>("face"),
    read_write<&SessionInput::signals>("signals"),
    read_write<&SessionInput::timestamp>("timestamp"),
    end_of_table(),
};

// ---- SessionConfig ----

PyObject* session_config_new(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
    // The second Param field, false, marks a parameter the caller may omit. Only the last two
    // entries use it, matching the "=None" defaults in the class docstring.
    return guard([&]() -> PyObject* {
        static constexpr std::array<Param, 8> params{{
            {"model_name"},
            {"supported_vitals"},
            {"fps_target"},
            {"input_size"},
            {"n_inputs"},
            {"roi_method"},
            {"return_waveforms", false},
            {"estimate_rolling_vitals", false},
        }};
        auto a = bind("SessionConfig.__new__", params, args, kwargs);
        SessionConfig v;
        v.model_name = arg<std::string>("model_name", a[0]);
        v.supported_vitals = arg<std::vector<std::string>>("supported_vitals", a[1]);
        v.fps_target = arg<float>("fps_target", a[2]);
        // input_size and n_inputs are read as unsigned 64-bit values, not Python's unbounded ints.
        v.input_size = arg<std::uint64_t>("input_size", a[3]);
        v.n_inputs = arg<std::uint64_t>("n_inputs", a[4]);
        v.roi_method = arg<std::string>("roi_method", a[5]);
        // When the caller omits it, the field is left as nullopt rather than an empty list, so
        // "not given" and "given but empty" stay distinguishable.
        v.return_waveforms =
            arg_or<std::optional<std::vector<std::string>>>("return_waveforms", a[6], std::nullopt);
        v.estimate_rolling_vitals =
            arg_or<std::optional<bool>>("estimate_rolling_vitals", a[7], std::nullopt);
        return new_instance<SessionConfig>(std::move(v)).release();
    });
}

// The order of this table is independent of the constructor's parameter order; only the name
// string ties each attribute to its member.
PyGetSetDef session_config_fields[] = {
    read_write<&SessionConfig::model_name>("model_name"),
    read_write<&SessionConfig::supported_vitals>("supported_vitals"),
    read_write<&SessionConfig::return_waveforms>("return_waveforms"),
    read_write<&SessionConfig::fps_target>("fps_target"),
    read_write<&SessionConfig::input_size>("input_size"),
    read_write<&SessionConfig::n_inputs>("n_inputs"),
    read_write<&SessionConfig::roi_method>("roi_method"),
    read_write<&SessionConfig::estimate_rolling_vitals>("estimate_rolling_vitals"),
    end_of_table(),
};

// ---- BufferMetadata ----

PyObject* buffer_metadata_new(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
    // Five required parameters; roi must convert to a Rect, and count is read as a 32-bit unsigned
    // value.
    return guard([&]() -> PyObject* {
        static constexpr std::array<Param, 5> params{
            {{"id"}, {"roi"}, {"count"}, {"created_at"}, {"last_seen"}}};
        auto a = bind("BufferMetadata.__new__", params, args, kwargs);
        BufferMetadata v;
        v.id = arg<std::string>("id", a[0]);
        v.roi = arg<Rect>("roi", a[1]);
        v.count = arg<std::uint32_t>("count", a[2]);
        v.created_at = arg<double>("created_at", a[3]);
        v.last_seen = arg<double>("last_seen", a[4]);
        return new_instance<BufferMetadata>(std::move(v)).release();
    });
}

// All five fields stay assignable after construction, including roi, which is set as a whole Rect.
PyGetSetDef buffer_metadata_fields[] = {
    read_write<&BufferMetadata::id>("id"),
    read_write<&BufferMetadata::roi>("roi"),
    read_write<&BufferMetadata::count>("count"),
    read_write<&BufferMetadata::created_at>("created_at"),
    read_write<&BufferMetadata::last_seen>("last_seen"),
    end_of_table(),
};

// ---- Writable output records ----

PyGetSetDef buffer_config_fields[] = {
    read_write<&BufferConfig::min_no_state>("min_no_state"),
    read_write<&BufferConfig::min_with_state>("min_with_state"),
    read_write<&BufferConfig::stream_max>("stream_max"),
    read_write<&BufferConfig::file_max>("file_max"),
    read_write<&BufferConfig::overlap>("overlap"),
    end_of_table(),
};

// BufferAction, like the other tables in this group, belongs to a class built with no new_fn, yet
// its fields are still assignable from Python.
PyGetSetDef buffer_action_fields[] = {
    read_write<&BufferAction::action>("action"),
    read_write<&BufferAction::matched_id>("matched_id"),
    read_write<&BufferAction::roi>("roi"),
    end_of_table(),
};

// The counts are exposed as plain attributes; this table does not check how take_count and
// keep_count relate to each other.
PyGetSetDef inference_command_fields[] = {
    read_write<&InferenceCommand::buffer_id>("buffer_id"),
    read_write<&InferenceCommand::take_count>("take_count"),
    read_write<&InferenceCommand::keep_count>("keep_count"),
    end_of_table(),
};

// command and buffers_to_drop are set as whole values, with no check on how they relate.
PyGetSetDef execution_plan_fields[] = {
    read_write<&ExecutionPlan::command>("command"),
    read_write<&ExecutionPlan::buffers_to_drop>("buffers_to_drop"),
    end_of_table(),
};

// Ten attributes, all assignable. Any range relationship between min_value and max_value, or
// between the two window lengths, is not enforced by this table.
PyGetSetDef vital_info_fields[] = {
    read_write<&VitalInfo::id>("id"),
    read_write<&VitalInfo::display_name>("display_name"),
    read_write<&VitalInfo::short_name>("short_name"),
    read_write<&VitalInfo::unit>("unit"),
    read_write<&VitalInfo::color>("color"),
    read_write<&VitalInfo::emoji>("emoji"),
    read_write<&VitalInfo::min_value>("min_value"),
    read_write<&VitalInfo::max_value>("max_value"),
    read_write<&VitalInfo::min_window_seconds>("min_window_seconds"),
    read_write<&VitalInfo::preferred_window_seconds>("preferred_window_seconds"),
    end_of_table(),
};

// The id and display name are inserted as they are (no escaping).
PyObject* vital_info_repr(PyObject* self) noexcept {
    // The label name= shows the display_name field. For example, id "hr" and display name "Heart
    // Rate" give "VitalInfo(id='hr', name='Heart Rate')".
    return guard([&]() -> PyObject* {
        Instance<VitalInfo>& inst = instance<VitalInfo>(self);
        ReadAccess<VitalInfo> read(inst);
        const VitalInfo& v = inst.value();
        return make_str("VitalInfo(id='" + v.id + "', name='" + v.display_name + "')").release();
    });
}

// ---- Read-only output records ----

PyGetSetDef waveform_result_fields[] = {
    read_only<&WaveformResult::data>("data"),
    read_only<&WaveformResult::confidence>("confidence"),
    read_only<&WaveformResult::unit>("unit"),
    read_only<&WaveformResult::note>("note"),
    end_of_table(),
};

// read_only entries let Python read these attributes but not assign them. Results are read from
// Python, never edited there.
PyGetSetDef vital_result_fields[] = {
    read_only<&VitalResult::value>("value"),
    read_only<&VitalResult::confidence>("confidence"),
    read_only<&VitalResult::unit>("unit"),
    read_only<&VitalResult::note>("note"),
    end_of_table(),
};

// coordinates, confidence and note are readable only, as for the other result records.
PyGetSetDef face_result_fields[] = {
    read_only<&FaceResult::coordinates>("coordinates"),
    read_only<&FaceResult::confidence>("confidence"),
    read_only<&FaceResult::note>("note"),
    end_of_table(),
};

// Seven read-only fields; the nested values such as face and vitals are converted by their own
// read_only accessors when accessed.
PyGetSetDef session_result_fields[] = {
    read_only<&SessionResult::timestamp>("timestamp"),
    read_only<&SessionResult::face>("face"),
    read_only<&SessionResult::waveforms>("waveforms"),
    read_only<&SessionResult::vitals>("vitals"),
    read_only<&SessionResult::rolling_vitals>("rolling_vitals"),
    read_only<&SessionResult::fps>("fps"),
    read_only<&SessionResult::message>("message"),
    end_of_table(),
};

// ---- Enumerations ----

// Variant names in core order (core value 1 is the first); the Python
// integer value of a variant is its core value minus one.
template <typename E>
struct Variants;
// Stream has core value 1 and Python int 0; File has core value 2 and Python int 1.
template <>
struct Variants<InferenceMode> {
    static constexpr std::array<const char*, 2> names{"Stream", "File"};
};
// Create, KeepAlive and Ignore map to Python ints 0, 1 and 2 (core values 1, 2 and 3).
template <>
struct Variants<BufferActionType> {
    static constexpr std::array<const char*, 3> names{"Create", "KeepAlive", "Ignore"};
};

// obj must already be known to be an instance of E. For example, a KeepAlive variant holds core
// value 2 and so returns 1.
template <typename E>
long long variant_index(PyObject* obj) {
    Instance<E>& inst = instance<E>(obj);
    ReadAccess<E> read(inst);
    return static_cast<long long>(inst.value()) - 1;
}

template <typename E>
PyObject* enum_repr(PyObject* self) noexcept {
    return guard([&]() -> PyObject* {
        // A core value of 0 would give index -1, which becomes the largest size_t. at() checks the
        // bound and throws rather than reading past the names array. A valid value gives the class
        // name, a dot and the variant name, such as ".Ignore" for index 2.
        const auto index = static_cast<std::size_t>(variant_index<E>(self));
        return make_str(std::string(PyClass<E>::name) + "." + Variants<E>::names.at(index))
            .release();
    });
}

template <typename E>
PyObject* enum_int(PyObject* self) noexcept {
    // int() of a variant is its index: int(File) is 1 and int(Create) is 0.
    return guard([&]() -> PyObject* { return PyLong_FromLongLong(variant_index<E>(self)); });
}

// An int-like operand (anything with __index__ that fits in 64 bits) is read
// first; otherwise only another variant of the same class compares.
std::optional<long long> as_i64(PyObject* obj) {
    // Only objects with __index__ go further, so floats and strings never match an integer here.
    if (!PyIndex_Check(obj)) return std::nullopt;
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) {
        // The error from a failing __index__ is cleared so that the comparison falls back instead
        // of raising.
        PyErr_Clear();
        return std::nullopt;
    }
    const long long v = PyLong_AsLongLong(index.get());
    // -1 is a legitimate result, so only an error actually being set means failure. For example,
    // 2**70 overflows, sets OverflowError, is cleared, and yields nullopt.
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return v;
}

template <typename E>
PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    return guard([&]() -> PyObject* {
        // Ordering operators return NotImplemented, so Python raises TypeError for something like
        // File < Stream.
        if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
        const long long mine = variant_index<E>(self);
        std::optional<long long> theirs = as_i64(other);
        // An integer operand is tried before same-class variants. File == 1 is True, File == True
        // is also True because bool has __index__, and File == File compares indices 1 and 1.
        // Anything else returns NotImplemented, and Python then falls back to identity, making ==
        // False.
        if (!theirs && is_instance<E>(other)) theirs = variant_index<E>(other);
        if (!theirs) Py_RETURN_NOTIMPLEMENTED;
        const bool equal = mine == *theirs;
        // Equality is flipped for Py_NE. For example, File != 0 has equal false and op not Py_EQ,
        // so both sides are false and the result is True.
        return Ref::borrow((op == Py_EQ) == equal ? Py_True : Py_False).release();
    });
}

template <typename E>
Ref make_enum_class(const char* doc) {
    // No new_fn is passed, so the variants created below are the only instances this code makes.
    ClassSpec spec = record_spec<E>(doc, nullptr);
    spec.repr = &enum_repr<E>;
    spec.richcompare = &enum_richcompare<E>;
    spec.to_int = &enum_int<E>;
    spec.unhashable = true;
    Ref type = register_class<E>(spec);
    // One instance per variant, made with the class.
    for (std::size_t i = 0; i < Variants<E>::names.size(); ++i) {
        // Core values start at 1, hence i + 1. Each variant becomes a class attribute named after
        // it, so repeated access returns the same object. A failed assignment stops the loop via
        // fail(), and the class is not returned.
        Ref variant = new_instance<E>(static_cast<E>(i + 1));
        if (PyObject_SetAttrString(type.get(), Variants<E>::names[i], variant.get()) != 0) fail();
    }
    return type;
}

}  // namespace

// ---- Class factories ----

Ref make_session_config_class() {
    // A docstring that begins with "Name(args)\n--\n\n" is CPython's text-signature form, which
    // gives inspect.signature the parameter list. Classes without a constructor below pass only
    // the description.
    return register_class<SessionConfig>(record_spec<SessionConfig>(
        "SessionConfig(model_name, supported_vitals, fps_target, input_size, n_inputs, "
        "roi_method, return_waveforms=None, estimate_rolling_vitals=None)\n--\n\n"
        "Configuration for initializing a Orvane session.",
        session_config_fields, &session_config_new));
}

Ref make_session_input_class() {
    return register_class<SessionInput>(record_spec<SessionInput>(
        "SessionInput(face, signals, timestamp)\n--\n\n"
        "The core batch input object submitted to the session engine for processing.",
        session_input_fields, &session_input_new));
}

Ref make_signal_input_class() {
    return register_class<SignalInput>(record_spec<SignalInput>(
        "SignalInput(data, confidence)\n--\n\n"
        "A generic wrapper for a single physical signal and its corresponding confidence "
        "array.",
        signal_input_fields, &signal_input_new));
}

Ref make_face_input_class() {
    return register_class<FaceInput>(record_spec<FaceInput>(
        "FaceInput(coordinates, confidence)\n--\n\n"
        "Input payload representing tracked face bounding boxes over a sequence of frames.",
        face_input_fields, &face_input_new));
}

Ref make_session_result_class() {
    // No new_fn is given, as with all the output records; instances are expected to come from
    // new_instance elsewhere.
    return register_class<SessionResult>(record_spec<SessionResult>(
        "The final payload aggregated from a session processing tick.", session_result_fields));
}

Ref make_waveform_result_class() {
    return register_class<WaveformResult>(record_spec<WaveformResult>(
        "Derived continuous waveform data alongside unit metadata.", waveform_result_fields));
}

Ref make_vital_result_class() {
    return register_class<VitalResult>(
        record_spec<VitalResult>("Derived scalar physiological value.", vital_result_fields));
}

Ref make_face_result_class() {
    return register_class<FaceResult>(
        record_spec<FaceResult>("Filtered/smoothed output face coordinates.", face_result_fields));
}

Ref make_rect_class() {
    ClassSpec spec =
        record_spec<Rect>("Rect(x, y, width, height)\n--\n\nA simple bounding box definition.",
                          rect_fields, &rect_new);
    // The repr slot must be set before register_class, because the class is built from the spec at
    // that call.
    spec.repr = &rect_repr;
    return register_class<Rect>(spec);
}

Ref make_inference_mode_class() {
    // make_enum_class registers the class and also adds the Stream and File variants to it.
    return make_enum_class<InferenceMode>("Operational paradigm dictating buffer fill limits.");
}

Ref make_buffer_config_class() {
    return register_class<BufferConfig>(record_spec<BufferConfig>(
        "Capacity constraints and threshold configuration for buffers.", buffer_config_fields));
}

Ref make_buffer_action_type_class() {
    // The class receives the Create, KeepAlive and Ignore variants as attributes.
    return make_enum_class<BufferActionType>(
        "Action to be taken on a target ROI after evaluation.");
}

Ref make_buffer_action_class() {
    return register_class<BufferAction>(record_spec<BufferAction>(
        "The concrete instruction resulting from evaluating a target.", buffer_action_fields));
}

Ref make_buffer_metadata_class() {
    return register_class<BufferMetadata>(record_spec<BufferMetadata>(
        "BufferMetadata(id, roi, count, created_at, last_seen)\n--\n\n"
        "Identifiable state metadata attached to a specific processing buffer.",
        buffer_metadata_fields, &buffer_metadata_new));
}

Ref make_inference_command_class() {
    return register_class<InferenceCommand>(record_spec<InferenceCommand>(
        "Command returned by the BufferPlanner indicating how many frames to extract.",
        inference_command_fields));
}

Ref make_execution_plan_class() {
    return register_class<ExecutionPlan>(record_spec<ExecutionPlan>(
        "Aggregated output from the BufferPlanner dictating next steps for all buffers.",
        execution_plan_fields));
}

Ref make_vital_info_class() {
    ClassSpec spec = record_spec<VitalInfo>(
        "Extracted UI/display properties for a specific vital sign.", vital_info_fields);
    // As with Rect, the custom repr is installed in the spec before the class is created.
    spec.repr = &vital_info_repr;
    return register_class<VitalInfo>(spec);
}

}  // namespace orvane::py
