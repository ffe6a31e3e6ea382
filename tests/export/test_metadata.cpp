// Interface descriptions: exact layouts of a few symbols, a parse of all 35
// with a small independent parser, symbol sizes equal to the parsed lengths,
// and the checksum exports.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "abi_util.hpp"
#include "describe_parser.hpp"

namespace {

using namespace describe_parser;

// ---- Expected byte builders (little-endian widths) ----

struct Desc {
    // Holds the accumulated description bytes; each builder method appends to it and returns
    // *this, so a whole layout chains in one expression.
    Bytes b;
    Desc& u8(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    // Writes a one-byte length prefix, so a name must stay under 256 bytes: name("Rect") appends
    // 4, 'R', 'e', 'c', 't'.
    Desc& name(const std::string& s) {
        b.push_back(static_cast<std::uint8_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Writes a two-byte length with the low byte first, then the text; doc("") appends 0, 0, and
    // the 33-character Rect doc appends 33, 0 before its text.
    Desc& doc(const std::string& s) {
        b.push_back(static_cast<std::uint8_t>(s.size() & 0xFF));
        b.push_back(static_cast<std::uint8_t>(s.size() >> 8));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

// Copies n bytes starting at p, so the expected layout can be compared byte for byte with what the
// symbol holds.
Bytes bytes_of(const std::uint8_t* p, std::size_t n) {
    return Bytes(p, p + n);
}

// Rebuilds the Rect description: the leading 2 (the record kind in all_items), the module, the
// name and a field count of 4, then for each field its name, type byte 8, a zero byte and an empty
// doc, and finally the record doc.
TEST(Metadata, RectLayout) {
    Desc d;
    d.u8(2).name("orvane_core").name("Rect").u8(4);
    for (const char* f : {"x", "y", "width", "height"})
        d.name(f).u8(8).u8(0).doc("");
    d.doc("A simple bounding box definition.");
    EXPECT_EQ(bytes_of(META_ORVANE_CORE_RECORD_RECT, d.b.size()), d.b);
    // Checking the symbol's size as well as its prefix rules out trailing bytes beyond the
    // description.
    EXPECT_EQ(symbol_size(META_ORVANE_CORE_RECORD_RECT), d.b.size());
}

// A method description starts with 1 (the method kind in all_items), then names the module, the
// owning object and the method before its zero argument count.
TEST(Metadata, SessionResetLayout) {
    Desc d;
    d.u8(1)
        .name("orvane_core")
        .name("Session")
        .name("reset")
        .u8(0)
        .u8(0)
        .u8(255)
        .doc("Resets the internal state of the session, clearing all historical buffers.");
    EXPECT_EQ(bytes_of(META_ORVANE_CORE_METHOD_SESSION_RESET, d.b.size()), d.b);
    EXPECT_EQ(symbol_size(META_ORVANE_CORE_METHOD_SESSION_RESET), d.b.size());
}

// Parameterised types are written outermost first: return_waveforms is 12, 17, 11, which is the
// supported_vitals nesting wrapped once more.
TEST(Metadata, SessionConfigLayout) {
    Desc d;
    d.u8(2).name("orvane_core").name("SessionConfig").u8(8);
    d.name("model_name").u8(11).u8(0).doc("");
    d.name("supported_vitals").u8(17).u8(11).u8(0).doc("");
    d.name("return_waveforms").u8(12).u8(17).u8(11).u8(0).doc("");
    d.name("fps_target").u8(8).u8(0).doc("");
    d.name("input_size").u8(3).u8(0).doc("");
    d.name("n_inputs").u8(3).u8(0).doc("");
    d.name("roi_method").u8(11).u8(0).doc("");
    // Where the other fields have a 0 after the type, this one has 1 followed by default bytes;
    // AllItemsParseAndAreConsistent expects it to be the only default in the namespace.
    d.name("estimate_rolling_vitals").u8(12).u8(10).u8(1).u8(4).doc("");
    d.doc("Configuration for initializing a Orvane session.");
    EXPECT_EQ(bytes_of(META_ORVANE_CORE_RECORD_SESSIONCONFIG, d.b.size()), d.b);
    EXPECT_EQ(symbol_size(META_ORVANE_CORE_RECORD_SESSIONCONFIG), d.b.size());
}

// The namespace description carries two names after the 6; for this kind
// AllItemsParseAndAreConsistent checks the package name.
TEST(Metadata, NamespaceLayout) {
    Desc d;
    d.u8(6).name("orvane_core").name("orvane_core");
    EXPECT_EQ(bytes_of(META_NAMESPACE_ORVANE_CORE, d.b.size()), d.b);
    EXPECT_EQ(symbol_size(META_NAMESPACE_ORVANE_CORE), d.b.size());
}

// ---- All 35 ----

struct Expected {
    // Used only as the SCOPED_TRACE label.
    const char* symbol;
    // Start of the exported description, which is handed both to the parser and to symbol_size.
    const std::uint8_t* data;
    // Expected leading kind byte, assigned in the table below: 0 function, 1 method, 2 record, 3
    // enum, 4 interface, 6 namespace, 7 constructor.
    std::uint8_t kind;
    // Owning interface for methods and constructors, and empty for every other kind.
    std::string object;
    std::string name;
    std::vector<std::string> members;  // fields, arguments or variants, in order
};

// Returns one entry per exported description; the test below asserts that there are exactly 35.
std::vector<Expected> all_items() {
    return {
        {"NAMESPACE", META_NAMESPACE_ORVANE_CORE, 6, "", "orvane_core", {}},
        {"BUFFERACTION",
         META_ORVANE_CORE_RECORD_BUFFERACTION,
         2,
         "",
         "BufferAction",
         {"action", "matched_id", "roi"}},
        {"BUFFERCONFIG",
         META_ORVANE_CORE_RECORD_BUFFERCONFIG,
         2,
         "",
         "BufferConfig",
         {"min_no_state", "min_with_state", "stream_max", "file_max", "overlap"}},
        {"BUFFERMETADATA",
         META_ORVANE_CORE_RECORD_BUFFERMETADATA,
         2,
         "",
         "BufferMetadata",
         {"id", "roi", "count", "created_at", "last_seen"}},
        {"EXECUTIONPLAN",
         META_ORVANE_CORE_RECORD_EXECUTIONPLAN,
         2,
         "",
         "ExecutionPlan",
         {"command", "buffers_to_drop"}},
        {"FACEINPUT",
         META_ORVANE_CORE_RECORD_FACEINPUT,
         2,
         "",
         "FaceInput",
         {"coordinates", "confidence"}},
        {"FACERESULT",
         META_ORVANE_CORE_RECORD_FACERESULT,
         2,
         "",
         "FaceResult",
         {"coordinates", "confidence", "note"}},
        {"INFERENCECOMMAND",
         META_ORVANE_CORE_RECORD_INFERENCECOMMAND,
         2,
         "",
         "InferenceCommand",
         {"buffer_id", "take_count", "keep_count"}},
        {"RECT", META_ORVANE_CORE_RECORD_RECT, 2, "", "Rect", {"x", "y", "width", "height"}},
        {"SESSIONCONFIG",
         META_ORVANE_CORE_RECORD_SESSIONCONFIG,
         2,
         "",
         "SessionConfig",
         {"model_name", "supported_vitals", "return_waveforms", "fps_target", "input_size",
          "n_inputs", "roi_method", "estimate_rolling_vitals"}},
        {"SESSIONINPUT",
         META_ORVANE_CORE_RECORD_SESSIONINPUT,
         2,
         "",
         "SessionInput",
         {"face", "signals", "timestamp"}},
        {"SESSIONRESULT",
         META_ORVANE_CORE_RECORD_SESSIONRESULT,
         2,
         "",
         "SessionResult",
         {"timestamp", "face", "waveforms", "vitals", "rolling_vitals", "fps", "message"}},
        {"SIGNALINPUT",
         META_ORVANE_CORE_RECORD_SIGNALINPUT,
         2,
         "",
         "SignalInput",
         {"data", "confidence"}},
        {"VITALINFO",
         META_ORVANE_CORE_RECORD_VITALINFO,
         2,
         "",
         "VitalInfo",
         {"id", "display_name", "short_name", "unit", "color", "emoji", "min_value", "max_value",
          "min_window_seconds", "preferred_window_seconds"}},
        {"VITALRESULT",
         META_ORVANE_CORE_RECORD_VITALRESULT,
         2,
         "",
         "VitalResult",
         {"value", "confidence", "unit", "note"}},
        {"WAVEFORMRESULT",
         META_ORVANE_CORE_RECORD_WAVEFORMRESULT,
         2,
         "",
         "WaveformResult",
         {"data", "confidence", "unit", "note"}},
        {"BUFFERACTIONTYPE",
         META_ORVANE_CORE_ENUM_BUFFERACTIONTYPE,
         3,
         "",
         "BufferActionType",
         {"Create", "KeepAlive", "Ignore"}},
        {"FACEDETECTOR",
         META_ORVANE_CORE_ENUM_FACEDETECTOR,
         3,
         "",
         "FaceDetector",
         {"Default", "AppleVision"}},
        {"INFERENCEMODE",
         META_ORVANE_CORE_ENUM_INFERENCEMODE,
         3,
         "",
         "InferenceMode",
         {"Stream", "File"}},
        {"ROIMETHOD",
         META_ORVANE_CORE_ENUM_ROIMETHOD,
         3,
         "",
         "RoiMethod",
         {"Face", "Forehead", "UpperBody", "UpperBodyCropped", "Custom"}},
        {"WAVEFORMMODE",
         META_ORVANE_CORE_ENUM_WAVEFORMMODE,
         3,
         "",
         "WaveformMode",
         {"Incremental", "Windowed", "Global"}},
        {"INTERFACE_BUFFERPLANNER",
         META_ORVANE_CORE_INTERFACE_BUFFERPLANNER,
         4,
         "",
         "BufferPlanner",
         {}},
        {"INTERFACE_SESSION", META_ORVANE_CORE_INTERFACE_SESSION, 4, "", "Session", {}},
        {"CONSTRUCTOR_BUFFERPLANNER_NEW",
         META_ORVANE_CORE_CONSTRUCTOR_BUFFERPLANNER_NEW,
         7,
         "BufferPlanner",
         "new",
         {"config"}},
        {"CONSTRUCTOR_SESSION_NEW",
         META_ORVANE_CORE_CONSTRUCTOR_SESSION_NEW,
         7,
         "Session",
         "new",
         {"config"}},
        {"FUNC_CALCULATE_ROI",
         META_ORVANE_CORE_FUNC_CALCULATE_ROI,
         0,
         "",
         "calculate_roi",
         {"face", "method", "detector", "container_width", "container_height", "force_even"}},
        {"FUNC_COMPUTE_BUFFER_CONFIG",
         META_ORVANE_CORE_FUNC_COMPUTE_BUFFER_CONFIG,
         0,
         "",
         "compute_buffer_config",
         {"config"}},
        {"FUNC_COMPUTE_IOU", META_ORVANE_CORE_FUNC_COMPUTE_IOU, 0, "", "compute_iou", {"a", "b"}},
        {"FUNC_GET_VITAL_INFO",
         META_ORVANE_CORE_FUNC_GET_VITAL_INFO,
         0,
         "",
         "get_vital_info",
         {"vital_id"}},
        {"FUNC_IS_CONTAINED",
         META_ORVANE_CORE_FUNC_IS_CONTAINED,
         0,
         "",
         "is_contained",
         {"inner", "outer", "min_overlap_pct"}},
        {"METHOD_BUFFERPLANNER_EVALUATE_TARGET",
         META_ORVANE_CORE_METHOD_BUFFERPLANNER_EVALUATE_TARGET,
         1,
         "BufferPlanner",
         "evaluate_target",
         {"target_roi", "timestamp", "active_buffers"}},
        {"METHOD_BUFFERPLANNER_IS_READY",
         META_ORVANE_CORE_METHOD_BUFFERPLANNER_IS_READY,
         1,
         "BufferPlanner",
         "is_ready",
         {"count", "mode", "has_state", "flush"}},
        {"METHOD_BUFFERPLANNER_POLL",
         META_ORVANE_CORE_METHOD_BUFFERPLANNER_POLL,
         1,
         "BufferPlanner",
         "poll",
         {"active_buffers", "current_time", "mode", "has_state", "flush"}},
        {"METHOD_SESSION_PROCESS",
         META_ORVANE_CORE_METHOD_SESSION_PROCESS,
         1,
         "Session",
         "process",
         {"input", "mode"}},
        {"METHOD_SESSION_RESET", META_ORVANE_CORE_METHOD_SESSION_RESET, 1, "Session", "reset", {}},
    };
}

// Collects, depth first, every reference with code 13, 14 or 16 inside a type, including nested
// parameters such as the WaveformResult inside SessionResult.rolling_vitals; the pointers refer
// into t, so t must outlive out.
void collect_refs(const TypeDesc& t, std::vector<const TypeDesc*>& out) {
    if (t.code == 13 || t.code == 14 || t.code == 16) out.push_back(&t);
    for (const TypeDesc& p : t.params)
        collect_refs(p, out);
}

TEST(Metadata, AllItemsParseAndAreConsistent) {
    const auto items = all_items();
    // An entry added to or removed from the table without adjusting this count stops the test
    // here.
    ASSERT_EQ(items.size(), 35u);
    // Filled during the first pass over every item, so the second pass can resolve references to
    // types listed later in the table.
    std::map<std::string, std::uint8_t> declared;  // type name -> item kind
    std::vector<ItemDesc> parsed;
    for (const Expected& e : items) {
        SCOPED_TRACE(e.symbol);
        // The parser returns the item's names, fields, variants and result, together with its
        // parsed length in it.size.
        ItemDesc it = Parser(e.data).item();
        EXPECT_EQ(it.kind, e.kind);
        EXPECT_EQ(it.name, e.name);
        EXPECT_EQ(it.object, e.object);
        // A namespace item carries a package name, while every other kind names its module.
        if (it.kind == 6) {
            EXPECT_EQ(it.package, "orvane_core");
        } else {
            EXPECT_EQ(it.module, "orvane_core");
        }
        std::vector<std::string> members;
        for (const auto& f : it.fields)
            members.push_back(f.name);
        for (const auto& v : it.variants)
            members.push_back(v.name);
        // Fields and variants are concatenated, so the expected list holds fields for records and
        // operations and variants for enums.
        EXPECT_EQ(members, e.members);
        // The symbol holds exactly the described bytes.
        EXPECT_EQ(symbol_size(e.data), it.size);
        // Only records, enums and interfaces are recorded, because only they can be referred to as
        // types.
        if (it.kind == 2 || it.kind == 3 || it.kind == 4) declared[it.name] = it.kind;
        parsed.push_back(std::move(it));
    }

    // Every referenced type is described, under the matching kind, and the
    // only default is SessionConfig.estimate_rolling_vitals.
    int defaults = 0;
    for (const ItemDesc& it : parsed) {
        std::vector<const TypeDesc*> refs;
        for (const auto& f : it.fields) {
            collect_refs(f.type, refs);
            // A non-empty default_bytes marks a field that has a default value.
            if (!f.default_bytes.empty()) {
                ++defaults;
                EXPECT_EQ(it.name + "." + f.name, "SessionConfig.estimate_rolling_vitals");
            }
            // Only the variants of WaveformMode carry documentation.
            EXPECT_TRUE(f.doc.empty()) << it.name << "." << f.name;
        }
        for (const auto& v : it.variants)
            for (const auto& f : v.fields)
                collect_refs(f.type, refs);
        // Operation results are searched as well, for example calculate_roi's Rect.
        collect_refs(it.result, refs);
        for (const TypeDesc* r : refs) {
            EXPECT_EQ(r->module, "orvane_core");
            // ASSERT stops the test before declared[] below could insert a missing name with kind
            // 0.
            ASSERT_TRUE(declared.count(r->name)) << r->name;
            const std::uint8_t kind = declared[r->name];
            // The reference code must agree with the declaring item's kind: record 2 gives 13,
            // enum 3 gives 14, interface 4 gives 16.
            EXPECT_EQ(r->code, kind == 2 ? 13 : kind == 3 ? 14 : 16) << r->name;
        }
    }
    // Requires that the default exists at all; the check above already rejects a default on any
    // other field.
    EXPECT_EQ(defaults, 1);
}

// Checks the argument and result type codes of single operations against their signatures.
TEST(Metadata, OperationTypesFollowTheSignatures) {
    const ItemDesc roi = parse(META_ORVANE_CORE_FUNC_CALCULATE_ROI);
    std::vector<std::uint8_t> codes;
    for (const auto& a : roi.fields)
        codes.push_back(a.type.code);
    // face is a record reference (13), and method and detector are enum references (14), following
    // the kind mapping checked above.
    EXPECT_EQ(codes, (std::vector<std::uint8_t>{13, 14, 14, 12, 12, 10}));
    // container_width's wrapper carries one parameter, whose code 8 is also the type byte of every
    // Rect field.
    EXPECT_EQ(roi.fields[3].type.params.at(0).code, 8);
    EXPECT_EQ(roi.result.name, "Rect");

    const ItemDesc info = parse(META_ORVANE_CORE_FUNC_GET_VITAL_INFO);
    EXPECT_EQ(info.fields.at(0).type.code, 11);
    EXPECT_EQ(info.result.code, 12);
    EXPECT_EQ(info.result.params.at(0).name, "VitalInfo");
    EXPECT_TRUE(info.doc.empty());
    EXPECT_TRUE(parse(META_ORVANE_CORE_FUNC_COMPUTE_BUFFER_CONFIG).doc.empty());
    EXPECT_TRUE(parse(META_ORVANE_CORE_CONSTRUCTOR_BUFFERPLANNER_NEW).doc.empty());

    const ItemDesc poll = parse(META_ORVANE_CORE_METHOD_BUFFERPLANNER_POLL);
    EXPECT_EQ(poll.fields[0].type.code, 17);
    EXPECT_EQ(poll.fields[0].type.params.at(0).name, "BufferMetadata");
    EXPECT_EQ(poll.fields[1].type.code, 9);
    // Named results are read through result.name, whether the result is a record or an interface
    // reference.
    EXPECT_EQ(poll.result.name, "ExecutionPlan");

    const ItemDesc iou = parse(META_ORVANE_CORE_FUNC_COMPUTE_IOU);
    EXPECT_EQ(iou.result.code, 8);
    // Docs are compared verbatim, including blank lines and markdown markers.
    EXPECT_EQ(iou.doc,
              "Computes the Intersection over Union (IoU) of two rectangles.\n\n# Arguments\n* "
              "`a` - First rectangle.\n* `b` - Second rectangle.\n\n# Returns\nThe IoU ratio as a "
              "float between 0.0 and 1.0.");
    EXPECT_EQ(parse(META_ORVANE_CORE_FUNC_IS_CONTAINED).result.code, 10);

    // A constructor's result is a reference to its own interface (code 16).
    const ItemDesc ctor = parse(META_ORVANE_CORE_CONSTRUCTOR_SESSION_NEW);
    EXPECT_EQ(ctor.result.code, 16);
    EXPECT_EQ(ctor.result.name, "Session");
    EXPECT_EQ(ctor.doc,
              "Creates a new stateful session using the provided configuration.\n\n# Arguments\n"
              "* `config` - The configuration parameters dictating target frame rate and model "
              "metadata.\n\n# Returns\nA new instance of `Session`.");

    const ItemDesc result = parse(META_ORVANE_CORE_RECORD_SESSIONRESULT);
    const TypeDesc& rolling = result.fields[4].type;  // optional map string -> WaveformResult
    EXPECT_EQ(rolling.code, 12);
    EXPECT_EQ(rolling.params.at(0).code, 18);
    EXPECT_EQ(rolling.params[0].params.at(0).code, 11);
    EXPECT_EQ(rolling.params[0].params.at(1).name, "WaveformResult");
}

// WaveformMode is the one item whose variants carry docs, and Windowed is its only variant with a
// field.
TEST(Metadata, EnumerationVariants) {
    const ItemDesc mode = parse(META_ORVANE_CORE_ENUM_WAVEFORMMODE);
    ASSERT_EQ(mode.variants.size(), 3u);
    EXPECT_EQ(mode.variants[0].doc, "Returns only newly added frames, discarding older history.");
    EXPECT_EQ(mode.variants[1].doc, "Returns a fixed trailing window of data (in seconds).");
    EXPECT_EQ(mode.variants[2].doc, "Returns the entire history and disables state pruning.");
    ASSERT_EQ(mode.variants[1].fields.size(), 1u);
    EXPECT_EQ(mode.variants[1].fields[0].name, "seconds");
    EXPECT_EQ(mode.variants[1].fields[0].type.code, 8);
    EXPECT_EQ(mode.doc, "Dictates how the session should prune state and yield output waveforms.");

    // RoiMethod's Custom variant carries four fields in left, top, right, bottom order, and none
    // of the variants is documented.
    const ItemDesc roi = parse(META_ORVANE_CORE_ENUM_ROIMETHOD);
    ASSERT_EQ(roi.variants.size(), 5u);
    std::vector<std::string> custom;
    for (const auto& f : roi.variants[4].fields)
        custom.push_back(f.name);
    EXPECT_EQ(custom, (std::vector<std::string>{"left", "top", "right", "bottom"}));
    for (const auto& v : roi.variants)
        EXPECT_TRUE(v.doc.empty());
}

// ---- Checksums ----

TEST(Metadata, ChecksumsAreDerivedFromTheDescriptions) {
    // Pairs each exported checksum function with the description it must be computed from.
    struct Pair {
        std::uint16_t (*checksum)();
        const std::uint8_t* description;
    };
    // Only constructors, functions and methods export checksums, which is 12 of the 35 items.
    const Pair pairs[] = {
        {orvane_core_checksum_constructor_bufferplanner_new,
         META_ORVANE_CORE_CONSTRUCTOR_BUFFERPLANNER_NEW},
        {orvane_core_checksum_constructor_session_new, META_ORVANE_CORE_CONSTRUCTOR_SESSION_NEW},
        {orvane_core_checksum_func_calculate_roi, META_ORVANE_CORE_FUNC_CALCULATE_ROI},
        {orvane_core_checksum_func_compute_buffer_config,
         META_ORVANE_CORE_FUNC_COMPUTE_BUFFER_CONFIG},
        {orvane_core_checksum_func_compute_iou, META_ORVANE_CORE_FUNC_COMPUTE_IOU},
        {orvane_core_checksum_func_get_vital_info, META_ORVANE_CORE_FUNC_GET_VITAL_INFO},
        {orvane_core_checksum_func_is_contained, META_ORVANE_CORE_FUNC_IS_CONTAINED},
        {orvane_core_checksum_method_bufferplanner_evaluate_target,
         META_ORVANE_CORE_METHOD_BUFFERPLANNER_EVALUATE_TARGET},
        {orvane_core_checksum_method_bufferplanner_is_ready,
         META_ORVANE_CORE_METHOD_BUFFERPLANNER_IS_READY},
        {orvane_core_checksum_method_bufferplanner_poll,
         META_ORVANE_CORE_METHOD_BUFFERPLANNER_POLL},
        {orvane_core_checksum_method_session_process, META_ORVANE_CORE_METHOD_SESSION_PROCESS},
        {orvane_core_checksum_method_session_reset, META_ORVANE_CORE_METHOD_SESSION_RESET},
    };
    std::set<std::uint16_t> distinct;
    for (const Pair& p : pairs) {
        // The checksum covers exactly the parsed length, the same length that
        // AllItemsParseAndAreConsistent compares with symbol_size.
        const std::size_t n = parse(p.description).size;
        EXPECT_EQ(p.checksum(), fold_fnv1a(p.description, n));
        distinct.insert(p.checksum());
    }
    // All 12 values must differ, so two operations that share a checksum also fail the test.
    EXPECT_EQ(distinct.size(), 12u);
}

}  // namespace
