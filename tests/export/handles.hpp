// Handle helpers shared by the handle tests: a session and a planner made
// through the C ABI, clones and frees that check their status, and a batch.
#pragma once

#include <vector>

#include "abi_util.hpp"

namespace handles {

using cabi::Bytes;
using cabi::Enc;
using cabi::Status;

inline void* new_session() {
    Status s;
    void* p = orvane_core_fn_constructor_session_new(
        cabi::buffer(cabi::session_config({"heart_rate"})), &s);
    EXPECT_EQ(s.code, 0) << s.message();
    EXPECT_NE(p, nullptr);
    return p;
}

inline void* clone_session(void* p) {
    Status s;
    void* c = orvane_core_fn_clone_session(p, &s);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(c, p);
    return c;
}

inline void free_session(void* p) {
    Status s;
    orvane_core_fn_free_session(p, &s);
    EXPECT_EQ(s.code, 0) << s.message();
}

inline Bytes batch(double t0, int frames) {
    std::vector<double> ts;
    std::vector<float> data, conf;
    for (int i = 0; i < frames; ++i) {
        ts.push_back(t0 + i / 30.0);
        data.push_back(static_cast<float>(i % 7));
        conf.push_back(1.0f);
    }
    return cabi::session_input(ts, {{"ppg_waveform", data, conf}});
}

inline void* new_planner() {
    Status s;
    void* p = orvane_core_fn_constructor_bufferplanner_new(
        Enc().u32(4).u32(2).u32(8).u32(16).u32(2).buf(), &s);
    EXPECT_EQ(s.code, 0);
    return p;
}

}  // namespace handles
