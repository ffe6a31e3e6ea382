// A mutex that remembers a failed holder: when an exception escapes the
// guarded call, the lock is poisoned and every later call fails with the
// configured message instead of touching the possibly broken state.
#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "types/fault.hpp"

namespace orvane {

class PoisonLock {
  public:
    explicit PoisonLock(std::string poisoned_message)
        : poisoned_message_(std::move(poisoned_message)) {}
    PoisonLock(const PoisonLock&) = delete;
    PoisonLock& operator=(const PoisonLock&) = delete;

    // Runs f() while holding the lock. Throws InternalFault when the lock is
    // poisoned; poisons it when f() throws, then rethrows.
    template <typename F>
    decltype(auto) run(F&& f) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (poisoned_) throw InternalFault(poisoned_message_);
        try {
            return std::forward<F>(f)();
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    bool poisoned() {
        std::lock_guard<std::mutex> guard(mutex_);
        return poisoned_;
    }

  private:
    std::mutex mutex_;
    bool poisoned_ = false;
    const std::string poisoned_message_;
};

}  // namespace orvane
