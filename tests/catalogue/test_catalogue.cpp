/*
 * Checks the vital catalogue through its public lookups. Every canonical id and alias must resolve
 * to the same id through `lookup_vital`, `canonical_vital_id` and `get_vital_info`, and anything
 * else must miss. The listing from `vital_ids` and `vital_aliases` must match the same case table
 * exactly. Other tests pin display fields, emoji bytes, derivation methods and windows, and
 * waveform filter settings.
 */
#include "catalogue/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvane {
namespace {

// One case table serves two checks: the lookups, and the expected listing that the catalogue's id
// and alias enumeration is compared against.
TEST(CatalogueLookup, EveryIdAndAliasResolvesToItsCanonicalId) {
    struct Case {
        const char* name;
        const char* id;
    };
    const Case cases[] = {
        {"ppg_waveform", "ppg_waveform"},
        {"ppg", "ppg_waveform"},
        {"ppg_ir", "ppg_waveform"},
        {"respiratory_waveform", "respiratory_waveform"},
        {"resp", "respiratory_waveform"},
        {"resp_waveform", "respiratory_waveform"},
        {"abp_waveform", "abp_waveform"},
        {"abp", "abp_waveform"},
        {"heart_rate", "heart_rate"},
        {"hr", "heart_rate"},
        {"pulse", "heart_rate"},
        {"hr_ppg", "heart_rate"},
        {"respiratory_rate", "respiratory_rate"},
        {"rr", "respiratory_rate"},
        {"resp_rate", "respiratory_rate"},
        {"hrv_sdnn", "hrv_sdnn"},
        {"sdnn", "hrv_sdnn"},
        {"hrv_rmssd", "hrv_rmssd"},
        {"rmssd", "hrv_rmssd"},
        {"hrv_lfhf", "hrv_lfhf"},
        {"lfhf", "hrv_lfhf"},
        {"hrv_pnn50", "hrv_pnn50"},
        {"pnn50", "hrv_pnn50"},
        {"hrv_sd1sd2", "hrv_sd1sd2"},
        {"sd1sd2", "hrv_sd1sd2"},
        {"stress_index", "stress_index"},
        {"si", "stress_index"},
        {"ie_ratio", "ie_ratio"},
        {"resp_ie", "ie_ratio"},
        {"sbp", "sbp"},
        {"systolic", "sbp"},
        {"bp_sys", "sbp"},
        {"dbp", "dbp"},
        {"diastolic", "dbp"},
        {"bp_dia", "dbp"},
        {"map", "map"},
        {"mean_arterial_pressure", "map"},
        {"pulse_pressure", "pulse_pressure"},
        {"pp", "pulse_pressure"},
        {"spo2", "spo2"},
        {"pwv", "pwv"},
        {"ptt", "ptt"},
        {"pwa", "pwa"},
        {"pwp", "pwp"},
    };
    // ASSERT_TRUE inside this loop ends the whole test on the first unresolved name, so no later
    // dereference of an empty optional happens; SCOPED_TRACE tags each failure with the name being
    // tried.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto spec = lookup_vital(c.name);
        ASSERT_TRUE(spec.has_value());
        EXPECT_EQ(spec->id, c.id);
        const auto id = canonical_vital_id(c.name);
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(*id, c.id);
        const auto info = get_vital_info(c.name);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->id, c.id);
    }

    // The listing that the tools' table is written from names exactly these
    // entries, in table order, each with exactly its aliases.
    std::vector<std::string_view> ids;
    std::vector<std::pair<std::string_view, std::string_view>> listed;
    // Only self-mapped rows count as ids: {"heart_rate", "heart_rate"} is kept and {"hr",
    // "heart_rate"} is skipped.
    for (const Case& c : cases) {
        if (std::string_view(c.name) == c.id) ids.push_back(c.id);
    }
    EXPECT_EQ(vital_ids(), ids);
    // Rebuilds (name, id) pairs from the catalogue itself: each id paired with itself, then one
    // pair per alias of that id.
    for (std::string_view id : vital_ids()) {
        listed.emplace_back(id, id);
        for (std::string_view alias : vital_aliases(id))
            listed.emplace_back(alias, id);
    }
    std::vector<std::pair<std::string_view, std::string_view>> expected;
    for (const Case& c : cases)
        expected.emplace_back(c.name, c.id);
    // Sorting both vectors makes alias order irrelevant. Because they stay vectors rather than
    // sets, an alias listed twice or missing still shows up as a mismatch.
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    // `vital_aliases` takes only canonical ids; passing an alias gives an empty list instead of
    // the aliases of its target.
    EXPECT_TRUE(vital_aliases("hr").empty());  // an alias is not an id
}

