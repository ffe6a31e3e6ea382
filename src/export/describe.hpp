// Interface descriptions of every exported item, for binding generators. Each
// item is declared once below as constexpr data; its description bytes and,
// for operations, its checksum are both derived from that declaration at
// compile time.
//
// Layout (little-endian widths): name = u8 length + UTF-8; documentation =
// u16 length + UTF-8; type = code byte + parameters; default = 0, or 1 and a
// literal kind (4: absent optional).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::ffi::describe {

// This is the default namespace for every Type and Item that names no other one, and it is written
// as the module name of named types and items.
inline constexpr std::string_view kModule = "orvane_core";

// ---- Model ----

enum class TypeCode : std::uint8_t {
    // Each value is written as the first byte of a type's description, so changing a value changes
    // every description and checksum that uses it.
    U32 = 2,
    U64 = 3,
    F32 = 8,
    F64 = 9,
    Bool = 10,
    String = 11,
    Optional = 12,
    Record = 13,
    Enum = 14,
    Object = 16,
    Sequence = 17,
    Map = 18,
    Nothing = 255,
};

// A type forms a small tree: inner and value point to other Type objects that emit_type follows
// without checking. Optional and Sequence therefore need inner set, and Map needs both inner and
// value.
struct Type {
    TypeCode code;
    std::string_view name = {};         // record, enumeration or object
    const Type* inner = nullptr;        // optional and sequence element, map key
    const Type* value = nullptr;        // map value
    std::string_view module = kModule;  // namespace declaring a named type
};

// A field with defaults_to_absent set gets the absent-optional default. doc is written for record
// and variant fields but not for operation arguments.
struct Field {
    std::string_view name;
    const Type* type;
    bool defaults_to_absent = false;
    std::string_view doc = {};
};

// A variant with no fields is a plain case; giving it fields makes it a case that carries data.
struct Variant {
    std::string_view name;
    std::span<const Field> fields = {};
    std::string_view doc = {};
};

// The value becomes the first byte of an item's description.
enum class Kind : std::uint8_t {
    Function = 0,
    Method = 1,
    Record = 2,
    Enum = 3,
    Object = 4,
    Namespace = 6,
    Constructor = 7,
};

// One shape serves every kind of item, and emit reads only the members that kind uses. A Namespace
// uses module alone, an Object uses module, name and doc, and only operations use object and
// result.
struct Item {
    Kind kind;
    std::string_view object = {};        // owner of a method or constructor
    std::string_view name = {};          // item name
    std::span<const Field> fields = {};  // record fields or operation arguments
    std::span<const Variant> variants = {};
    const Type* result = nullptr;  // operations only
    std::string_view doc = {};
    std::string_view module = kModule;  // namespace the item belongs to
};

// ---- Generator ----

// Counts bytes when `out` is null, writes them otherwise.
class Sink {
  public:
    // The same emit code runs twice: once with a null out to measure the size, then into an array
    // of exactly the measured size.
    constexpr explicit Sink(std::uint8_t* out) : out_(out) {}
    constexpr std::size_t size() const { return n_; }

    constexpr void byte(std::uint8_t b) {
        // n_ advances in both modes, so the counting pass and the writing pass agree on every
        // offset.
        if (out_ != nullptr) out_[n_] = b;
        ++n_;
    }
    constexpr void text(std::string_view s) {
        for (const char c : s)
            byte(static_cast<std::uint8_t>(c));
    }
    constexpr void name(std::string_view s) {
        // A throw during constant evaluation makes the expression non-constant, so an oversized
        // name stops compilation where encode<I>() sizes its array.
        if (s.size() > 0xFF) throw "name longer than 255 bytes";
        byte(static_cast<std::uint8_t>(s.size()));
        text(s);
    }
    constexpr void doc(std::string_view s) {
        if (s.size() > 0xFFFF) throw "documentation longer than 65535 bytes";
        // The low byte comes first: a 300-byte text gives 0x2C and then 0x01.
        byte(static_cast<std::uint8_t>(s.size() & 0xFF));
        byte(static_cast<std::uint8_t>(s.size() >> 8));
        text(s);
    }
    constexpr void count(std::size_t n) {
        // Field, argument and variant counts each fit in one byte, so at most 255 entries are
        // allowed.
        if (n > 0xFF) throw "more than 255 entries";
        byte(static_cast<std::uint8_t>(n));
    }

