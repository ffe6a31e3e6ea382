// Writes the vital catalogue as JSON for the tools outside the library (the
// Python replay tool and the web page), so that they read its ids, aliases,
// display data, derivations and filters instead of keeping copies.
// Usage: catalogue_json OUT.json
// A build tool: it is not part of the shipped library.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "catalogue/catalogue.hpp"

namespace {

using orvane::Derivation;
using orvane::FilterMode;
using orvane::HrvMetric;
using orvane::VitalSpec;
using orvane::WaveformFilter;

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // char may be signed, so UTF-8 bytes of 0x80 and above would be negative and fall into the
        // control-byte branch. Comparing the unsigned byte keeps them out of it.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", byte);
            out += buf;
        } else {
            out += c;  // UTF-8 passes through
        }
    }
    return out + "\"";
}

// The shortest decimal that reads back as the same 32-bit float.
std::string number(float value) {
    char buf[32];
    // to_chars with no format argument gives the shortest round-trip form. It adds no terminator,
    // so the string is built from buf up to the returned end.
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    return std::string(buf, end);
}

// Returns the enumerator's own spelling. The return after the switch gives a value outside the
// named enumerators "?" and makes every path return.
std::string_view metric_name(HrvMetric metric) {
    switch (metric) {
        case HrvMetric::Sdnn:
            return "Sdnn";
        case HrvMetric::Rmssd:
            return "Rmssd";
        case HrvMetric::LfHf:
            return "LfHf";
        case HrvMetric::StressIndex:
            return "StressIndex";
        case HrvMetric::Pnn50:
            return "Pnn50";
        case HrvMetric::Sd1Sd2:
            return "Sd1Sd2";
    }
    return "?";
}

// Same scheme as metric_name: the enumerator's spelling, or "?" for any other value.
std::string_view mode_name(FilterMode mode) {
    switch (mode) {
        case FilterMode::Unfiltered:
            return "Unfiltered";
        case FilterMode::Detrend:
            return "Detrend";
        case FilterMode::MovingAverage:
            return "MovingAverage";
        case FilterMode::Standardize:
            return "Standardize";
        case FilterMode::MovingAverageStandardize:
            return "MovingAverageStandardize";
        case FilterMode::DetrendMovingAverageStandardize:
            return "DetrendMovingAverageStandardize";
    }
    return "?";
}

// {"tag": ...} plus the variant's fields, as the bindings spell tagged choices.
std::string method_json(const orvane::DerivationMethod& method) {
    // The outer visit picks the derivation alternative. Rate holds a second variant, which is
    // visited as well and nested under "rate".
    return std::visit(
        [](const auto& m) -> std::string {
            using M = std::decay_t<decltype(m)>;
            namespace d = orvane::derive;
            if constexpr (std::is_same_v<M, d::Rate>) {
                return std::visit(
                    [](const auto& r) -> std::string {
                        using R = std::decay_t<decltype(r)>;
                        if constexpr (std::is_same_v<R, orvane::Periodogram>) {
                            // For example, a resolution of 0.5 gives {"tag": "Rate", "rate":
                            // {"tag": "Periodogram", "resolution_hz": 0.5}}.
                            return R"({"tag": "Rate", "rate": {"tag": "Periodogram", "resolution_hz": )" +
                                   number(r.resolution_hz) + "}}";
                        } else {
                            // Every rate alternative other than Periodogram is spelt
                            // PeakDetection, and it must have refine and distance_tolerance or
                            // this does not compile.
                            return R"({"tag": "Rate", "rate": {"tag": "PeakDetection", "refine": )" +
                                   std::string(r.refine ? "true" : "false") +
                                   ", \"distance_tolerance\": " + number(r.distance_tolerance) +
                                   "}}";
                        }
                    },
                    m.method);
            } else if constexpr (std::is_same_v<M, d::Hrv>) {
                return R"({"tag": "Hrv", "metric": )" + quoted(metric_name(m.metric)) + "}";
            } else if constexpr (std::is_same_v<M, d::Mean>) {
                return R"({"tag": "Mean"})";
            } else if constexpr (std::is_same_v<M, d::PeakLevel>) {
                return R"({"tag": "PeakLevel"})";
            } else if constexpr (std::is_same_v<M, d::TroughLevel>) {
                return R"({"tag": "TroughLevel"})";
            } else if constexpr (std::is_same_v<M, d::PulsePressureFromWaveform>) {
                return R"({"tag": "PulsePressureFromWaveform"})";
            } else if constexpr (std::is_same_v<M, d::PulsePressureFromPressures>) {
                return R"({"tag": "PulsePressureFromPressures"})";
            } else if constexpr (std::is_same_v<M, d::MeanArterialPressureFromPressures>) {
                return R"({"tag": "MeanArterialPressureFromPressures"})";
            } else {
                // Any other alternative that is not IeRatio stops the build here, so it cannot be
                // written silently with the wrong tag.
                static_assert(std::is_same_v<M, d::IeRatio>);
                return R"({"tag": "IeRatio"})";
            }
        },
        method);
}

