/*
 * Encodes and decodes BER (a tag byte, a length, then contents) for the ember code. `Writer`
 * appends elements to one buffer; each `Begin` must be matched by an `End` in nested order,
 * because `End` inserts the definite length once the contents are known. `Read` parses one whole
 * message into an `Element` tree, bounded by the `ReadLimits` element count and depth, and rejects
 * trailing bytes. The `...Of` functions turn an element into a value, giving nullopt on a wrong
 * tag or shape.
 */
#include "ember/ber.h"

#include <utility>

namespace telvis::ember {

namespace {

// Lengths below 0x80 take one byte; longer ones are written as 0x80 plus the byte count, then
// big-endian bytes. For example, 300 becomes 0x82 0x01 0x2C.
void AppendLength(Bytes& out, size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
        return;
    }
    uint8_t bytes[sizeof(size_t)];
    int n = 0;
    // Bytes are collected least significant first, then written out in reverse.
    for (size_t l = length; l > 0; l >>= 8) bytes[n++] = static_cast<uint8_t>(l & 0xFF);
    out.push_back(static_cast<uint8_t>(0x80 | n));
    while (n > 0) out.push_back(bytes[--n]);
}

struct Parser {
    std::span<const uint8_t> data;
    ReadLimits limits;
    std::string* error;
    // Counts every element across the whole parse, nested ones included, against
    // `limits.elements`.
    size_t count = 0;

    bool Fail(const char* why) {
        if (error) *error = why;
        return false;
    }

    // The element at `at`, which moves past it.
    bool One(size_t& at, int depth, Element& out) {
        if (++count > limits.elements) return Fail("too many elements");
        if (at >= data.size()) return Fail("an element cut short");
        const uint8_t tag = data[at++];
        // Only single-byte tags are read; the high-tag-number form is refused.
        if ((tag & 0x1F) == 0x1F) return Fail("a tag of more than one byte");
        out.tag = tag;
        if (at >= data.size()) return Fail("a length cut short");
        const uint8_t first = data[at++];
        const bool constructed = (tag & 0x20) != 0;
        if (first == 0x80) {  // indefinite: elements up to two zero bytes
            if (!constructed) return Fail("an indefinite length on a primitive");
            if (depth >= limits.depth) return Fail("nested too deep");
            for (;;) {
                // The two-zero end marker is checked before each child, so an empty indefinite
                // element ends at once.
                if (at + 1 < data.size() && data[at] == 0 && data[at + 1] == 0) {
                    at += 2;
                    return true;
                }
                if (at >= data.size()) return Fail("an indefinite length with no end");
                Element child;
                if (!One(at, depth + 1, child)) return false;
                out.children.push_back(std::move(child));
            }
        }
        size_t length = first;
        if (first & 0x80) {
            const int n = first & 0x7F;
            // At most four length bytes, so the length stays within 32 bits.
            if (n > 4) return Fail("a length of more than four bytes");
            length = 0;
            for (int i = 0; i < n; ++i) {
                if (at >= data.size()) return Fail("a length cut short");
                length = (length << 8) | data[at++];
            }
        }
        // Written as a subtraction so that a huge length cannot overflow `at + length`.
        if (length > data.size() - at) return Fail("an element longer than its message");
        const size_t end = at + length;
        if (!constructed) {
            out.content.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                               data.begin() + static_cast<std::ptrdiff_t>(end));
            at = end;
            return true;
        }
        if (depth >= limits.depth) return Fail("nested too deep");
        while (at < end) {
            Element child;
            // A child may not run past its parent's end.
            const std::span<const uint8_t> whole = data;
            // Narrowing `data` to the parent's end makes the child's own bounds checks fail there.
            // It is restored before the result is checked.
            data = whole.first(end);
            const bool ok = One(at, depth + 1, child);
            data = whole;
            if (!ok) return false;
            out.children.push_back(std::move(child));
        }
        return true;
    }
};

}  // namespace

void Writer::Begin(uint8_t tag) {
    out_.push_back(tag);
    open_.push_back(out_.size());
}

void Writer::End() {
    const size_t start = open_.back();
    open_.pop_back();
    Bytes length;
    // The length covers everything written since the tag. It is inserted right after the tag,
    // shifting the contents along.
    AppendLength(length, out_.size() - start);
    out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(start), length.begin(), length.end());
}

void Writer::Primitive(uint8_t tag, std::span<const uint8_t> content) {
    out_.push_back(tag);
    AppendLength(out_, content.size());
    out_.insert(out_.end(), content.begin(), content.end());
}

