// assess_rate behind one plain C function, for bench_quality.py where the
// orvane_quality module is not built: q_assess returns verdict * 16 + reason
// and writes the figures in declaration order and the suggested rate (NaN
// when none).
#include <cmath>

#include "signal/quality.hpp"

extern "C" __attribute__((visibility("default"))) int q_assess(const float* x, unsigned long n,
                                                               float fs, int vital, float estimate,
                                                               float* figures, float* suggested) {
    using namespace orvane;
    static thread_local QualityWorkspace workspace;
    const RateAssessment a = assess_rate(
        std::span<const float>(x, n), fs,
        vital == 0 ? RateVital::HeartRate : RateVital::RespiratoryRate, estimate, workspace);
    const QualityFigures& f = a.figures;
    const float values[] = {
        f.concentration, f.spectral_rate, f.periodicity, f.periodicity_double, f.periodicity_triple,
        f.counted_rate,  f.half_ratio,    f.third_ratio, f.double_ratio,       f.flat_share,
        f.clipped_share, f.motion_share,  f.seconds};
    for (int i = 0; i < 13; ++i)
        figures[i] = values[i];
    *suggested = a.suggested_rate ? *a.suggested_rate : NAN;
    return static_cast<int>(a.verdict) * 16 + static_cast<int>(a.reason);
}
