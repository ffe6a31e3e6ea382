// Reference-counted objects behind the opaque handles of the C ABI. A handle
// is the address of a Shared<T>; the count is atomic and the last reference
// dropped destroys the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <utility>

#include "types/fault.hpp"

namespace orvane::ffi {

template <typename T>
struct Shared {
    template <typename... A>
    explicit Shared(A&&... args) : value(std::forward<A>(args)...) {}

    T value;
    std::atomic<std::uint64_t> refs{1};
};

// Highest reference count an object may reach; one more is a fault.
inline constexpr std::uint64_t kMaxRefs = std::numeric_limits<std::int64_t>::max();

// A new object with a count of 1, returned as its handle.
template <typename T, typename... A>
void* make_handle(A&&... args) {
    return new Shared<T>(std::forward<A>(args)...);
}

template <typename T>
Shared<T>* from_handle(void* ptr) {
    if (ptr == nullptr) throw InternalFault("assertion failed: !ptr.is_null()");
    return static_cast<Shared<T>*>(ptr);
}

template <typename T>
void add_ref(Shared<T>* obj) {
    std::uint64_t n = obj->refs.load(std::memory_order_relaxed);
    do {
        if (n >= kMaxRefs) throw InternalFault("reference count overflow");
    } while (!obj->refs.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
}

template <typename T>
void drop_ref(Shared<T>* obj) noexcept {
    // acq_rel: the thread that destroys the object sees every other
    // thread's use of it (a fence would do too, but ThreadSanitizer does not
    // model fences).
    if (obj->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete obj;
}

// The one reference a method call is handed; dropped when the call ends,
// whether it succeeded or failed.
template <typename T>
class HandedRef {
  public:
    explicit HandedRef(void* ptr) : obj_(from_handle<T>(ptr)) {}
    HandedRef(const HandedRef&) = delete;
    HandedRef& operator=(const HandedRef&) = delete;
    ~HandedRef() { drop_ref(obj_); }

    T& operator*() const noexcept { return obj_->value; }
    T* operator->() const noexcept { return &obj_->value; }

  private:
    Shared<T>* obj_;
};

}  // namespace orvane::ffi
