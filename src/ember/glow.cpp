/*
 * Translates between Glow messages and the provider's requests and descriptions. ReadRequests
 * reads a BER message into a tree, checks for a Root holding a root element collection, and has
 * Walker descend nodes, parameters and functions, turning commands and parameter values into
 * Requests while building each element's path from its number or its qualified path. The writing
 * functions emit Glow through the BER Writer: WriteElement and Contents describe a node, parameter
 * or function, and WriteValue a single parameter value. The Begin/End pairs open and close the
 * wrappers callers nest in a fixed order: root outside, then a root element, then a qualified node
 * and its children.
 */
#include "ember/glow.h"

namespace telvis::ember {

namespace {

// Glow's application tags.
namespace app {
// Constructed [APPLICATION n] tags, e.g. Application(3) is 0x60 | 3 = 0x63 for a node.
constexpr uint8_t kRoot = tag::Application(0), kParameter = tag::Application(1),
                  kCommand = tag::Application(2), kNode = tag::Application(3),
                  kElements = tag::Application(4), kStringIntegerPair = tag::Application(7),
                  kStringIntegerCollection = tag::Application(8),
                  kQualifiedParameter = tag::Application(9), kQualifiedNode = tag::Application(10),
                  kRootElements = tag::Application(11), kFunction = tag::Application(19),
                  kQualifiedFunction = tag::Application(20), kTupleItem = tag::Application(21),
                  kInvocation = tag::Application(22), kInvocationResult = tag::Application(23);
}  // namespace app

// The numbers a command carries in its [0] integer.
constexpr int64_t kSubscribe = 30, kUnsubscribe = 31, kGetDirectory = 32, kInvoke = 33;

// Holds the output list and the error slot across the recursive walk; a false return from any step
// ends the read, and ReadRequests then discards `out`.
struct Walker {
    std::vector<Request>& out;
    std::string* error;

    bool Fail(const char* why) {
        if (error) *error = why;
        return false;
    }

    // The value inside an explicit tag; a type this provider takes none of reads as null, which
    // no parameter of its takes.
    static Value ValueIn(const Element& holder) {
        // A holder with zero or several elements reads as null too.
        if (holder.children.size() != 1) return {};
        const Element& v = holder.children[0];
        if (const auto i = IntegerOf(v)) return Value::Of(*i);
        if (const auto b = BooleanOf(v)) return Value::Of(*b);
        if (const auto s = Utf8Of(v)) return Value::Of(*s);
        return {};
    }

    // The one element inside an explicit tag.
    static const Element* Inner(const Element* holder) {
        // Gives null both for a missing holder and for one with zero or several children, so
        // callers test one pointer for both.
        return holder && holder->children.size() == 1 ? &holder->children[0] : nullptr;
    }

    bool Command(const Element& e, const Path& path) {
        // A missing or non-integer command number fails the whole message.
        const Element* number = Inner(e.Child(tag::Context(0)));
        const std::optional<int64_t> n = number ? IntegerOf(*number) : std::nullopt;
        if (!n) return Fail("a command with no number");
        Request r;
        r.path = path;
        // The request takes the path of the element the command sits in, or an empty path for a
        // command at the root.
        switch (*n) {
            case kSubscribe:
                r.kind = Request::Kind::Subscribe;
                break;
            case kUnsubscribe:
                r.kind = Request::Kind::Unsubscribe;
                break;
            case kGetDirectory:
                r.kind = Request::Kind::GetDirectory;
                break;
            case kInvoke: {
                r.kind = Request::Kind::Invoke;
                // The Invocation under [2] is optional; with none, or with another tag, the
                // request keeps its default invocation and arguments.
                const Element* invocation = Inner(e.Child(tag::Context(2)));
                if (invocation && invocation->tag == app::kInvocation) {
                    if (const Element* id = Inner(invocation->Child(tag::Context(0)))) {
                        const auto i = IntegerOf(*id);
                        if (!i) return Fail("an invocation id that is no integer");
                        r.invocation = *i;
                    }
                    if (const Element* tuple = Inner(invocation->Child(tag::Context(1)))) {
                        // Each tuple item is an explicit tag around one value; a value of a type
                        // not read here becomes a null argument.
                        for (const Element& item : tuple->children)
                            r.arguments.push_back(ValueIn(item));
                    }
                }
                break;
            }
            default:
                return true;  // a command this provider does not know: passed over
        }
        out.push_back(std::move(r));
        return true;
    }

