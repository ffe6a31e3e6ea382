/*
 * Encodes and decodes values for the C ABI. Reader walks a caller-supplied byte span from front to
 * back through take, which every typed read is built on, and throws DecodeError as soon as bytes
 * run out. Writer appends big-endian bytes into a realloc-grown buffer and gives that storage away
 * in finish. Strings carry an i32 byte count and are UTF-8 checked on read. Reading and writing a
 * record share one field list, Fields<R>::each, so both sides use the same order. Variant-backed
 * enumerations are written as a 1-based i32 number followed by any payload.
 */
#include "export/codec.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "types/fault.hpp"

namespace orvane::ffi {

// ---- UTF-8 validation ----
//
// Reports the first maximal invalid subpart: its start index (the length of the
// valid prefix) and how many bytes it spans (1 to 3), or "incomplete" when the
// input ends inside a sequence that was well-formed so far.

std::string utf8_error(std::span<const std::uint8_t> v) {
    const std::size_t len = v.size();
    // A continuation byte has the bit pattern 10xxxxxx, which is the range 0x80 to 0xBF.
    const auto continuation = [](std::uint8_t b) { return (b & 0xC0u) == 0x80u; };
    std::size_t i = 0;
    while (i < len) {
        const std::uint8_t first = v[i];
        // An ASCII byte is a complete one-byte sequence and needs no further checks.
        if (first < 0x80u) {
            ++i;
            continue;
        }
        // Both lambdas capture i by reference, so their messages report the index of the current
        // lead byte.
        const auto invalid = [&](int n) {
            return "invalid utf-8 sequence of " + std::to_string(n) + " bytes from index " +
                   std::to_string(i);
        };
        const auto incomplete = [&] {
            return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        };
        std::size_t width = 0;
        // Lead bytes C2..DF, E0..EF and F0..F4 start 2-, 3- and 4-byte sequences. Continuation
        // bytes, C0, C1 and F5..FF can never lead and are reported as one-byte errors; for example
        // 0x80 at index 0 gives "invalid utf-8 sequence of 1 bytes from index 0".
        if (first >= 0xC2u && first <= 0xDFu) {
            width = 2;
        } else if (first >= 0xE0u && first <= 0xEFu) {
            width = 3;
        } else if (first >= 0xF0u && first <= 0xF4u) {
            width = 4;
        } else {
            return invalid(1);
        }
        // A lead byte that is the last byte of input is reported as incomplete rather than
        // invalid, because further bytes could still complete it.
        if (i + 1 >= len) return incomplete();
        // The second byte also excludes overlong forms, surrogates and code
        // points above U+10FFFF.
        const std::uint8_t second = v[i + 1];
        bool second_ok = continuation(second);
        // These narrowed ranges replace the generic continuation test rather than add to it: E0 80
        // fails here even though 80 is a continuation byte.
        if (first == 0xE0u) second_ok = second >= 0xA0u && second <= 0xBFu;
        if (first == 0xEDu) second_ok = second >= 0x80u && second <= 0x9Fu;
        if (first == 0xF0u) second_ok = second >= 0x90u && second <= 0xBFu;
        if (first == 0xF4u) second_ok = second >= 0x80u && second <= 0x8Fu;
        // Only the lead byte belonged to a valid prefix, so the invalid subpart is one byte long.
        if (!second_ok) return invalid(1);
        for (std::size_t k = 2; k < width; ++k) {
            if (i + k >= len) return incomplete();
            // The lead byte plus k-1 good continuation bytes form the invalid subpart. For E2 82
            // 41 at index 0, k is 2 and the message reports 2 bytes from index 0.
            if (!continuation(v[i + k])) return invalid(static_cast<int>(k));
        }
        i += width;
    }
    return {};
}

// ---- Reader ----

std::span<const std::uint8_t> Reader::take(std::size_t n) {
    // On failure next_ and left_ are left unchanged, so an error does not move the reader.
    if (left_ < n)
        throw DecodeError("not enough bytes remaining in buffer (" + std::to_string(left_) + " < " +
                          std::to_string(n) + ")");
    // The span points into the caller's bytes and is valid only while those bytes are.
    std::span<const std::uint8_t> out(next_, n);
    next_ += n;
    left_ -= n;
    return out;
}

std::uint32_t Reader::u32() {
    const auto b = take(4);
    // The most significant byte comes first: 00 00 01 02 gives 258.
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}

std::uint64_t Reader::u64() {
    const auto b = take(8);
    std::uint64_t v = 0;
    for (const std::uint8_t byte : b)
        v = (v << 8) | byte;
    return v;
}

float Reader::f32() {
    // The bits are reinterpreted, not numerically converted, so NaN payloads and signed zeros
    // round-trip.
    return orvane::bit_cast<float>(u32());
}

double Reader::f64() {
    return orvane::bit_cast<double>(u64());
}

bool Reader::boolean() {
    const std::uint8_t b = u8();
    // Any byte other than 0 or 1 is rejected rather than treated as true.
    if (b > 1) throw DecodeError("unexpected byte for Boolean");
    return b == 1;
}

std::size_t Reader::count() {
    const std::int32_t n = i32();
    // Counts are signed on the wire. FF FF FF FF decodes as -1 and is refused here before it could
    // become a huge size_t.
    if (n < 0) throw DecodeError("out of range integral type conversion attempted");
    return static_cast<std::size_t>(n);
}

bool Reader::present() {
    const std::uint8_t tag = u8();
    // Uses the same strict 0/1 rule as boolean, with its own message.
    if (tag > 1) throw DecodeError("unexpected tag byte for Option");
    return tag == 1;
}

// ---- Writer ----

Writer::~Writer() {
    std::free(data_);
}

void Writer::grow(std::size_t needed) {
    // Capacity starts at 64 and doubles until it covers needed. From 0 with 100 bytes needed, it
    // goes to 64 and then 128.
    std::size_t cap = cap_ < 64 ? 64 : cap_;
    while (cap < needed)
        cap *= 2;
    // realloc keeps the bytes already written. If it fails, data_ still owns the old block and the
    // destructor frees it.
    void* p = std::realloc(data_, cap);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
    cap_ = cap;
}

void Writer::bytes(const void* p, std::size_t n) {
    // Returning early avoids calling memcpy with a null data_ when nothing has been allocated yet.
    if (n == 0) return;
    // len_ never exceeds cap_, so this subtraction cannot wrap.
    if (cap_ - len_ < n) grow(len_ + n);
    std::memcpy(data_ + len_, p, n);
    len_ += n;
}

void Writer::u32(std::uint32_t v) {
    // The most significant byte comes first, matching Reader::u32.
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24),
                               static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    bytes(b, 4);
}

