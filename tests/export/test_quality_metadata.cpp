// Interface descriptions of the orvane_quality namespace: every symbol parses
// with the independent parser to exactly its size, names its own module,
// documents every item, field and variant, refers to orvane_core's records by
// that module's name, and the checksums follow the descriptions.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "describe_parser.hpp"
#include "orvane_quality.h"

namespace {

using namespace describe_parser;

// One expected description: the label of the exported symbol, its bytes, the leading kind, the
// owning object, the name and the members in order.
struct Expected {
    const char* symbol;
    const std::uint8_t* data;
    std::uint8_t kind;
    std::string object, name;
    std::vector<std::string> members;
};

std::vector<Expected> all_items() {
    // The 13 figure fields in declaration order; test_quality.cpp reads them as kFigureCount
    // floats, with seconds last.
    const std::vector<std::string> figures{
        "concentration", "spectral_rate", "periodicity", "periodicity_double", "periodicity_triple",
        "counted_rate",  "half_ratio",    "third_ratio", "double_ratio",       "flat_share",
        "clipped_share", "motion_share",  "seconds"};
    // Eleven descriptions are checked; unlike the core table, this one has no count assertion.
    return {
        {"NAMESPACE", META_NAMESPACE_ORVANE_QUALITY, 6, "", "orvane_quality", {}},
        {"RECORD_QUALITYFIGURES", META_ORVANE_QUALITY_RECORD_QUALITYFIGURES, 2, "",
         "QualityFigures", figures},
        {"RECORD_RATEASSESSMENT",
         META_ORVANE_QUALITY_RECORD_RATEASSESSMENT,
         2,
         "",
         "RateAssessment",
         {"verdict", "reason", "suggested_rate", "figures"}},
        {"RECORD_MONITORREPORT",
         META_ORVANE_QUALITY_RECORD_MONITORREPORT,
         2,
         "",
         "MonitorReport",
         {"heart_rate", "respiratory_rate", "message"}},
        {"ENUM_QUALITYVERDICT",
         META_ORVANE_QUALITY_ENUM_QUALITYVERDICT,
         3,
         "",
         "QualityVerdict",
         {"Good", "Uncertain", "Bad"}},
        {"ENUM_QUALITYREASON",
         META_ORVANE_QUALITY_ENUM_QUALITYREASON,
         3,
         "",
         "QualityReason",
         {"None", "Harmonic", "Drift", "Noise", "Flat", "Clipped", "Short", "Motion"}},
        {"INTERFACE_QUALITYMONITOR",
         META_ORVANE_QUALITY_INTERFACE_QUALITYMONITOR,
         4,
         "",
         "QualityMonitor",
         {}},
        {"CONSTRUCTOR_QUALITYMONITOR_NEW",
         META_ORVANE_QUALITY_CONSTRUCTOR_QUALITYMONITOR_NEW,
         7,
         "QualityMonitor",
         "new",
         {"config"}},
        {"FUNC_ASSESS_RATE",
         META_ORVANE_QUALITY_FUNC_ASSESS_RATE,
         0,
         "",
         "assess_rate",
         {"window", "fs", "vital_id", "estimate"}},
        {"METHOD_QUALITYMONITOR_PROCESS",
         META_ORVANE_QUALITY_METHOD_QUALITYMONITOR_PROCESS,
         1,
         "QualityMonitor",
         "process",
         {"input", "heart_rate", "respiratory_rate"}},
        {"METHOD_QUALITYMONITOR_RESET",
         META_ORVANE_QUALITY_METHOD_QUALITYMONITOR_RESET,
         1,
         "QualityMonitor",
         "reset",
         {}},
    };
}

// Gathers, depth first, the record, enum and interface references (codes 13, 14, 16) of a type and
// of all its parameters.
void collect_refs(const TypeDesc& t, std::vector<const TypeDesc*>& out) {
    if (t.code == 13 || t.code == 14 || t.code == 16) out.push_back(&t);
    for (const TypeDesc& p : t.params)
        collect_refs(p, out);
}

// The first pass checks each description on its own and records declared types; the second pass
// resolves every reference.
TEST(QualityMetadata, AllItemsParseAndAreDocumented) {
    std::map<std::string, std::uint8_t> declared;  // type name -> item kind
    std::vector<ItemDesc> parsed;
    for (const Expected& e : all_items()) {
        SCOPED_TRACE(e.symbol);
        ItemDesc it = parse(e.data);
        EXPECT_EQ(it.kind, e.kind);
        EXPECT_EQ(it.name, e.name);
        EXPECT_EQ(it.object, e.object);
        // Only the namespace lacks a doc; every other item must have one.
        if (it.kind == 6) {
            EXPECT_EQ(it.package, "orvane_quality");
        } else {
            EXPECT_EQ(it.module, "orvane_quality");
            EXPECT_FALSE(it.doc.empty());
        }
        std::vector<std::string> members;
        for (const auto& f : it.fields) {
            members.push_back(f.name);
            // No orvane_quality field or argument has a default, unlike SessionConfig in the core
            // namespace.
            EXPECT_TRUE(f.default_bytes.empty()) << f.name;
            // Record fields carry documentation; operation arguments have no slot for it.
            if (it.kind == 2) {
                EXPECT_FALSE(f.doc.empty()) << f.name;
            }
        }
        // Every QualityVerdict and QualityReason variant must be documented and must carry no
        // fields.
        for (const auto& v : it.variants) {
            members.push_back(v.name);
            EXPECT_FALSE(v.doc.empty()) << v.name;
            EXPECT_TRUE(v.fields.empty()) << v.name;
        }
        EXPECT_EQ(members, e.members);
        // A parsed length equal to the symbol size means there are no stray bytes after the
        // description.
        EXPECT_EQ(symbol_size(e.data), it.size);
        if (it.kind == 2 || it.kind == 3 || it.kind == 4) declared[it.name] = it.kind;
        parsed.push_back(std::move(it));
    }

    // Named types are either described here or are orvane_core's session records.
    const std::set<std::string> core_records{"SessionConfig", "SessionInput"};
    for (const ItemDesc& it : parsed) {
        std::vector<const TypeDesc*> refs;
        for (const auto& f : it.fields)
            collect_refs(f.type, refs);
        collect_refs(it.result, refs);
        for (const TypeDesc* r : refs) {
            if (r->module == "orvane_core") {
                EXPECT_TRUE(core_records.count(r->name)) << r->name;
                EXPECT_EQ(r->code, 13) << r->name;
                continue;
            }
            EXPECT_EQ(r->module, "orvane_quality") << r->name;
            // Asserting first keeps declared[] from inserting a missing name with kind 0.
            ASSERT_TRUE(declared.count(r->name)) << r->name;
            const std::uint8_t kind = declared[r->name];
            EXPECT_EQ(r->code, kind == 2 ? 13 : kind == 3 ? 14 : 16) << r->name;
        }
    }
}

// Checks the signatures of assess_rate, of the monitor's constructor and methods, and of the
// assessment records as type codes.
TEST(QualityMetadata, OperationTypesFollowTheSignatures) {
    const ItemDesc assess = parse(META_ORVANE_QUALITY_FUNC_ASSESS_RATE);
    std::vector<std::uint8_t> codes;
    for (const auto& a : assess.fields)
        codes.push_back(a.type.code);
    // window wraps the same code 8 that fs and estimate use directly.
    EXPECT_EQ(codes, (std::vector<std::uint8_t>{17, 8, 11, 8}));
    EXPECT_EQ(assess.fields[0].type.params.at(0).code, 8);
    EXPECT_EQ(assess.result.name, "RateAssessment");

    const ItemDesc ctor = parse(META_ORVANE_QUALITY_CONSTRUCTOR_QUALITYMONITOR_NEW);
    // The constructor's config is orvane_core's SessionConfig, referenced across modules.
    EXPECT_EQ(ctor.fields.at(0).type.module, "orvane_core");
    EXPECT_EQ(ctor.fields.at(0).type.name, "SessionConfig");
    EXPECT_EQ(ctor.result.code, 16);
    EXPECT_EQ(ctor.result.name, "QualityMonitor");

    const ItemDesc process = parse(META_ORVANE_QUALITY_METHOD_QUALITYMONITOR_PROCESS);
    EXPECT_EQ(process.fields.at(0).type.module, "orvane_core");
    EXPECT_EQ(process.fields.at(0).type.name, "SessionInput");
    // heart_rate and respiratory_rate share one wrapper code 12 over 8, matching the tag-plus-f32
    // encoding that opt_f32 sends in test_quality.cpp.
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(process.fields.at(i).type.code, 12);
        EXPECT_EQ(process.fields.at(i).type.params.at(0).code, 8);
    }
    EXPECT_EQ(process.result.name, "MonitorReport");
    // reset's result code is 255, the same byte that ends the core Session.reset layout before its
    // doc.
    EXPECT_EQ(parse(META_ORVANE_QUALITY_METHOD_QUALITYMONITOR_RESET).result.code, 255);