// Lookups are exact byte matches. Case changes, leading or trailing spaces, prefixes such as "h"
// or "stress", extensions such as "ppg_waveform2" and the empty string all miss in every lookup.
TEST(CatalogueLookup, MissesAreCaseSensitiveAndUntrimmed) {
    // 23 bytes is one more than "mean_arterial_pressure", the longest accepted name, so these two
    // strings sit just past the length that still resolves.
    const std::string too_long(23, 'a');
    const std::string alias_plus_one = "mean_arterial_pressure_";  // 23 bytes
    // Built with an explicit length of 3 so the trailing NUL stays in the string. A lookup that
    // stopped at the NUL would wrongly find "hr".
    const std::string with_nul = std::string("hr\0", 3);
    const char* misses[] = {"HR",  "Heart_Rate",    "",    "x", " hr", "hr ",    "heart",
                            "hrv", "ppg_waveform2", "MAP", "h", "zz",  "stress", "pwx"};
    for (const char* m : misses) {
        SCOPED_TRACE(m);
        EXPECT_FALSE(lookup_vital(m).has_value());
        EXPECT_FALSE(canonical_vital_id(m).has_value());
        EXPECT_FALSE(get_vital_info(m).has_value());
    }
    // The three std::string misses are checked only through `lookup_vital`.
    EXPECT_FALSE(lookup_vital(too_long).has_value());
    EXPECT_FALSE(lookup_vital(alias_plus_one).has_value());
    EXPECT_FALSE(lookup_vital(with_nul).has_value());
    // A 22-byte name is still in range.
    EXPECT_TRUE(lookup_vital("mean_arterial_pressure").has_value());
}

// Compares emoji fields byte for byte. Two entries carry a 6-byte sequence and the rest a 4-byte
// one, so code that sizes or slices these strings must not assume one length.
TEST(CatalogueDisplay, EmojiBytes) {
    const std::string red_heart = "\xE2\x9D\xA4\xEF\xB8\x8F";
    const std::string high_voltage = "\xE2\x9A\xA1\xEF\xB8\x8F";
    EXPECT_EQ(get_vital_info("heart_rate")->emoji, red_heart);
    EXPECT_EQ(get_vital_info("stress_index")->emoji, high_voltage);
    EXPECT_EQ(get_vital_info("stress_index")->emoji.size(), 6u);
    EXPECT_EQ(get_vital_info("respiratory_rate")->emoji, "\xF0\x9F\xAB\x81");
    EXPECT_EQ(get_vital_info("sbp")->emoji, "\xF0\x9F\xA9\xB8");
    EXPECT_EQ(get_vital_info("hrv_sdnn")->emoji, "\xF0\x9F\x92\x93");
    EXPECT_EQ(get_vital_info("spo2")->emoji, "\xF0\x9F\xAB\xA7");
    // Each name here must carry a 4-byte emoji; spo2 is also pinned byte for byte above.
    for (const char* single : {"respiratory_waveform", "abp_waveform", "hrv_lfhf", "ie_ratio",
                               "map", "pulse_pressure", "spo2"}) {
        SCOPED_TRACE(single);
        EXPECT_EQ(get_vital_info(single)->emoji.size(), 4u);
    }
}