std::string derivation_json(const Derivation& d) {
    std::string inputs;
    // A separator goes before every input except the first, so inputs a and b give ["a", "b"] and
    // no inputs give [].
    for (const std::string& input : d.inputs)
        inputs += (inputs.empty() ? "" : ", ") + quoted(input);
    return "{\"inputs\": [" + inputs + "], \"method\": " + method_json(d.method) +
           ", \"min_window_seconds\": " + number(d.min_window_seconds) +
           ", \"preferred_window_seconds\": " + number(d.preferred_window_seconds) +
           ", \"step_seconds\": " + number(d.step_seconds) +
           ", \"min_value\": " + number(d.min_value) + ", \"max_value\": " + number(d.max_value) +
           ", \"priority\": " + std::to_string(d.priority) + "}";
}

std::string optional_number(const std::optional<float>& value) {
    // An absent value is written as the JSON literal null.
    return value ? number(*value) : "null";
}

std::string filter_json(const std::optional<WaveformFilter>& f) {
    // A vital with no filter gets "filter": null instead of an object.
    if (!f) return "null";
    return "{\"highpass_cutoff\": " + optional_number(f->highpass_cutoff) +
           ", \"lowpass_cutoff\": " + optional_number(f->lowpass_cutoff) +
           ", \"min_filter_seconds\": " + number(f->min_filter_seconds) +
           ", \"mode\": " + quoted(mode_name(f->mode)) + "}";
}

std::string entry_json(const VitalSpec& spec) {
    std::string aliases;
    for (std::string_view alias : orvane::vital_aliases(spec.id))
        aliases += (aliases.empty() ? "" : ", ") + quoted(alias);
    std::string derivations;
    // Each derivation goes on its own indented line and ends with a comma.
    for (const Derivation& d : spec.derivations)
        derivations += "\n        " + derivation_json(d) + ",";
    // The comma after the last derivation is removed and the closing bracket is indented. With no
    // derivations, the array is written as [].
    if (!derivations.empty()) {
        derivations.pop_back();
        derivations += "\n      ";
    }
    return "    {\n      \"id\": " + quoted(spec.id) + ",\n      \"aliases\": [" + aliases +
           "],\n      \"display_name\": " + quoted(spec.display_name) +
           ",\n      \"short_name\": " + quoted(spec.short_name) +
           ",\n      \"unit\": " + quoted(spec.unit) + ",\n      \"color\": " + quoted(spec.color) +
           ",\n      \"emoji\": " + quoted(spec.emoji) +
           ",\n      \"derived\": " + (spec.derived ? "true" : "false") +
           ",\n      \"filter\": " + filter_json(spec.filter) + ",\n      \"derivations\": [" +
           derivations + "]\n    }";
}

}  // namespace

// Returns 2 on wrong usage, 1 if an id does not look up or the file cannot be written, and 0 on
// success.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: catalogue_json OUT.json\n", stderr);
        return 2;
    }
    std::string text = "{\n  \"vitals\": [\n";
    bool first = true;
    // The whole text is built before the file is opened, so an id that fails to look up stops the
    // run without creating or truncating the output file.
    for (std::string_view id : orvane::vital_ids()) {
        const auto spec = orvane::lookup_vital(id);
        if (!spec) {
            // A string_view need not end in a terminator, so its length is passed through %.*s.
            std::fprintf(stderr, "catalogue_json: the id '%.*s' does not look up\n",
                         static_cast<int>(id.size()), id.data());
            return 1;
        }
        // A comma goes before every entry except the first.
        text += (first ? "" : ",\n") + entry_json(*spec);
        first = false;
    }
    text += "\n  ]\n}\n";
    // Binary mode writes the "\n" line ends unchanged on every platform.
    std::FILE* out = std::fopen(argv[1], "wb");
    // fclose is checked as well, because buffered data may reach the file only when it is closed.
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "catalogue_json: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
