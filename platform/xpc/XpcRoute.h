#pragma once
// Routes: a name of one path component plus the names of the message and reply records. Both ends declare a
// route the same way; the server refuses a request whose declaration differs from its own.
#include <concepts>
#include <string>
#include <string_view>

#include "platform/xpc/Coding.h"

namespace platform::xpc {

// A record travels as one keyed container and names itself on the link.
template <typename T>
concept Record = requires(const T& record, const Value& value) {
    { T::typeName } -> std::convertible_to<std::string_view>;
    { record.encode() } -> std::convertible_to<Value>;
    { T::decode(value) } -> std::same_as<std::expected<T, DecodingError>>;
};

struct RouteDeclaration {
    std::string name;
    std::string messageType;  // empty: the route takes no message
    std::string replyType;  // empty: the route sends no reply
};

// A route with a message, a reply and a declared error type.
template <Record Message, Record Reply, Record Error>
struct Route {
    std::string name;
    RouteDeclaration declaration() const {
        return {name, std::string(Message::typeName), std::string(Reply::typeName)};
    }
};

// A route with a message and no reply.
template <Record Message>
struct OneWayRoute {
    std::string name;
    RouteDeclaration declaration() const { return {name, std::string(Message::typeName), {}}; }
};

// A route without message and reply.
struct SignalRoute {
    std::string name;
    RouteDeclaration declaration() const { return {name, {}, {}}; }
};

}  // namespace platform::xpc