// Looking up the alias "hr" must return the full info of "heart_rate". The optional numeric fields
// compare equal to a float only when they are present with that value.
TEST(CatalogueDisplay, VitalInfoFields) {
    const auto hr = get_vital_info("hr");
    ASSERT_TRUE(hr.has_value());
    EXPECT_EQ(hr->id, "heart_rate");
    EXPECT_EQ(hr->display_name, "Heart Rate");
    EXPECT_EQ(hr->short_name, "HR");
    EXPECT_EQ(hr->unit, "bpm");
    EXPECT_EQ(hr->color, "#E62100");
    EXPECT_EQ(hr->min_value, 40.0f);
    EXPECT_EQ(hr->max_value, 220.0f);
    EXPECT_EQ(hr->min_window_seconds, 5.0f);
    EXPECT_EQ(hr->preferred_window_seconds, 10.0f);

    // Both SBP aliases must give the same 60 to 280 range.
    for (const char* name : {"systolic", "bp_sys"}) {
        const auto sbp = get_vital_info(name);
        ASSERT_TRUE(sbp.has_value());
        EXPECT_EQ(sbp->id, "sbp");
        EXPECT_EQ(sbp->min_value, 60.0f);
        EXPECT_EQ(sbp->max_value, 280.0f);
    }

    // The PPG waveform has no value range and no windows, so all four optionals are absent.
    const auto ppg = get_vital_info("ppg");
    ASSERT_TRUE(ppg.has_value());
    EXPECT_EQ(ppg->id, "ppg_waveform");
    EXPECT_EQ(ppg->display_name, "PPG Waveform");
    EXPECT_FALSE(ppg->min_value.has_value());
    EXPECT_FALSE(ppg->max_value.has_value());
    EXPECT_FALSE(ppg->min_window_seconds.has_value());
    EXPECT_FALSE(ppg->preferred_window_seconds.has_value());

    // "pwa" has a unit but no range.
    const auto pwa = get_vital_info("pwa");
    ASSERT_TRUE(pwa.has_value());
    EXPECT_EQ(pwa->display_name, "Pulse Wave Arrival");
    EXPECT_EQ(pwa->unit, "unitless");
    EXPECT_FALSE(pwa->min_value.has_value());

    const auto pwv = get_vital_info("pwv");
    ASSERT_TRUE(pwv.has_value());
    EXPECT_EQ(pwv->unit, "cm/ms");
    EXPECT_EQ(pwv->min_value, 0.2f);
    EXPECT_EQ(pwv->max_value, 0.6f);
    EXPECT_EQ(pwv->min_window_seconds, 1.0f);
    EXPECT_EQ(pwv->preferred_window_seconds, 5.0f);

    // Looked up by the alias "si".
    const auto si = get_vital_info("si");
    ASSERT_TRUE(si.has_value());
    EXPECT_EQ(si->display_name, "Stress Index");
    EXPECT_EQ(si->unit, "SI");
    EXPECT_EQ(si->color, "#FF8A00");
    EXPECT_EQ(si->max_value, 1000.0f);

    // The short alias "sd1sd2" resolves to the entry with the longest display name and 55 s / 120
    // s windows.
    const auto sd = get_vital_info("sd1sd2");
    ASSERT_TRUE(sd.has_value());
    EXPECT_EQ(sd->display_name, "Heart Rate Variability (SD1/SD2)");
    EXPECT_EQ(sd->short_name, "SD1/SD2");
    EXPECT_EQ(sd->color, "#D81BA7");
    EXPECT_EQ(sd->min_window_seconds, 55.0f);
    EXPECT_EQ(sd->preferred_window_seconds, 120.0f);
}

