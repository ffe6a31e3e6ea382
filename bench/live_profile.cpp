// The live call of the host benchmark (BM_LiveHost) as a plain program for
// instruction-level profilers: warms a session up with 60 s of history, then
// makes `calls` one-frame Incremental calls, each through profiled_call(), with
// the model's stand-in (an 8 MB sweep) between two calls when `cold` is 1.
//   live_profile [calls] [cold]   (default 30 1)
// Instructions and cache misses per call, under callgrind's cache simulation:
//   valgrind --tool=callgrind --cache-sim=yes --LL=4194304,16,64 --collect-atstart=no
//            --toggle-collect='*profiled_call*' live_profile 30 1
// (one line), then divide the totals of callgrind_annotate by `calls`. The
// last-level cache is simulated at the size of this machine's per-core L2.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "live_host.hpp"

namespace {

[[gnu::noinline]] std::size_t profiled_call(orvane::Session& session,
                                            const orvane::SessionInput& in) {
    const orvane::SessionResult r = session.process(in, orvane::waveform::Incremental{});
    return r.vitals.size();
}

}  // namespace

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 30;
    const bool cold = argc > 2 ? std::atoi(argv[2]) != 0 : true;

    orvane::Session session(live_host::host_config());
    live_host::warm_up(session, 1800, orvane::waveform::Incremental{});
    std::vector<float> memory(std::size_t{8} << 20 >> 2, 1.0f);
    orvane::SessionInput in;
    std::size_t vitals = 0;
    for (long k = 0; k < calls; ++k) {
        live_host::fill_batch(in, 1800 + static_cast<std::size_t>(k), 1);
        if (cold) live_host::model_stand_in(memory);
        vitals = profiled_call(session, in);
    }
    std::printf("%ld %s calls, %zu vitals in the last result\n", calls, cold ? "cold" : "warm",
                vitals);
    return 0;
}
