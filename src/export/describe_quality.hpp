// Interface descriptions of the companion namespace `orvane_quality`: the
// quality verdict of a heart- or respiratory-rate estimate, as a free function
// over one window and as a monitor that follows a session's batches. Records
// of `orvane_core` are referenced under their own module name.
#pragma once

#include "export/describe.hpp"

namespace orvane::ffi::describe::quality {

// Module name stamped on every item in this header, the namespace item included; the two core
// records further down are named under kModule instead.
inline constexpr std::string_view kQualityModule = "orvane_quality";

namespace t {
using namespace describe::t;

// Shadows the helper of the same name pulled in from describe::t, so an unqualified record("...")
// in this namespace is placed in orvane_quality rather than the core module.
constexpr Type record(std::string_view name) {
    return record_in(kQualityModule, name);
}
// Same shadowing for enumerations: enumeration("QualityVerdict") names a type of orvane_quality.
constexpr Type enumeration(std::string_view name) {
    return enumeration_in(kQualityModule, name);
}

// These Type values are constexpr objects with static storage, so the Field arrays below can point
// at them by address.
inline constexpr Type quality_figures = record("QualityFigures");
inline constexpr Type rate_assessment = record("RateAssessment");
inline constexpr Type monitor_report = record("MonitorReport");
inline constexpr Type quality_verdict = enumeration("QualityVerdict");
inline constexpr Type quality_reason = enumeration("QualityReason");
// QualityMonitor is declared as an object, not a record, so it is described as a handle-backed
// type rather than a value with fields.
inline constexpr Type quality_monitor = object_in(kQualityModule, "QualityMonitor");
// The monitor's constructor and process method take the core's own SessionConfig and SessionInput,
// so they are referenced under the core module rather than redeclared here.
inline constexpr Type core_session_config = record_in(kModule, "SessionConfig");
inline constexpr Type core_session_input = record_in(kModule, "SessionInput");
// Built from rate_assessment, so it has to come after it; MonitorReport uses it for a rate that
// was not given.
inline constexpr Type opt_rate_assessment = optional(rate_assessment);
}  // namespace t

// Items are positional aggregates; `module` is the last member.
inline constexpr Item namespace_item{Kind::Namespace, {}, {}, {}, {}, nullptr, {}, kQualityModule};

// ---- Records ----

inline constexpr Field quality_figures_fields[] = {
    {"concentration", &t::f32, false,
     "Share of the band's power within a few per minute of the spectral peak (0 to 1)."},
    {"spectral_rate", &t::f32, false, "Rate per minute of the band's highest spectral peak."},
    {"periodicity", &t::f32, false,
     "Normalised autocorrelation of the window at the estimated period (-1 to 1)."},
    {"periodicity_double", &t::f32, false,
     "Normalised autocorrelation at twice the estimated period (-1 to 1)."},
    {"periodicity_triple", &t::f32, false,
     "Normalised autocorrelation at three times the estimated period (-1 to 1)."},
    {"counted_rate", &t::f32, false, "Rate per minute from counting beats or breaths."},
    {"half_ratio", &t::f32, false, "Power near half the estimated frequency against the peak."},
    {"third_ratio", &t::f32, false,
     "Power near a third of the estimated frequency against the peak."},
    {"double_ratio", &t::f32, false, "Power near twice the estimated frequency against the peak."},
    {"flat_share", &t::f32, false, "Share of the window that is flat or missing (0 to 1)."},
    {"clipped_share", &t::f32, false,
     "Share of samples sitting at the window's extremes (0 to 1)."},
    {"motion_share", &t::f32, false,
     "Share of the window inside bursts of large amplitude (0 to 1)."},
    {"seconds", &t::f32, false, "Length of the window in seconds."},
};
// For a record the owner, variants and return-type slots stay empty, and the fourth slot points at
// the field array above.
inline constexpr Item record_quality_figures{
    Kind::Record,
    {},
    "QualityFigures",
    quality_figures_fields,
    {},
    nullptr,
    "The evidence behind a quality verdict; a figure that could not be computed is NaN.",
    kQualityModule};

// figures embeds the whole QualityFigures record, so every assessment carries its evidence, even a
// Good one.
inline constexpr Field rate_assessment_fields[] = {
    {"verdict", &t::quality_verdict, false, "Whether the estimate can be trusted."},
    {"reason", &t::quality_reason, false, "Why the estimate is not good (None when it is)."},
    {"suggested_rate", &t::opt_f32, false,
     "The rate per minute the evidence points to instead, when it points to one."},
    {"figures", &t::quality_figures, false, "The evidence behind the verdict."},
};
// Ties the verdict, reason, suggested rate and figures together as one record of orvane_quality.
inline constexpr Item record_rate_assessment{
    Kind::Record,
    {},
    "RateAssessment",
    rate_assessment_fields,
    {},
    nullptr,
    "The quality verdict on one heart- or respiratory-rate estimate and the window it came "
    "from.",
    kQualityModule};

// All three fields are optional: a rate that was absent from the process call gets no assessment.
inline constexpr Field monitor_report_fields[] = {
    {"heart_rate", &t::opt_rate_assessment, false,
     "The verdict on the heart rate, when one was given."},
    {"respiratory_rate", &t::opt_rate_assessment, false,
     "The verdict on the respiratory rate, when one was given."},
    {"message", &t::opt_string, false,
     "Why the batch was not stored (the text a session reports for it), if it was not."},
};
// Record returned by QualityMonitor.process; its fields are the optional verdicts and message
// above.
inline constexpr Item record_monitor_report{
    Kind::Record,
    {},
    "MonitorReport",
    monitor_report_fields,
    {},
    nullptr,
    "The verdicts a QualityMonitor gives on the rates of one processed batch.",
    kQualityModule};

// ---- Enumerations ----

inline constexpr Variant quality_verdict_variants[] = {
    {"Good", {}, "The window supports the estimate."},
    {"Uncertain", {}, "The evidence is mixed; show the estimate with care."},
    {"Bad", {}, "The window contradicts the estimate or cannot be judged."},
};
// Enums fill the variants slot and leave the field slot empty, the reverse of a record.
inline constexpr Item enum_quality_verdict{Kind::Enum,
                                           {},
                                           "QualityVerdict",
                                           {},
                                           quality_verdict_variants,
                                           nullptr,
                                           "How far a rate estimate can be trusted.",
                                           kQualityModule};

// Every variant carries no payload, so the middle member is left empty; None is listed for a Good
// verdict.
inline constexpr Variant quality_reason_variants[] = {
    {"None", {}, "Nothing speaks against the estimate."},
    {"Harmonic", {}, "The peak sits on a harmonic or sub-harmonic of the rhythm."},
    {"Drift", {}, "A slow drift, not a rhythm, gives the peak."},
    {"Noise", {}, "Power is spread over the band and the window is not periodic."},
    {"Flat", {}, "The window is mostly flat or missing."},
    {"Clipped", {}, "The window is mostly clipped or saturated."},
    {"Short", {}, "There is too little signal to judge."},
    {"Motion", {}, "Bursts of large amplitude dominate the window."},
};
// Its variants are the reasons listed just above, and RateAssessment.reason uses this type.
inline constexpr Item enum_quality_reason{Kind::Enum,
                                          {},
                                          "QualityReason",
                                          {},
                                          quality_reason_variants,
                                          nullptr,
                                          "Why a rate estimate is not good.",
                                          kQualityModule};

// ---- Object ----

inline constexpr Item object_quality_monitor{
    Kind::Object,
    {},
    "QualityMonitor",
    {},
    {},
    nullptr,
    "Follows the batches a Session gets, keeping the same newest windows, and rates the heart "
    "and respiratory rates of each processed batch.\n\n"
    "Every call rates its own values. The window they are rated against is read afresh every "
    "10 stored frames (the two rates 5 frames apart) and rated against from the third call "
    "after its read, so that no call does all the work: called once per frame, the window is at "
    "most 12 frames old. When the window held is older than 13 frames (calls were skipped), the "
    "current window is read at once.",
    kQualityModule};

// Argument fields give only a name and a type; the remaining Field members keep their defaults.
inline constexpr Field quality_monitor_new_args[] = {{"config", &t::core_session_config}};
// Constructors name their object in the owner slot and return that object's type, so the caller
// gets a QualityMonitor handle.
inline constexpr Item constructor_quality_monitor_new{
    Kind::Constructor,
    "QualityMonitor",
    "new",
    quality_monitor_new_args,
    {},
    &t::quality_monitor,
    "Creates a monitor for the session built from the same configuration.\n\n"
    "# Arguments\n"
    "* `config` - The configuration the session was created with.\n\n"
    "# Returns\n"
    "A new instance of `QualityMonitor`.",
    kQualityModule};

// ---- Function ----

inline constexpr Field assess_rate_args[] = {
    {"window", &t::seq_f32},
    {"fs", &t::f32},
    {"vital_id", &t::string},
    {"estimate", &t::f32},
};
// A free function: the owner slot is empty, and it returns a RateAssessment by value with no
// object involved.
inline constexpr Item func_assess_rate{
    Kind::Function,
    {},
    "assess_rate",
    assess_rate_args,
    {},
    &t::rate_assessment,
    "Rates one rate estimate against the window it came from.\n\n"
    "# Arguments\n"
    "* `window` - The waveform samples the estimate came from (NaN for missing samples).\n"
    "* `fs` - The sampling rate in Hz.\n"
    "* `vital_id` - `heart_rate` or `respiratory_rate`.\n"
    "* `estimate` - The estimated rate per minute.\n\n"
    "# Returns\n"
    "A `RateAssessment` with the verdict, the reason, a suggested rate and the figures.",
    kQualityModule};

// ---- Methods ----

inline constexpr Field quality_monitor_process_args[] = {
    {"input", &t::core_session_input},
    {"heart_rate", &t::opt_f32},
    {"respiratory_rate", &t::opt_f32},
};
// Takes the core SessionInput plus two optional rates; a rate passed as absent gets no verdict in
// the report.
inline constexpr Item method_quality_monitor_process{
    Kind::Method,
    "QualityMonitor",
    "process",
    quality_monitor_process_args,
    {},
    &t::monitor_report,
    "Adds a batch, as given to the session, and rates the rates the session returned for it.\n\n"
    "# Arguments\n"
    "* `input` - The batch given to `Session.process`.\n"
    "* `heart_rate` - The heart rate of that call's result, if any.\n"
    "* `respiratory_rate` - The respiratory rate of that call's result, if any.\n\n"
    "# Returns\n"
    "A `MonitorReport` with a verdict for each rate given.",
    kQualityModule};

// No arguments and a t::nothing return: only the monitor's own state is affected.
inline constexpr Item method_quality_monitor_reset{
    Kind::Method,
    "QualityMonitor",
    "reset",
    {},
    {},
    &t::nothing,
    "Clears the kept history, as `Session.reset` does.",
    kQualityModule};

}  // namespace orvane::ffi::describe::quality