// "map" carries two derivations in priority order: the Mean of "abp_waveform" (priority 1), then
// the combination of "sbp" and "dbp" (priority 2) with its own 40 to 200 bounds. Its alias must
// return the same list.
TEST(CatalogueEntry, MapHasTwoDerivationsAndAliasGivesSameEntry) {
    const auto a = lookup_vital("map");
    const auto b = lookup_vital("mean_arterial_pressure");
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(a->id, b->id);
    // Sizes are asserted before derivations[1] is indexed.
    ASSERT_EQ(a->derivations.size(), 2u);
    ASSERT_EQ(b->derivations.size(), 2u);
    EXPECT_EQ(a->derivations[0].inputs, std::vector<std::string>{"abp_waveform"});
    EXPECT_TRUE(std::holds_alternative<derive::Mean>(a->derivations[0].method));
    EXPECT_EQ(a->derivations[0].priority, 1);
    EXPECT_EQ((a->derivations[1].inputs), (std::vector<std::string>{"sbp", "dbp"}));
    EXPECT_TRUE(std::holds_alternative<derive::MeanArterialPressureFromPressures>(
        a->derivations[1].method));
    EXPECT_EQ(a->derivations[1].priority, 2);
    EXPECT_EQ(a->derivations[1].min_value, 40.0f);
    EXPECT_EQ(a->derivations[1].max_value, 200.0f);
}

// `std::get` throws std::bad_variant_access when the method holds another alternative, and gtest
// reports that as a failure. The Rate method nests a Periodogram whose resolution is checked:
// 0.005 Hz for heart rate and 0.01 Hz for respiratory rate.
TEST(CatalogueEntry, DerivationMethodsAndWindows) {
    const auto hr = lookup_vital("heart_rate");
    ASSERT_EQ(hr->derivations.size(), 1u);
    const auto& rate = std::get<derive::Rate>(hr->derivations[0].method);
    EXPECT_EQ(std::get<Periodogram>(rate.method).resolution_hz, 0.005f);
    EXPECT_EQ(hr->derivations[0].step_seconds, 1.0f);
    // Heart rate's only derivation has priority 0, while the HRV metrics below use 1 and MAP uses
    // 1 and 2.
    EXPECT_EQ(hr->derivations[0].priority, 0);
    EXPECT_TRUE(hr->derived);
    EXPECT_FALSE(hr->filter.has_value());

    const auto rr = lookup_vital("rr");
    EXPECT_EQ(rr->derivations[0].inputs, std::vector<std::string>{"respiratory_waveform"});
    EXPECT_EQ(std::get<Periodogram>(std::get<derive::Rate>(rr->derivations[0].method).method)
                  .resolution_hz,
              0.01f);
    EXPECT_EQ(rr->derivations[0].preferred_window_seconds, 30.0f);

    struct HrvCase {
        const char* id;
        HrvMetric metric;
        float min_w, pref_w, max_v;
    };
    // Per metric: minimum window, preferred window (both in seconds) and maximum value. All six
    // share the "ppg_waveform" input, a 5 s step and priority 1.
    const HrvCase hrv_cases[] = {
        {"hrv_sdnn", HrvMetric::Sdnn, 20, 120, 200},
        {"hrv_rmssd", HrvMetric::Rmssd, 20, 60, 200},
        {"hrv_lfhf", HrvMetric::LfHf, 55, 120, 10},
        {"hrv_pnn50", HrvMetric::Pnn50, 30, 60, 100},
        {"hrv_sd1sd2", HrvMetric::Sd1Sd2, 55, 120, 1},
        {"stress_index", HrvMetric::StressIndex, 55, 120, 1000},
    };
    for (const HrvCase& c : hrv_cases) {
        SCOPED_TRACE(c.id);
        const auto spec = lookup_vital(c.id);
        ASSERT_EQ(spec->derivations.size(), 1u);
        const Derivation& d = spec->derivations[0];
        EXPECT_EQ(std::get<derive::Hrv>(d.method).metric, c.metric);
        EXPECT_EQ(d.inputs, std::vector<std::string>{"ppg_waveform"});
        EXPECT_EQ(d.min_window_seconds, c.min_w);
        EXPECT_EQ(d.preferred_window_seconds, c.pref_w);
        EXPECT_EQ(d.step_seconds, 5.0f);
        EXPECT_EQ(d.max_value, c.max_v);
        EXPECT_EQ(d.priority, 1);
    }

    // DBP first takes a trough level, then falls back to the Mean of "dbp" itself as its input.
    const auto dbp = lookup_vital("dbp");
    ASSERT_EQ(dbp->derivations.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<derive::TroughLevel>(dbp->derivations[0].method));
    EXPECT_EQ(dbp->derivations[1].inputs, std::vector<std::string>{"dbp"});
    EXPECT_TRUE(std::holds_alternative<derive::Mean>(dbp->derivations[1].method));

    const auto pp = lookup_vital("pp");
    EXPECT_TRUE(
        std::holds_alternative<derive::PulsePressureFromWaveform>(pp->derivations[0].method));
    EXPECT_TRUE(
        std::holds_alternative<derive::PulsePressureFromPressures>(pp->derivations[1].method));

    const auto ie = lookup_vital("resp_ie");
    EXPECT_TRUE(std::holds_alternative<derive::IeRatio>(ie->derivations[0].method));
    EXPECT_EQ(ie->derivations[0].min_value, 0.2f);

    // pwa and pwp are measured and have no derivations. spo2, pwv and ptt are only checked as not
    // derived.
    for (const char* measured : {"spo2", "pwv", "ptt", "pwa", "pwp"}) {
        SCOPED_TRACE(measured);
        EXPECT_FALSE(lookup_vital(measured)->derived);
    }
    // "resp" and "abp" are aliases, so this also shows that the alias entries carry no
    // derivations.
    for (const char* no_derivation : {"ppg_waveform", "resp", "abp", "pwa", "pwp"}) {
        SCOPED_TRACE(no_derivation);
        EXPECT_TRUE(lookup_vital(no_derivation)->derivations.empty());
    }
}