    bool Walk(const Element& e, const Path& parent) {
        // A command applies to the element around it, so it takes the parent's path rather than
        // one of its own.
        if (e.tag == app::kCommand) return Command(e, parent);
        const bool numbered =
            e.tag == app::kParameter || e.tag == app::kNode || e.tag == app::kFunction;
        const bool qualified = e.tag == app::kQualifiedParameter || e.tag == app::kQualifiedNode ||
                               e.tag == app::kQualifiedFunction;
        if (!numbered && !qualified) return true;  // a matrix, a template: none here
        const Element* first = Inner(e.Child(tag::Context(0)));
        if (!first) return Fail("an element with no number or path");
        Path path;
        if (numbered) {
            const auto n = IntegerOf(*first);
            // Numbers are bounded to 0..INT32_MAX before becoming a path step; -1 or 2147483648
            // fails the message.
            if (!n || *n < 0 || *n > INT32_MAX) return Fail("an element number that is no number");
            path = parent;
            path.push_back(static_cast<uint32_t>(*n));
        } else {
            const auto p = RelativeOidOf(*first);
            if (!p) return Fail("a path that is no RELATIVE-OID");
            // A qualified element's path replaces the parent's rather than extending it.
            path = *p;
        }
        const bool parameter = e.tag == app::kParameter || e.tag == app::kQualifiedParameter;
        const Element* children = Inner(e.Child(tag::Context(2)));
        // An element that carries a command is that command: a consumer may send the contents it
        // knows along with it (its value as last read, which is no set).
        bool command = false;
        // Scanned before the contents, so that a value sent along with a command is not taken as a
        // set.
        if (children) {
            for (const Element& child : children->children) {
                const Element* inner = Inner(&child);
                command = command || (inner && inner->tag == app::kCommand);
            }
        }
        if (const Element* contents = Inner(e.Child(tag::Context(1)));
            contents && parameter && !command) {
            if (const Element* value = contents->Child(tag::Context(2))) {
                // A set needs a value under the contents' [2]; contents without one ask for
                // nothing.
                out.push_back({Request::Kind::Set, path, ValueIn(*value), 0, {}});
            }
        }
        if (children) {
            // The set above is pushed before the children are checked, but a failure here still
            // discards everything, since ReadRequests then returns nothing.
            if (children->tag != app::kElements)
                return Fail("children that are no element collection");
            for (const Element& child : children->children) {
                const Element* inner = Inner(&child);
                if (!inner) return Fail("an element collection's entry that holds no element");
                // The recursion is bounded by the reader's depth limit, since every level here
                // spans several BER levels.
                if (!Walk(*inner, path)) return false;
            }
        }
        return true;
    }
};

void Contents(Writer& w, const Description& d, const Value* value);

// Writes the bare value; the caller supplies the explicit [2] around it.
void WriteValueItself(Writer& w, const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null:
            w.Null();
            break;
        case Value::Kind::Integer:
            w.Integer(v.integer);
            break;
        case Value::Kind::Boolean:
            w.Boolean(v.boolean);
            break;
        case Value::Kind::String:
            w.Utf8(v.text);
            break;
    }
}

void Contents(Writer& w, const Description& d, const Value* value) {
    // Contents is [1] around a SET of context-tagged fields; both are closed by the two End calls
    // at the bottom.
    w.Begin(tag::Context(1));
    w.Begin(tag::kSet);
    w.ContextUtf8(0, d.identifier);
    // An empty description is left out rather than sent as an empty string.
    if (!d.description.empty()) w.ContextUtf8(1, d.description);
    if (d.kind == Description::Kind::Parameter) {
        // A null `value` omits [2]; it is passed for entries with no read function.
        if (value) {
            w.Begin(tag::Context(2));
            WriteValueItself(w, *value);
            w.End();
        }
        if (d.minimum) w.ContextInteger(3, *d.minimum);
        if (d.maximum) w.ContextInteger(4, *d.maximum);
        w.ContextInteger(5, d.writable ? 3 : 1);  // readWrite or read
        if (d.nullable) {
            w.Begin(tag::Context(12));  // default: null, which makes it a nullable parameter
            w.Null();
            w.End();
        }
        // The type goes out as its enumerator's integer.
        w.ContextInteger(13, static_cast<int64_t>(d.type));
        // Each entry is [0] { StringIntegerPair { [0] text, [1] number } }: four Begins matched by
        // four Ends.
        if (!d.enum_map.empty()) {
            w.Begin(tag::Context(15));
            w.Begin(app::kStringIntegerCollection);
            for (const auto& [text, number] : d.enum_map) {
                w.Begin(tag::Context(0));
                w.Begin(app::kStringIntegerPair);
                w.ContextUtf8(0, text);
                w.ContextInteger(1, number);
                w.End();
                w.End();
            }
            w.End();
            w.End();
        }
    } else if (d.kind == Description::Kind::Function) {
        // Arguments go out as a SEQUENCE of [0] TupleItem { [0] type, [1] name }; an empty list
        // still writes the empty sequence.
        w.Begin(tag::Context(2));
        w.Begin(tag::kSequence);
        for (const auto& [name, type] : d.arguments) {
            w.Begin(tag::Context(0));
            w.Begin(app::kTupleItem);
            w.ContextInteger(0, static_cast<int64_t>(type));
            w.ContextUtf8(1, name);
            w.End();
            w.End();
        }
        w.End();
        w.End();
        w.Begin(tag::Context(3));  // no result
        w.Begin(tag::kSequence);
        w.End();
        w.End();
    }
    // These close the SET and the [1] opened at the top.
    w.End();
    w.End();
}

}  // namespace

