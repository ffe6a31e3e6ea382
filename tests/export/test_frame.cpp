// The call frame seen from a foreign caller: buffer management, the contract
// version, the geometry/ROI/planner functions and the wire encoding examples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>

#include "abi_util.hpp"

using cabi::Bytes;
using cabi::Dec;
using cabi::Enc;
using cabi::Status;

namespace {

// A requested size becomes both len and capacity, and the storage comes back zero-filled. A size
// of 0 still gives a buffer that free accepts with status 0. Its data pointer is not checked, so
// it may or may not be null.
TEST(Buffers, AllocZeroFilledAndEmpty) {
    Status s;
    ByteBuffer b = ffi_orvane_core_bytebuffer_alloc(5, &s);
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(b.len, 5u);
    EXPECT_EQ(b.capacity, 5u);
    ASSERT_NE(b.data, nullptr);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(b.data[i], 0);
    ffi_orvane_core_bytebuffer_free(b, &s);
    EXPECT_EQ(s.code, 0);

    ByteBuffer e = ffi_orvane_core_bytebuffer_alloc(0, &s);
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(e.len, 0u);
    EXPECT_EQ(e.capacity, 0u);
    ffi_orvane_core_bytebuffer_free(e, &s);
    EXPECT_EQ(s.code, 0);
}

TEST(Buffers, AllocAboveSignedRangeIsCapacityOverflow) {
    Status s;
    // 2^63 is one past the largest signed 64-bit value (2^63 - 1), so it is rejected before any
    // allocation. The buffer comes back with null data and zero len and capacity.
    ByteBuffer b = ffi_orvane_core_bytebuffer_alloc(std::uint64_t{1} << 63, &s);
    EXPECT_EQ(s.code, 2);
    EXPECT_EQ(s.message(), "capacity overflow");
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.len, 0u);
    EXPECT_EQ(b.capacity, 0u);
}

TEST(Buffers, AllocBeyondTheAddressSpaceIsCapacityOverflow) {
    // Only where size_t is narrower than 64 bits can a size below 2^63 still fail to fit the
    // address space.
    if (sizeof(std::size_t) >= sizeof(std::uint64_t))
        GTEST_SKIP() << "every size up to 2^63 - 1 fits size_t here";
    constexpr std::uint64_t k2p32 = std::uint64_t{1} << 32;
    // A truncating cast would hand out 0 or 16 bytes of storage for these.
    for (std::uint64_t size : {k2p32, k2p32 + 16}) {
        SCOPED_TRACE(size);
        Status s;
        ByteBuffer b = ffi_orvane_core_bytebuffer_alloc(size, &s);
        EXPECT_EQ(s.code, 2);
        EXPECT_EQ(s.message(), "capacity overflow");
        EXPECT_EQ(b.data, nullptr);
        EXPECT_EQ(b.capacity, 0u);

        Status r;
        // Reserve gets the same size check on its growth amount. The {1, 2, 3} buffer is handed
        // over here and comes back as null data on failure.
        b = ffi_orvane_core_bytebuffer_reserve(cabi::buffer(Bytes{1, 2, 3}), size, &r);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.message(), "capacity overflow");
        EXPECT_EQ(b.data, nullptr);
    }
}

TEST(Buffers, FromBytesCopiesAndRejectsBadViews) {
    const std::uint8_t src[3] = {7, 8, 9};
    Status s;
    // BorrowedBytes is a length then a pointer. A different data pointer in the result shows the
    // bytes were copied out of src.
    ByteBuffer b = ffi_orvane_core_bytebuffer_from_bytes(BorrowedBytes{3, src}, &s);
    ASSERT_EQ(s.code, 0);
    EXPECT_NE(b.data, src);
    EXPECT_EQ(cabi::take(b), (Bytes{7, 8, 9}));

    // A zero-length view may carry a null pointer; the result is an empty buffer.
    ByteBuffer e = ffi_orvane_core_bytebuffer_from_bytes(BorrowedBytes{0, nullptr}, &s);
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(e.len, 0u);
    EXPECT_EQ(e.capacity, 0u);
    ffi_orvane_core_bytebuffer_free(e, &s);

    // A length of -1 is rejected without reading src.
    ByteBuffer neg = ffi_orvane_core_bytebuffer_from_bytes(BorrowedBytes{-1, src}, &s);
    EXPECT_EQ(s.code, 2);
    EXPECT_EQ(s.message(), "bytes length negative or overflowed");
    EXPECT_EQ(neg.data, nullptr);

    // A fresh Status, so the message checked below comes only from the null-data call.
    Status s2;
    ByteBuffer null_data = ffi_orvane_core_bytebuffer_from_bytes(BorrowedBytes{4, nullptr}, &s2);
    EXPECT_EQ(s2.code, 2);
    EXPECT_FALSE(s2.message().empty());
    EXPECT_EQ(null_data.data, nullptr);
}

