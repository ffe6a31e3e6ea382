// The call frame and the buffer-management exports.
#include <cstring>
#include <string>

#include "export/call.hpp"
#include "types/fault.hpp"

namespace orvane::ffi {

// A null status means nothing is reported. The code is set to 2 and the buffer nulled before
// copying, so if the copy throws the caller still sees the failure code with an empty message
// rather than stale buffer fields.
void report_failure(CallStatus* status, std::string_view message) noexcept {
    if (status == nullptr) return;
    if (message.empty()) message = "Unknown panic!";
    status->code = 2;
    status->error_buf = ByteBuffer{0, 0, nullptr};
    try {
        status->error_buf =
            copy_bytes({reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
    } catch (...) {
        // Out of memory: the code alone reports the failure.
    }
}

// Always throws; for example arg "fs" and reason "x" give "Failed to convert arg 'fs': x".
void conversion_failed(std::string_view arg, std::string_view reason) {
    std::string message = "Failed to convert arg '";
    message.append(arg);
    message.append("': ");
    message.append(reason);
    throw ConversionFailure(message);
}

// The bytes are copied into the string before drop(), so the returned value owns its data once the
// argument buffer is gone.
std::string lift_raw_string(ArgBuffer& arg) {
    const auto bytes = arg.bytes();
    std::string value(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    arg.drop();
    return value;
}

// Only 0 and 1 are accepted; any other byte, such as 2 or -1, throws ConversionFailure instead of
// being read as true.
bool lift_bool(std::int8_t v, std::string_view name) {
    if (v != 0 && v != 1) conversion_failed(name, "unexpected byte for Boolean");
    return v == 1;
}

}  // namespace orvane::ffi

using namespace orvane::ffi;

extern "C" {

// Returns a zero-filled buffer of the requested size, with exceptions routed through guarded.
ByteBuffer ffi_orvane_core_bytebuffer_alloc(uint64_t size, CallStatus* status) {
    return guarded(status, [&] { return allocate_zeroed(size); });
}

// A negative length is refused first; a zero length returns an empty buffer without touching data,
// so null data is accepted only then.
ByteBuffer ffi_orvane_core_bytebuffer_from_bytes(BorrowedBytes bytes, CallStatus* status) {
    return guarded(status, [&] {
        if (bytes.len < 0) throw orvane::InternalFault("bytes length negative or overflowed");
        if (bytes.len == 0) return ByteBuffer{0, 0, nullptr};
        if (bytes.data == nullptr)
            throw orvane::InternalFault("null BorrowedBytes data with non-zero length");
        return copy_bytes({bytes.data, static_cast<std::size_t>(bytes.len)});
    });
}

void ffi_orvane_core_bytebuffer_free(ByteBuffer buf, CallStatus* status) {
    guarded(status, [&] {
        check_invariants(buf);
        release(buf);
    });
}

// Ownership of buf passes to this call, so a failed reserve releases it before rethrowing; the
// caller must not free it again.
ByteBuffer ffi_orvane_core_bytebuffer_reserve(ByteBuffer buf, uint64_t additional,
                                              CallStatus* status) {
    return guarded(status, [&] {
        check_invariants(buf);
        try {
            return reserve(buf, additional);
        } catch (...) {
            // The buffer was handed over: release it on failure too.
            release(buf);
            throw;
        }
    });
}

// A fixed number, not computed from the descriptions.
uint32_t ffi_orvane_core_contract_version(void) {
    return 26;
}

}  // extern "C"
