#include "export/codec.hpp"

#include <bit>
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
    const auto continuation = [](std::uint8_t b) { return (b & 0xC0u) == 0x80u; };
    std::size_t i = 0;
    while (i < len) {
        const std::uint8_t first = v[i];
        if (first < 0x80u) {
            ++i;
            continue;
        }
        const auto invalid = [&](int n) {
            return "invalid utf-8 sequence of " + std::to_string(n) + " bytes from index " +
                   std::to_string(i);
        };
        const auto incomplete = [&] {
            return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        };
        std::size_t width = 0;
        if (first >= 0xC2u && first <= 0xDFu) {
            width = 2;
        } else if (first >= 0xE0u && first <= 0xEFu) {
            width = 3;
        } else if (first >= 0xF0u && first <= 0xF4u) {
            width = 4;
        } else {
            return invalid(1);
        }
        if (i + 1 >= len) return incomplete();
        // The second byte also excludes overlong forms, surrogates and code
        // points above U+10FFFF.
        const std::uint8_t second = v[i + 1];
        bool second_ok = continuation(second);
        if (first == 0xE0u) second_ok = second >= 0xA0u && second <= 0xBFu;
        if (first == 0xEDu) second_ok = second >= 0x80u && second <= 0x9Fu;
        if (first == 0xF0u) second_ok = second >= 0x90u && second <= 0xBFu;
        if (first == 0xF4u) second_ok = second >= 0x80u && second <= 0x8Fu;
        if (!second_ok) return invalid(1);
        for (std::size_t k = 2; k < width; ++k) {
            if (i + k >= len) return incomplete();
            if (!continuation(v[i + k])) return invalid(static_cast<int>(k));
        }
        i += width;
    }
    return {};
}

// ---- Reader ----

std::span<const std::uint8_t> Reader::take(std::size_t n) {
    if (left_ < n)
        throw DecodeError("not enough bytes remaining in buffer (" + std::to_string(left_) + " < " +
                          std::to_string(n) + ")");
    std::span<const std::uint8_t> out(next_, n);
    next_ += n;
    left_ -= n;
    return out;
}

std::uint32_t Reader::u32() {
    const auto b = take(4);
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
    return std::bit_cast<float>(u32());
}

double Reader::f64() {
    return std::bit_cast<double>(u64());
}

bool Reader::boolean() {
    const std::uint8_t b = u8();
    if (b > 1) throw DecodeError("unexpected byte for Boolean");
    return b == 1;
}

std::size_t Reader::count() {
    const std::int32_t n = i32();
    if (n < 0) throw DecodeError("out of range integral type conversion attempted");
    return static_cast<std::size_t>(n);
}

bool Reader::present() {
    const std::uint8_t tag = u8();
    if (tag > 1) throw DecodeError("unexpected tag byte for Option");
    return tag == 1;
}

// ---- Writer ----

Writer::~Writer() {
    std::free(data_);
}

void Writer::grow(std::size_t needed) {
    std::size_t cap = cap_ < 64 ? 64 : cap_;
    while (cap < needed)
        cap *= 2;
    void* p = std::realloc(data_, cap);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
    cap_ = cap;
}

void Writer::bytes(const void* p, std::size_t n) {
    if (n == 0) return;
    if (cap_ - len_ < n) grow(len_ + n);
    std::memcpy(data_ + len_, p, n);
    len_ += n;
}

void Writer::u32(std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24),
                               static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    bytes(b, 4);
}

void Writer::u64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int k = 7; k >= 0; --k) {
        b[k] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
    bytes(b, 8);
}

void Writer::f32(float v) {
    u32(std::bit_cast<std::uint32_t>(v));
}

void Writer::f64(double v) {
    u64(std::bit_cast<std::uint64_t>(v));
}

void Writer::count(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw InternalFault("value too long to encode (count: " + std::to_string(n) + ")");
    i32(static_cast<std::int32_t>(n));
}

ByteBuffer Writer::finish() noexcept {
    if (len_ == 0) {
        std::free(data_);
        data_ = nullptr;
        cap_ = 0;
        return ByteBuffer{0, 0, nullptr};
    }
    const ByteBuffer out{cap_, len_, data_};
    data_ = nullptr;
    len_ = 0;
    cap_ = 0;
    return out;
}

// ---- Strings ----

