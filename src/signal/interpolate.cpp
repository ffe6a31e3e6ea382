#include "signal/interpolate.hpp"

#include <cstddef>
#include <limits>

namespace orvane {

std::vector<float> interpolate_linear(std::span<const float> x, std::span<const float> y,
                                      std::span<const float> q) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    if (x.size() != y.size()) return std::vector<float>(q.size(), nan);
    std::vector<float> out(q.size(), nan);
    if (q.empty() || x.empty()) return out;  // no knots: nothing to interpolate from

    const std::size_t last = x.size() - 1;
    std::size_t j = 0;  // segment cursor; only moves forward
    for (std::size_t i = 0; i < q.size(); ++i) {
        const float v = q[i];
        if (v <= x[0]) {
            out[i] = y[0];
        } else if (v >= x[last]) {
            out[i] = y[last];
        } else if (last == 0) {
            // A single knot and a query compared unordered with it (NaN):
            // there is no segment to interpolate on.
            out[i] = nan;
        } else {
            while (j + 1 < last && v > x[j + 1])
                ++j;
            // The queries that follow in the same segment, in one loop the
            // compiler runs several lanes wide (same operations per query).
            const float x0 = x[j];
            const float x1 = x[j + 1];
            const float y0 = y[j];
            const float dy = y[j + 1] - y[j];
            const float dx = x1 - x0;
            std::size_t end = i + 1;
            while (end < q.size() && q[end] > x[0] && q[end] < x[last] &&
                   (q[end] <= x1 || j + 1 >= last))
                ++end;
            for (std::size_t k = i; k < end; ++k)
                out[k] = dy * ((q[k] - x0) / dx) + y0;
            i = end - 1;
        }
    }
    return out;
}

}  // namespace orvane