  private:
    std::uint8_t* out_;
    std::size_t n_ = 0;
};

constexpr void emit_type(Sink& s, const Type& t) {
    // Nested types are written depth first after their code: optional(sequence(f32)) becomes the
    // bytes 12, 17, 8.
    s.byte(static_cast<std::uint8_t>(t.code));
    switch (t.code) {
        case TypeCode::Optional:
        case TypeCode::Sequence:
            emit_type(s, *t.inner);
            break;
        case TypeCode::Map:
            emit_type(s, *t.inner);
            emit_type(s, *t.value);
            break;
        case TypeCode::Record:
        case TypeCode::Enum:
        case TypeCode::Object:
            // A named type writes its namespace before its own name, each with a one-byte length.
            s.name(t.module);
            s.name(t.name);
            break;
        default:
            break;
    }
}

constexpr void emit_default(Sink& s, const Field& f) {
    // An absent-optional default is written as the two bytes 1, 4; every other field writes a
    // single 0.
    if (f.defaults_to_absent) {
        s.byte(1);
        s.byte(4);
    } else {
        s.byte(0);
    }
}

// Record fields and variant fields: name, type, default, documentation.
constexpr void emit_fields(Sink& s, std::span<const Field> fields) {
    // The count comes before the entries, so a reader knows how many field records follow.
    s.count(fields.size());
    for (const Field& f : fields) {
        s.name(f.name);
        emit_type(s, *f.type);
        emit_default(s, f);
        s.doc(f.doc);
    }
}

// Operation arguments: name, type, default; then the result type.
constexpr void emit_signature(Sink& s, const Item& item) {
    s.byte(0);  // not async
    s.count(item.fields.size());
    // Arguments carry no documentation, unlike record fields.
    for (const Field& f : item.fields) {
        s.name(f.name);
        emit_type(s, *f.type);
        emit_default(s, f);
    }
    // result is dereferenced unconditionally, so every operation item must set it. Operations
    // without a value use t::nothing, which emits the single byte 255.
    emit_type(s, *item.result);
}

constexpr void emit(Sink& s, const Item& item) {
    s.byte(static_cast<std::uint8_t>(item.kind));
    switch (item.kind) {
        case Kind::Namespace:
            // A Namespace writes the module name twice and returns early, so it is the one kind
            // with no trailing documentation.
            s.name(item.module);
            s.name(item.module);
            return;
        case Kind::Function:
            s.name(item.module);
            s.name(item.name);
            emit_signature(s, item);
            break;
        case Kind::Method:
        case Kind::Constructor:
            s.name(item.module);
            // Methods and constructors place the owning object's name between the module and the
            // operation name.
            s.name(item.object);
            s.name(item.name);
            emit_signature(s, item);
            break;
        case Kind::Record:
            s.name(item.module);
            s.name(item.name);
            emit_fields(s, item.fields);
            break;
        case Kind::Enum:
            s.name(item.module);
            s.name(item.name);
            s.byte(0);  // shape
            s.byte(0);  // no discriminant type
            s.count(item.variants.size());
            for (const Variant& v : item.variants) {
                // Each variant is written as its name, the discriminant byte, its fields, and then
                // its documentation.
                s.name(v.name);
                s.byte(0);  // no explicit discriminant
                emit_fields(s, v.fields);
                s.doc(v.doc);
            }
            s.byte(0);  // exhaustive
            break;
        case Kind::Object:
            s.name(item.module);
            s.name(item.name);
            break;
    }
    // Every kind except Namespace ends with its documentation; an empty doc still writes a zero
    // length of two bytes.
    s.doc(item.doc);
}

constexpr std::size_t encoded_size(const Item& item) {
    // In the counting pass nothing is written; only the size is kept.
    Sink s(nullptr);
    emit(s, item);
    return s.size();
}