std::string Codec<std::string>::read(Reader& r) {
    const std::size_t n = r.count();
    const auto b = r.take(n);
    std::string error = utf8_error(b);
    if (!error.empty()) throw DecodeError(error);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

void Codec<std::string>::write(Writer& w, const std::string& v) {
    w.count(v.size());
    w.bytes(v.data(), v.size());
}

// ---- Enumerations ----

namespace {

[[noreturn]] void invalid_enum(const char* name, std::int32_t n) {
    throw DecodeError(std::string("Invalid ") + name + " enum value: " + std::to_string(n));
}

// Plain enumerations numbered 1..last on the wire.
template <typename E>
E read_plain_enum(Reader& r, const char* name, E last) {
    const std::int32_t n = r.i32();
    if (n < 1 || n > static_cast<std::int32_t>(last)) invalid_enum(name, n);
    return static_cast<E>(n);
}

template <typename V>
std::int32_t variant_number(const V& v) {
    return static_cast<std::int32_t>(v.index()) + 1;
}

}  // namespace

FaceDetector Codec<FaceDetector>::read(Reader& r) {
    return read_plain_enum(r, "FaceDetector", FaceDetector::AppleVision);
}
void Codec<FaceDetector>::write(Writer& w, const FaceDetector& v) {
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
        case 5: {
            roi::Custom c;
            c.left = r.f32();
            c.top = r.f32();
            c.right = r.f32();
            c.bottom = r.f32();
            return c;
        }
        default:
            invalid_enum("RoiMethod", n);
    }
}
void Codec<RoiMethod>::write(Writer& w, const RoiMethod& v) {
    w.i32(variant_number(v));
    if (const auto* c = std::get_if<roi::Custom>(&v)) {
        w.f32(c->left);
        w.f32(c->top);
        w.f32(c->right);
        w.f32(c->bottom);
    }
}

