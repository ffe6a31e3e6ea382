// Builders shared by the session tests: configurations, batches of synthetic
// signals on a regular frame clock, and a NaN-aware result comparison.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/session.hpp"
#include "types/records.hpp"

namespace orvane::test_support {

constexpr double kPi = 3.14159265358979323846;

// The message tests expect in SessionResult::message on a successful call, including an empty one.
inline const char* const kDisclaimer =
    "The provided values are estimates and should be interpreted according to the provided "
    "confidence scores. The Orvane API is not a medical device and its estimates are not "
    "intended for any medical purposes.";

// Fixed model fields, with vitals in the caller's order. Waveforms and rolling stay unset unless
// given. The default 30 fps gives a 1800-frame history.
inline SessionConfig make_config(std::vector<std::string> vitals,
                                 std::optional<std::vector<std::string>> waveforms = std::nullopt,
                                 float fps = 30.0f, std::optional<bool> rolling = std::nullopt) {
    SessionConfig c;
    c.model_name = "test-model";
    c.supported_vitals = std::move(vitals);
    c.return_waveforms = std::move(waveforms);
    c.fps_target = fps;
    c.input_size = 36;
    c.n_inputs = 4;
    c.roi_method = "face";
    c.estimate_rolling_vitals = rolling;
    return c;
}

// A signal defined per frame (frame index, time in seconds).
using Wave = std::function<float(std::size_t, double)>;

// name is the key in SessionInput::signals, so it may be an alias such as "ppg". Confidence
// defaults to 1 on every frame.
struct SignalSpec {
    std::string name;
    Wave value;
    Wave confidence = [](std::size_t, double) { return 1.0f; };
};

// Frames first .. first + n - 1 of a clock at `rate` frames per second.
inline SessionInput make_batch(std::size_t first, std::size_t n, double rate,
                               const std::vector<SignalSpec>& signals, bool with_face = true) {
    SessionInput in;
    for (std::size_t i = first; i < first + n; ++i) {
        // Timestamps come from the absolute frame index, so at 30 fps frame 45 is 1.5 s. Batches
        // whose ranges overlap repeat the same timestamps exactly, and the session merges them.
        in.timestamp.push_back(static_cast<double>(i) / rate);
    }
    if (with_face) {
        FaceInput face;
        for (std::size_t i = first; i < first + n; ++i) {
            const float f = static_cast<float>(i);
            // The box depends only on the frame index, giving four values per row, so repeated
            // frames carry identical rows.
            face.coordinates.push_back({f, f + 1, 10, 12});
            face.confidence.push_back(0.9f);
        }
        in.face = std::move(face);
    }
    for (const SignalSpec& s : signals) {
        SignalInput sig;
        for (std::size_t i = first; i < first + n; ++i) {
            // The same time as the timestamp above, so a wave is sampled exactly at its frame's
            // stamp.
            const double t = static_cast<double>(i) / rate;
            sig.data.push_back(s.value(i, t));
            sig.confidence.push_back(s.confidence(i, t));
        }
        in.signals[s.name] = std::move(sig);
    }
    return in;
}

// Pulse wave with a second harmonic at `bpm`.
inline Wave pulse_wave(double bpm) {
    // Adds a second harmonic at 0.4 amplitude, shifted by 0.7 rad. For example, 66 bpm gives 1.1
    // Hz plus 2.2 Hz.
    return [bpm](std::size_t, double t) {
        const double f = bpm / 60.0;
        return static_cast<float>(std::sin(2 * kPi * f * t) +
                                  0.4 * std::sin(4 * kPi * f * t + 0.7));
    };
}

// per_minute is cycles per minute. For example, 14 gives 14/60 ≈ 0.233 Hz around offset.
inline Wave sine_wave(double per_minute, double amplitude = 1.0, double offset = 0.0) {
    return [=](std::size_t, double t) {
        return static_cast<float>(offset + amplitude * std::sin(2 * kPi * per_minute / 60.0 * t));
    };
}

inline Wave constant(float v) {
    return [v](std::size_t, double) { return v; };
}

// Counts NaN equal to NaN so that NaN vitals or samples compare equal. Otherwise it is plain ==,
// so 0 and -0 match.
inline bool same_float(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

inline void expect_same_floats(const std::vector<float>& a, const std::vector<float>& b,
                               const std::string& what) {
    // ASSERT_EQ returns only from this function, so a size mismatch skips the element checks but
    // the caller goes on.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(same_float(a[i], b[i])) << what << "[" << i << "]: " << a[i] << " vs " << b[i];
    }
}

inline void expect_same_waveforms(const std::unordered_map<std::string, WaveformResult>& a,
                                  const std::unordered_map<std::string, WaveformResult>& b) {
    // Equal sizes plus every key of a being found in b means both maps have the same keys.
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [id, w] : a) {
        auto it = b.find(id);
        ASSERT_NE(it, b.end()) << id;
        expect_same_floats(w.data, it->second.data, id + ".data");
        expect_same_floats(w.confidence, it->second.confidence, id + ".confidence");
        EXPECT_EQ(w.unit, it->second.unit);
        EXPECT_EQ(w.note, it->second.note);
    }
}

// Timestamps and face coordinates are compared with plain ==, so a NaN there would not match.
// Vital values, confidences and fps go through same_float.
inline void expect_same_result(const SessionResult& a, const SessionResult& b) {
    EXPECT_EQ(a.timestamp, b.timestamp);
    ASSERT_EQ(a.face.has_value(), b.face.has_value());
    if (a.face) {
        EXPECT_EQ(a.face->coordinates, b.face->coordinates);
        EXPECT_EQ(a.face->confidence, b.face->confidence);
        EXPECT_EQ(a.face->note, b.face->note);
    }
    expect_same_waveforms(a.waveforms, b.waveforms);
    ASSERT_EQ(a.vitals.size(), b.vitals.size());
    for (const auto& [id, v] : a.vitals) {
        auto it = b.vitals.find(id);
        ASSERT_NE(it, b.vitals.end()) << id;
        EXPECT_TRUE(same_float(v.value, it->second.value)) << id;
        EXPECT_TRUE(same_float(v.confidence, it->second.confidence)) << id;
        EXPECT_EQ(v.unit, it->second.unit);
        EXPECT_EQ(v.note, it->second.note);
    }
    // rolling_vitals must be present in both results or in neither before their contents are
    // compared.
    ASSERT_EQ(a.rolling_vitals.has_value(), b.rolling_vitals.has_value());
    if (a.rolling_vitals) expect_same_waveforms(*a.rolling_vitals, *b.rolling_vitals);
    EXPECT_TRUE(same_float(a.fps, b.fps));
    EXPECT_EQ(a.message, b.message);
}

}  // namespace orvane::test_support
