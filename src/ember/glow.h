// Glow, the data model of Ember+ in EmBER: what a consumer asks (GetDirectory, Subscribe,
// Unsubscribe, a parameter's new value, a function's invocation), read from a message's
// payload; and what the provider answers and tells (nodes, parameters and functions with
// their contents, a parameter's new value, an invocation's result). Only what this provider
// uses is written; what a request holds beyond that (matrices, streams, templates) is passed
// over. Standard library only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ember/ber.h"

namespace telvis::ember {

using Path = std::vector<uint32_t>;

// A parameter's value, or a function's argument.
struct Value {
    enum class Kind { Null, Integer, Boolean, String };
    Kind kind = Kind::Null;
    int64_t integer = 0;
    bool boolean = false;
    std::string text;

    static Value Of(int64_t v) { return {Kind::Integer, v, false, {}}; }
    static Value Of(bool v) { return {Kind::Boolean, 0, v, {}}; }
    static Value Of(std::string v) { return {Kind::String, 0, false, std::move(v)}; }
    bool operator==(const Value&) const = default;
};

// What a consumer asks; `path` is that of the element it names (empty: the tree's top).
struct Request {
    enum class Kind { GetDirectory, Subscribe, Unsubscribe, Set, Invoke };
    Kind kind = Kind::GetDirectory;
    Path path;
    Value value;                   // Set
    int64_t invocation = 0;        // Invoke: its id (0 when it gave none)
    std::vector<Value> arguments;  // Invoke

    bool operator==(const Request&) const = default;
};

// The requests in one message's payload, in order; nothing (and why) when it is not a Glow
// message this provider can read: no Root, a value of a type it does not take, ...
std::optional<std::vector<Request>> ReadRequests(std::span<const uint8_t> payload,
                                                 std::string* error, ReadLimits limits = {});

// Glow's parameter types, by their numbers on the wire.
enum class ParameterType { Integer = 1, String = 3, Boolean = 4, Enum = 6 };

// What the provider says of one element of its tree.
struct Description {
    enum class Kind { Node, Parameter, Function };
    Kind kind = Kind::Node;
    std::string identifier;
    std::string description;
    // A parameter's type, access and range; `nullable`: its value may be null ("not set").
    ParameterType type = ParameterType::Integer;
    bool writable = false;
    std::optional<int64_t> minimum, maximum;
    std::vector<std::pair<std::string, int64_t>> enum_map;
    bool nullable = false;
    // A function's arguments, by name and type.
    std::vector<std::pair<std::string, ParameterType>> arguments;
};

// One element with all its contents (a parameter with `value`), under its number (inside its
// parent's children) or, `qualified`, under its whole path.
void WriteElement(Writer& w, const Description& d, const Value* value,
                  std::span<const uint32_t> path, bool qualified);
// A parameter's new value alone, under its whole path.
void WriteValue(Writer& w, std::span<const uint32_t> path, const Value& value);
// A message: Root { RootElementCollection { [0] element, ... } }, each element between
// BeginRootElement and EndRootElement.
void BeginRoot(Writer& w);
void EndRoot(Writer& w);
void BeginRootElement(Writer& w);  // [0]
void EndRootElement(Writer& w);
// A node under its whole path with its children, each written with WriteElement (by number)
// between BeginChild and EndChild.
void BeginQualifiedNode(Writer& w, std::span<const uint32_t> path);
void EndQualifiedNode(Writer& w);
void BeginChild(Writer& w);
void EndChild(Writer& w);
// The whole payload of an invocation's result.
Bytes InvocationResult(int64_t id, bool success);

}  // namespace telvis::ember