// The template parameter is a reference to an Item, so the item must have static storage. The
// array size comes from the counting pass over the same item, so the writing pass fills it
// exactly.
template <const Item& I>
constexpr std::array<std::uint8_t, encoded_size(I)> encode() {
    std::array<std::uint8_t, encoded_size(I)> out{};
    Sink s(out.data());
    emit(s, I);
    return out;
}

// 32-bit FNV-1a of the description, folded to 16 bits.
template <const Item& I>
constexpr std::uint16_t checksum() {
    const auto bytes = encode<I>();
    // These are the FNV-1a 32-bit offset basis and prime; each byte is XORed in and then
    // multiplied.
    std::uint32_t h = 2166136261u;
    for (const std::uint8_t b : bytes) {
        h ^= b;
        h *= 16777619u;
    }
    // The fold XORs the high and low halves: 0x12345678 becomes 0x1234 ^ 0x5678 = 0x444C.
    return static_cast<std::uint16_t>((h >> 16) ^ (h & 0xFFFFu));
}

// As a variable template, each operation's checksum is a compile-time constant computed once per
// item.
template <const Item& I>
inline constexpr std::uint16_t checksum_of = checksum<I>();

// ---- Types ----

namespace t {
// Primitive types are described by their code byte alone.
inline constexpr Type u32{TypeCode::U32};
inline constexpr Type u64{TypeCode::U64};
inline constexpr Type f32{TypeCode::F32};
inline constexpr Type f64{TypeCode::F64};
inline constexpr Type boolean{TypeCode::Bool};
inline constexpr Type string{TypeCode::String};
inline constexpr Type nothing{TypeCode::Nothing};

// These helpers create named types in kModule, leaving inner and value null as named types
// require.
constexpr Type record(std::string_view name) {
    return {TypeCode::Record, name};
}
constexpr Type enumeration(std::string_view name) {
    return {TypeCode::Enum, name};
}
constexpr Type object(std::string_view name) {
    return {TypeCode::Object, name};
}
// Named types of another namespace.
constexpr Type record_in(std::string_view module, std::string_view name) {
    // The given module is written in place of kModule when the type is emitted.
    return {TypeCode::Record, name, nullptr, nullptr, module};
}
constexpr Type enumeration_in(std::string_view module, std::string_view name) {
    return {TypeCode::Enum, name, nullptr, nullptr, module};
}
constexpr Type object_in(std::string_view module, std::string_view name) {
    return {TypeCode::Object, name, nullptr, nullptr, module};
}
// Only the address of inner is stored, so the argument must outlive the result; the composites
// below are namespace-scope constexpr objects for this reason.
constexpr Type optional(const Type& inner) {
    return {TypeCode::Optional, {}, &inner};
}
constexpr Type sequence(const Type& inner) {
    return {TypeCode::Sequence, {}, &inner};
}
constexpr Type map(const Type& key, const Type& value) {
    return {TypeCode::Map, {}, &key, &value};
}

// These refer to items by name. For example, record("Rect") and record_rect both carry the name
// Rect.
inline constexpr Type rect = record("Rect");
inline constexpr Type session_config = record("SessionConfig");
inline constexpr Type session_input = record("SessionInput");
inline constexpr Type session_result = record("SessionResult");
inline constexpr Type face_input = record("FaceInput");
inline constexpr Type face_result = record("FaceResult");
inline constexpr Type signal_input = record("SignalInput");
inline constexpr Type waveform_result = record("WaveformResult");
inline constexpr Type vital_result = record("VitalResult");
inline constexpr Type vital_info = record("VitalInfo");
inline constexpr Type buffer_config = record("BufferConfig");
inline constexpr Type buffer_metadata = record("BufferMetadata");
inline constexpr Type buffer_action = record("BufferAction");
inline constexpr Type inference_command = record("InferenceCommand");
inline constexpr Type execution_plan = record("ExecutionPlan");
inline constexpr Type roi_method = enumeration("RoiMethod");
inline constexpr Type face_detector = enumeration("FaceDetector");
inline constexpr Type waveform_mode = enumeration("WaveformMode");
inline constexpr Type buffer_action_type = enumeration("BufferActionType");
inline constexpr Type inference_mode = enumeration("InferenceMode");
inline constexpr Type session = object("Session");
inline constexpr Type buffer_planner = object("BufferPlanner");

// Each composite is its own static object, so the pointers held by optional, sequence and map stay
// valid.
inline constexpr Type opt_f32 = optional(f32);
inline constexpr Type opt_bool = optional(boolean);
inline constexpr Type opt_string = optional(string);
inline constexpr Type seq_f32 = sequence(f32);
inline constexpr Type seq_f64 = sequence(f64);
inline constexpr Type seq_seq_f32 = sequence(seq_f32);
inline constexpr Type seq_string = sequence(string);
inline constexpr Type opt_seq_string = optional(seq_string);
inline constexpr Type opt_rect = optional(rect);
inline constexpr Type opt_face_input = optional(face_input);
inline constexpr Type opt_face_result = optional(face_result);
inline constexpr Type opt_inference_command = optional(inference_command);
inline constexpr Type opt_vital_info = optional(vital_info);
inline constexpr Type seq_buffer_metadata = sequence(buffer_metadata);
// Map keys are always strings here, matching the text-keyed map codecs.
inline constexpr Type signal_map = map(string, signal_input);
inline constexpr Type waveform_map = map(string, waveform_result);
inline constexpr Type vital_map = map(string, vital_result);
inline constexpr Type opt_waveform_map = optional(waveform_map);
}  // namespace t