std::optional<std::vector<Request>> ReadRequests(std::span<const uint8_t> payload,
                                                 std::string* error, ReadLimits limits) {
    // A BER fault leaves its own reason in `error` through Read.
    const std::optional<Element> root = Read(payload, error, limits);
    if (!root) return std::nullopt;
    auto fail = [&](const char* why) -> std::optional<std::vector<Request>> {
        if (error) *error = why;
        return std::nullopt;
    };
    // The root must hold exactly one element.
    if (root->tag != app::kRoot || root->children.size() != 1)
        return fail("a message that is no Glow root");
    std::vector<Request> out;
    const Element& top = root->children[0];
    if (top.tag != app::kRootElements) return out;  // streams, results: nothing asked
    Walker walker{out, error};
    for (const Element& entry : top.children) {
        // Each entry must be [0] around one element; the walk starts from an empty path, so a
        // numbered top-level element gets a one-step path.
        if (entry.tag != tag::Context(0) || entry.children.size() != 1)
            return fail("a root element collection's entry that holds no element");
        if (!walker.Walk(entry.children[0], {})) return std::nullopt;
    }
    return out;
}

void WriteElement(Writer& w, const Description& d, const Value* value,
                  std::span<const uint32_t> path, bool qualified) {
    uint8_t t = 0;
    switch (d.kind) {
        case Description::Kind::Node:
            t = qualified ? app::kQualifiedNode : app::kNode;
            break;
        case Description::Kind::Parameter:
            t = qualified ? app::kQualifiedParameter : app::kParameter;
            break;
        case Description::Kind::Function:
            t = qualified ? app::kQualifiedFunction : app::kFunction;
            break;
    }
    w.Begin(t);
    w.Begin(tag::Context(0));
    if (qualified) {
        w.RelativeOid(path);
    } else {
        // An unqualified element carries only its last path step (0 for an empty path); its parent
        // in the message supplies the rest.
        w.Integer(path.empty() ? 0 : path.back());
    }
    w.End();
    Contents(w, d, value);
    w.End();
}

void WriteValue(Writer& w, std::span<const uint32_t> path, const Value& value) {
    // A pushed value is a qualified parameter whose contents hold only [2], with no identifier.
    w.Begin(app::kQualifiedParameter);
    w.Begin(tag::Context(0));
    w.RelativeOid(path);
    w.End();
    w.Begin(tag::Context(1));
    w.Begin(tag::kSet);
    w.Begin(tag::Context(2));
    WriteValueItself(w, value);
    w.End();
    w.End();
    w.End();
    w.End();
}

// Opens two elements that EndRoot closes; the elements between go through BeginRootElement and
// EndRootElement.
void BeginRoot(Writer& w) {
    w.Begin(app::kRoot);
    w.Begin(app::kRootElements);
}

void EndRoot(Writer& w) {
    w.End();
    w.End();
}

void BeginRootElement(Writer& w) {
    w.Begin(tag::Context(0));
}

void EndRootElement(Writer& w) {
    w.End();
}

// Leaves [2] and the Elements collection open for BeginChild entries; EndQualifiedNode closes
// those two and then the node itself.
void BeginQualifiedNode(Writer& w, std::span<const uint32_t> path) {
    w.Begin(app::kQualifiedNode);
    w.Begin(tag::Context(0));
    w.RelativeOid(path);
    w.End();
    w.Begin(tag::Context(2));
    w.Begin(app::kElements);
}

void EndQualifiedNode(Writer& w) {
    w.End();
    w.End();
    w.End();
}

void BeginChild(Writer& w) {
    w.Begin(tag::Context(0));
}

void EndChild(Writer& w) {
    w.End();
}

// An invocation result is a root of its own, not inside a root element collection: [0] id, [1]
// success.
Bytes InvocationResult(int64_t id, bool success) {
    Writer w;
    w.Begin(app::kRoot);
    w.Begin(app::kInvocationResult);
    w.ContextInteger(0, id);
    w.ContextBoolean(1, success);
    w.End();
    w.End();
    return w.Take();
}

}  // namespace telvis::ember
