// The companion namespace `orvane_quality`: the quality verdict on a heart- or
// respiratory-rate estimate, through the same frame as `orvane_core`'s
// exports (argument buffers owned by the callee, conversion failures as
// "Failed to convert arg '{}': {}", faults as status 2, counted handles).
#define ORVANE_QUALITY_NO_META_DECLARATIONS
#include "orvane_quality.h"

#include <optional>
#include <string>
#include <vector>

#include "export/call.hpp"
#include "export/describe_quality.hpp"
#include "export/handles.hpp"
#include "signal/quality.hpp"
#include "state/poison_lock.hpp"
#include "state/quality_monitor.hpp"

namespace orvane::ffi {

// ---- Value encodings of the namespace's records and enumerations ----
// Results only: no argument of this namespace carries them.

template <>
struct Codec<QualityVerdict> {
    // Enumerators are written one-based: the enumerator with underlying value 0 goes out as i32 1
    // and value 2 as 3, so a reader subtracts one to get the enumerator back.
    static void write(Writer& w, QualityVerdict v) { w.i32(static_cast<std::int32_t>(v) + 1); }
};
template <>
struct Codec<QualityReason> {
    // Same one-based numbering as QualityVerdict.
    static void write(Writer& w, QualityReason v) { w.i32(static_cast<std::int32_t>(v) + 1); }
};
template <>
struct Codec<QualityFigures> {
    static void write(Writer& w, const QualityFigures& v) {
        // Thirteen f32 values in this fixed order and nothing else, with no count or tag; a reader
        // takes them back by position, so reordering or adding a field changes the record's
        // layout.
        for (const float x :
             {v.concentration, v.spectral_rate, v.periodicity, v.periodicity_double,
              v.periodicity_triple, v.counted_rate, v.half_ratio, v.third_ratio, v.double_ratio,
              v.flat_share, v.clipped_share, v.motion_share, v.seconds})
            w.f32(x);
    }
};
template <>
struct Codec<RateAssessment> {
    // The fields go out as verdict, reason, the optional suggested rate, then the thirteen
    // figures; a reader must take them in this order.
    static void write(Writer& w, const RateAssessment& v) {
        Codec<QualityVerdict>::write(w, v.verdict);
        Codec<QualityReason>::write(w, v.reason);
        Codec<std::optional<float>>::write(w, v.suggested_rate);
        Codec<QualityFigures>::write(w, v.figures);
    }
};

// Built only as the result of QualityMonitor's process: a rate's assessment is set only when the
// caller passed that rate, and message carries whatever push returned.
struct MonitorReport {
    std::optional<RateAssessment> heart_rate;
    std::optional<RateAssessment> respiratory_rate;
    std::optional<std::string> message;
};
template <>
struct Codec<MonitorReport> {
    static void write(Writer& w, const MonitorReport& v) {
        Codec<std::optional<RateAssessment>>::write(w, v.heart_rate);
        Codec<std::optional<RateAssessment>>::write(w, v.respiratory_rate);
        Codec<std::optional<std::string>>::write(w, v.message);
    }
};

namespace {

// The vital of a raw vital_id argument; anything else fails to convert.
RateVital lift_rate_vital(ArgBuffer& arg) {
    // The id is compared exactly, so "Heart_Rate", or "heart_rate" with a trailing space, fails to
    // convert.
    const std::string id = lift_raw_string(arg);
    if (id == "heart_rate") return RateVital::HeartRate;
    if (id == "respiratory_rate") return RateVital::RespiratoryRate;
    // Nothing follows this call, so conversion_failed has to leave the function; for "hr" the
    // failure names vital_id and reads unknown vital id "hr" followed by the expected ids.
    conversion_failed("vital_id", "unknown vital id \"" + id +
                                      "\" (expected \"heart_rate\" or \"respiratory_rate\")");
}

}  // namespace

// A monitor behind its handle: one lock serialises process and reset, as a
// Session's does, and a fault inside them poisons it.
struct LockedMonitor {
    explicit LockedMonitor(const SessionConfig& config) : monitor(config) {}

    // Once a fault inside a locked run has poisoned the lock, later process and reset calls on
    // this handle fail with this message instead of reaching the monitor.
    PoisonLock lock{"Failed to lock QualityMonitor core: poisoned by an earlier failure"};
    QualityMonitor monitor;
};

}  // namespace orvane::ffi

using namespace orvane;
using namespace orvane::ffi;
namespace dq = orvane::ffi::describe::quality;
namespace d = orvane::ffi::describe;

using MonitorRef = HandedRef<LockedMonitor>;