void Writer::u64(std::uint64_t v) {
    std::uint8_t b[8];
    // Fills from the last byte backwards and shifts out the low byte each step, so b[0] ends up
    // holding the top byte.
    for (int k = 7; k >= 0; --k) {
        b[k] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
    bytes(b, 8);
}

void Writer::f32(float v) {
    u32(orvane::bit_cast<std::uint32_t>(v));
}

void Writer::f64(double v) {
    u64(orvane::bit_cast<std::uint64_t>(v));
}

void Writer::count(std::size_t n) {
    // The limit mirrors Reader::count, which accepts only non-negative i32 values; a larger count
    // could not be read back.
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw InternalFault("value too long to encode (count: " + std::to_string(n) + ")");
    i32(static_cast<std::int32_t>(n));
}

ByteBuffer Writer::finish() noexcept {
    // An empty result hands out no storage; any block reserved so far is freed here instead.
    if (len_ == 0) {
        std::free(data_);
        data_ = nullptr;
        cap_ = 0;
        return ByteBuffer{0, 0, nullptr};
    }
    // Ownership of data_ passes to the returned ByteBuffer, together with its capacity and length.
    const ByteBuffer out{cap_, len_, data_};
    // Clearing the members keeps the destructor from freeing storage that now belongs to the
    // caller.
    data_ = nullptr;
    len_ = 0;
    cap_ = 0;
    return out;
}

// ---- Strings ----

std::string Codec<std::string>::read(Reader& r) {
    const std::size_t n = r.count();
    // take throws before any validation if fewer than n bytes remain.
    const auto b = r.take(n);
    std::string error = utf8_error(b);
    // The UTF-8 message becomes the DecodeError reason unchanged.
    if (!error.empty()) throw DecodeError(error);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

void Codec<std::string>::write(Writer& w, const std::string& v) {
    // count throws for an oversized string before any of its bytes are written.
    w.count(v.size());
    w.bytes(v.data(), v.size());
}

// ---- Records ----

namespace {

// Fields<R>::each(v, f) calls f with every field of the record v (mutable or
// const) in wire order; the codecs below read and write records through it.
template <typename R>
struct Fields;

template <>
struct Fields<Rect> {
    static void each(auto& v, auto&& f) { f(v.x, v.y, v.width, v.height); }
};
template <>
struct Fields<roi::Custom> {
    static void each(auto& v, auto&& f) { f(v.left, v.top, v.right, v.bottom); }
};
// Each list's order is the wire order for both read_record and write_record, so reordering a list
// changes the encoding on both sides at once.
template <>
struct Fields<SessionConfig> {
    static void each(auto& v, auto&& f) {
        f(v.model_name, v.supported_vitals, v.return_waveforms, v.fps_target, v.input_size,
          v.n_inputs, v.roi_method, v.estimate_rolling_vitals);
    }
};
template <>
struct Fields<FaceInput> {
    static void each(auto& v, auto&& f) { f(v.coordinates, v.confidence); }
};
template <>
struct Fields<SignalInput> {
    static void each(auto& v, auto&& f) { f(v.data, v.confidence); }
};
template <>
struct Fields<SessionInput> {
    static void each(auto& v, auto&& f) { f(v.face, v.signals, v.timestamp); }
};
template <>
struct Fields<FaceResult> {
    static void each(auto& v, auto&& f) { f(v.coordinates, v.confidence, v.note); }
};
template <>
struct Fields<WaveformResult> {
    static void each(auto& v, auto&& f) { f(v.data, v.confidence, v.unit, v.note); }
};
template <>
struct Fields<VitalResult> {
    static void each(auto& v, auto&& f) { f(v.value, v.confidence, v.unit, v.note); }
};
template <>
struct Fields<SessionResult> {
    static void each(auto& v, auto&& f) {
        f(v.timestamp, v.face, v.waveforms, v.vitals, v.rolling_vitals, v.fps, v.message);
    }
};
template <>
struct Fields<VitalInfo> {
    static void each(auto& v, auto&& f) {
        f(v.id, v.display_name, v.short_name, v.unit, v.color, v.emoji, v.min_value, v.max_value,
          v.min_window_seconds, v.preferred_window_seconds);
    }
};
template <>
struct Fields<BufferConfig> {
    static void each(auto& v, auto&& f) {
        f(v.min_no_state, v.min_with_state, v.stream_max, v.file_max, v.overlap);
    }
};
template <>
struct Fields<BufferMetadata> {
    static void each(auto& v, auto&& f) { f(v.id, v.roi, v.count, v.created_at, v.last_seen); }
};
template <>
struct Fields<BufferAction> {
    static void each(auto& v, auto&& f) { f(v.action, v.matched_id, v.roi); }
};
template <>
struct Fields<InferenceCommand> {
    static void each(auto& v, auto&& f) { f(v.buffer_id, v.take_count, v.keep_count); }
};
template <>
struct Fields<ExecutionPlan> {
    static void each(auto& v, auto&& f) { f(v.command, v.buffers_to_drop); }
};

// The comma fold reads the fields strictly left to right.
template <typename R>
R read_record(Reader& r) {
    R v;
    // Each field is decoded by the Codec for its own declared type and assigned in place, so R
    // must be default-constructible.
    Fields<R>::each(v, [&r](auto&... field) {
        ((field = Codec<std::remove_cvref_t<decltype(field)>>::read(r)), ...);
    });
    return v;
}

template <typename R>
void write_record(Writer& w, const R& v) {
    // Writes mirror reads, using the same field list in the same order.
    Fields<R>::each(v, [&w](const auto&... field) {
        (Codec<std::remove_cvref_t<decltype(field)>>::write(w, field), ...);
    });
}

}  // namespace

// Defines the Codec<T> members declared in the header by delegating to the record helpers above.
#define ORVANE_RECORD_CODEC(T)                    \
    T Codec<T>::read(Reader& r) {                 \
        return read_record<T>(r);                 \
    }                                             \
    void Codec<T>::write(Writer& w, const T& v) { \
        write_record(w, v);                       \
    }

ORVANE_RECORD_CODEC(Rect)
ORVANE_RECORD_CODEC(SessionConfig)
ORVANE_RECORD_CODEC(FaceInput)
ORVANE_RECORD_CODEC(SignalInput)
ORVANE_RECORD_CODEC(SessionInput)
ORVANE_RECORD_CODEC(FaceResult)
ORVANE_RECORD_CODEC(WaveformResult)
ORVANE_RECORD_CODEC(VitalResult)
ORVANE_RECORD_CODEC(SessionResult)
ORVANE_RECORD_CODEC(VitalInfo)
ORVANE_RECORD_CODEC(BufferConfig)
ORVANE_RECORD_CODEC(BufferMetadata)
ORVANE_RECORD_CODEC(BufferAction)
ORVANE_RECORD_CODEC(InferenceCommand)
ORVANE_RECORD_CODEC(ExecutionPlan)

#undef ORVANE_RECORD_CODEC

// ---- Enumerations ----

namespace {

// Being [[noreturn]] lets the enum switches below end in a call to this function without a return
// statement.
[[noreturn]] void invalid_enum(const char* name, std::int32_t n) {
    throw DecodeError(std::string("Invalid ") + name + " enum value: " + std::to_string(n));
}

// Plain enumerations numbered 1..last on the wire.
template <typename E>
E read_plain_enum(Reader& r, const char* name, E last) {
    const std::int32_t n = r.i32();
    // last is the highest accepted number. With FaceDetector::AppleVision as last, the valid range
    // is 1 to the underlying value of AppleVision.
    if (n < 1 || n > static_cast<std::int32_t>(last)) invalid_enum(name, n);
    return static_cast<E>(n);
}

template <typename V>
std::int32_t variant_number(const V& v) {
    // Variant index 0 becomes wire number 1, matching the case labels in the readers below.
    return static_cast<std::int32_t>(v.index()) + 1;
}

}  // namespace

FaceDetector Codec<FaceDetector>::read(Reader& r) {
    return read_plain_enum(r, "FaceDetector", FaceDetector::AppleVision);
}
void Codec<FaceDetector>::write(Writer& w, const FaceDetector& v) {
    // The enumerator's underlying value is written unchanged, so it has to lie in the 1..last
    // range that read_plain_enum accepts.
    w.i32(static_cast<std::int32_t>(v));
}

BufferActionType Codec<BufferActionType>::read(Reader& r) {
    return read_plain_enum(r, "BufferActionType", BufferActionType::Ignore);
}
void Codec<BufferActionType>::write(Writer& w, const BufferActionType& v) {
    w.i32(static_cast<std::int32_t>(v));
}

InferenceMode Codec<InferenceMode>::read(Reader& r) {
    return read_plain_enum(r, "InferenceMode", InferenceMode::File);
}
void Codec<InferenceMode>::write(Writer& w, const InferenceMode& v) {
    w.i32(static_cast<std::int32_t>(v));
}

RoiMethod Codec<RoiMethod>::read(Reader& r) {
    const std::int32_t n = r.i32();
    switch (n) {
        case 1:
            return roi::Face{};
        case 2:
            return roi::Forehead{};
        case 3:
            return roi::UpperBody{};
        case 4:
            return roi::UpperBodyCropped{};
        case 5:
            // Custom is the only RoiMethod number followed by a payload, namely its four f32
            // fields.
            return read_record<roi::Custom>(r);
        default:
            invalid_enum("RoiMethod", n);
    }
}
void Codec<RoiMethod>::write(Writer& w, const RoiMethod& v) {
    w.i32(variant_number(v));
    // The other alternatives carry no data, so only their number is written.
    if (const auto* c = std::get_if<roi::Custom>(&v)) write_record(w, *c);
}

WaveformMode Codec<WaveformMode>::read(Reader& r) {
    const std::int32_t n = r.i32();
    switch (n) {
        case 1:
            return waveform::Incremental{};
        case 2:
            // Windowed carries its window length as one f32 directly after the number.
            return waveform::Windowed{r.f32()};
        case 3:
            return waveform::Global{};
        default:
            invalid_enum("WaveformMode", n);
    }
}
void Codec<WaveformMode>::write(Writer& w, const WaveformMode& v) {
    w.i32(variant_number(v));
    if (const auto* windowed = std::get_if<waveform::Windowed>(&v)) w.f32(windowed->seconds);
}

}  // namespace orvane::ffi
