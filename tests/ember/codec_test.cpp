// The Ember+ codec without a network: S101 frames byte for byte (the documentation's example,
// the keep-alive, what emberplus-connection sends) and the streams it refuses; the BER writer's
// encodings and what the reader refuses; Glow's requests read from messages written as a
// consumer writes them; the panel's tree against the command set and the grammar; and garbage
// that must never bring the reader down.
#include <gtest/gtest.h>

#include <random>

#include "ember/ber.h"
#include "ember/glow.h"
#include "ember/panel_tree.h"
#include "ember/s101.h"
#include "panel/controls.h"
#include "protocol/request.h"

namespace telvis::ember {
namespace {

// Turns a list of ints into Bytes, casting each to uint8_t so that byte literals need no casts; a
// value above 255 keeps only its low eight bits.
Bytes Hex(std::initializer_list<int> bytes) {
    Bytes out;
    for (const int b : bytes) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// GetDirectory at the tree's top, as emberplus-connection sends it.
const Bytes kRootGetDirectory =
    Hex({0x60, 0x0b, 0x6b, 0x09, 0xa0, 0x07, 0x62, 0x05, 0xa0, 0x03, 0x02, 0x01, 0x20});

// Each expected frame is 0xFE, the escaped contents, a two-byte CRC with its low byte first, then
// 0xFF. An escaped byte is 0xFD followed by the byte with 0x20 flipped: 0xFF becomes 0xFD 0xDF and
// 0xF9 becomes 0xFD 0xD9. The keep-alive answer's CRC low byte is escaped the same way, as 0xFD
// 0xDC. EmberFrame puts a nine-byte header before the payload: slot, 0x0E, command, version,
// flags, DTD, the count of application bytes, and those two bytes.
TEST(S101, FramesAreByteExact) {
    // The documentation's example: 0xFF and 0xF9 escaped, the CRC 0x8395 low byte first.
    EXPECT_EQ(Frame(Hex({0xff, 0x00, 0xf9, 0x01})),
              Hex({0xfe, 0xfd, 0xdf, 0x00, 0xfd, 0xd9, 0x01, 0x95, 0x83, 0xff}));
    // The keep-alive's answer, whose CRC has a byte to escape.
    EXPECT_EQ(KeepAliveAnswer(), Hex({0xfe, 0x00, 0x0e, 0x02, 0x01, 0xfd, 0xdc, 0xce, 0xff}));
    // A payload as one packet of Glow 2.31.
    EXPECT_EQ(EmberFrame(kRootGetDirectory),
              Hex({0xfe, 0x00, 0x0e, 0x00, 0x01, 0xc0, 0x01, 0x02, 0x1f, 0x02, 0x60, 0x0b, 0x6b,
                   0x09, 0xa0, 0x07, 0x62, 0x05, 0xa0, 0x03, 0x02, 0x01, 0x20, 0xb4, 0xec, 0xff}));
}

// The stream holds a keep-alive request, one whole single-packet message, and the same payload
// again split over four packets. The deframer must give the same three results whether the bytes
// arrive one at a time, in threes, in sevens or all at once.
TEST(S101, MessagesComeWholeHoweverTheBytesAreCut) {
    // Command byte 0x01 with no flags or DTD after it: a keep-alive request, four header bytes and
    // the CRC.
    const Bytes keep_alive = Hex({0xfe, 0x00, 0x0e, 0x01, 0x01, 0x94, 0xe4, 0xff});
    Bytes stream = keep_alive;
    const Bytes packet = EmberFrame(kRootGetDirectory);
    stream.insert(stream.end(), packet.begin(), packet.end());
    // A message in three packets: first, middle, last; and an empty packet between them.
    auto piece = [](uint8_t flags, std::initializer_list<int> bytes) {
        // The same header as EmberFrame's, with the flags byte at index 4 chosen per piece: 0x80
        // first, 0x20 empty, 0x00 middle, 0x40 last.
        Bytes m = {0x00, 0x0e, 0x00, 0x01, flags, 0x01, 0x02, 0x1f, 0x02};
        for (const int b : bytes) m.push_back(static_cast<uint8_t>(b));
        return Frame(m);
    };
    // The three non-empty pieces carry 4, 4 and 5 bytes, which join into the 13 bytes of
    // kRootGetDirectory. The empty piece must add nothing, and no piece may yield a message of its
    // own before the last one.
    for (const Bytes& f :
         {piece(0x80, {0x60, 0x0b, 0x6b, 0x09}), piece(0x20, {}),
          piece(0x00, {0xa0, 0x07, 0x62, 0x05}), piece(0x40, {0xa0, 0x03, 0x02, 0x01, 0x20})})
        stream.insert(stream.end(), f.begin(), f.end());
    // A size of 1 feeds every byte alone. Sizes 3 and 7 cut frames at different offsets, and
    // stream.size() feeds everything in one call.
    for (const size_t cut : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
        SCOPED_TRACE(cut);
        // The first bound limits a frame's length and the second a reassembled message's length,
        // as the refusal test's errors "longer than 100" and "message longer than 10" show.
        Deframer d(4096, 65536);
        std::vector<Received> got;
        // The last chunk takes only what remains, so a stream whose size is not a multiple of the
        // cut still ends exactly.
        for (size_t at = 0; at < stream.size(); at += cut) {
            ASSERT_TRUE(
                d.Take(std::span(stream).subspan(at, std::min(cut, stream.size() - at)), got))
                << d.error();
        }
        // Exactly three results: the keep-alive request and two messages. The four packets of the
        // split message produce one entry, not four.
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].kind, Received::Kind::KeepAliveRequest);
        EXPECT_EQ(got[1].payload, kRootGetDirectory);
        EXPECT_EQ(got[2].payload, kRootGetDirectory);
    }
}

// Each case is refused by a fresh deframer, the error names its cause, and the deframer then
// refuses even a good frame.
TEST(S101, WhatIsNotS101IsRefusedForGood) {
    auto message = [](std::initializer_list<int> bytes) { return Frame(Hex(bytes)); };
    // 0xFE followed by 101 bytes of 0x41 and no end byte, 102 bytes in all. The frame passes the
    // bound of 100 before any end could be seen.
    Bytes long_frame = {0xfe};
    long_frame.resize(102, 0x41);
    // Each case gives its raw bytes and a fragment that the error text must contain.
    const struct {
        const char* what;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"a byte before any frame", Hex({0x41, 0xfe}), "outside a frame"},
        {"a wrong CRC", Hex({0xfe, 0x00, 0x0e, 0x01, 0x01, 0x94, 0xe5, 0xff}), "wrong CRC"},
        {"a frame past its bound", long_frame, "longer than 100"},
        {"an unescaped 0xF9", Hex({0xfe, 0x00, 0xf9}), "unescaped"},
        {"an escaped escape", Hex({0xfe, 0xfd, 0xfd}), "escape of an escape"},
        {"a frame that ends escaped", Hex({0xfe, 0x00, 0xfd, 0xff}), "ends in an escape"},
        {"a short frame", Hex({0xfe, 0x00, 0xff}), "too short"},
        {"another slot", message({0x01, 0x0e, 0x01, 0x01}), "not EmBER"},
        {"another command", message({0x00, 0x0e, 0x07, 0x01}), "does not know"},
        {"another DTD", message({0x00, 0x0e, 0x00, 0x01, 0xc0, 0x02, 0x00}), "not Glow"},
        {"application bytes past the end", message({0x00, 0x0e, 0x00, 0x01, 0xc0, 0x01, 0x09}),
         "cut short"},
        {"a last packet with no first", message({0x00, 0x0e, 0x00, 0x01, 0x40, 0x01, 0x00, 0x60}),
         "first packet never came"},
        {"a message past its bound",
         message({0x00, 0x0e, 0x00, 0x01, 0xc0, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
         "message longer than 10"},
    };
    // The cases built with `message` go through Frame, so their escapes and CRCs are right. They
    // are refused for what the header or payload says.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A frame bound of 100 bytes and a message bound of 10 bytes, so the long cases trip them
        // with little data. In the last case, 11 bytes follow the header's DTD and
        // application-byte count.
        Deframer d(100, 10);
        std::vector<Received> got;
        EXPECT_FALSE(d.Take(c.bytes, got));
        // Only a fragment is matched, so the wording around it may change without breaking the
        // test.
        EXPECT_NE(d.error().find(c.error), std::string::npos) << d.error();
        // Nothing more is taken once refused, not even a good frame.
        EXPECT_FALSE(d.Take(KeepAliveAnswer(), got));
    }
}

// Integers are written as minimal two's complement after the tag 0x02 and a length.
TEST(Ber, WriterIsByteExact) {
    auto integer = [](int64_t v) {
        Writer w;
        w.Integer(v);
        return w.Take();
    };
    EXPECT_EQ(integer(0), Hex({0x02, 0x01, 0x00}));
    EXPECT_EQ(integer(127), Hex({0x02, 0x01, 0x7f}));
    // 128 needs a leading 0x00, because a lone 0x80 would read back as -128. 255 needs one for the
    // same reason.
    EXPECT_EQ(integer(128), Hex({0x02, 0x02, 0x00, 0x80}));
    EXPECT_EQ(integer(255), Hex({0x02, 0x02, 0x00, 0xff}));
    EXPECT_EQ(integer(256), Hex({0x02, 0x02, 0x01, 0x00}));
    EXPECT_EQ(integer(-1), Hex({0x02, 0x01, 0xff}));
    EXPECT_EQ(integer(-128), Hex({0x02, 0x01, 0x80}));
    // -129 is 0xFF7F: one byte cannot hold it, since -128 is the lowest single-byte value.
    EXPECT_EQ(integer(-129), Hex({0x02, 0x02, 0xff, 0x7f}));
    EXPECT_EQ(integer(INT64_MIN), Hex({0x02, 0x08, 0x80, 0, 0, 0, 0, 0, 0, 0}));

    // One writer is reused. Take hands over what was written and leaves the writer empty: the
    // later string alone is 203 bytes, with nothing left from before it.
    Writer w;
    // Context 2 becomes the constructed tag 0xA2. Its length is filled in at End: 3 for the
    // boolean, 5 for the string, 2 for the null and 6 for the OID make 16, or 0x10.
    w.Begin(tag::Context(2));
    w.Boolean(true);
    w.Utf8("SYN");
    w.Null();
    // 200 does not fit in seven bits, so it takes two sub-identifiers: 200 = 1×128 + 72, written
    // 0x81 0x48 with the continuation bit on the first.
    const uint32_t path[] = {1, 2, 200};
    w.RelativeOid(path);
    w.End();
    EXPECT_EQ(w.Take(), Hex({0xa2, 0x10, 0x01, 0x01, 0xff, 0x0c, 0x03, 'S', 'Y', 'N', 0x05, 0x00,
                             0x0d, 0x04, 0x01, 0x02, 0x81, 0x48}));
    // A length past 127 in long form.
    w.Utf8(std::string(200, 'x'));
    // A length of 200 is written as 0x81 (one length byte follows) then 0xC8. With the tag, that
    // is 3 header bytes before the 200 characters.
    const Bytes long_string = w.Take();
    EXPECT_EQ(Bytes(long_string.begin(), long_string.begin() + 3), Hex({0x0c, 0x81, 0xc8}));
    EXPECT_EQ(long_string.size(), 203u);

    // What the writer writes, the reader reads back.
    const std::optional<Element> read = Read(long_string, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(Utf8Of(*read), std::string(200, 'x'));
    // The round trip covers zero, a two-byte negative, a six-byte value and both int64 extremes.
    for (const int64_t v : {int64_t{0}, int64_t{-129}, int64_t{1} << 40, INT64_MIN, INT64_MAX}) {
        const std::optional<Element> e = Read(integer(v), nullptr);
        ASSERT_TRUE(e);
        EXPECT_EQ(IntegerOf(*e), v);
    }
}

// `deep` opens 40 indefinite-length sequences and closes each with 0x00 0x00, past the depth bound
// of 32. `many` is one sequence whose long-form length 0x82 0x03 0x00 is 768 bytes, or 384
// two-byte nulls, past the bound of 256 elements.
TEST(Ber, ReaderRefusesWhatItCannotRead) {
    Bytes deep;
    for (int i = 0; i < 40; ++i) deep.insert(deep.end(), {0x30, 0x80});
    for (int i = 0; i < 40; ++i) deep.insert(deep.end(), {0x00, 0x00});
    Bytes many = {0x30, 0x82, 0x03, 0x00};
    for (int i = 0; i < 384; ++i) many.insert(many.end(), {0x05, 0x00});
    const struct {
        const char* what;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"nothing", {}, "cut short"},
        {"a tag of two bytes", Hex({0x1f, 0x81, 0x00}), "tag of more than one byte"},
        {"a length of five bytes", Hex({0x04, 0x85, 0, 0, 0, 0, 1, 0}), "more than four bytes"},
        {"a length past the message", Hex({0x04, 0x05, 0x01}), "longer than its message"},
        {"a child past its parent", Hex({0x30, 0x02, 0x04, 0x03, 0x01, 0x02, 0x03}),
         "longer than its message"},
        {"bytes after the message", Hex({0x05, 0x00, 0x05, 0x00}), "after the message"},
        {"an indefinite primitive", Hex({0x04, 0x80, 0x00, 0x00}),
         "indefinite length on a primitive"},
        {"an indefinite length unended", Hex({0x30, 0x80, 0x05, 0x00}), "no end"},
        {"nested 40 deep", deep, "nested too deep"},
        {"too many elements", many, "too many elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        // The bounds are passed explicitly here, so the deep and many cases are measured against
        // 32 and 256.
        EXPECT_FALSE(Read(c.bytes, &why, {.depth = 32, .elements = 256}));
        EXPECT_NE(why.find(c.error), std::string::npos) << why;
    }
    // Indefinite lengths within the bounds are read.
    const std::optional<Element> e =
        Read(Hex({0x30, 0x80, 0xa0, 0x80, 0x02, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00}), nullptr);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->children.size(), 1u);
    EXPECT_EQ(IntegerOf(e->children[0].children.at(0)), 7);
    // Nine content bytes are more than an int64 holds, so IntegerOf gives nothing rather than a
    // truncated value.
    EXPECT_FALSE(IntegerOf(Element{tag::kInteger, Bytes(9, 0x01), {}}));
    // 0x81 sets the continuation bit with no byte after it, so the sub-identifier never ends.
    EXPECT_FALSE(RelativeOidOf(Element{tag::kRelativeOid, Hex({0x81}), {}}));
}

// Glow as a consumer writes it: elements with their numbers or whole paths, commands inside.
Bytes Message(const std::function<void(Writer&)>& element) {
    // Writes the root and one root element around whatever `element` writes, closing them in the
    // reverse order of opening.
    Writer w;
    BeginRoot(w);
    BeginRootElement(w);
    element(w);
    EndRootElement(w);
    EndRoot(w);
    return w.Take();
}

// A command is Application 2 with its number at context 0. Only number 33 gets a body: Application
// 22, the optional invocation id at context 0, and the arguments in a sequence at context 1, each
// in its own context 0 as a string or an integer. Four Ends close the four Begins of that body.
void Command(Writer& w, int number, std::optional<int> id = {}, std::vector<Value> args = {}) {
    w.Begin(tag::Application(2));
    w.ContextInteger(0, number);
    if (number == 33) {
        w.Begin(tag::Context(2));
        w.Begin(tag::Application(22));
        if (id) w.ContextInteger(0, *id);
        w.Begin(tag::Context(1));
        w.Begin(tag::kSequence);
        for (const Value& v : args) {
            w.Begin(tag::Context(0));
            if (v.kind == Value::Kind::String)
                w.Utf8(v.text);
            else
                w.Integer(v.integer);
            w.End();
        }
        w.End();
        w.End();
        w.End();
        w.End();
    }
    w.End();
}

// A qualified element (Application `kind`) at `path` holding `inner` in its children, or with
// a value in its contents.
void Qualified(Writer& w, int kind, std::vector<uint32_t> path,
               const std::function<void(Writer&)>& child, std::optional<int64_t> value = {}) {
    // Writes the path as a relative OID at context 0. A value goes in a set at context 1, field 2.
    // The child is wrapped in context 2, Application 4, context 0. An empty `child` writes no
    // children.
    w.Begin(tag::Application(kind));
    w.Begin(tag::Context(0));
    w.RelativeOid(path);
    w.End();
    if (value) {
        w.Begin(tag::Context(1));
        w.Begin(tag::kSet);
        w.ContextInteger(2, *value);
        w.End();
        w.End();
    }
    if (child) {
        w.Begin(tag::Context(2));
        w.Begin(tag::Application(4));
        w.Begin(tag::Context(0));
        child(w);
        w.End();
        w.End();
        w.End();
    }
    w.End();
}

// Each case compares a whole request list. A request's fields, as the invocation case shows, are
// kind, path, value, invocation id and arguments. Kinds 10, 9 and 20 are passed to Qualified for
// node, parameter and function cases; commands 32, 30, 31 and 33 come back as GetDirectory,
// Subscribe, Unsubscribe and Invoke.
TEST(Glow, RequestsAreReadAsAConsumerWritesThem) {
    using K = Request::Kind;
    const struct {
        const char* what;
        Bytes message;
        std::vector<Request> requests;
    } cases[] = {
        {"GetDirectory at the top", kRootGetDirectory, {{K::GetDirectory, {}, {}, 0, {}}}},
        {"GetDirectory of a node",
         Message([](Writer& w) {
             Qualified(w, 10, {1, 2}, [](Writer& c) { Command(c, 32); });
         }),
         {{K::GetDirectory, {1, 2}, {}, 0, {}}}},
        {"Subscribe and Unsubscribe",
         Message([](Writer& w) {
             Qualified(w, 9, {1, 1, 3}, [](Writer& c) { Command(c, 30); });
         }),
         {{K::Subscribe, {1, 1, 3}, {}, 0, {}}}},
        {"Unsubscribe",
         Message([](Writer& w) {
             Qualified(w, 9, {1, 1, 3}, [](Writer& c) { Command(c, 31); });
         }),
         {{K::Unsubscribe, {1, 1, 3}, {}, 0, {}}}},
        {"a set",
         Message([](Writer& w) {
             // A value with no child: read as a Set of 2 at the path.
             Qualified(w, 9, {1, 1, 1}, {}, 2);
         }),
         {{K::Set, {1, 1, 1}, Value::Of(int64_t{2}), 0, {}}}},
        {"an invocation",
         Message([](Writer& w) {
             Qualified(w, 20, {1, 17}, [](Writer& c) {
                 Command(c, 33, 9, {Value::Of(std::string("GRAT_UP_COM")), Value::Of(int64_t{3})});
             });
         }),
         {{K::Invoke,
           {1, 17},
           {},
           9,
           {Value::Of(std::string("GRAT_UP_COM")), Value::Of(int64_t{3})}}}},
        {"a set inside nested nodes",
         Message([](Writer& w) {
             // Elements that are not qualified give only their own number, so the reader must join
             // the numbers on the way down: node 1, then parameter 4, gives the path {1, 4}.
             w.Begin(tag::Application(3));  // Node 1 { children { Parameter 4 { value 77 } } }
             w.ContextInteger(0, 1);
             w.Begin(tag::Context(2));
             w.Begin(tag::Application(4));
             w.Begin(tag::Context(0));
             w.Begin(tag::Application(1));
             w.ContextInteger(0, 4);
             w.Begin(tag::Context(1));
             w.Begin(tag::kSet);
             w.ContextInteger(2, 77);
             w.End();
             w.End();
             w.End();
             w.End();
             w.End();
             w.End();
             w.End();
         }),
         {{K::Set, {1, 4}, Value::Of(int64_t{77}), 0, {}}}},
        {"a command with the contents a consumer knows: no set",
         Message([](Writer& w) {
             // Contents with field 2 beside a command yield only the command's GetDirectory, never
             // a Set.
             Qualified(
                 w, 9, {1, 3, 3}, [](Writer& c) { Command(c, 32); }, 128);
         }),
         {{K::GetDirectory, {1, 3, 3}, {}, 0, {}}}},
        {"a command of no use here",
         Message([](Writer& w) { Qualified(w, 10, {1}, [](Writer& c) { Command(c, 99); }); }),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        // A refusal is nullopt with a reason. A well-formed message with nothing to do is an empty
        // list.
        const std::optional<std::vector<Request>> read = ReadRequests(c.message, &why);
        ASSERT_TRUE(read) << why;
        EXPECT_EQ(*read, c.requests);
    }
    // Not Glow: a message that is no root, an entry that is no [0], a command with no number.
    for (const Bytes& bad :
         {Hex({0x30, 0x00}), Hex({0x60, 0x06, 0x6b, 0x04, 0xa1, 0x02, 0x05, 0x00}),
          Message([](Writer& w) {
              w.Begin(tag::Application(2));
              w.End();
          }),
          Message([](Writer& w) {
              w.Begin(tag::Application(1));
              w.ContextUtf8(0, "one");
              w.End();
          })}) {
        std::string why;
        EXPECT_FALSE(ReadRequests(bad, &why));
        EXPECT_FALSE(why.empty());
    }
}

// The tree names what the command set names, reads what the view holds, and asks only for
// requests of the grammar.
TEST(PanelTree, NamesValuesAndRequestsComeFromThePanelsTables) {
    // The two strings come back as the first entry's description and as the "name" and "version"
    // parameters.
    const PanelTree tree("rack 7", "9.9");
    PanelView view;
    view.state = StarterState();
    view.state.SYN_STATE = 2;
    view.state.PHASE_LEVEL = 40;
    // The right gain is kGainNotSet, which reads as an empty Value.
    view.gains = {100, kGainNotSet};
    view.memories = {3};
    // Identifiers are unique among siblings (the AUDIO frame holds the AUDIO control); the
    // parameters' and functions' are unique in the whole tree.
    std::map<std::string, const TreeEntry*> by_name;
    // Nodes are skipped, since a frame may share its identifier with a control inside it.
    for (const TreeEntry& e : tree.Entries()) {
        if (e.description.kind == Description::Kind::Node) continue;
        EXPECT_TRUE(by_name.emplace(e.description.identifier, &e).second)
            << e.description.identifier;
    }
    EXPECT_EQ(tree.Entries().front().description.description, "rack 7");
    std::vector<std::string> frames;
    // Children({1}) lists what lies directly under the root; its nodes are the frames, in order.
    for (const TreeEntry* e : tree.Children({1})) {
        if (e->description.kind == Description::Kind::Node)
            frames.push_back(e->description.identifier);
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"DISPLAY", "WAVEFORM", "VECTOR", "AUDIO"}));
    // Every control that keeps a state, once, with its states and the panel's texts.
    for (const ControlName& c : ControlNames()) {
        if (c.states == 0) continue;
        const TreeEntry* e = by_name.at(c.name);
        EXPECT_EQ(e->path.size(), 3u) << c.name;  // inside its frame
        EXPECT_EQ(e->description.maximum, c.states);
        EXPECT_EQ(e->description.enum_map.size(), static_cast<size_t>(c.states));
    }
    // The enum values start at 1, and the description can differ from the identifier.
    EXPECT_EQ(by_name.at("SYN")->description.enum_map,
              (std::vector<std::pair<std::string, int64_t>>{{"INT", 1}, {"EXT", 2}, {"HFT", 3}}));
    EXPECT_EQ(by_name.at("SYN")->description.description, "SYNC");
    EXPECT_EQ(by_name.at("SWEEP")->description.enum_map.at(2).first, "HMAG");
    struct Read {
        const char* name;
        Value value;
    };
    for (const Read& r :
         {Read{"SYN", Value::Of(int64_t{2})}, Read{"phase", Value::Of(int64_t{40})},
          Read{"left", Value::Of(int64_t{100})}, Read{"right", Value{}},
          Read{"beep", Value::Of(true)}, Read{"empty3", Value::Of(false)},
          Read{"empty4", Value::Of(true)}, Read{"name", Value::Of(std::string("rack 7"))},
          Read{"version", Value::Of(std::string("9.9"))}}) {
        EXPECT_EQ(by_name.at(r.name)->read(view), r.value) << r.name;
    }
    // Each set and invocation is a request line the grammar takes, or nothing.
    struct Asked {
        const char* name;
        std::vector<Value> values;
        std::optional<Action> action;
    };
    // A null action means nothing usable comes out, whether request gives no line or ParseAction
    // refuses it. Here that is SYN past its three states, a level or number out of range, an
    // argument that would smuggle a second command, and a string given where a number is wanted.
    const Asked asked[] = {
        {"SYN", {Value::Of(int64_t{3})}, Action::SetTo(Control::SYN, 3)},
        {"SYN", {Value::Of(int64_t{4})}, std::nullopt},
        {"SWEEP", {Value::Of(int64_t{6})}, Action::SetTo(Control::H, 6)},
        {"shift",
         {Value::Of(int64_t{9})},
         Action{.kind = Action::Kind::Level, .level = Level::SHIFT, .value = 9}},
        {"graticule", {Value::Of(int64_t{256})}, std::nullopt},
        {"right",
         {Value::Of(int64_t{254})},
         Action{.kind = Action::Kind::Gain, .side = Side::RIGHT, .value = 254}},
        {"port", {Value::Of(int64_t{2})}, Action::Numbered(Action::Kind::Port, 2)},
        {"beep", {Value::Of(false)}, Action::Numbered(Action::Kind::Beep, 0)},
        {"save", {Value::Of(int64_t{8})}, Action::Numbered(Action::Kind::Save, 8)},
        {"recall", {Value::Of(int64_t{0})}, std::nullopt},
        {"step",
         {Value::Of(std::string("PHASE_CW_COM")), Value::Of(int64_t{5})},
         Action{.kind = Action::Kind::Step, .arrow = Arrow::PHASE_CW_COM, .number = 5}},
        {"step",
         {Value::Of(std::string("PHASE_CW_COM 5; state")), Value::Of(int64_t{5})},
         std::nullopt},
        {"SYN", {Value::Of(std::string("2"))}, std::nullopt},
    };
    for (const Asked& a : asked) {
        SCOPED_TRACE(a.name);
        const std::optional<std::string> line = by_name.at(a.name)->request(a.values);
        const std::optional<Action> action = line ? ParseAction(*line, nullptr) : std::nullopt;
        EXPECT_EQ(action, a.action);
    }
    // A read-only entry has an empty request callable.
    EXPECT_FALSE(by_name.at("empty1")->request);  // read-only
}

