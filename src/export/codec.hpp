// The value encoding of the C ABI: big-endian numbers, i32-counted strings,
// sequences and maps, one tag byte for optionals, i32 variant numbers (from 1)
// for enumerations, records field by field in declaration order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "orvane_core.h"
#include "types/bit_cast.hpp"
#include "types/records.hpp"

namespace orvane::ffi {

// A value could not be read from caller bytes; what() is the bare reason.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Empty when `bytes` is valid UTF-8, otherwise the decoder's message
// ("invalid utf-8 sequence of {} bytes from index {}" or
// "incomplete utf-8 byte sequence from index {}").
std::string utf8_error(std::span<const std::uint8_t> bytes);

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) noexcept
        : next_(bytes.data()), left_(bytes.size()) {}

    std::size_t remaining() const noexcept { return left_; }

    template <typename T>
    static T from_big_endian(const std::uint8_t* p) noexcept {
        using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
        U v = 0;
        for (std::size_t k = 0; k < sizeof(T); ++k)
            v = (v << 8) | p[k];
        return orvane::bit_cast<T>(v);
    }

    std::span<const std::uint8_t> take(std::size_t n);
    std::uint8_t u8() { return take(1)[0]; }
    std::uint32_t u32();
    std::uint64_t u64();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    float f32();
    double f64();
    bool boolean();
    // An i32 element count; a negative count is out of range.
    std::size_t count();
    // Tag byte of an optional value: true when a value follows.
    bool present();

  private:
    const std::uint8_t* next_;
    std::size_t left_;
};

// Growable output that hands its storage over as a ByteBuffer.
class Writer {
  public:
    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    void bytes(const void* p, std::size_t n);
    // Room for `n` more bytes without further growth.
    void reserve(std::size_t n) {
        if (cap_ - len_ < n) grow(len_ + n);
    }
    void u8(std::uint8_t v) { bytes(&v, 1); }
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f32(float v);
    void f64(double v);
    void boolean(bool v) { u8(v ? 1 : 0); }
    // An i32 element count; InternalFault when it does not fit.
    void count(std::size_t n);

    std::size_t size() const noexcept { return len_; }
    // The encoded bytes; the writer is empty afterwards.
    ByteBuffer finish() noexcept;

  private:
    void grow(std::size_t needed);
    std::uint8_t* data_ = nullptr;
    std::size_t len_ = 0;
    std::size_t cap_ = 0;
};

// Codec<T>::read / Codec<T>::write for every value that crosses the ABI.
template <typename T>
struct Codec;

template <>
struct Codec<bool> {
    static bool read(Reader& r) { return r.boolean(); }
    static void write(Writer& w, bool v) { w.boolean(v); }
};
template <>
struct Codec<std::uint32_t> {
    static std::uint32_t read(Reader& r) { return r.u32(); }
    static void write(Writer& w, std::uint32_t v) { w.u32(v); }
};
template <>
struct Codec<std::uint64_t> {
    static std::uint64_t read(Reader& r) { return r.u64(); }
    static void write(Writer& w, std::uint64_t v) { w.u64(v); }
};
template <>
struct Codec<float> {
    static float read(Reader& r) { return r.f32(); }
    static void write(Writer& w, float v) { w.f32(v); }
};
template <>
struct Codec<double> {
    static double read(Reader& r) { return r.f64(); }
    static void write(Writer& w, double v) { w.f64(v); }
};
template <>
struct Codec<std::string> {
    static std::string read(Reader& r);
    static void write(Writer& w, const std::string& v);
};

template <typename T>
struct Codec<std::optional<T>> {
    static std::optional<T> read(Reader& r) {
        if (!r.present()) return std::nullopt;
        return Codec<T>::read(r);
    }
    static void write(Writer& w, const std::optional<T>& v) {
        w.u8(v ? 1 : 0);
        if (v) Codec<T>::write(w, *v);
    }
};

