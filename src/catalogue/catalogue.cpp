/*
 * Serves the vital-sign catalogue from constant tables. kEntries holds one row per signal, indexed
 * by the Entry enum, and each row points at a contiguous run of recipes in kDerivations through
 * first_derivation and derivation_count. Names are resolved through length buckets: candidates
 * picks the bucket for a name's byte length, and find_entry compares only within it, so every
 * public lookup returns nothing for an unknown name. lookup_vital and get_vital_info copy the
 * table's views into owned strings, while vital_ids and vital_aliases walk the tables in their
 * stored order.
 */
#include "catalogue/catalogue.hpp"

#include <array>
#include <cstddef>
#include <span>

namespace orvane {
namespace {

// ---- Constant tables ----

struct DerivationData {
    // Only the first input_count slots are meaningful; a one-input recipe leaves the second slot
    // empty, and build_derivation never reads it.
    std::array<std::string_view, 2> inputs;
    std::size_t input_count;
    DerivationMethod method;
    float min_window_seconds;
    float preferred_window_seconds;
    float step_seconds;
    float min_value;
    float max_value;
    std::uint8_t priority;
};

struct EntryData {
    std::string_view id;
    std::string_view unit;
    std::string_view display_name;
    std::string_view short_name;
    std::string_view color;
    std::string_view emoji;
    bool derived;
    std::optional<WaveformFilter> filter;
    std::size_t first_derivation;  // index into kDerivations
    // Rows with a count of 0 have no recipes. Their first_derivation of 0 is never read, because
    // lookup_vital's loop runs zero times and get_vital_info checks the count first.
    std::size_t derivation_count;
};

// UTF-8 encodings of the display emoji.
constexpr std::string_view kRedHeart = "\xE2\x9D\xA4\xEF\xB8\x8F";     // U+2764 U+FE0F
constexpr std::string_view kLungs = "\xF0\x9F\xAB\x81";                // U+1FAC1
constexpr std::string_view kBloodDrop = "\xF0\x9F\xA9\xB8";            // U+1FA78
constexpr std::string_view kBeatingHeart = "\xF0\x9F\x92\x93";         // U+1F493
constexpr std::string_view kHighVoltage = "\xE2\x9A\xA1\xEF\xB8\x8F";  // U+26A1 U+FE0F
constexpr std::string_view kBubbles = "\xF0\x9F\xAB\xA7";              // U+1FAE7

constexpr std::string_view kPpg = "ppg_waveform";
constexpr std::string_view kResp = "respiratory_waveform";
constexpr std::string_view kAbp = "abp_waveform";

// Builds a recipe with input_count 1 and a default (empty) second input slot.
constexpr DerivationData one_input(std::string_view input, DerivationMethod method, float min_w,
                                   float pref_w, float step, float min_v, float max_v,
                                   std::uint8_t priority) {
    return DerivationData{{input, {}}, 1, method, min_w, pref_w, step, min_v, max_v, priority};
}

constexpr DerivationData two_inputs(std::string_view a, std::string_view b, DerivationMethod method,
                                    float min_w, float pref_w, float step, float min_v, float max_v,
                                    std::uint8_t priority) {
    return DerivationData{{a, b}, 2, method, min_w, pref_w, step, min_v, max_v, priority};
}

constexpr derive::Hrv hrv(HrvMetric m) {
    return derive::Hrv{m};
}

// Rows are grouped per entry in kEntries order, and the index comments name the entry whose run
// starts there. An entry with two rows takes the waveform recipe first: sbp's run is rows 9 and
// 10, so the first recipe it reports is the PeakLevel on abp_waveform. That first row is the one
// whose range get_vital_info reports and whose windows rolling.cpp uses.
constexpr std::array<DerivationData, 20> kDerivations = {
    // 0 heart_rate
    one_input(kPpg, derive::Rate{Periodogram{0.005f}}, 5.0f, 10.0f, 1.0f, 40.0f, 220.0f, 0),
    // 1 respiratory_rate
    one_input(kResp, derive::Rate{Periodogram{0.01f}}, 10.0f, 30.0f, 1.0f, 3.0f, 60.0f, 0),
    // 2 hrv_sdnn
    one_input(kPpg, hrv(HrvMetric::Sdnn), 20.0f, 120.0f, 5.0f, 1.0f, 200.0f, 1),
    // 3 hrv_rmssd
    one_input(kPpg, hrv(HrvMetric::Rmssd), 20.0f, 60.0f, 5.0f, 1.0f, 200.0f, 1),
    // 4 hrv_lfhf
    one_input(kPpg, hrv(HrvMetric::LfHf), 55.0f, 120.0f, 5.0f, 0.0f, 10.0f, 1),
    // 5 hrv_pnn50
    one_input(kPpg, hrv(HrvMetric::Pnn50), 30.0f, 60.0f, 5.0f, 0.0f, 100.0f, 1),
    // 6 hrv_sd1sd2
    one_input(kPpg, hrv(HrvMetric::Sd1Sd2), 55.0f, 120.0f, 5.0f, 0.0f, 1.0f, 1),
    // 7 stress_index
    one_input(kPpg, hrv(HrvMetric::StressIndex), 55.0f, 120.0f, 5.0f, 0.0f, 1000.0f, 1),
    // 8 ie_ratio
    one_input(kResp, derive::IeRatio{}, 15.0f, 30.0f, 1.0f, 0.2f, 5.0f, 1),
    // 9, 10 sbp
    one_input(kAbp, derive::PeakLevel{}, 5.0f, 10.0f, 1.0f, 60.0f, 280.0f, 1),
    one_input("sbp", derive::Mean{}, 5.0f, 10.0f, 1.0f, 60.0f, 280.0f, 1),
    // 11, 12 dbp
    one_input(kAbp, derive::TroughLevel{}, 5.0f, 10.0f, 1.0f, 40.0f, 140.0f, 1),
    one_input("dbp", derive::Mean{}, 5.0f, 10.0f, 1.0f, 40.0f, 140.0f, 1),
    // 13, 14 map
    one_input(kAbp, derive::Mean{}, 5.0f, 10.0f, 1.0f, 40.0f, 200.0f, 1),
    two_inputs("sbp", "dbp", derive::MeanArterialPressureFromPressures{}, 5.0f, 10.0f, 1.0f, 40.0f,
               200.0f, 2),
    // 15, 16 pulse_pressure
    one_input(kAbp, derive::PulsePressureFromWaveform{}, 5.0f, 10.0f, 1.0f, 10.0f, 100.0f, 1),
    two_inputs("sbp", "dbp", derive::PulsePressureFromPressures{}, 5.0f, 10.0f, 1.0f, 10.0f, 100.0f,
               2),
    // 17 spo2
    one_input("spo2", derive::Mean{}, 1.0f, 5.0f, 1.0f, 70.0f, 100.0f, 0),
    // 18 pwv
    one_input("pwv", derive::Mean{}, 1.0f, 5.0f, 1.0f, 0.2f, 0.6f, 0),
    // 19 ptt
    one_input("ptt", derive::Mean{}, 1.0f, 5.0f, 1.0f, 100.0f, 400.0f, 0),
};

// The order must match kEntries row by row, because every NameKey stores one of these values and
// find_entry uses it directly as an index into kEntries.
enum Entry : std::size_t {
    PpgWaveform,
    RespiratoryWaveform,
    AbpWaveform,
    HeartRate,
    RespiratoryRate,
    HrvSdnn,
    HrvRmssd,
    HrvLfhf,
    HrvPnn50,
    HrvSd1sd2,
    StressIndex,
    IeRatio,
    Sbp,
    Dbp,
    Map,
    PulsePressure,
    Spo2,
    Pwv,
    Ptt,
    Pwa,
    Pwp,
    EntryCount,
};

// The fields are highpass cutoff, lowpass cutoff, minimum filter seconds and mode. Only the three
// waveform rows carry a filter; every other row's filter is nullopt.
constexpr WaveformFilter kPpgFilter{0.67f, 3.67f, 5.0f, FilterMode::MovingAverageStandardize};
constexpr WaveformFilter kRespFilter{0.05f, 1.0f, 10.0f, FilterMode::MovingAverageStandardize};
constexpr WaveformFilter kAbpFilter{std::nullopt, std::nullopt, 5.0f, FilterMode::Unfiltered};

constexpr std::string_view kPink = "#D81BA7";
constexpr std::string_view kRed = "#E62100";
constexpr std::string_view kBlue = "#00A3FC";
constexpr std::string_view kViolet = "#7B61FF";

// Indexed by Entry.
constexpr std::array<EntryData, EntryCount> kEntries = {{
    {kPpg, "unitless", "PPG Waveform", "PPG", kRed, kRedHeart, false, kPpgFilter, 0, 0},
    {kResp, "unitless", "Resp Waveform", "RESP", kBlue, kLungs, false, kRespFilter, 0, 0},
    {kAbp, "mmHg", "ABP Waveform", "ABP", kViolet, kBloodDrop, false, kAbpFilter, 0, 0},
    {"heart_rate", "bpm", "Heart Rate", "HR", kRed, kRedHeart, true, std::nullopt, 0, 1},
    {"respiratory_rate", "bpm", "Respiratory Rate", "RR", kBlue, kLungs, true, std::nullopt, 1, 1},
    {"hrv_sdnn", "ms", "Heart Rate Variability (SDNN)", "SDNN", kPink, kBeatingHeart, true,
     std::nullopt, 2, 1},
    {"hrv_rmssd", "ms", "Heart Rate Variability (RMSSD)", "RMSSD", kPink, kBeatingHeart, true,
     std::nullopt, 3, 1},
    {"hrv_lfhf", "ratio", "Heart Rate Variability (LF/HF)", "LF/HF", kPink, kBeatingHeart, true,
     std::nullopt, 4, 1},
    {"hrv_pnn50", "%", "Heart Rate Variability (pNN50)", "pNN50", kPink, kBeatingHeart, true,
     std::nullopt, 5, 1},
    {"hrv_sd1sd2", "ratio", "Heart Rate Variability (SD1/SD2)", "SD1/SD2", kPink, kBeatingHeart,
     true, std::nullopt, 6, 1},
    {"stress_index", "SI", "Stress Index", "SI", "#FF8A00", kHighVoltage, true, std::nullopt, 7, 1},
    {"ie_ratio", "ratio", "I:E Ratio", "I:E", kBlue, kLungs, true, std::nullopt, 8, 1},
    {"sbp", "mmHg", "Systolic Blood Pressure", "SBP", kViolet, kBloodDrop, true, std::nullopt, 9,
     2},
    {"dbp", "mmHg", "Diastolic Blood Pressure", "DBP", kViolet, kBloodDrop, true, std::nullopt, 11,
     2},
    {"map", "mmHg", "Mean Arterial Pressure", "MAP", kViolet, kBloodDrop, true, std::nullopt, 13,
     2},
    {"pulse_pressure", "mmHg", "Pulse Pressure", "PP", kViolet, kBloodDrop, true, std::nullopt, 15,
     2},
    {"spo2", "%", "SpO2", "SpO2", "#00C7BE", kBubbles, false, std::nullopt, 17, 1},
    {"pwv", "cm/ms", "Pulse Wave Velocity", "PWV", kRed, kRedHeart, false, std::nullopt, 18, 1},
    {"ptt", "ms", "Pulse Transit Time", "PTT", kRed, kRedHeart, false, std::nullopt, 19, 1},
    {"pwa", "unitless", "Pulse Wave Arrival", "PWA", kRed, kRedHeart, false, std::nullopt, 0, 0},
    {"pwp", "unitless", "Pulse Wave Peak", "PWP", kRed, kRedHeart, false, std::nullopt, 0, 0},
}};

// ---- Name dispatch ----

struct NameKey {
    std::string_view name;
    Entry entry;
};

// Every id and alias, bucketed by byte length. A lookup only compares the
// name against the few patterns of its own length.
constexpr std::array<NameKey, 4> kLen2 = {
    {{"hr", HeartRate}, {"rr", RespiratoryRate}, {"si", StressIndex}, {"pp", PulsePressure}}};
constexpr std::array<NameKey, 9> kLen3 = {{{"ppg", PpgWaveform},
                                           {"abp", AbpWaveform},
                                           {"sbp", Sbp},
                                           {"dbp", Dbp},
                                           {"map", Map},
                                           {"pwv", Pwv},
                                           {"ptt", Ptt},
                                           {"pwa", Pwa},
                                           {"pwp", Pwp}}};
constexpr std::array<NameKey, 4> kLen4 = {
    {{"resp", RespiratoryWaveform}, {"sdnn", HrvSdnn}, {"lfhf", HrvLfhf}, {"spo2", Spo2}}};
// One entry can have several names: HeartRate is reached by hr, pulse, hr_ppg and heart_rate, and
// each bucket maps every name to its entry.
constexpr std::array<NameKey, 3> kLen5 = {
    {{"pulse", HeartRate}, {"rmssd", HrvRmssd}, {"pnn50", HrvPnn50}}};
constexpr std::array<NameKey, 5> kLen6 = {{{"ppg_ir", PpgWaveform},
                                           {"hr_ppg", HeartRate},
                                           {"sd1sd2", HrvSd1sd2},
                                           {"bp_sys", Sbp},
                                           {"bp_dia", Dbp}}};
constexpr std::array<NameKey, 1> kLen7 = {{{"resp_ie", IeRatio}}};
constexpr std::array<NameKey, 4> kLen8 = {
    {{"hrv_sdnn", HrvSdnn}, {"hrv_lfhf", HrvLfhf}, {"ie_ratio", IeRatio}, {"systolic", Sbp}}};
constexpr std::array<NameKey, 4> kLen9 = {{{"resp_rate", RespiratoryRate},
                                           {"hrv_rmssd", HrvRmssd},
                                           {"hrv_pnn50", HrvPnn50},
                                           {"diastolic", Dbp}}};
constexpr std::array<NameKey, 2> kLen10 = {{{"heart_rate", HeartRate}, {"hrv_sd1sd2", HrvSd1sd2}}};
constexpr std::array<NameKey, 3> kLen12 = {
    {{kPpg, PpgWaveform}, {kAbp, AbpWaveform}, {"stress_index", StressIndex}}};
constexpr std::array<NameKey, 1> kLen13 = {{{"resp_waveform", RespiratoryWaveform}}};
constexpr std::array<NameKey, 1> kLen14 = {{{"pulse_pressure", PulsePressure}}};
constexpr std::array<NameKey, 1> kLen16 = {{{"respiratory_rate", RespiratoryRate}}};
constexpr std::array<NameKey, 1> kLen20 = {{{kResp, RespiratoryWaveform}}};
constexpr std::array<NameKey, 1> kLen22 = {{{"mean_arterial_pressure", Map}}};

// Lengths with no names, such as 0, 1, 11 or 15, get an empty span. find_entry's loop then never
// runs, so an empty name never reaches name[0].
std::span<const NameKey> candidates(std::size_t length) {
    switch (length) {
        case 2:
            return kLen2;
        case 3:
            return kLen3;
        case 4:
            return kLen4;
        case 5:
            return kLen5;
        case 6:
            return kLen6;
        case 7:
            return kLen7;
        case 8:
            return kLen8;
        case 9:
            return kLen9;
        case 10:
            return kLen10;
        case 12:
            return kLen12;
        case 13:
            return kLen13;
        case 14:
            return kLen14;
        case 16:
            return kLen16;
        case 20:
            return kLen20;
        case 22:
            return kLen22;
        default:
            return {};
    }
}

// Every bucket, shortest names first: the whole set of accepted names.
constexpr std::array<std::span<const NameKey>, 15> kBuckets = {
    kLen2,  kLen3,  kLen4,  kLen5,  kLen6,  kLen7,  kLen8, kLen9,
    kLen10, kLen12, kLen13, kLen14, kLen16, kLen20, kLen22};

// Matching is exact and case-sensitive, and the result points into the static kEntries. For
// example, "pulse" has length 5, so only kLen5 is scanned; "pulse" passes the first-byte test and
// the full compare, and the HeartRate row is returned.
const EntryData* find_entry(std::string_view name) {
    for (const NameKey& key : candidates(name.size())) {
        // Same length by construction: the first byte rejects most misses.
        if (key.name[0] == name[0] && key.name == name) return &kEntries[key.entry];
    }
    return nullptr;
}

// Converts a constant row into an owned Derivation, copying only the first input_count inputs into
// strings, so a one-input row yields a one-element inputs vector.
Derivation build_derivation(const DerivationData& d) {
    Derivation out;
    out.inputs.reserve(d.input_count);
    for (std::size_t i = 0; i < d.input_count; ++i)
        out.inputs.emplace_back(d.inputs[i]);
    out.method = d.method;
    out.min_window_seconds = d.min_window_seconds;
    out.preferred_window_seconds = d.preferred_window_seconds;
    out.step_seconds = d.step_seconds;
    out.min_value = d.min_value;
    out.max_value = d.max_value;
    out.priority = d.priority;
    return out;
}

}  // namespace

// Yields all 21 ids in kEntries order, including the rows that have no derivations (the three
// waveforms, pwa and pwp).
std::vector<std::string_view> vital_ids() {
    std::vector<std::string_view> ids;
    ids.reserve(kEntries.size());
    for (const EntryData& e : kEntries)
        ids.push_back(e.id);
    return ids;
}

// Scans every bucket shortest first, so aliases come out in length order and, within one length,
// in bucket order. For respiratory_waveform this gives "resp" then "resp_waveform"; the id itself,
// which sits in kLen20, is skipped. An alias such as "hr" equals no entry's id, so it gives an
// empty list.
std::vector<std::string_view> vital_aliases(std::string_view id) {
    std::vector<std::string_view> aliases;
    for (std::span<const NameKey> bucket : kBuckets) {
        for (const NameKey& key : bucket) {
            const std::string_view owner = kEntries[key.entry].id;
            if (owner == id && key.name != id) aliases.push_back(key.name);
        }
    }
    return aliases;
}

// Builds a fresh VitalSpec on every call. The derivations keep the order of the entry's run in
// kDerivations, so derivations[0] is the run's first row.
std::optional<VitalSpec> lookup_vital(std::string_view name) {
    const EntryData* e = find_entry(name);
    if (e == nullptr) return std::nullopt;
    VitalSpec spec;
    spec.id = std::string(e->id);
    spec.derivations.reserve(e->derivation_count);
    for (std::size_t i = 0; i < e->derivation_count; ++i) {
        spec.derivations.push_back(build_derivation(kDerivations[e->first_derivation + i]));
    }
    spec.unit = std::string(e->unit);
    spec.display_name = std::string(e->display_name);
    spec.short_name = std::string(e->short_name);
    spec.color = std::string(e->color);
    spec.emoji = std::string(e->emoji);
    spec.filter = e->filter;
    spec.derived = e->derived;
    return spec;
}

// The returned view points into the static table, so it stays valid after the call.
std::optional<std::string_view> canonical_vital_id(std::string_view name) {
    const EntryData* e = find_entry(name);
    if (e == nullptr) return std::nullopt;
    return e->id;
}

// Only the first derivation's range and windows are copied; for example, map reports 40 to 200
// with 5 s and 10 s windows from row 13. For entries without derivations these fields stay as
// VitalInfo default-constructs them.
std::optional<VitalInfo> get_vital_info(std::string_view vital_id) {
    const EntryData* e = find_entry(vital_id);
    if (e == nullptr) return std::nullopt;
    VitalInfo info;
    info.id = std::string(e->id);
    info.display_name = std::string(e->display_name);
    info.short_name = std::string(e->short_name);
    info.unit = std::string(e->unit);
    info.color = std::string(e->color);
    info.emoji = std::string(e->emoji);
    if (e->derivation_count > 0) {
        const DerivationData& d = kDerivations[e->first_derivation];
        info.min_value = d.min_value;
        info.max_value = d.max_value;
        info.min_window_seconds = d.min_window_seconds;
        info.preferred_window_seconds = d.preferred_window_seconds;
    }
    return info;
}

}  // namespace orvane