// ---- Namespace ----

inline constexpr Item namespace_item{Kind::Namespace};

// ---- Records ----

inline constexpr Field rect_fields[] = {
    {"x", &t::f32}, {"y", &t::f32}, {"width", &t::f32}, {"height", &t::f32}};
// The positional order is kind, object, name, fields, variants, result, doc. Records leave object,
// variants and result empty.
inline constexpr Item record_rect{
    Kind::Record, {}, "Rect", rect_fields, {}, nullptr, "A simple bounding box definition."};

// estimate_rolling_vitals passes true as its third member, defaults_to_absent, so only that
// field's description carries the absent-optional default.
inline constexpr Field session_config_fields[] = {
    {"model_name", &t::string},
    {"supported_vitals", &t::seq_string},
    {"return_waveforms", &t::opt_seq_string},
    {"fps_target", &t::f32},
    {"input_size", &t::u64},
    {"n_inputs", &t::u64},
    {"roi_method", &t::string},
    {"estimate_rolling_vitals", &t::opt_bool, true},
};
// The fields come from session_config_fields, so this item's count byte is 8.
inline constexpr Item record_session_config{Kind::Record,
                                            {},
                                            "SessionConfig",
                                            session_config_fields,
                                            {},
                                            nullptr,
                                            "Configuration for initializing a Orvane session."};

inline constexpr Field session_input_fields[] = {
    {"face", &t::opt_face_input},
    {"signals", &t::signal_map},
    {"timestamp", &t::seq_f64},
};
// face is an optional record, signals a string-keyed map and timestamp a sequence of f64, so the
// fields exercise three different type shapes.
inline constexpr Item record_session_input{
    Kind::Record,
    {},
    "SessionInput",
    session_input_fields,
    {},
    nullptr,
    "The core batch input object submitted to the session engine for processing."};

inline constexpr Field face_input_fields[] = {
    {"coordinates", &t::seq_seq_f32},
    {"confidence", &t::seq_f32},
};
inline constexpr Item record_face_input{
    Kind::Record,
    {},
    "FaceInput",
    face_input_fields,
    {},
    nullptr,
    "Input payload representing tracked face bounding boxes over a sequence of frames."};

inline constexpr Field signal_input_fields[] = {
    {"data", &t::seq_f32},
    {"confidence", &t::seq_f32},
};
inline constexpr Item record_signal_input{
    Kind::Record,
    {},
    "SignalInput",
    signal_input_fields,
    {},
    nullptr,
    "A generic wrapper for a single physical signal and its corresponding confidence array."};