extern "C" {

// ---- Function ----

ByteBuffer orvane_quality_fn_func_assess_rate(ByteBuffer window, float fs, ByteBuffer vital_id,
                                              float estimate, CallStatus* status) {
    return guarded(status, [&] {
        ArgBuffer window_arg(window), id_arg(vital_id);
        const auto window_v = lift<std::vector<float>>(window_arg, "window");
        // window is lifted before vital_id, so when both are bad, the window's failure is the one
        // reported.
        const RateVital vital = lift_rate_vital(id_arg);
        // A workspace of the call's own: the WebAssembly build has no
        // thread-local storage for the thread's workspace.
        QualityWorkspace workspace;
        // fs and estimate are plain floats passed as given, and the workspace lives only for the
        // length of this call.
        return encode(assess_rate(window_v, fs, vital, estimate, workspace));
    });
}

// ---- QualityMonitor ----

void* orvane_quality_fn_constructor_qualitymonitor_new(ByteBuffer config, CallStatus* status) {
    return guarded(status, [&] {
        ArgBuffer config_arg(config);
        const auto config_v = lift<SessionConfig>(config_arg, "config");
        // This takes the same SessionConfig record as a Session; a copy goes into the monitor,
        // which then lives behind a counted handle.
        return make_handle<LockedMonitor>(config_v);
    });
}

void* orvane_quality_fn_clone_qualitymonitor(void* ptr, CallStatus* status) {
    return guarded(status, [&] {
        // Same counting as the other objects' clones: every pointer returned here is freed once.
        add_ref(from_handle<LockedMonitor>(ptr));
        return ptr;
    });
}

void orvane_quality_fn_free_qualitymonitor(void* ptr, CallStatus* status) {
    guarded(status, [&] { drop_ref(from_handle<LockedMonitor>(ptr)); });
}

ByteBuffer orvane_quality_fn_method_qualitymonitor_process(void* ptr, ByteBuffer input,
                                                           ByteBuffer heart_rate,
                                                           ByteBuffer respiratory_rate,
                                                           CallStatus* status) {
    return guarded(status, [&] {
        ArgBuffer input_arg(input), hr_arg(heart_rate), rr_arg(respiratory_rate);
        // The handle is resolved after the three buffers are adopted, so a bad handle still
        // releases them.
        const MonitorRef monitor(ptr);
        const auto input_v = lift<SessionInput>(input_arg, "input");
        // An absent estimate skips that assessment; with both absent, the input is still pushed
        // and the report carries only the message.
        const auto hr_v = lift<std::optional<float>>(hr_arg, "heart_rate");
        const auto rr_v = lift<std::optional<float>>(rr_arg, "respiratory_rate");
        // Only push and the assessments run under the lock; a conversion failure happens before
        // the lock is taken, so it cannot poison the monitor.
        const MonitorReport report = monitor->lock.run([&] {
            QualityMonitor& m = monitor->monitor;
            MonitorReport r;
            // push runs on every call, before either assessment; for example, with heart_rate 72
            // and no respiratory_rate, the report holds the message and a heart-rate assessment
            // but no respiratory one.
            r.message = m.push(input_v);
            if (hr_v) r.heart_rate = m.assess(RateVital::HeartRate, *hr_v);
            if (rr_v) r.respiratory_rate = m.assess(RateVital::RespiratoryRate, *rr_v);
            return r;
        });
        return encode(report);
    });
}

void orvane_quality_fn_method_qualitymonitor_reset(void* ptr, CallStatus* status) {
    guarded(status, [&] {
        const MonitorRef monitor(ptr);
        // reset takes the same lock as process, so on one monitor it cannot overlap a process call
        // made from another thread.
        monitor->lock.run([&] { monitor->monitor.reset(); });
    });
}

// ---- Checksums ----

uint16_t orvane_quality_checksum_constructor_qualitymonitor_new(void) {
    // Each checksum is a compile-time constant taken from the item's description and returned with
    // no call status, so a caller can compare it before using the matching function.
    return d::checksum_of<dq::constructor_quality_monitor_new>;
}
uint16_t orvane_quality_checksum_func_assess_rate(void) {
    return d::checksum_of<dq::func_assess_rate>;
}
uint16_t orvane_quality_checksum_method_qualitymonitor_process(void) {
    return d::checksum_of<dq::method_quality_monitor_process>;
}
uint16_t orvane_quality_checksum_method_qualitymonitor_reset(void) {
    return d::checksum_of<dq::method_quality_monitor_reset>;
}

}  // extern "C"

// ---- Interface descriptions ----

#define ORVANE_META(symbol, item) \
    extern "C" ORVANE_EXPORT constinit const auto symbol = d::encode<dq::item>();

// Each line exports one constant symbol holding the encoded description of one item, built at
// compile time, and the macro is undefined right after the list.
ORVANE_META(META_NAMESPACE_ORVANE_QUALITY, namespace_item)
ORVANE_META(META_ORVANE_QUALITY_RECORD_MONITORREPORT, record_monitor_report)
ORVANE_META(META_ORVANE_QUALITY_RECORD_QUALITYFIGURES, record_quality_figures)
ORVANE_META(META_ORVANE_QUALITY_RECORD_RATEASSESSMENT, record_rate_assessment)
ORVANE_META(META_ORVANE_QUALITY_ENUM_QUALITYREASON, enum_quality_reason)
ORVANE_META(META_ORVANE_QUALITY_ENUM_QUALITYVERDICT, enum_quality_verdict)
ORVANE_META(META_ORVANE_QUALITY_INTERFACE_QUALITYMONITOR, object_quality_monitor)
ORVANE_META(META_ORVANE_QUALITY_CONSTRUCTOR_QUALITYMONITOR_NEW, constructor_quality_monitor_new)
ORVANE_META(META_ORVANE_QUALITY_FUNC_ASSESS_RATE, func_assess_rate)
ORVANE_META(META_ORVANE_QUALITY_METHOD_QUALITYMONITOR_PROCESS, method_quality_monitor_process)
ORVANE_META(META_ORVANE_QUALITY_METHOD_QUALITYMONITOR_RESET, method_quality_monitor_reset)

#undef ORVANE_META
