// The orvane_quality exports that decode caller bytes. The first input byte
// selects assess_rate (window and vital_id chunks, fs and estimate scalars)
// or a sequence of monitor calls on one QualityMonitor: its SessionConfig
// chunk (a fixed one when it does not decode), then steps of process (input,
// heart_rate and respiratory_rate chunks), reset, or a clone/free pair.
#include <cstdint>

#include "fuzz_util.hpp"
#include "orvane_quality.h"

using fuzz::buffer;
using fuzz::check;
using fuzz::Input;
using fuzz::Status;
using fuzz::take;
using fuzz::violated;

namespace {

// SessionConfig: model "m", vitals heart_rate and respiratory_rate, no
// waveform list, 30 fps, 128 px, 4 inputs, roi "Face", rolling vitals absent.
constexpr std::uint8_t kConfig[] = {
    0,   0,   0,   1,   'm', 0, 0,    0,    2,   0,   0,   0,   10,  'h', 'e', 'a', 'r', 't', '_',
    'r', 'a', 't', 'e', 0,   0, 0,    16,   'r', 'e', 's', 'p', 'i', 'r', 'a', 't', 'o', 'r', 'y',
    '_', 'r', 'a', 't', 'e', 0, 0x41, 0xF0, 0,   0,   0,   0,   0,   0,   0,   0,   0,   128, 0,
    0,   0,   0,   0,   0,   0, 4,    0,    0,   0,   4,   'F', 'a', 'c', 'e', 0};

constexpr int kMaxSteps = 12;

void assess(Input& in) {
    Status s;
    const auto window = in.chunk();
    const float fs = in.f32();
    const auto vital = in.chunk();
    const float estimate = in.f32();
    take(orvane_quality_fn_func_assess_rate(buffer(window), fs, buffer(vital), estimate, &s), s);
}

void monitor(Input& in) {
    Status s;
    void* m = orvane_quality_fn_constructor_qualitymonitor_new(buffer(in.chunk()), &s);
    if (!check(s)) {
        if (m != nullptr) violated();
        m = orvane_quality_fn_constructor_qualitymonitor_new(buffer(kConfig), &s);
        if (!check(s) || m == nullptr) violated();
    }
    for (int step = 0; step < kMaxSteps && !in.empty(); ++step) {
        const std::uint8_t op = in.byte() % 3;
        void* ref = orvane_quality_fn_clone_qualitymonitor(m, &s);
        if (!check(s) || ref != m) violated();
        if (op == 0) {
            const auto input = in.chunk();
            const auto hr = in.chunk();
            const auto rr = in.chunk();
            take(orvane_quality_fn_method_qualitymonitor_process(ref, buffer(input), buffer(hr),
                                                                 buffer(rr), &s),
                 s);
        } else if (op == 1) {
            orvane_quality_fn_method_qualitymonitor_reset(ref, &s);
            if (!check(s)) violated();
        } else {
            orvane_quality_fn_free_qualitymonitor(ref, &s);
            if (!check(s)) violated();
        }
    }
    orvane_quality_fn_free_qualitymonitor(m, &s);
    if (!check(s)) violated();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    if (in.byte() % 2 == 0) {
        assess(in);
    } else {
        monitor(in);
    }
    return 0;
}