// The field order here decides the order of field records in this item's description bytes.
inline constexpr Field session_result_fields[] = {
    {"timestamp", &t::seq_f64},
    {"face", &t::opt_face_result},
    {"waveforms", &t::waveform_map},
    {"vitals", &t::vital_map},
    {"rolling_vitals", &t::opt_waveform_map},
    {"fps", &t::f32},
    {"message", &t::string},
};
inline constexpr Item record_session_result{
    Kind::Record,
    {},
    "SessionResult",
    session_result_fields,
    {},
    nullptr,
    "The final payload aggregated from a session processing tick."};

inline constexpr Field face_result_fields[] = {
    {"coordinates", &t::seq_seq_f32},
    {"confidence", &t::seq_f32},
    {"note", &t::opt_string},
};
inline constexpr Item record_face_result{Kind::Record,
                                         {},
                                         "FaceResult",
                                         face_result_fields,
                                         {},
                                         nullptr,
                                         "Filtered/smoothed output face coordinates."};

inline constexpr Field waveform_result_fields[] = {
    {"data", &t::seq_f32},
    {"confidence", &t::seq_f32},
    {"unit", &t::string},
    {"note", &t::string},
};
inline constexpr Item record_waveform_result{
    Kind::Record,
    {},
    "WaveformResult",
    waveform_result_fields,
    {},
    nullptr,
    "Derived continuous waveform data alongside unit metadata."};

inline constexpr Field vital_result_fields[] = {
    {"value", &t::f32},
    {"confidence", &t::f32},
    {"unit", &t::string},
    {"note", &t::string},
};
inline constexpr Item record_vital_result{Kind::Record,
                                          {},
                                          "VitalResult",
                                          vital_result_fields,
                                          {},
                                          nullptr,
                                          "Derived scalar physiological value."};

inline constexpr Field vital_info_fields[] = {
    {"id", &t::string},
    {"display_name", &t::string},
    {"short_name", &t::string},
    {"unit", &t::string},
    {"color", &t::string},
    {"emoji", &t::string},
    {"min_value", &t::opt_f32},
    {"max_value", &t::opt_f32},
    {"min_window_seconds", &t::opt_f32},
    {"preferred_window_seconds", &t::opt_f32},
};
inline constexpr Item record_vital_info{
    Kind::Record,
    {},
    "VitalInfo",
    vital_info_fields,
    {},
    nullptr,
    "Extracted UI/display properties for a specific vital sign."};

// All five fields are plain u32 values with no defaults, so each writes type byte 2 and then
// default byte 0.
inline constexpr Field buffer_config_fields[] = {
    {"min_no_state", &t::u32}, {"min_with_state", &t::u32}, {"stream_max", &t::u32},
    {"file_max", &t::u32},     {"overlap", &t::u32},
};
inline constexpr Item record_buffer_config{
    Kind::Record,
    {},
    "BufferConfig",
    buffer_config_fields,
    {},
    nullptr,
    "Capacity constraints and threshold configuration for buffers."};

// roi refers to the Rect record by name instead of repeating its fields.
inline constexpr Field buffer_metadata_fields[] = {
    {"id", &t::string},      {"roi", &t::rect},      {"count", &t::u32},
    {"created_at", &t::f64}, {"last_seen", &t::f64},
};
inline constexpr Item record_buffer_metadata{
    Kind::Record,
    {},
    "BufferMetadata",
    buffer_metadata_fields,
    {},
    nullptr,
    "Identifiable state metadata attached to a specific processing buffer."};

// action refers to the BufferActionType enumeration, so its type bytes are 14 followed by the
// module and name.
inline constexpr Field buffer_action_fields[] = {
    {"action", &t::buffer_action_type},
    {"matched_id", &t::opt_string},
    {"roi", &t::opt_rect},
};
inline constexpr Item record_buffer_action{
    Kind::Record,
    {},
    "BufferAction",
    buffer_action_fields,
    {},
    nullptr,
    "The concrete instruction resulting from evaluating a target."};