void Writer::Integer(int64_t value) {
    // The fewest bytes of two's complement that keep the sign.
    uint8_t bytes[8];
    const int n = 8;
    auto u = static_cast<uint64_t>(value);
    // Fills the eight bytes big-endian. For example, 128 gives seven 0x00 bytes followed by 0x80.
    for (int i = n - 1; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(u & 0xFF);
        u >>= 8;
    }
    int first = 0;
    // Drops a leading 0x00 or 0xFF while the next byte's top bit still shows the same sign. So 128
    // keeps 0x00 0x80, and -1 trims to a single 0xFF.
    while (n - first > 1 && ((bytes[first] == 0x00 && (bytes[first + 1] & 0x80) == 0) ||
                             (bytes[first] == 0xFF && (bytes[first + 1] & 0x80) != 0))) {
        ++first;
    }
    Primitive(tag::kInteger,
              std::span<const uint8_t>(bytes + first, static_cast<size_t>(n - first)));
}

void Writer::Boolean(bool value) {
    const uint8_t b = value ? 0xFF : 0x00;
    Primitive(tag::kBoolean, std::span<const uint8_t>(&b, 1));
}

void Writer::Utf8(std::string_view text) {
    Primitive(tag::kUtf8,
              std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void Writer::Null() {
    Primitive(tag::kNull, {});
}

void Writer::RelativeOid(std::span<const uint32_t> path) {
    Bytes content;
    for (const uint32_t n : path) {
        uint8_t groups[5];
        int k = 0;
        uint32_t v = n;
        // Splits each number into 7-bit groups. Every group but the last gets the 0x80
        // continuation bit, so 300 becomes 0x82 0x2C.
        do {
            groups[k++] = static_cast<uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v > 0);
        while (k > 0) {
            --k;
            content.push_back(static_cast<uint8_t>(groups[k] | (k > 0 ? 0x80 : 0)));
        }
    }
    Primitive(tag::kRelativeOid, content);
}

void Writer::ContextInteger(int n, int64_t value) {
    Begin(tag::Context(n));
    Integer(value);
    End();
}

void Writer::ContextUtf8(int n, std::string_view text) {
    Begin(tag::Context(n));
    Utf8(text);
    End();
}

void Writer::ContextBoolean(int n, bool value) {
    Begin(tag::Context(n));
    Boolean(value);
    End();
}

Bytes Writer::Take() {
    // Hands over the buffer and resets both stacks, so the writer can start a new message.
    Bytes out = std::move(out_);
    out_.clear();
    open_.clear();
    return out;
}

const Element* Element::Child(uint8_t wanted) const {
    // Returns the first child with that tag only.
    for (const Element& c : children) {
        if (c.tag == wanted) return &c;
    }
    return nullptr;
}

std::optional<Element> Read(std::span<const uint8_t> data, std::string* error, ReadLimits limits) {
    Parser parser{data, limits, error};
    Element root;
    size_t at = 0;
    if (!parser.One(at, 0, root)) return std::nullopt;
    if (at != data.size()) {
        if (error) *error = "bytes after the message";
        return std::nullopt;
    }
    return root;
}

std::optional<int64_t> IntegerOf(const Element& e) {
    if (e.tag != tag::kInteger || e.content.empty() || e.content.size() > 8) return std::nullopt;
    // Seeds the value with all ones when the first byte is negative, to sign-extend. For example,
    // 0xFF 0x7F gives -129.
    uint64_t value = (e.content[0] & 0x80) ? ~uint64_t{0} : 0;
    for (const uint8_t b : e.content) value = (value << 8) | b;
    return static_cast<int64_t>(value);
}

std::optional<bool> BooleanOf(const Element& e) {
    if (e.tag != tag::kBoolean || e.content.size() != 1) return std::nullopt;
    return e.content[0] != 0;
}

std::optional<std::string> Utf8Of(const Element& e) {
    if (e.tag != tag::kUtf8) return std::nullopt;
    return std::string(e.content.begin(), e.content.end());
}

std::optional<std::vector<uint32_t>> RelativeOidOf(const Element& e) {
    if (e.tag != tag::kRelativeOid) return std::nullopt;
    std::vector<uint32_t> path;
    uint64_t v = 0;
    bool open = false;
    for (const uint8_t b : e.content) {
        v = (v << 7) | (b & 0x7F);
        // A value past 32 bits fails rather than wrapping.
        if (v > UINT32_MAX) return std::nullopt;
        open = (b & 0x80) != 0;
        if (!open) {
            path.push_back(static_cast<uint32_t>(v));
            v = 0;
        }
    }
    // A last byte that still carried the continuation bit leaves a group unfinished, so the
    // element fails; empty content gives an empty path.
    if (open) return std::nullopt;
    return path;
}

}  // namespace telvis::ember