// Garbage, and good frames with bytes changed at random, never bring the reader down; what it
// takes is bounded.
TEST(Fuzz, GarbageNeverCrashes) {
    // A fixed seed makes every run try the same bytes.
    std::mt19937 random(43);
    const Bytes good = EmberFrame(Message([](Writer& w) {
        Qualified(w, 20, {1, 17}, [](Writer& c) {
            Command(c, 33, 9, {Value::Of(std::string("GRAT_UP_COM")), Value::Of(int64_t{3})});
        });
    }));
    for (int round = 0; round < 20000; ++round) {
        Bytes bytes;
        // Even rounds send up to 299 random bytes after 0xFE, so the deframer is always inside a
        // frame.
        if (round % 2 == 0) {
            bytes.resize(random() % 300);
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
            bytes.insert(bytes.begin(), 0xfe);
        } else {
            bytes = good;
            // Odd rounds change one to four bytes of the good frame. The indices run from 1 to
            // size-2, sparing the opening 0xFE and the closing 0xFF.
            for (int i = 0; i < 1 + static_cast<int>(random() % 4); ++i)
                bytes[1 + random() % (bytes.size() - 2)] = static_cast<uint8_t>(random());
        }
        Deframer d(4096, 65536);
        std::vector<Received> got;
        // Results and errors are ignored: the rounds only need to finish.
        d.Take(bytes, got);
        for (const Received& r : got) {
            ReadRequests(r.payload, nullptr);
            // Half of each payload exercises the reader on messages cut short.
            ReadRequests(std::span(r.payload).first(r.payload.size() / 2), nullptr);
        }
        // The payload alone, unframed, read as BER.
        ReadRequests(std::span(bytes).subspan(1), nullptr);
    }
}

}  // namespace
}  // namespace telvis::ember
