// Helpers for driving liborvane_core through its C ABI the way a generated
// binding would: a big-endian encoder/decoder written independently of the
// library, buffer hand-over and status reading.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane_core.h"

namespace cabi {

using Bytes = std::vector<std::uint8_t>;

// The bits of a value as another type of the same size (std::bit_cast, which
// some libc++ builds such as emscripten's lack).
template <typename To, typename From>
To bits_as(const From& v) {
    static_assert(sizeof(To) == sizeof(From));
    To out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

// A status as the caller prepares it: code 0 and an empty error buffer.
struct Status : CallStatus {
    // Copying is deleted so the error buffer has exactly one owner, and the destructor frees it
    // once.
    Status() : CallStatus{0, {0, 0, nullptr}} {}
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    ~Status() { clear(); }

    // Takes the message out of the error buffer and releases it.
    std::string message() {
        // Copies the bytes before `clear` frees the buffer, so the returned text does not depend
        // on library memory.
        std::string text(reinterpret_cast<const char*>(error_buf.data),
                         static_cast<std::size_t>(error_buf.len));
        clear();
        return text;
    }
    // The free reports into a scratch status so this status's own fields stay untouched, and that
    // status is not checked. A buffer with zero capacity is not freed. The reset makes repeated
    // `clear` calls and the destructor do nothing.
    void clear() {
        CallStatus s{0, {0, 0, nullptr}};
        if (error_buf.capacity > 0) ffi_orvane_core_bytebuffer_free(error_buf, &s);
        error_buf = ByteBuffer{0, 0, nullptr};
    }
};

// A library-owned copy of `bytes`, ready to be handed to an operation.
inline ByteBuffer buffer(const Bytes& bytes) {
    // The size is narrowed to int32. The returned buffer is owned by the caller until an operation
    // takes it or `take` frees it.
    Status s;
    const ByteBuffer b = ffi_orvane_core_bytebuffer_from_bytes(
        BorrowedBytes{static_cast<std::int32_t>(bytes.size()), bytes.data()}, &s);
    if (s.code != 0) throw std::runtime_error("from_bytes failed: " + s.message());
    return b;
}

inline ByteBuffer buffer(const std::string& raw) {
    return buffer(Bytes(raw.begin(), raw.end()));
}

// The content of a returned buffer, which is released.
inline Bytes take(ByteBuffer b) {
    // The content is copied out before the buffer is freed; a failed free throws with the
    // library's message.
    Bytes out(b.data, b.data + b.len);
    Status s;
    ffi_orvane_core_bytebuffer_free(b, &s);
    if (s.code != 0) throw std::runtime_error("free failed: " + s.message());
    return out;
}

// The text the library is expected to report when an argument fails to decode: ("config", "x")
// gives "Failed to convert arg 'config': x".
inline std::string convert_error(const std::string& arg, const std::string& reason) {
    return "Failed to convert arg '" + arg + "': " + reason;
}

// ---- Encoding ----

class Enc {
  public:
    // Every writer appends to one growing byte vector and returns *this, so a whole record is
    // built in a single chain.
    Enc& u8(std::uint8_t v) {
        out_.push_back(v);
        return *this;
    }
    Enc& u32(std::uint32_t v) {
        // Most significant byte first: 0x01020304 becomes 01 02 03 04.
        for (int s = 24; s >= 0; s -= 8)
            out_.push_back(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    // The conversion to unsigned is modular, so -1 is written as FF FF FF FF.
    Enc& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    Enc& u64(std::uint64_t v) {
        for (int s = 56; s >= 0; s -= 8)
            out_.push_back(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    // Writes the IEEE-754 bit pattern big-endian: 1.0f becomes 3F 80 00 00.
    Enc& f32(float v) { return u32(bits_as<std::uint32_t>(v)); }
    Enc& f64(double v) { return u64(bits_as<std::uint64_t>(v)); }
    // Length prefix as i32, then the raw bytes with no terminator: a 2-byte string takes 6 bytes.
    Enc& str(const std::string& s) {
        i32(static_cast<std::int32_t>(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
        return *this;
    }
    Enc& raw(const Bytes& b) {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    Enc& rect(float x, float y, float w, float h) { return f32(x).f32(y).f32(w).f32(h); }
    // Sequences are an i32 element count followed by the elements.
    Enc& f32s(const std::vector<float>& v) {
        i32(static_cast<std::int32_t>(v.size()));
        for (float x : v)
            f32(x);
        return *this;
    }
    Enc& f64s(const std::vector<double>& v) {
        i32(static_cast<std::int32_t>(v.size()));
        for (double x : v)
            f64(x);
        return *this;
    }
    Enc& strs(const std::vector<std::string>& v) {
        i32(static_cast<std::int32_t>(v.size()));
        for (const auto& x : v)
            str(x);
        return *this;
    }
    const Bytes& bytes() const { return out_; }
    ByteBuffer buf() const { return buffer(out_); }

  private:
    Bytes out_;
};

// A SessionConfig with both optionals absent.
inline Bytes session_config(const std::vector<std::string>& vitals, float fps = 30.0f,
                            std::uint64_t input_size = 128, std::uint64_t n_inputs = 4,
                            const std::string& model = "test_model") {
    // This order is the wire order. Moving a field or dropping an absent-option tag (the single 0
    // byte) shifts every later field for the decoder.
    return Enc()
        .str(model)
        .strs(vitals)
        .u8(0)  // return_waveforms absent
        .f32(fps)
        .u64(input_size)
        .u64(n_inputs)
        .str("Face")
        .u8(0)  // estimate_rolling_vitals absent
        .bytes();
}

struct Signal {
    std::string name;
    std::vector<float> data;
    std::vector<float> confidence;
};

// A SessionInput; with `face`, one box (10, 20, 100, 120) per frame.
inline Bytes session_input(const std::vector<double>& timestamps,
                           const std::vector<Signal>& signals, bool face = true) {
    // With a face: tag 1, a row count, one four-float row per frame, then one 0.9 confidence per
    // frame. Without one: tag 0 alone. The signals follow, and the timestamps come last.
    Enc e;
    if (face) {
        e.u8(1).i32(static_cast<std::int32_t>(timestamps.size()));
        for (std::size_t i = 0; i < timestamps.size(); ++i)
            e.f32s({10, 20, 100, 120});
        e.f32s(std::vector<float>(timestamps.size(), 0.9f));
    } else {
        e.u8(0);
    }
    e.i32(static_cast<std::int32_t>(signals.size()));
    for (const Signal& s : signals)
        e.str(s.name).f32s(s.data).f32s(s.confidence);
    e.f64s(timestamps);
    return e.bytes();
}

// Frames [first, first + n) at 30 fps of a 72 bpm pulse and a 15 per minute
// breath, confidence 0.9; the timestamps go to `timestamps` when given.
inline Bytes pulse_batch(int first, int n, std::vector<double>* timestamps = nullptr) {
    // t comes from the absolute frame index, so a batch starting at frame 30 continues the same
    // waves without a phase jump. 1.2 Hz is 72 per minute and 0.25 Hz is 15 per minute.
    std::vector<double> ts;
    std::vector<float> ppg, resp, conf;
    for (int i = first; i < first + n; ++i) {
        const double t = i / 30.0;
        ts.push_back(t);
        ppg.push_back(static_cast<float>(std::sin(2.0 * std::numbers::pi * 1.2 * t)));
        resp.push_back(static_cast<float>(std::sin(2.0 * std::numbers::pi * 0.25 * t)));
        conf.push_back(0.9f);
    }
    if (timestamps) *timestamps = ts;
    return session_input(ts, {{"ppg_waveform", ppg, conf}, {"respiratory_waveform", resp, conf}});
}

// ---- Decoding ----

class Dec {
  public:
    // The decoder keeps a reference, so the byte vector must outlive it. Each read advances the
    // position.
    explicit Dec(const Bytes& b) : b_(b) {}
    std::uint8_t u8() {
        need(1);
        return b_[pos_++];
    }
    std::uint32_t u32() {
        need(4);
        // Rebuilds the value most significant byte first, the inverse of `Enc::u32`.
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v = (v << 8) | b_[pos_++];
        return v;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64() {
        need(8);
        std::uint64_t v = 0;
        for (int k = 0; k < 8; ++k)
            v = (v << 8) | b_[pos_++];
        return v;
    }
    float f32() { return bits_as<float>(u32()); }
    double f64() { return bits_as<double>(u64()); }
    // A negative length throws before any bytes are read, and `need` rejects a length past the
    // end.
    std::string str() {
        const std::int32_t n = i32();
        if (n < 0) throw std::runtime_error("negative string length");
        need(static_cast<std::size_t>(n));
        std::string s(b_.begin() + static_cast<std::ptrdiff_t>(pos_),
                      b_.begin() + static_cast<std::ptrdiff_t>(pos_) + n);
        pos_ += static_cast<std::size_t>(n);
        return s;
    }
    // Option tags must be 0 or 1; any other byte throws rather than being read as present.
    bool present() {
        const std::uint8_t tag = u8();
        if (tag > 1) throw std::runtime_error("bad option tag");
        return tag == 1;
    }
    std::size_t count() {
        const std::int32_t n = i32();
        if (n < 0) throw std::runtime_error("negative count");
        return static_cast<std::size_t>(n);
    }
    std::vector<float> f32s() {
        // Reads the count, then that many floats, each bounds-checked by `need`.
        std::vector<float> v(count());
        for (float& x : v)
            x = f32();
        return v;
    }
    std::vector<double> f64s() {
        std::vector<double> v(count());
        for (double& x : v)
            x = f64();
        return v;
    }
    std::size_t remaining() const { return b_.size() - pos_; }

  private:
    // pos_ never passes the size, so the subtraction cannot wrap.
    void need(std::size_t n) const {
        if (b_.size() - pos_ < n) throw std::runtime_error("truncated encoding");
    }
    const Bytes& b_;
    std::size_t pos_ = 0;
};

struct Waveform {
    std::vector<float> data;
    std::vector<float> confidence;
    std::string unit;
    std::string note;
};

struct Vital {
    float value = 0;
    float confidence = 0;
    std::string unit;
    std::string note;
};

// Name-keyed parts go into std::map, so the wire order of signals is lost after decoding.
struct Result {
    std::vector<double> timestamp;
    bool has_face = false;
    std::vector<std::vector<float>> face_coordinates;
    std::vector<float> face_confidence;
    std::optional<std::string> face_note;
    std::map<std::string, Waveform> waveforms;
    std::map<std::string, Vital> vitals;
    std::optional<std::map<std::string, Waveform>> rolling_vitals;
    float fps = 0;
    std::string message;
};

// Each entry is a key, then data, confidence, unit and note. With a repeated key, emplace keeps
// the first entry.
inline std::map<std::string, Waveform> decode_waveforms(Dec& d) {
    std::map<std::string, Waveform> out;
    const std::size_t n = d.count();
    for (std::size_t i = 0; i < n; ++i) {
        std::string key = d.str();
        Waveform w;
        w.data = d.f32s();
        w.confidence = d.f32s();
        w.unit = d.str();
        w.note = d.str();
        out.emplace(std::move(key), std::move(w));
    }
    return out;
}

// Decodes a whole SessionResult; throws when bytes are missing or left over.
inline Result decode_result(const Bytes& bytes) {
    // Fields are read in the SessionResult wire order. A fault anywhere throws from the Dec reads.
    Dec d(bytes);
    Result r;
    r.timestamp = d.f64s();
    r.has_face = d.present();
    if (r.has_face) {
        // Face rows are a count and then one float list per row, followed by the confidences and
        // an optional note.
        const std::size_t rows = d.count();
        for (std::size_t i = 0; i < rows; ++i)
            r.face_coordinates.push_back(d.f32s());
        r.face_confidence = d.f32s();
        if (d.present()) r.face_note = d.str();
    }
    r.waveforms = decode_waveforms(d);
    const std::size_t n = d.count();
    for (std::size_t i = 0; i < n; ++i) {
        std::string key = d.str();
        Vital v;
        v.value = d.f32();
        v.confidence = d.f32();
        v.unit = d.str();
        v.note = d.str();
        r.vitals.emplace(std::move(key), std::move(v));
    }
    // Rolling vitals are optional. fps and the message follow, and any trailing byte makes the
    // decode fail.
    if (d.present()) r.rolling_vitals = decode_waveforms(d);
    r.fps = d.f32();
    r.message = d.str();
    if (d.remaining() != 0) throw std::runtime_error("bytes left after SessionResult");
    return r;
}

}  // namespace cabi
