// Window estimates of the rolling traces kept from one Global call to the
// next. A window estimate depends only on the contents of its window (the
// timestamps and the input means of its frames), the derivation and, for some
// methods, what it derives from the call's rate hints (HintUse); a later call
// reuses it when all of these are the same, the contents bit for bit. The cache compares the inputs
// it was computed from with the session's current ones, so it never needs to be told about ingest,
// pruning or reset, and a window that changed in any bit is estimated again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "signal/methods.hpp"
#include "state/estimation.hpp"

namespace orvane {

struct RollingCache {
    // The means of one input series as the previous rolling run read them,
    // and the first frame they were aligned with.
    struct Series {
        std::int64_t first_frame = 0;
        std::vector<float> values;
        std::vector<float> confidence;  // empty when the series has none (all ones)
        bool known = false;
        // Frames before this one are unchanged since the previous run
        // (valid during the run whose number is `run`).
        std::size_t unchanged = 0;
        std::uint64_t run = 0;
    };
    struct Entry {
        std::size_t end = 0;  // last frame of the window
        HintUse use;
        Estimate estimate;
    };
    // The estimates of one vital's windows, in end-frame order.
    struct Trace {
        std::size_t derivation = SIZE_MAX;  // index in the vital's derivations
        std::vector<Entry> entries;
    };

    std::vector<double> timestamps;
    std::map<std::string, Series, std::less<>> series;
    std::vector<Trace> traces;  // per vital entry of the session
    std::vector<Entry> scratch;
    std::uint64_t run = 0;
};

}  // namespace orvane