    const ItemDesc assessment = parse(META_ORVANE_QUALITY_RECORD_RATEASSESSMENT);
    EXPECT_EQ(assessment.fields.at(0).type.code, 14);
    EXPECT_EQ(assessment.fields.at(2).type.code, 12);
    EXPECT_EQ(assessment.fields.at(3).type.name, "QualityFigures");
    // Every figure uses code 8, matching the f32 figures decoded in test_quality.cpp.
    for (const auto& f : parse(META_ORVANE_QUALITY_RECORD_QUALITYFIGURES).fields)
        EXPECT_EQ(f.type.code, 8) << f.name;
}

// Each checksum must equal fold_fnv1a over the description's parsed length.
TEST(QualityMetadata, ChecksumsAreDerivedFromTheDescriptions) {
    struct Pair {
        std::uint16_t (*checksum)();
        const std::uint8_t* description;
    };
    const Pair pairs[] = {
        {orvane_quality_checksum_constructor_qualitymonitor_new,
         META_ORVANE_QUALITY_CONSTRUCTOR_QUALITYMONITOR_NEW},
        {orvane_quality_checksum_func_assess_rate, META_ORVANE_QUALITY_FUNC_ASSESS_RATE},
        {orvane_quality_checksum_method_qualitymonitor_process,
         META_ORVANE_QUALITY_METHOD_QUALITYMONITOR_PROCESS},
        {orvane_quality_checksum_method_qualitymonitor_reset,
         META_ORVANE_QUALITY_METHOD_QUALITYMONITOR_RESET},
    };
    std::set<std::uint16_t> distinct;
    for (const Pair& p : pairs) {
        EXPECT_EQ(p.checksum(), fold_fnv1a(p.description, parse(p.description).size));
        distinct.insert(p.checksum());
    }
    // The four checksums must all differ.
    EXPECT_EQ(distinct.size(), 4u);
}

}  // namespace