TEST(Buffers, ReserveGrowsAndKeepsContent) {
    Status s;
    ByteBuffer b = cabi::buffer(Bytes{1, 2, 3});
    ASSERT_EQ(b.capacity, 3u);
    // Reserve consumes its argument and returns the buffer to use from then on; the old value must
    // not be touched afterwards. The extra room is counted beyond len, so 3 + 10 gives a capacity
    // of at least 13.
    b = ffi_orvane_core_bytebuffer_reserve(b, 10, &s);
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(b.len, 3u);
    EXPECT_GE(b.capacity, 13u);
    // The new room is writable by the caller.
    for (std::uint64_t i = b.len; i < b.capacity; ++i)
        b.data[i] = 0xAB;

    // Enough room already: the same buffer comes back.
    const ByteBuffer before = b;
    b = ffi_orvane_core_bytebuffer_reserve(b, 10, &s);
    ASSERT_EQ(s.code, 0);
    // With len 3 and a capacity of at least 13, asking for 10 more needs no growth, so the pointer
    // and capacity are unchanged.
    EXPECT_EQ(b.data, before.data);
    EXPECT_EQ(b.capacity, before.capacity);
    EXPECT_EQ(cabi::take(b), (Bytes{1, 2, 3}));

    // An empty buffer gets storage.
    ByteBuffer e = ffi_orvane_core_bytebuffer_reserve(ByteBuffer{0, 0, nullptr}, 4, &s);
    ASSERT_EQ(s.code, 0);
    EXPECT_GE(e.capacity, 4u);
    EXPECT_EQ(e.len, 0u);
    ffi_orvane_core_bytebuffer_free(e, &s);
    EXPECT_EQ(s.code, 0);
}

TEST(Buffers, ReserveOverflowConsumesTheBuffer) {
    Status s;
    // The buffer is handed over and released even though the call fails
    // (the leak checker would report it otherwise).
    ByteBuffer b = ffi_orvane_core_bytebuffer_reserve(
        cabi::buffer(Bytes{1, 2, 3}), std::numeric_limits<std::uint64_t>::max(), &s);
    EXPECT_EQ(s.code, 2);
    EXPECT_EQ(s.message(), "capacity overflow");
    EXPECT_EQ(b.data, nullptr);
}

// One malformed buffer per case. capacity and len go into the buffer as given, with_data picks
// stack storage or a null pointer, and violation is the exact message every entry point must
// report.
struct BrokenBuffer {
    const char* name;
    std::uint64_t capacity;
    std::uint64_t len;
    bool with_data;
    const char* violation;
};

// gtest uses this to print a parameter in failure output, so a case shows up by its name instead
// of as raw bytes.
void PrintTo(const BrokenBuffer& c, std::ostream* os) {
    *os << c.name;
}

class BrokenBuffers : public testing::TestWithParam<BrokenBuffer> {};

// A buffer that breaks its invariants is reported and never released: the
// storage below lives on the stack, so releasing it would crash under ASan.
TEST_P(BrokenBuffers, RejectedByFreeAndByOperations) {
    const BrokenBuffer& c = GetParam();
    std::uint8_t storage[32] = {};
    // Field order is capacity, len, data. Each case breaks exactly one rule: len within capacity,
    // or zero capacity and zero len when data is null.
    const ByteBuffer broken{c.capacity, c.len, c.with_data ? storage : nullptr};

    Status s;
    ffi_orvane_core_bytebuffer_free(broken, &s);
    EXPECT_EQ(s.code, 2);
    EXPECT_EQ(s.message(), c.violation);

    Status r;
    // Reserve checks the buffer before any growth and reports the same violation text as free.
    ffi_orvane_core_bytebuffer_reserve(broken, 1, &r);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.message(), c.violation);

    // As an operation argument: the other buffer is still released.
    Status op;
    // The broken buffer is the first argument and fails first. On failure the float result is 0.0.
    const float iou = orvane_core_fn_func_compute_iou(broken, Enc().rect(0, 0, 10, 10).buf(), &op);
    EXPECT_EQ(op.code, 2);
    EXPECT_EQ(op.message(), c.violation);
    EXPECT_EQ(iou, 0.0f);
}

