// A sequence of session calls on one object: the first chunk is the
// SessionConfig (a fixed one when it does not decode), then each step picks
// process (input and mode chunks), reset, or a clone/free pair.
#include <cstdint>

#include "fuzz_util.hpp"

using fuzz::buffer;
using fuzz::check;
using fuzz::Input;
using fuzz::Status;
using fuzz::take;
using fuzz::violated;

namespace {

constexpr std::uint8_t kFallbackConfig[] = {
    0,   0,   0,   1,   'm', 0, 0,    0,    1, 0, 0, 0, 10,  'h', 'e', 'a', 'r', 't',
    '_', 'r', 'a', 't', 'e', 0, 0x41, 0xF0, 0, 0, 0, 0, 0,   0,   0,   0,   0,   128,
    0,   0,   0,   0,   0,   0, 0,    4,    0, 0, 0, 4, 'F', 'a', 'c', 'e', 0};

constexpr int kMaxSteps = 12;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Status s;
    void* session = orvane_core_fn_constructor_session_new(buffer(in.chunk()), &s);
    if (!check(s)) {
        if (session != nullptr) violated();
        session = orvane_core_fn_constructor_session_new(buffer(kFallbackConfig), &s);
        if (!check(s) || session == nullptr) violated();
    }
    for (int step = 0; step < kMaxSteps && !in.empty(); ++step) {
        const std::uint8_t op = in.byte() % 3;
        void* ref = orvane_core_fn_clone_session(session, &s);
        if (!check(s) || ref != session) violated();
        if (op == 0) {
            const auto input = in.chunk();
            const auto mode = in.chunk();
            take(orvane_core_fn_method_session_process(ref, buffer(input), buffer(mode), &s), s);
        } else if (op == 1) {
            orvane_core_fn_method_session_reset(ref, &s);
            if (!check(s)) violated();
        } else {
            orvane_core_fn_free_session(ref, &s);
            if (!check(s)) violated();
        }
    }
    orvane_core_fn_free_session(session, &s);
    if (!check(s)) violated();
    return 0;
}