WaveformMode Codec<WaveformMode>::read(Reader& r) {
    const std::int32_t n = r.i32();
    switch (n) {
        case 1:
            return waveform::Incremental{};
        case 2:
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

// ---- Records: fields in declaration order ----

template <typename T>
static T get(Reader& r) {
    return Codec<T>::read(r);
}

template <typename T>
static void put(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}

Rect Codec<Rect>::read(Reader& r) {
    Rect v;
    v.x = r.f32();
    v.y = r.f32();
    v.width = r.f32();
    v.height = r.f32();
    return v;
}
void Codec<Rect>::write(Writer& w, const Rect& v) {
    w.f32(v.x);
    w.f32(v.y);
    w.f32(v.width);
    w.f32(v.height);
}

SessionConfig Codec<SessionConfig>::read(Reader& r) {
    SessionConfig v;
    v.model_name = get<std::string>(r);
    v.supported_vitals = get<std::vector<std::string>>(r);
    v.return_waveforms = get<std::optional<std::vector<std::string>>>(r);
    v.fps_target = r.f32();
    v.input_size = r.u64();
    v.n_inputs = r.u64();
    v.roi_method = get<std::string>(r);
    v.estimate_rolling_vitals = get<std::optional<bool>>(r);
    return v;
}
void Codec<SessionConfig>::write(Writer& w, const SessionConfig& v) {
    put(w, v.model_name);
    put(w, v.supported_vitals);
    put(w, v.return_waveforms);
    w.f32(v.fps_target);
    w.u64(v.input_size);
    w.u64(v.n_inputs);
    put(w, v.roi_method);
    put(w, v.estimate_rolling_vitals);
}

FaceInput Codec<FaceInput>::read(Reader& r) {
    FaceInput v;
    v.coordinates = get<std::vector<std::vector<float>>>(r);
    v.confidence = get<std::vector<float>>(r);
    return v;
}
void Codec<FaceInput>::write(Writer& w, const FaceInput& v) {
    put(w, v.coordinates);
    put(w, v.confidence);
}

SignalInput Codec<SignalInput>::read(Reader& r) {
    SignalInput v;
    v.data = get<std::vector<float>>(r);
    v.confidence = get<std::vector<float>>(r);
    return v;
}
void Codec<SignalInput>::write(Writer& w, const SignalInput& v) {
    put(w, v.data);
    put(w, v.confidence);
}

SessionInput Codec<SessionInput>::read(Reader& r) {
    SessionInput v;
    v.face = get<std::optional<FaceInput>>(r);
    v.signals = get<std::unordered_map<std::string, SignalInput>>(r);
    v.timestamp = get<std::vector<double>>(r);
    return v;
}
void Codec<SessionInput>::write(Writer& w, const SessionInput& v) {
    put(w, v.face);
    put(w, v.signals);
    put(w, v.timestamp);
}

FaceResult Codec<FaceResult>::read(Reader& r) {
    FaceResult v;
    v.coordinates = get<std::vector<std::vector<float>>>(r);
    v.confidence = get<std::vector<float>>(r);
    v.note = get<std::optional<std::string>>(r);
    return v;
}
void Codec<FaceResult>::write(Writer& w, const FaceResult& v) {
    put(w, v.coordinates);
    put(w, v.confidence);
    put(w, v.note);
}

WaveformResult Codec<WaveformResult>::read(Reader& r) {
    WaveformResult v;
    v.data = get<std::vector<float>>(r);
    v.confidence = get<std::vector<float>>(r);
    v.unit = get<std::string>(r);
    v.note = get<std::string>(r);
    return v;
}
void Codec<WaveformResult>::write(Writer& w, const WaveformResult& v) {
    put(w, v.data);
    put(w, v.confidence);
    put(w, v.unit);
    put(w, v.note);
}

VitalResult Codec<VitalResult>::read(Reader& r) {
    VitalResult v;
    v.value = r.f32();
    v.confidence = r.f32();
    v.unit = get<std::string>(r);
    v.note = get<std::string>(r);
    return v;
}
void Codec<VitalResult>::write(Writer& w, const VitalResult& v) {
    w.f32(v.value);
    w.f32(v.confidence);
    put(w, v.unit);
    put(w, v.note);
}

SessionResult Codec<SessionResult>::read(Reader& r) {
    SessionResult v;
    v.timestamp = get<std::vector<double>>(r);
    v.face = get<std::optional<FaceResult>>(r);
    v.waveforms = get<std::unordered_map<std::string, WaveformResult>>(r);
    v.vitals = get<std::unordered_map<std::string, VitalResult>>(r);
    v.rolling_vitals = get<std::optional<std::unordered_map<std::string, WaveformResult>>>(r);
    v.fps = r.f32();
    v.message = get<std::string>(r);
    return v;
}
void Codec<SessionResult>::write(Writer& w, const SessionResult& v) {
    put(w, v.timestamp);
    put(w, v.face);
    put(w, v.waveforms);
    put(w, v.vitals);
    put(w, v.rolling_vitals);
    w.f32(v.fps);
    put(w, v.message);
}

VitalInfo Codec<VitalInfo>::read(Reader& r) {
    VitalInfo v;
    v.id = get<std::string>(r);
    v.display_name = get<std::string>(r);
    v.short_name = get<std::string>(r);
    v.unit = get<std::string>(r);
    v.color = get<std::string>(r);
    v.emoji = get<std::string>(r);
    v.min_value = get<std::optional<float>>(r);
    v.max_value = get<std::optional<float>>(r);
    v.min_window_seconds = get<std::optional<float>>(r);
    v.preferred_window_seconds = get<std::optional<float>>(r);
    return v;
}
void Codec<VitalInfo>::write(Writer& w, const VitalInfo& v) {
    put(w, v.id);
    put(w, v.display_name);
    put(w, v.short_name);
    put(w, v.unit);
    put(w, v.color);
    put(w, v.emoji);
    put(w, v.min_value);
    put(w, v.max_value);
    put(w, v.min_window_seconds);
    put(w, v.preferred_window_seconds);
}

BufferConfig Codec<BufferConfig>::read(Reader& r) {
    BufferConfig v;
    v.min_no_state = r.u32();
    v.min_with_state = r.u32();
    v.stream_max = r.u32();
    v.file_max = r.u32();
    v.overlap = r.u32();
    return v;
}
void Codec<BufferConfig>::write(Writer& w, const BufferConfig& v) {
    w.u32(v.min_no_state);
    w.u32(v.min_with_state);
    w.u32(v.stream_max);
    w.u32(v.file_max);
    w.u32(v.overlap);
}

BufferMetadata Codec<BufferMetadata>::read(Reader& r) {
    BufferMetadata v;
    v.id = get<std::string>(r);
    v.roi = get<Rect>(r);
    v.count = r.u32();
    v.created_at = r.f64();
    v.last_seen = r.f64();
    return v;
}
void Codec<BufferMetadata>::write(Writer& w, const BufferMetadata& v) {
    put(w, v.id);
    put(w, v.roi);
    w.u32(v.count);
    w.f64(v.created_at);
    w.f64(v.last_seen);
}

BufferAction Codec<BufferAction>::read(Reader& r) {
    BufferAction v;
    v.action = get<BufferActionType>(r);
    v.matched_id = get<std::optional<std::string>>(r);
    v.roi = get<std::optional<Rect>>(r);
    return v;
}
void Codec<BufferAction>::write(Writer& w, const BufferAction& v) {
    put(w, v.action);
    put(w, v.matched_id);
    put(w, v.roi);
}

InferenceCommand Codec<InferenceCommand>::read(Reader& r) {
    InferenceCommand v;
    v.buffer_id = get<std::string>(r);
    v.take_count = r.u32();
    v.keep_count = r.u32();
    return v;
}
void Codec<InferenceCommand>::write(Writer& w, const InferenceCommand& v) {
    put(w, v.buffer_id);
    w.u32(v.take_count);
    w.u32(v.keep_count);
}

ExecutionPlan Codec<ExecutionPlan>::read(Reader& r) {
    ExecutionPlan v;
    v.command = get<std::optional<InferenceCommand>>(r);
    v.buffers_to_drop = get<std::vector<std::string>>(r);
    return v;
}
void Codec<ExecutionPlan>::write(Writer& w, const ExecutionPlan& v) {
    put(w, v.command);
    put(w, v.buffers_to_drop);
}

}  // namespace orvane::ffi