template <typename T>
struct Codec<std::vector<T>> {
    static std::vector<T> read(Reader& r) {
        const std::size_t n = r.count();
        if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
            // Fixed-width elements are read in one piece; when too few bytes
            // remain, fail exactly where the element-by-element read would.
            constexpr std::size_t w = sizeof(T);
            const std::size_t whole = r.remaining() / w;
            if (n > whole) {
                r.take(whole * w);
                r.take(w);
            }
            const auto b = r.take(n * w);
            std::vector<T> out(n);
            for (std::size_t i = 0; i < n; ++i)
                out[i] = Reader::from_big_endian<T>(&b[i * w]);
            return out;
        }
        std::vector<T> out;
        // Every element takes at least one byte: never reserve beyond the input.
        out.reserve(std::min(n, r.remaining()));
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(Codec<T>::read(r));
        return out;
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.count(v.size());
        if constexpr (std::is_arithmetic_v<T>) w.reserve(v.size() * sizeof(T));
        for (const T& e : v)
            Codec<T>::write(w, e);
    }
};

// Maps are keyed by text; a repeated key keeps the later entry.
template <typename V>
struct Codec<std::unordered_map<std::string, V>> {
    static std::unordered_map<std::string, V> read(Reader& r) {
        const std::size_t n = r.count();
        std::unordered_map<std::string, V> out;
        out.reserve(std::min(n, r.remaining()));
        for (std::size_t i = 0; i < n; ++i) {
            std::string key = Codec<std::string>::read(r);
            V value = Codec<V>::read(r);
            out.insert_or_assign(std::move(key), std::move(value));
        }
        return out;
    }
    static void write(Writer& w, const std::unordered_map<std::string, V>& v) {
        w.count(v.size());
        for (const auto& [key, value] : v) {
            Codec<std::string>::write(w, key);
            Codec<V>::write(w, value);
        }
    }
};

// Entries keep their encoded order; a repeated key replaces the earlier value in
// its place, as for the unordered maps above.
template <typename V>
struct Codec<OrderedMap<V>> {
    static OrderedMap<V> read(Reader& r) {
        const std::size_t n = r.count();
        std::vector<typename OrderedMap<V>::value_type> entries;
        entries.reserve(std::min(n, r.remaining()));
        for (std::size_t i = 0; i < n; ++i) {
            std::string key = Codec<std::string>::read(r);
            V value = Codec<V>::read(r);
            entries.emplace_back(std::move(key), std::move(value));
        }
        return OrderedMap<V>::from_entries(std::move(entries));
    }
    static void write(Writer& w, const OrderedMap<V>& v) {
        w.count(v.size());
        for (const auto& [key, value] : v) {
            Codec<std::string>::write(w, key);
            Codec<V>::write(w, value);
        }
    }
};

#define ORVANE_DECLARE_CODEC(T)                   \
    template <>                                   \
    struct Codec<T> {                             \
        static T read(Reader& r);                 \
        static void write(Writer& w, const T& v); \
    };

ORVANE_DECLARE_CODEC(Rect)
ORVANE_DECLARE_CODEC(RoiMethod)
ORVANE_DECLARE_CODEC(FaceDetector)
ORVANE_DECLARE_CODEC(SessionConfig)
ORVANE_DECLARE_CODEC(FaceInput)
ORVANE_DECLARE_CODEC(SignalInput)
ORVANE_DECLARE_CODEC(SessionInput)
ORVANE_DECLARE_CODEC(WaveformMode)
ORVANE_DECLARE_CODEC(FaceResult)
ORVANE_DECLARE_CODEC(WaveformResult)
ORVANE_DECLARE_CODEC(VitalResult)
ORVANE_DECLARE_CODEC(SessionResult)
ORVANE_DECLARE_CODEC(VitalInfo)
ORVANE_DECLARE_CODEC(BufferConfig)
ORVANE_DECLARE_CODEC(BufferMetadata)
ORVANE_DECLARE_CODEC(BufferActionType)
ORVANE_DECLARE_CODEC(BufferAction)
ORVANE_DECLARE_CODEC(InferenceCommand)
ORVANE_DECLARE_CODEC(ExecutionPlan)
ORVANE_DECLARE_CODEC(InferenceMode)

#undef ORVANE_DECLARE_CODEC

// Reads exactly one T from `bytes`: DecodeError when bytes are missing, when
// the content is invalid, or when bytes are left over.
template <typename T>
T decode_exact(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    T value = Codec<T>::read(r);
    if (r.remaining() != 0)
        throw DecodeError("junk data left in buffer after lifting (count: " +
                          std::to_string(r.remaining()) + ")");
    return value;
}

// The encoding of `value` in a new buffer owned by the caller.
template <typename T>
ByteBuffer encode(const T& value) {
    Writer w;
    Codec<T>::write(w, value);
    return w.finish();
}

}  // namespace orvane::ffi
