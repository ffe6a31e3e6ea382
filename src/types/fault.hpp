// Internal faults: broken invariants that no well-formed caller input produces.
// The core throws them; each boundary catches them and reports a failure value
// (never lets them cross a C call).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace orvane {

struct InternalFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A value or an error text; used by the few core operations that can fail on
// a name lookup.
template <typename T>
struct Expected {
    Expected(T v) : value_(std::move(v)) {}  // NOLINT: implicit by design
    static Expected failure(std::string message) {
        Expected e;
        e.error_ = std::move(message);
        return e;
    }
    bool ok() const { return value_.has_value(); }
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const std::string& error() const { return error_; }

  private:
    Expected() = default;
    std::optional<T> value_;
    std::string error_;
};

}  // namespace orvane
