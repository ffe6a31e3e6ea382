// A small parser of interface descriptions, written independently of the
// library, for the description tests of both namespaces; the size of an
// exported data symbol; the checksum rule (FNV-1a folded to 16 bits).
#pragma once

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace describe_parser {

using Bytes = std::vector<std::uint8_t>;

// ---- Parser ----

struct TypeDesc {
    // Type code as read by Parser::type. Codes 12, 17 and 18 carry nested types in params; codes
    // 13, 14 and 16 carry a module and a name.
    std::uint8_t code = 0;
    std::string module, name;  // records, enumerations, objects
    std::vector<TypeDesc> params;
};

struct FieldDesc {
    std::string name;
    TypeDesc type;
    std::vector<std::uint8_t> default_bytes;  // after the flag byte 1; empty for none
    std::string doc;
};

struct VariantDesc {
    std::string name;
    std::vector<FieldDesc> fields;
    std::string doc;
};

struct ItemDesc {
    // 0xFF marks an item not yet read; item() overwrites it with the first byte of the
    // description.
    std::uint8_t kind = 0xFF;
    std::string module, object, name, package;
    std::vector<FieldDesc> fields;  // record fields or operation arguments
    std::vector<VariantDesc> variants;
    TypeDesc result;
    std::string doc;
    // Number of bytes consumed from the start of the description, taken from the parser's cursor
    // once the item is fully read.
    std::size_t size = 0;
};

// Reads a description front to back with a single cursor and no length, so it reads exactly as far
// as the encoding directs. The input must hold one complete item.
class Parser {
  public:
    explicit Parser(const std::uint8_t* p) : p_(p) {}

    ItemDesc item() {
        ItemDesc it;
        it.kind = u8();
        switch (it.kind) {
            case 6:  // namespace
                it.package = name();
                it.name = name();
                // A namespace has no doc string, so it returns here and never reaches the shared
                // doc read below.
                it.size = pos_;
                return it;
            case 0:  // function
                it.module = name();
                it.name = name();
                signature(it);
                break;
            case 1:  // method
            case 7:  // constructor
                it.module = name();
                it.object = name();
                it.name = name();
                signature(it);
                break;
            case 2:  // record
                it.module = name();
                it.name = name();
                it.fields = fields();
                break;
            case 3:  // enumeration
                it.module = name();
                it.name = name();
                expect_zero("shape");
                expect_zero("discriminant type");
                // The variant count is a single byte, so at most 255 variants. n and i are
                // declared together, so the count is read once.
                for (std::size_t n = u8(), i = 0; i < n; ++i) {
                    VariantDesc v;
                    v.name = name();
                    expect_zero("discriminant");
                    v.fields = fields();
                    v.doc = doc();
                    it.variants.push_back(std::move(v));
                }
                expect_zero("non-exhaustive");
                break;
            case 4:  // object
                it.module = name();
                it.name = name();
                break;
            default:
                throw std::runtime_error("unknown item code " + std::to_string(it.kind));
        }
        // Every kind handled in the switch, apart from namespace, ends with the same
        // two-byte-length doc string.
        it.doc = doc();
        it.size = pos_;
        return it;
    }

  private:
    std::uint8_t u8() { return p_[pos_++]; }
    std::string text(std::size_t n) {
        std::string s(reinterpret_cast<const char*>(p_ + pos_), n);
        pos_ += n;
        return s;
    }
    // One length byte, then that many raw bytes. Names are therefore at most 255 bytes, and they
    // are not checked as UTF-8.
    std::string name() { return text(u8()); }
    // The length takes two bytes, low byte first. For example, lo 0x10 and hi 0x01 give 0x110, so
    // 272 bytes are read.
    std::string doc() {
        const std::size_t lo = u8();
        const std::size_t hi = u8();
        return text(lo | (hi << 8));
    }
    void expect_zero(const char* what) {
        if (u8() != 0) throw std::runtime_error(std::string("non-zero ") + what);
    }
    // Codes with no payload end the type. Codes 12 and 17 recurse once and 18 twice, so nested
    // containers are read depth first. Any other code throws.
    TypeDesc type() {
        TypeDesc t;
        t.code = u8();
        switch (t.code) {
            case 2:
            case 3:
            case 8:
            case 9:
            case 10:
            case 11:
            case 255:
                break;
            case 12:
            case 17:
                t.params.push_back(type());
                break;
            case 18:
                t.params.push_back(type());
                t.params.push_back(type());
                break;
            case 13:
            case 14:
            case 16:
                t.module = name();
                t.name = name();
                break;
            default:
                throw std::runtime_error("unknown type code " + std::to_string(t.code));
        }
        return t;
    }
    // Flag 0 means no default and returns an empty vector. Flag 1 must be followed by literal kind
    // 4; only that kind byte is returned, and nothing after it is read.
    std::vector<std::uint8_t> default_value() {
        const std::uint8_t flag = u8();
        if (flag == 0) return {};
        if (flag != 1) throw std::runtime_error("bad default flag");
        const std::uint8_t kind = u8();
        if (kind != 4) throw std::runtime_error("unexpected literal kind");
        return {kind};
    }
    std::vector<FieldDesc> fields() {
        std::vector<FieldDesc> out;
        for (std::size_t n = u8(), i = 0; i < n; ++i) {
            FieldDesc f;
            f.name = name();
            f.type = type();
            f.default_bytes = default_value();
            f.doc = doc();
            out.push_back(std::move(f));
        }
        return out;
    }
    // Arguments are read like record fields but without a doc string. The result type follows
    // them, and item() reads the item's doc afterwards.
    void signature(ItemDesc& it) {
        expect_zero("async flag");
        for (std::size_t n = u8(), i = 0; i < n; ++i) {
            FieldDesc f;
            f.name = name();
            f.type = type();
            f.default_bytes = default_value();
            it.fields.push_back(std::move(f));
        }
        it.result = type();
    }

    const std::uint8_t* p_;
    std::size_t pos_ = 0;
};

// Size of an exported data symbol, from the dynamic symbol table.
inline std::size_t symbol_size(const void* addr) {
    // With RTLD_DL_SYMENT, dladdr1 stores a pointer to the matching ELF symbol in extra. A failed
    // lookup, or a lookup with no symbol entry, yields 0.
    Dl_info info;
    void* extra = nullptr;
    if (dladdr1(addr, &info, &extra, RTLD_DL_SYMENT) == 0 || extra == nullptr) return 0;
    return static_cast<const ElfW(Sym)*>(extra)->st_size;
}

// 32-bit FNV-1a (offset basis 2166136261, prime 16777619); afterwards the high half is XORed into
// the low half. For example, a hash of 0x12345678 folds to 0x1234 ^ 0x5678 = 0x444C.
inline std::uint16_t fold_fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return static_cast<std::uint16_t>((h >> 16) ^ (h & 0xFFFFu));
}

// Parses the single item at p. The returned size tells the caller how many bytes that item
// spanned.
inline ItemDesc parse(const std::uint8_t* p) {
    return Parser(p).item();
}

}  // namespace describe_parser