inline constexpr Field inference_command_fields[] = {
    {"buffer_id", &t::string},
    {"take_count", &t::u32},
    {"keep_count", &t::u32},
};
inline constexpr Item record_inference_command{
    Kind::Record,
    {},
    "InferenceCommand",
    inference_command_fields,
    {},
    nullptr,
    "Command returned by the BufferPlanner indicating how many frames to extract."};

// command is optional, so its type bytes are 12, then 13 and the InferenceCommand name.
inline constexpr Field execution_plan_fields[] = {
    {"command", &t::opt_inference_command},
    {"buffers_to_drop", &t::seq_string},
};
inline constexpr Item record_execution_plan{
    Kind::Record,
    {},
    "ExecutionPlan",
    execution_plan_fields,
    {},
    nullptr,
    "Aggregated output from the BufferPlanner dictating next steps for all buffers."};

// ---- Enumerations ----

inline constexpr Field custom_roi_fields[] = {
    {"left", &t::f32}, {"top", &t::f32}, {"right", &t::f32}, {"bottom", &t::f32}};
// The variants are listed in the order that Codec<RoiMethod> numbers them from 1 to 5. Only Custom
// has fields, and they are the same four as roi::Custom on the wire.
inline constexpr Variant roi_method_variants[] = {
    {"Face"}, {"Forehead"}, {"UpperBody"}, {"UpperBodyCropped"}, {"Custom", custom_roi_fields}};
inline constexpr Item enum_roi_method{
    Kind::Enum,
    {},
    "RoiMethod",
    {},
    roi_method_variants,
    nullptr,
    "Pre-defined and custom methods for extracting physical ROIs from a base face bounding box."};

// The two variants match the 1..2 range that Codec<FaceDetector> accepts, with AppleVision as
// number 2.
inline constexpr Variant face_detector_variants[] = {{"Default"}, {"AppleVision"}};
inline constexpr Item enum_face_detector{
    Kind::Enum,
    {},
    "FaceDetector",
    {},
    face_detector_variants,
    nullptr,
    "The origin detector format of the incoming bounding box."};

// Windowed has one field, seconds, matching the single f32 the codec writes after the number 2.
inline constexpr Field windowed_fields[] = {{"seconds", &t::f32}};
inline constexpr Variant waveform_mode_variants[] = {
    {"Incremental", {}, "Returns only newly added frames, discarding older history."},
    {"Windowed", windowed_fields, "Returns a fixed trailing window of data (in seconds)."},
    {"Global", {}, "Returns the entire history and disables state pruning."},
};
inline constexpr Item enum_waveform_mode{
    Kind::Enum,
    {},
    "WaveformMode",
    {},
    waveform_mode_variants,
    nullptr,
    "Dictates how the session should prune state and yield output waveforms."};

// Create, KeepAlive, Ignore is the declared order, and Ignore is the last number accepted when
// reading BufferActionType.
inline constexpr Variant buffer_action_type_variants[] = {{"Create"}, {"KeepAlive"}, {"Ignore"}};
inline constexpr Item enum_buffer_action_type{
    Kind::Enum,
    {},
    "BufferActionType",
    {},
    buffer_action_type_variants,
    nullptr,
    "Action to be taken on a target ROI after evaluation."};

// Stream comes first and File last, and File is the highest number accepted when reading
// InferenceMode.
inline constexpr Variant inference_mode_variants[] = {{"Stream"}, {"File"}};
inline constexpr Item enum_inference_mode{Kind::Enum,
                                          {},
                                          "InferenceMode",
                                          {},
                                          inference_mode_variants,
                                          nullptr,
                                          "Operational paradigm dictating buffer fill limits."};

// ---- Objects ----

inline constexpr Item object_session{
    Kind::Object,
    {},
    "Session",
    {},
    {},
    nullptr,
    "A thread-safe, stateful session object for processing continuous frame data natively "
    "across FFI and Wasm."};
