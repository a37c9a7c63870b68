// EmBER: the subset of BER (X.690) that Glow is written in. Tags of one byte (number below 31),
// definite lengths on writing, definite and indefinite lengths on reading, INTEGER, BOOLEAN,
// UTF8String, NULL, RELATIVE-OID, SEQUENCE and SET. The reader takes a whole message into a tree
// of elements within bounds (depth, count), and refuses what it cannot read rather than guess.
// Standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvis::ember {

using Bytes = std::vector<uint8_t>;

namespace tag {
inline constexpr uint8_t kBoolean = 0x01, kInteger = 0x02, kOctets = 0x04, kNull = 0x05,
                         kReal = 0x09, kUtf8 = 0x0C, kRelativeOid = 0x0D, kSequence = 0x30,
                         kSet = 0x31;
// [APPLICATION n] and [n] (context), constructed.
constexpr uint8_t Application(int n) {
    return static_cast<uint8_t>(0x60 | n);
}
constexpr uint8_t Context(int n) {
    return static_cast<uint8_t>(0xA0 | n);
}
}  // namespace tag

// Writes elements one after the other; a constructed one between Begin and End.
class Writer {
public:
    void Begin(uint8_t tag);
    void End();
    void Integer(int64_t value);
    void Boolean(bool value);
    void Utf8(std::string_view text);
    void Null();
    void RelativeOid(std::span<const uint32_t> path);
    // An explicitly tagged primitive: [n] { value }.
    void ContextInteger(int n, int64_t value);
    void ContextUtf8(int n, std::string_view text);
    void ContextBoolean(int n, bool value);
    // The bytes written; every Begin must have had its End.
    const Bytes& bytes() const { return out_; }
    Bytes Take();

private:
    void Primitive(uint8_t tag, std::span<const uint8_t> content);
    Bytes out_;
    std::vector<size_t> open_;  // where each open element's content begins
};

// One element read: its tag, and its content bytes (primitive) or its elements (constructed).
struct Element {
    uint8_t tag = 0;
    Bytes content;
    std::vector<Element> children;

    bool Constructed() const { return (tag & 0x20) != 0; }
    // The first child with `tag`; nothing when there is none.
    const Element* Child(uint8_t tag) const;
};

struct ReadLimits {
    int depth = 32;  // nesting of constructed elements
    size_t elements = 4096;
};

// The one element that is the whole of `data` (nothing may follow it); nothing, and why in
// `error`, when it is not BER this reader takes.
std::optional<Element> Read(std::span<const uint8_t> data, std::string* error,
                            ReadLimits limits = {});

// The values of primitive elements; nothing when the content is not one.
std::optional<int64_t> IntegerOf(const Element& e);
std::optional<bool> BooleanOf(const Element& e);
std::optional<std::string> Utf8Of(const Element& e);
std::optional<std::vector<uint32_t>> RelativeOidOf(const Element& e);

}  // namespace telvis::ember
