// The records and enumerations that cross both boundaries. Plain values with
// public fields; field order is the wire order of the C ABI, and the numbers of
// enumeration variants (1-based) are their wire numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "types/signal_map.hpp"

namespace orvane {

// ---- Geometry and regions of interest ----

struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

namespace roi {
struct Face {};
struct Forehead {};
struct UpperBody {};
struct UpperBodyCropped {};
struct Custom {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};
}  // namespace roi

// Variant index + 1 is the wire number (Face = 1 ... Custom = 5).
using RoiMethod =
    std::variant<roi::Face, roi::Forehead, roi::UpperBody, roi::UpperBodyCropped, roi::Custom>;

enum class FaceDetector : std::int32_t { Default = 1, AppleVision = 2 };

// ---- Session input and configuration ----

struct SessionConfig {
    std::string model_name;
    std::vector<std::string> supported_vitals;
    std::optional<std::vector<std::string>> return_waveforms;
    float fps_target = 0.0f;
    std::uint64_t input_size = 0;
    std::uint64_t n_inputs = 0;
    std::string roi_method;
    std::optional<bool> estimate_rolling_vitals;
};

struct FaceInput {
    std::vector<std::vector<float>> coordinates;
    std::vector<float> confidence;
};

struct SignalInput {
    std::vector<float> data;
    std::vector<float> confidence;
};

// Batch signals keyed by name, in the caller's order.
using SignalMap = OrderedMap<SignalInput>;

struct SessionInput {
    std::optional<FaceInput> face;
    SignalMap signals;
    std::vector<double> timestamp;
};

namespace waveform {
struct Incremental {};
struct Windowed {
    float seconds = 0.0f;
};
struct Global {};
}  // namespace waveform

// Variant index + 1 is the wire number (Incremental = 1, Windowed = 2, Global = 3).
using WaveformMode = std::variant<waveform::Incremental, waveform::Windowed, waveform::Global>;

// ---- Session results ----

struct FaceResult {
    std::vector<std::vector<float>> coordinates;
    std::vector<float> confidence;
    std::optional<std::string> note;
};

struct WaveformResult {
    std::vector<float> data;
    std::vector<float> confidence;
    std::string unit;
    std::string note;
};

struct VitalResult {
    float value = 0.0f;
    float confidence = 0.0f;
    std::string unit;
    std::string note;
};

struct SessionResult {
    std::vector<double> timestamp;
    std::optional<FaceResult> face;
    std::unordered_map<std::string, WaveformResult> waveforms;
    std::unordered_map<std::string, VitalResult> vitals;
    std::optional<std::unordered_map<std::string, WaveformResult>> rolling_vitals;
    float fps = 0.0f;
    std::string message;
};

// ---- Vital catalogue ----

struct VitalInfo {
    std::string id;
    std::string display_name;
    std::string short_name;
    std::string unit;
    std::string color;
    std::string emoji;
    std::optional<float> min_value;
    std::optional<float> max_value;
    std::optional<float> min_window_seconds;
    std::optional<float> preferred_window_seconds;
};

// ---- Buffer planning ----

struct BufferConfig {
    std::uint32_t min_no_state = 0;
    std::uint32_t min_with_state = 0;
    std::uint32_t stream_max = 0;
    std::uint32_t file_max = 0;
    std::uint32_t overlap = 0;
};

struct BufferMetadata {
    std::string id;
    Rect roi;
    std::uint32_t count = 0;
    double created_at = 0.0;
    double last_seen = 0.0;
};

enum class BufferActionType : std::int32_t { Create = 1, KeepAlive = 2, Ignore = 3 };

struct BufferAction {
    BufferActionType action = BufferActionType::Create;
    std::optional<std::string> matched_id;
    std::optional<Rect> roi;
};

struct InferenceCommand {
    std::string buffer_id;
    std::uint32_t take_count = 0;
    std::uint32_t keep_count = 0;
};

struct ExecutionPlan {
    std::optional<InferenceCommand> command;
    std::vector<std::string> buffers_to_drop;
};

enum class InferenceMode : std::int32_t { Stream = 1, File = 2 };

}  // namespace orvane