// An Object emits only its module, name and doc; methods and constructors refer to it through the
// object member.
inline constexpr Item object_buffer_planner{
    Kind::Object,
    {},
    "BufferPlanner",
    {},
    {},
    nullptr,
    "Manages the tracking, matching, and lifecycle of video frame buffers across a session."};

// ---- Constructors ----

inline constexpr Field buffer_planner_new_args[] = {{"config", &t::buffer_config}};
// With no doc given, this description ends with a zero-length documentation field; the result is
// the planner object type.
inline constexpr Item constructor_buffer_planner_new{
    Kind::Constructor, "BufferPlanner", "new", buffer_planner_new_args, {}, &t::buffer_planner};

inline constexpr Field session_new_args[] = {{"config", &t::session_config}};
// Because this is a constructor, the checksum covers the owning object name as well as the
// argument and result types.
inline constexpr Item constructor_session_new{
    Kind::Constructor,
    "Session",
    "new",
    session_new_args,
    {},
    &t::session,
    "Creates a new stateful session using the provided configuration.\n\n# Arguments\n* "
    "`config` - The configuration parameters dictating target frame rate and model "
    "metadata.\n\n# Returns\nA new instance of `Session`."};

// ---- Functions ----

inline constexpr Field calculate_roi_args[] = {
    {"face", &t::rect},
    {"method", &t::roi_method},
    {"detector", &t::face_detector},
    {"container_width", &t::opt_f32},
    {"container_height", &t::opt_f32},
    {"force_even", &t::boolean},
};
// A function has no owning object. Both optional arguments have defaults_to_absent false, so each
// still writes default byte 0.
inline constexpr Item func_calculate_roi{
    Kind::Function,
    {},
    "calculate_roi",
    calculate_roi_args,
    {},
    &t::rect,
    "Calculates the Region of Interest (ROI) based on a detected face rectangle.\n\n"
    "# Arguments\n"
    "* `face` - The base bounding box of the detected face.\n"
    "* `method` - The extraction method determining the offset values.\n"
    "* `detector` - The type of face detector used.\n"
    "* `container_width` - Optional maximum width boundary to clip the ROI.\n"
    "* `container_height` - Optional maximum height boundary to clip the ROI.\n"
    "* `force_even` - If true, ensures the resulting ROI has even width and height.\n\n"
    "# Returns\n"
    "A `Rect` representing the calculated ROI."};

inline constexpr Field compute_buffer_config_args[] = {{"config", &t::session_config}};
// A function can take a record and return a different record; here the argument and result types
// are two different named records.
inline constexpr Item func_compute_buffer_config{
    Kind::Function, {}, "compute_buffer_config", compute_buffer_config_args, {}, &t::buffer_config};

inline constexpr Field compute_iou_args[] = {{"a", &t::rect}, {"b", &t::rect}};
inline constexpr Item func_compute_iou{
    Kind::Function,
    {},
    "compute_iou",
    compute_iou_args,
    {},
    &t::f32,
    "Computes the Intersection over Union (IoU) of two rectangles.\n\n"
    "# Arguments\n"
    "* `a` - First rectangle.\n"
    "* `b` - Second rectangle.\n\n"
    "# Returns\n"
    "The IoU ratio as a float between 0.0 and 1.0."};

inline constexpr Field get_vital_info_args[] = {{"vital_id", &t::string}};
// The result is an optional record, written as 12 followed by 13 and VitalInfo.
inline constexpr Item func_get_vital_info{Kind::Function,      {}, "get_vital_info",
                                          get_vital_info_args, {}, &t::opt_vital_info};

inline constexpr Field is_contained_args[] = {
    {"inner", &t::rect}, {"outer", &t::rect}, {"min_overlap_pct", &t::f32}};
inline constexpr Item func_is_contained{
    Kind::Function,
    {},
    "is_contained",
    is_contained_args,
    {},
    &t::boolean,
    "Checks if an inner rectangle is sufficiently contained within an outer rectangle.\n\n"
    "# Arguments\n"
    "* `inner` - The rectangle to check for containment.\n"
    "* `outer` - The boundary rectangle.\n"
    "* `min_overlap_pct` - The minimum required visible fraction of the inner rectangle.\n\n"
    "# Returns\n"
    "`true` if the visible area meets or exceeds `min_overlap_pct`, otherwise `false`."};

