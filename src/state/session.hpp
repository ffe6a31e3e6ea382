// The stateful session: bounded per-signal history, vital estimation and
// result assembly. `Session` guards a `SessionState` with one lock.
#pragma once

#include <memory>

#include "state/poison_lock.hpp"
#include "types/records.hpp"

namespace orvane {

struct SessionState;

class Session {
  public:
    explicit Session(SessionConfig config);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Never fails for bad input (an invalid batch yields a result whose
    // message holds the error text). Throws InternalFault when the lock is
    // poisoned ("Failed to lock Session core") or an invariant breaks; a
    // fault escaping process/reset poisons the lock for good. A failed
    // allocation (std::bad_alloc) is such a fault: the state may be half
    // updated, so the session is poisoned rather than rolled back.
    SessionResult process(const SessionInput& input, const WaveformMode& mode);
    void reset();

  private:
    PoisonLock lock_{"Failed to lock Session core"};
    std::unique_ptr<SessionState> state_;
};

}  // namespace orvane