// PPG and respiratory waveforms have band-pass cutoffs with MovingAverageStandardize. ABP has a
// filter record with no cutoffs, mode Unfiltered and only a 5 s minimum length. spo2 has no filter
// record.
TEST(CatalogueEntry, WaveformFilters) {
    const auto ppg = lookup_vital("ppg");
    ASSERT_TRUE(ppg->filter.has_value());
    EXPECT_EQ(ppg->filter->highpass_cutoff, 0.67f);
    EXPECT_EQ(ppg->filter->lowpass_cutoff, 3.67f);
    EXPECT_EQ(ppg->filter->min_filter_seconds, 5.0f);
    EXPECT_EQ(ppg->filter->mode, FilterMode::MovingAverageStandardize);
    EXPECT_FALSE(ppg->derived);

    const auto resp = lookup_vital("resp_waveform");
    ASSERT_TRUE(resp->filter.has_value());
    EXPECT_EQ(resp->filter->highpass_cutoff, 0.05f);
    EXPECT_EQ(resp->filter->lowpass_cutoff, 1.0f);
    EXPECT_EQ(resp->filter->min_filter_seconds, 10.0f);
    EXPECT_EQ(resp->filter->mode, FilterMode::MovingAverageStandardize);

    const auto abp = lookup_vital("abp");
    ASSERT_TRUE(abp->filter.has_value());
    EXPECT_FALSE(abp->filter->highpass_cutoff.has_value());
    EXPECT_FALSE(abp->filter->lowpass_cutoff.has_value());
    EXPECT_EQ(abp->filter->min_filter_seconds, 5.0f);
    EXPECT_EQ(abp->filter->mode, FilterMode::Unfiltered);
    EXPECT_EQ(abp->unit, "mmHg");

    EXPECT_FALSE(lookup_vital("spo2")->filter.has_value());
}

}  // namespace
}  // namespace orvane