// ---- Methods ----

inline constexpr Field evaluate_target_args[] = {
    {"target_roi", &t::rect},
    {"timestamp", &t::f64},
    {"active_buffers", &t::seq_buffer_metadata},
};
// active_buffers is a sequence of records, written as 17, then 13 and the BufferMetadata name.
inline constexpr Item method_buffer_planner_evaluate_target{
    Kind::Method,
    "BufferPlanner",
    "evaluate_target",
    evaluate_target_args,
    {},
    &t::buffer_action,
    "Evaluates a target ROI against the list of known active buffers using\n"
    "Intersection over Union (IoU) to maintain spatial consistency.\n\n"
    "# Arguments\n"
    "* `target_roi` - The bounding box of the newly detected subject.\n"
    "* `timestamp` - The current frame's timestamp.\n"
    "* `active_buffers` - Metadata of currently tracked buffers.\n\n"
    "# Returns\n"
    "A `BufferAction` instructing the caller to either append to an existing buffer or create "
    "a new one."};

// There are four arguments, so the count byte is 4; mode refers to the InferenceMode enumeration.
inline constexpr Field is_ready_args[] = {
    {"count", &t::u32},
    {"mode", &t::inference_mode},
    {"has_state", &t::boolean},
    {"flush", &t::boolean},
};
inline constexpr Item method_buffer_planner_is_ready{
    Kind::Method,
    "BufferPlanner",
    "is_ready",
    is_ready_args,
    {},
    &t::boolean,
    "Determines if a specific buffer is actionable based on volume and configuration "
    "constraints."};

inline constexpr Field poll_args[] = {
    {"active_buffers", &t::seq_buffer_metadata},
    {"current_time", &t::f64},
    {"mode", &t::inference_mode},
    {"has_state", &t::boolean},
    {"flush", &t::boolean},
};
// poll shares its trailing arguments with is_ready but adds the buffers and a time, so its
// description and checksum differ.
inline constexpr Item method_buffer_planner_poll{
    Kind::Method,
    "BufferPlanner",
    "poll",
    poll_args,
    {},
    &t::execution_plan,
    "Determines which buffer (if any) is ready for inference execution, and identifies\n"
    "stale buffers that should be dropped from memory.\n\n"
    "# Arguments\n"
    "* `active_buffers` - Metadata of currently tracked buffers.\n"
    "* `current_time` - The current execution timestamp.\n"
    "* `mode` - The operational mode (Stream or File).\n"
    "* `has_state` - Whether the engine has warmed up with prior state.\n"
    "* `flush` - If true, forces the consumption of the buffer regardless of capacity limits.\n\n"
    "# Returns\n"
    "An `ExecutionPlan` containing an optional command to execute inference, and a list of "
    "buffer IDs to drop."};

// mode refers to the WaveformMode enumeration by name, whose Windowed variant carries a field.
inline constexpr Field process_args[] = {
    {"input", &t::session_input},
    {"mode", &t::waveform_mode},
};
inline constexpr Item method_session_process{
    Kind::Method,
    "Session",
    "process",
    process_args,
    {},
    &t::session_result,
    "Processes a new batch of inputs, updating the session's internal state\n"
    "and returning the calculated vital signs and waveforms.\n\n"
    "# Arguments\n"
    "* `input` - The latest batch of input data (signals, face coordinates, timestamps).\n"
    "* `mode` - The extraction mode dictating the payload size (Incremental, Windowed, or "
    "Global).\n\n"
    "# Returns\n"
    "A `SessionResult` containing the estimated vitals, waveforms, and metadata."};

// There are no arguments, so the signature is the async byte, a count of 0 and then result code
// 255.
inline constexpr Item method_session_reset{
    Kind::Method,
    "Session",
    "reset",
    {},
    {},
    &t::nothing,
    "Resets the internal state of the session, clearing all historical buffers."};

}  // namespace orvane::ffi::describe