// Three cases: len 20 above capacity 16 with real storage, a null pointer with capacity 16, and a
// null pointer with len 16. The lambda turns each name into the instance's test name.
INSTANTIATE_TEST_SUITE_P(Frame, BrokenBuffers,
                         testing::Values(BrokenBuffer{"len_above_capacity", 16, 20, true,
                                                      "ByteBuffer length exceeds capacity"},
                                         BrokenBuffer{"null_with_capacity", 16, 0, false,
                                                      "null ByteBuffer had non-zero capacity"},
                                         BrokenBuffer{"null_with_len", 0, 16, false,
                                                      "null ByteBuffer had non-zero length"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Buffers, EmptyBufferPlaceholderIsNeverReleased) {
    // An empty buffer may carry any non-null placeholder; it is never freed
    // (freeing this one would crash under ASan).
    static std::uint8_t placeholder;
    // placeholder is static so its address stays valid for the whole test.
    const ByteBuffer empty{0, 0, &placeholder};
    Status s;
    ffi_orvane_core_bytebuffer_free(empty, &s);
    EXPECT_EQ(s.code, 0);
    // Growing from a placeholder allocates new storage instead of reusing the placeholder's
    // address.
    ByteBuffer grown = ffi_orvane_core_bytebuffer_reserve(empty, 2, &s);
    ASSERT_EQ(s.code, 0);
    EXPECT_NE(grown.data, &placeholder);
    EXPECT_GE(grown.capacity, 2u);
    ffi_orvane_core_bytebuffer_free(grown, &s);
    // An empty buffer passed as rect "a" reads as 0 bytes available. The first 4-byte field fails
    // with "0 < 4".
    EXPECT_EQ(orvane_core_fn_func_compute_iou(empty, Enc().rect(0, 0, 1, 1).buf(), &s), 0.0f);
    EXPECT_EQ(s.code, 2);
    EXPECT_EQ(s.message(),
              cabi::convert_error("a", "not enough bytes remaining in buffer (0 < 4)"));
}

TEST(Frame, ContractVersion) {
    // The library reports this number itself, so this test fails whenever the exported contract
    // version changes.
    EXPECT_EQ(ffi_orvane_core_contract_version(), 26u);
}

TEST(Frame, ErrorBufferIsACallerOwnedCopy) {
    // Two failures in a row each get their own buffer.
    Status a, b;
    // An empty first argument makes the call fail. The two calls are identical, so only the buffer
    // addresses can differ.
    orvane_core_fn_func_compute_iou(cabi::buffer(Bytes{}), Enc().rect(0, 0, 1, 1).buf(), &a);
    orvane_core_fn_func_compute_iou(cabi::buffer(Bytes{}), Enc().rect(0, 0, 1, 1).buf(), &b);
    ASSERT_EQ(a.code, 2);
    ASSERT_EQ(b.code, 2);
    EXPECT_NE(a.error_buf.data, b.error_buf.data);
    // Error buffers are sized exactly, with len equal to capacity.
    EXPECT_EQ(a.error_buf.len, a.error_buf.capacity);
    EXPECT_EQ(a.message(), b.message());
}

// ---- Geometry ----

TEST(Geometry, ComputeIouThroughTheAbi) {
    Status s;
    EXPECT_EQ(orvane_core_fn_func_compute_iou(Enc().rect(0, 0, 10, 10).buf(),
                                              Enc().rect(0, 0, 10, 10).buf(), &s),
              1.0f);
    EXPECT_EQ(s.code, 0);
    // On success no error buffer is allocated.
    EXPECT_EQ(s.error_buf.data, nullptr);
    // Half overlap along x: intersection 50, union 150.
    EXPECT_FLOAT_EQ(orvane_core_fn_func_compute_iou(Enc().rect(0, 0, 10, 10).buf(),
                                                    Enc().rect(5, 0, 10, 10).buf(), &s),
                    50.0f / 150.0f);
    EXPECT_EQ(s.code, 0);
}

TEST(Geometry, IsContainedTakesTheFractionAsGiven) {
    Status s;
    // The second rect is the "outer" argument, as the error message at the end of the rect
    // failures test shows. The threshold is passed straight through as a fraction.
    const auto run = [&](float pct) {
        return orvane_core_fn_func_is_contained(Enc().rect(5, 5, 10, 10).buf(),
                                                Enc().rect(10, 10, 100, 100).buf(), pct, &s);
    };
    // These rects sit right at the 0.5 boundary: 0.5 passes and 0.51 already fails.
    EXPECT_EQ(run(0.5f), 1);
    EXPECT_EQ(run(0.51f), 0);
    // Status is reused, so only the last call's code is checked.
    EXPECT_EQ(s.code, 0);
}

TEST(Geometry, RectConversionFailures) {
    struct Case {
        Bytes a, b;
        std::string expected;
    };
    // A rect is 16 bytes: four 4-byte fields.
    const Bytes rect = Enc().rect(0, 0, 10, 10).bytes();
    // 15 bytes run out after three fields with 3 left, 17 leave 1 byte over, and a 7-byte "b"
    // fails on its second field with 3 left. In the last case the 3-byte "a" fails first, so "b"
    // is never reported.
    const Case cases[] = {
        {Bytes{}, rect, cabi::convert_error("a", "not enough bytes remaining in buffer (0 < 4)")},
        {Bytes(15, 0), rect,
         cabi::convert_error("a", "not enough bytes remaining in buffer (3 < 4)")},
        {Bytes(17, 0), rect,
         cabi::convert_error("a", "junk data left in buffer after lifting (count: 1)")},
        {rect, Bytes(7, 0),
         cabi::convert_error("b", "not enough bytes remaining in buffer (3 < 4)")},
        // The first failing argument is reported; the second buffer is still
        // released.
        {Bytes(3, 0), Bytes(40, 0),
         cabi::convert_error("a", "not enough bytes remaining in buffer (3 < 4)")},
    };
    for (const Case& c : cases) {
        Status s;
        // Every failure returns 0.0 together with a fresh error message.
        EXPECT_EQ(orvane_core_fn_func_compute_iou(cabi::buffer(c.a), cabi::buffer(c.b), &s), 0.0f);
        EXPECT_EQ(s.code, 2);
        EXPECT_EQ(s.message(), c.expected);
    }

    Status s;
    EXPECT_EQ(
        orvane_core_fn_func_is_contained(cabi::buffer(rect), cabi::buffer(Bytes(20, 0)), 0.5f, &s),
        0);
    EXPECT_EQ(s.code, 2);
    EXPECT_EQ(s.message(),
              cabi::convert_error("outer", "junk data left in buffer after lifting (count: 4)"));
}

// ---- ROI ----

Bytes call_roi(const Bytes& face, const Bytes& method, const Bytes& detector, const Bytes& width,
               const Bytes& height, std::int8_t force_even, Status& s) {
    // Every argument goes in as a new buffer. On failure the helper checks the output is empty and
    // returns empty Bytes, so callers must check s before decoding.
    ByteBuffer out = orvane_core_fn_func_calculate_roi(cabi::buffer(face), cabi::buffer(method),
                                                       cabi::buffer(detector), cabi::buffer(width),
                                                       cabi::buffer(height), force_even, &s);
    if (s.code != 0) {
        EXPECT_EQ(out.data, nullptr);
        EXPECT_EQ(out.len, 0u);
        return {};
    }
    return cabi::take(out);
}

TEST(Roi, ForeheadIsA16ByteRect) {
    Status s;
    // Bytes{0} is an Option with tag 0, meaning absent, for both container sizes.
    const Bytes out = call_roi(Enc().rect(0, 0, 100, 100).bytes(), Enc().i32(2).bytes(),
                               Enc().i32(1).bytes(), Bytes{0}, Bytes{0}, 0, s);
    ASSERT_EQ(s.code, 0) << s.message();
    ASSERT_EQ(out.size(), 16u);
    Dec d(out);
    // The 16 bytes decode as four f32 values: x, y, width, height.
    EXPECT_NEAR(d.f32(), 35.0f, 1e-4f);
    EXPECT_NEAR(d.f32(), 15.0f, 1e-4f);
    EXPECT_NEAR(d.f32(), 30.0f, 1e-4f);
    EXPECT_NEAR(d.f32(), 10.0f, 1e-4f);
}

TEST(Roi, CustomCarriesItsFourFractions) {
    // RoiMethod::Custom is 20 bytes: the number 5, then left, top, right, bottom.
    const Bytes custom = Enc().i32(5).f32(0.5f).f32(0.0f).f32(0.0f).f32(0.25f).bytes();
    ASSERT_EQ(custom.size(), 20u);
    // The four leading bytes show the variant number is a big-endian i32.
    ASSERT_EQ((Bytes(custom.begin(), custom.begin() + 4)), (Bytes{0, 0, 0, 5}));
    Status s;
    const Bytes out = call_roi(Enc().rect(10, 20, 30, 40).bytes(), custom, Enc().i32(1).bytes(),
                               Bytes{0}, Bytes{0}, 0, s);
    ASSERT_EQ(s.code, 0) << s.message();
    Dec d(out);
    // The left side moves out by half the width, the bottom by a quarter of
    // the height.
    EXPECT_FLOAT_EQ(d.f32(), -5.0f);
    EXPECT_FLOAT_EQ(d.f32(), 20.0f);
    // The width grows by the 15 the left edge moved (30 + 15 = 45). The height gains a quarter of
    // 40 (40 + 10 = 50). The top edge stays at 20.
    EXPECT_FLOAT_EQ(d.f32(), 45.0f);
    EXPECT_FLOAT_EQ(d.f32(), 50.0f);
}

TEST(Roi, ConversionFailuresNameTheFirstBadArgument) {
    const Bytes face = Enc().rect(0, 0, 100, 100).bytes();
    const Bytes face_method = Enc().i32(1).bytes();
    const Bytes def = Enc().i32(1).bytes();
    struct Case {
        Bytes method, detector, width, height;
        std::int8_t force_even;
        std::string expected;
    };
    // Values 6 and -1 are outside RoiMethod, 0 and 3 are rejected as FaceDetector values, and
    // Option tag 2 is unknown. Tag 1 followed by a single byte leaves 1 < 4. A trailing byte after
    // tag 0 is junk, and 2 and -1 are rejected as Booleans. The last case has i32 5 and one f32 (8
    // bytes), so reading the top fraction finds 0 bytes left.
    const Case cases[] = {
        {Enc().i32(6).bytes(),
         def,
         {0},
         {0},
         0,
         cabi::convert_error("method", "Invalid RoiMethod enum value: 6")},
        {Enc().i32(-1).bytes(),
         def,
         {0},
         {0},
         0,
         cabi::convert_error("method", "Invalid RoiMethod enum value: -1")},
        {face_method,
         Enc().i32(0).bytes(),
         {0},
         {0},
         0,
         cabi::convert_error("detector", "Invalid FaceDetector enum value: 0")},
        {face_method,
         Enc().i32(3).bytes(),
         {0},
         {0},
         0,
         cabi::convert_error("detector", "Invalid FaceDetector enum value: 3")},
        {face_method,
         def,
         {2},
         {0},
         0,
         cabi::convert_error("container_width", "unexpected tag byte for Option")},
        {face_method,
         def,
         {1, 0x42},
         {0},
         0,
         cabi::convert_error("container_width", "not enough bytes remaining in buffer (1 < 4)")},
        {face_method,
         def,
         {0},
         {0, 0},
         0,
         cabi::convert_error("container_height",
                             "junk data left in buffer after lifting (count: 1)")},
        {face_method,
         def,
         {0},
         {0},
         2,
         cabi::convert_error("force_even", "unexpected byte for Boolean")},
        {face_method,
         def,
         {0},
         {0},
         -1,
         cabi::convert_error("force_even", "unexpected byte for Boolean")},
        // Buffer-carried arguments are converted before the bools.
        {Enc().i32(9).bytes(),
         def,
         {0},
         {0},
         7,
         cabi::convert_error("method", "Invalid RoiMethod enum value: 9")},
        // Custom without its fields.
        {Enc().i32(5).f32(1).bytes(),
         def,
         {0},
         {0},
         0,
         cabi::convert_error("method", "not enough bytes remaining in buffer (0 < 4)")},
    };
    for (const Case& c : cases) {
        Status s;
        // Each case gets a fresh Status, so no message carries over from an earlier case.
        call_roi(face, c.method, c.detector, c.width, c.height, c.force_even, s);
        EXPECT_EQ(s.code, 2);
        EXPECT_EQ(s.message(), c.expected);
    }
}

TEST(Roi, PresentOptionalIsFiveBytes) {
    // Clipping to a 50 by 60 container shows the optionals arrive as values.
    Status s;
    // All-zero custom fractions leave the face at 0, 0, 100, 100. The 50 and 60 in the output can
    // only come from the containers. Each container is tag byte 1 followed by an f32.
    const Bytes out = call_roi(
        Enc().rect(0, 0, 100, 100).bytes(), Enc().i32(5).f32(0).f32(0).f32(0).f32(0).bytes(),
        Enc().i32(1).bytes(), Enc().u8(1).f32(50).bytes(), Enc().u8(1).f32(60).bytes(), 0, s);
    ASSERT_EQ(s.code, 0) << s.message();
    Dec d(out);
    EXPECT_FLOAT_EQ(d.f32(), 0.0f);
    EXPECT_FLOAT_EQ(d.f32(), 0.0f);
    EXPECT_FLOAT_EQ(d.f32(), 50.0f);
    EXPECT_FLOAT_EQ(d.f32(), 60.0f);
}

// ---- Buffer configuration and planner through the wire examples ----

TEST(BufferConfigAbi, TwentyByteResult) {
    Status s;
    // Only the 20-byte length of the encoded result is pinned here, not its fields.
    const Bytes out = cabi::take(orvane_core_fn_func_compute_buffer_config(
        cabi::buffer(cabi::session_config({"heart_rate"})), &s));
    ASSERT_EQ(s.code, 0) << s.message();
    EXPECT_EQ(out.size(), 20u);
}

// The sequence example: one BufferMetadata with id "a", roi (0, 0, 1, 1),
// count 3, created_at 1.0, last_seen 2.0.
const Bytes kMetadataExample = {
    0x00, 0x00, 0x00, 0x01,                          // element count
    0x00, 0x00, 0x00, 0x01, 0x61,                    // id
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // x, y
    0x3F, 0x80, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00,  // width, height
    0x00, 0x00, 0x00, 0x03,                          // count
    0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // created_at
    0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // last_seen
};

// Every planner test starts from a planner built from the five big-endian u32 values listed in
// SetUp.
class PlannerAbi : public testing::Test {
  protected:
    void SetUp() override {
        Status s;
        // min_no_state 10, min_with_state 2, stream_max 20, file_max 40, overlap 3
        planner_ = orvane_core_fn_constructor_bufferplanner_new(
            Enc().u32(10).u32(2).u32(20).u32(40).u32(3).buf(), &s);
        ASSERT_EQ(s.code, 0) << s.message();
        // planner_ holds the fixture's own reference and is released once in TearDown.
        ASSERT_NE(planner_, nullptr);
    }
    void TearDown() override {
        Status s;
        orvane_core_fn_free_bufferplanner(planner_, &s);
        EXPECT_EQ(s.code, 0);
    }
    // Method calls consume the handle they receive, so each call gets its own clone. planner_ then
    // outlives every call until TearDown frees it.
    void* ref() {
        Status s;
        void* p = orvane_core_fn_clone_bufferplanner(planner_, &s);
        EXPECT_EQ(s.code, 0);
        return p;
    }
    void* planner_ = nullptr;
};

TEST_F(PlannerAbi, EncoderMatchesTheMetadataExample) {
    // The layout is an i32 element count, a string as an i32 length plus its bytes, a rect, a u32,
    // and two f64.
    const Bytes mine = Enc().i32(1).str("a").rect(0, 0, 1, 1).u32(3).f64(1.0).f64(2.0).bytes();
    EXPECT_EQ(mine, kMetadataExample);
}

TEST_F(PlannerAbi, EvaluateTargetMatchesTheExampleBuffer) {
    Status s;
    const Bytes out = cabi::take(orvane_core_fn_method_bufferplanner_evaluate_target(
        ref(), Enc().rect(0, 0, 1, 1).buf(), 2.0, cabi::buffer(kMetadataExample), &s));
    ASSERT_EQ(s.code, 0) << s.message();
    // KeepAlive (2), matched_id "a", roi absent.
    EXPECT_EQ(out, (Bytes{0, 0, 0, 2, 1, 0, 0, 0, 1, 0x61, 0}));

    // A disjoint target creates a buffer with the target's region.
    const Bytes created = cabi::take(orvane_core_fn_method_bufferplanner_evaluate_target(
        ref(), Enc().rect(50, 50, 4, 4).buf(), 2.0, cabi::buffer(kMetadataExample), &s));
    ASSERT_EQ(s.code, 0);
    // An i32 1, then matched_id absent (tag 0), then roi present (tag 1) carrying the target's
    // rect.
    EXPECT_EQ(created, Enc().i32(1).u8(0).u8(1).rect(50, 50, 4, 4).bytes());
}

TEST_F(PlannerAbi, InferenceModeFileIsNumberTwo) {
    Status s;
    const Bytes file = {0, 0, 0, 2};
    const Bytes stream = {0, 0, 0, 1};
    // 30 frames: enough for Stream (threshold 10) but below file_max 40.
    EXPECT_EQ(
        orvane_core_fn_method_bufferplanner_is_ready(ref(), 30, cabi::buffer(stream), 0, 0, &s), 1);
    EXPECT_EQ(orvane_core_fn_method_bufferplanner_is_ready(ref(), 30, cabi::buffer(file), 0, 0, &s),
              0);
    EXPECT_EQ(orvane_core_fn_method_bufferplanner_is_ready(ref(), 40, cabi::buffer(file), 0, 0, &s),
              1);
    // flush lifts the file_max requirement; has_state lowers the threshold.
    EXPECT_EQ(orvane_core_fn_method_bufferplanner_is_ready(ref(), 30, cabi::buffer(file), 0, 1, &s),
              1);
    // With has_state the threshold drops to min_with_state 2, so 3 frames are enough.
    EXPECT_EQ(
        orvane_core_fn_method_bufferplanner_is_ready(ref(), 3, cabi::buffer(stream), 1, 0, &s), 1);
    // Status is reused across every call, so this checks only the last one.
    EXPECT_EQ(s.code, 0);
}

TEST_F(PlannerAbi, PollEncodesTheExecutionPlan) {
    Status s;
    // Without prior state 3 frames are not enough: no command, nothing dropped.
    const Bytes idle = cabi::take(orvane_core_fn_method_bufferplanner_poll(
        ref(), cabi::buffer(kMetadataExample), 2.0, Enc().i32(1).buf(), 0, 0, &s));
    ASSERT_EQ(s.code, 0) << s.message();
    EXPECT_EQ(idle, (Bytes{0, 0, 0, 0, 0}));

    // With prior state the buffer runs: take 3, keep min(3, overlap 3).
    const Bytes run = cabi::take(orvane_core_fn_method_bufferplanner_poll(
        ref(), cabi::buffer(kMetadataExample), 2.0, Enc().i32(1).buf(), 1, 0, &s));
    ASSERT_EQ(s.code, 0);
    // Tag 1, then id "a", the 3 frames taken, the 3 kept, and an empty dropped list.
    EXPECT_EQ(run, Enc().u8(1).str("a").u32(3).u32(3).i32(0).bytes());

    // Long after last_seen the buffer is idle and dropped.
    const Bytes stale = cabi::take(orvane_core_fn_method_bufferplanner_poll(
        ref(), cabi::buffer(kMetadataExample), 100.0, Enc().i32(1).buf(), 1, 0, &s));
    ASSERT_EQ(s.code, 0);
    EXPECT_EQ(stale, Enc().u8(0).strs({"a"}).bytes());
}

}  // namespace
