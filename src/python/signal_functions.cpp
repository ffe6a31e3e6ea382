// The signal-processing functions: each binds its arguments, converts them in
// signature order (arrays are read in place), calls one core operation with
// the fixed settings its signature leaves out, and returns plain Python
// floats, ints, tuples and lists.
#include "python/signal_functions.hpp"

#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/rolling.hpp"
#include "python/arrays.hpp"
#include "signal/fft.hpp"
#include "signal/filters.hpp"
#include "signal/hrv.hpp"
#include "signal/peaks.hpp"
#include "signal/rate.hpp"
#include "types/numeric.hpp"

namespace orvane::py {

namespace {

// The second field of a Param is false for a parameter the caller may omit. This name makes such
// entries readable at the call sites.
constexpr bool kOptional = false;

using Positions = std::vector<std::vector<float>>;
using OptionalTimestamps = std::optional<std::vector<double>>;
using OptionalConfidence = std::optional<std::vector<float>>;

// An absent optional list is handed to the core as an empty span, which the
// core reads as "none".
template <typename T>
std::span<const T> span_of(const std::optional<std::vector<T>>& values) {
    // The returned span points into the vector inside the optional, so the optional must outlive
    // it. Every caller keeps the optional as a local that lives until the core call returns.
    if (!values) return {};
    return *values;
}

// PyTuple_Pack takes its own references to both items, so a and b release theirs when they go out
// of scope. A null result from the pack is passed to Ref::check.
Ref pair(float first, float second) {
    Ref a = to_py(first);
    Ref b = to_py(second);
    return Ref::check(PyTuple_Pack(2, a.get(), b.get()));
}

// The tuple holds two lists, track values then track confidences, converted in full before
// packing.
Ref pair(const Track& track) {
    Ref values = to_py(track.values);
    Ref confidences = to_py(track.confidences);
    return Ref::check(PyTuple_Pack(2, values.get(), confidences.get()));
}

// Like `guard`, but a request too large to allocate (a huge total_frames)
// raises MemoryError instead of the RuntimeError of an internal fault.
template <typename F>
PyObject* run(F&& body) noexcept {
    // std::vector throws length_error when a requested size exceeds max_size. That is treated like
    // bad_alloc: MemoryError is set with PyErr_NoMemory before fail() is called. Any other
    // exception is left to guard.
    return guard([&]() -> PyObject* {
        try {
            return body();
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            fail();
        } catch (const std::length_error&) {
            PyErr_NoMemory();
            fail();
        }
    });
}

// The two spectral presets differ only in their rate band and resolution.
PyObject* spectral_rate(const char* name, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, float min_rate, float max_rate,
                        float resolution_hz) noexcept {
    // The function returns a (value, confidence) tuple of Python floats. The name argument becomes
    // both the function name used in bind's messages and the caller-visible identity.
    return run([&]() -> PyObject* {
        static constexpr std::array<Param, 2> params{{{"signal"}, {"fs"}}};
        auto a = bind(name, params, args, nargs, kwnames);
        // The array is read in place, so signal must stay alive until estimate_rate returns. It
        // does, because it is a local of this lambda.
        Float32Array signal("signal", a[0]);
        const float fs = arg<float>("fs", a[1]);
        const std::span<const float> samples = signal.samples();
        const RateEstimate estimate =
            estimate_rate(samples, fs, min_rate, max_rate, RateMethod{Periodogram{resolution_hz}},
                          std::nullopt, nullptr);
        return pair(estimate.value, estimate.confidence).release();
    });
}

}  // namespace

PyObject* estimate_heart_rate(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) noexcept {
    // Heart rate searches the 40 to 220 band with 0.005 resolution.
    return spectral_rate("estimate_heart_rate", args, nargs, kwnames, 40.0f, 220.0f, 0.005f);
}

PyObject* estimate_respiratory_rate(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) noexcept {
    // Respiratory rate searches the wider, lower 3 to 60 band with a coarser 0.01 resolution.
    return spectral_rate("estimate_respiratory_rate", args, nargs, kwnames, 3.0f, 60.0f, 0.01f);
}

PyObject* estimate_rate_from_detections(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) noexcept {
    return run([&]() -> PyObject* {
        static constexpr std::array<Param, 4> params{
            {{"sequences"}, {"fs"}, {"timestamps", kOptional}, {"confidence", kOptional}}};
        auto a = bind("estimate_rate_from_detections", params, args, nargs, kwnames);
        // sequences is a list of float lists. detections_from_positions turns it into the core's
        // detection form below.
        const Positions positions = arg<Positions>("sequences", a[0]);
        const float fs = arg<float>("fs", a[1]);
        const auto timestamps = arg_or<OptionalTimestamps>("timestamps", a[2], std::nullopt);
        // An omitted timestamps or confidence reaches the core as an empty span, the same as
        // "none".
        const auto confidence = arg_or<OptionalConfidence>("confidence", a[3], std::nullopt);
        const RateEstimate estimate = rate_from_detections(
            detections_from_positions(positions), fs, span_of(timestamps), span_of(confidence));
        return pair(estimate.value, estimate.confidence).release();
    });
}

PyObject* estimate_rolling_rate_from_detections(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames) noexcept {
    return run([&]() -> PyObject* {
        static constexpr std::array<Param, 6> params{{{"sequences"},
                                                      {"fs"},
                                                      {"vital_name"},
                                                      {"total_frames"},
                                                      {"timestamps", kOptional},
                                                      {"confidence", kOptional}}};
        auto a = bind("estimate_rolling_rate_from_detections", params, args, nargs, kwnames);
        const Positions positions = arg<Positions>("sequences", a[0]);
        const float fs = arg<float>("fs", a[1]);
        const std::string vital_name = arg<std::string>("vital_name", a[2]);
        // total_frames is accepted as unsigned 64-bit and then narrowed by to_size_t, which is
        // where a value too large for size_t is handled.
        const std::uint64_t total_frames = arg<std::uint64_t>("total_frames", a[3]);
        const auto timestamps = arg_or<OptionalTimestamps>("timestamps", a[4], std::nullopt);
        const auto confidence = arg_or<OptionalConfidence>("confidence", a[5], std::nullopt);
        const Expected<Track> track = rolling_rate_from_detections(
            detections_from_positions(positions), fs, vital_name, to_size_t(total_frames),
            span_of(timestamps), span_of(confidence));
        // A failed Expected becomes ValueError carrying the core's own message text. Allocation
        // failures are still turned into MemoryError by run.
        if (!track.ok()) raise(PyExc_ValueError, track.error());
        // The result is a (values, confidences) tuple of lists, not single floats.
        return pair(track.value()).release();
    });
}

PyObject* estimate_hrv_metric(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) noexcept {
    return run([&]() -> PyObject* {
        static constexpr std::array<Param, 5> params{
            {{"signal"}, {"fs"}, {"metric_name"}, {"confidence"}, {"rate_hint", kOptional}}};
        auto a = bind("estimate_hrv_metric", params, args, nargs, kwnames);
        Float32Array signal("signal", a[0]);
        const float fs = arg<float>("fs", a[1]);
        const std::string metric_name = arg<std::string>("metric_name", a[2]);
        Float32Array confidence("confidence", a[3]);
        const auto rate_hint = arg_or<std::optional<float>>("rate_hint", a[4], std::nullopt);
        // Both arrays are checked for contiguity before the metric name.
        const std::span<const float> samples = signal.samples();
        const std::span<const float> weights = confidence.samples();
        const Expected<HrvMetric> metric = parse_hrv_metric(metric_name);
        // An unknown metric name is rejected only after both arrays have been taken, so array
        // errors are reported first.
        if (!metric.ok()) raise(PyExc_ValueError, metric.error());
        const Estimate estimate =
            hrv_from_waveform(samples, fs, metric.value(), weights, 40.0f, 220.0f, rate_hint, {});
        return pair(estimate.value, estimate.confidence).release();
    });
}

PyObject* estimate_hrv_metric_from_detections(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                              PyObject* kwnames) noexcept {
    return run([&]() -> PyObject* {
        static constexpr std::array<Param, 5> params{{{"sequences"},
                                                      {"fs"},
                                                      {"metric_name"},
                                                      {"timestamps", kOptional},
                                                      {"confidence", kOptional}}};
        auto a = bind("estimate_hrv_metric_from_detections", params, args, nargs, kwnames);
        const Positions positions = arg<Positions>("sequences", a[0]);
        const float fs = arg<float>("fs", a[1]);
        const std::string metric_name = arg<std::string>("metric_name", a[2]);
        const auto timestamps = arg_or<OptionalTimestamps>("timestamps", a[3], std::nullopt);
        const auto confidence = arg_or<OptionalConfidence>("confidence", a[4], std::nullopt);
        // The detections are built before the metric name is parsed, so malformed sequences fail
        // before an unknown metric name is reported.
        const PeakSequences detections = detections_from_positions(positions);
        const Expected<HrvMetric> metric = parse_hrv_metric(metric_name);
        if (!metric.ok()) raise(PyExc_ValueError, metric.error());
        const Estimate estimate = hrv_from_detections(detections, fs, metric.value(),
                                                      span_of(timestamps), span_of(confidence));
        return pair(estimate.value, estimate.confidence).release();
    });
}

PyObject* estimate_rolling_hrv_metric_from_detections(PyObject*, PyObject* const* args,
                                                      Py_ssize_t nargs,
                                                      PyObject* kwnames) noexcept {
    return run([&]() -> PyObject* {
        static constexpr std::array<Param, 6> params{{{"sequences"},
                                                      {"fs"},
                                                      {"metric_name"},
                                                      {"total_frames"},
                                                      {"timestamps", kOptional},
                                                      {"confidence", kOptional}}};
        auto a = bind("estimate_rolling_hrv_metric_from_detections", params, args, nargs, kwnames);
        const Positions positions = arg<Positions>("sequences", a[0]);
        const float fs = arg<float>("fs", a[1]);
        const std::string metric_name = arg<std::string>("metric_name", a[2]);
        const std::uint64_t total_frames = arg<std::uint64_t>("total_frames", a[3]);
        const auto timestamps = arg_or<OptionalTimestamps>("timestamps", a[4], std::nullopt);
        const auto confidence = arg_or<OptionalConfidence>("confidence", a[5], std::nullopt);
        // The metric name is passed as a string, not parsed here. An invalid name comes back
        // through the Expected and is raised as ValueError below.
        const Expected<Track> track = rolling_hrv_from_detections(
            detections_from_positions(positions), fs, metric_name, to_size_t(total_frames),
            span_of(timestamps), span_of(confidence));
        if (!track.ok()) raise(PyExc_ValueError, track.error());
        return pair(track.value()).release();
    });
}

PyObject* find_peaks(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) noexcept {
    return run([&]() -> PyObject* {
        // Nine parameters: signal, fs and refine are required, and the other six may be omitted.
        static constexpr std::array<Param, 9> params{{{"signal"},
                                                      {"fs"},
                                                      {"refine"},
                                                      {"rate_hint", kOptional},
                                                      {"min_rate", kOptional},
                                                      {"max_rate", kOptional},
                                                      {"detection_threshold", kOptional},
                                                      {"window_cycles", kOptional},
                                                      {"max_rate_change", kOptional}}};
        auto a = bind("find_peaks", params, args, nargs, kwnames);
        Float32Array signal("signal", a[0]);
        PeakConfig config;
        config.fs = arg<float>("fs", a[1]);
        config.refine = arg<bool>("refine", a[2]);
        // rate_hint is the only optional setting whose absence is kept as nullopt; the rest fall
        // back to numeric defaults.
        config.rate_hint = arg_or<std::optional<float>>("rate_hint", a[3], std::nullopt);
        // Omitted values take their defaults; an explicit None is refused.
        config.min_rate = arg_or<float>("min_rate", a[4], 40.0f);
        config.max_rate = arg_or<float>("max_rate", a[5], 220.0f);
        config.detection_threshold = arg_or<float>("detection_threshold", a[6], 0.45f);
        config.window_cycles = arg_or<float>("window_cycles", a[7], 2.5f);
        config.max_rate_change = arg_or<float>("max_rate_change", a[8], 1.0f);
        // distance_tolerance and smoothing are fixed here and cannot be changed from Python.
        config.distance_tolerance = 0.25f;
        config.smooth = true;

        const PeakSequences sequences = detect_peaks(signal.samples(), config);
        // Peaks from every sequence are concatenated in sequence order, so sequence boundaries are
        // lost. For example, sequences [[10, 20], [35]] give [10, 20, 35].
        std::vector<float> positions;
        for (const PeakSequence& sequence : sequences) {
            for (const Peak& peak : sequence)
                positions.push_back(peak.position);
        }
        return to_py(positions).release();
    });
}

PyObject* detrend_lambda_for_cutoff(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) noexcept {
    return run([&]() -> PyObject* {
        static constexpr std::array<Param, 2> params{{{"fs"}, {"cutoff"}}};
        auto a = bind("detrend_lambda_for_cutoff", params, args, nargs, kwnames);
        const float fs = arg<float>("fs", a[0]);
        const float cutoff = arg<float>("cutoff", a[1]);
        // The namespace qualification is required. An unqualified name would find this wrapper in
        // orvane::py first, which hides the core function, and the call would not compile.
        return to_py(orvane::detrend_lambda_for_cutoff(fs, cutoff)).release();
    });
}

PyObject* moving_average_window_for_cutoff(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames) noexcept {
    return run([&]() -> PyObject* {
        // force_odd has no default, so callers must pass all three arguments.
        static constexpr std::array<Param, 3> params{{{"fs"}, {"cutoff_hz"}, {"force_odd"}}};
        auto a = bind("moving_average_window_for_cutoff", params, args, nargs, kwnames);
        const float fs = arg<float>("fs", a[0]);
        const float cutoff_hz = arg<float>("cutoff_hz", a[1]);
        const bool force_odd = arg<bool>("force_odd", a[2]);
        // Qualified for the same reason as above; the result is converted with to_py.
        return to_py(orvane::moving_average_window_for_cutoff(fs, cutoff_hz, force_odd)).release();
    });
}

}  // namespace orvane::py
