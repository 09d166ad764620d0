#pragma once
// Errors of the message link as the caller sees them, and the handler error that travels back to a client.
#include <optional>
#include <string>

#include "platform/xpc/Coding.h"

namespace platform::xpc {

// A failure thrown by a route's handler: `type` names the error type, `value` is its encoded form when it is the
// route's declared error type, `description` is always present.
struct HandlerError {
    std::string type;
    Value value;
    std::string description;
};

enum class XpcErrorKind {
    connectionInvalid,  // no server at the socket, or the socket cannot be reached
    connectionInterrupted,  // the connection closed before the reply arrived
    serverNotTrusted,  // the server's peer failed the client's check
    refused,  // the server refused this client
    messageTooLarge,  // a frame exceeds the message size bound
    encoding,  // the request could not be encoded
    decoding,  // a message or reply did not decode
    unknownRoute,  // the server has no route of that name
    routeMismatch,  // the route is declared with other message or reply types on the server
    handler,  // the route's handler failed; see `handler`
    timedOut,  // no reply within the client's time limit
};

struct XpcError {
    XpcErrorKind kind;
    std::string description;
    std::optional<HandlerError> handler;

    // The handler's declared error, when this is a handler error of that type.
    template <typename E>
    std::optional<E> as() const {
        if (kind != XpcErrorKind::handler || !handler || handler->type != E::typeName) return std::nullopt;
        auto decoded = E::decode(handler->value);
        if (!decoded) return std::nullopt;
        return *decoded;
    }
};

std::string kindName(XpcErrorKind kind);
std::optional<XpcErrorKind> kindFromName(const std::string& name);
std::string describe(const XpcError& error);

}  // namespace platform::xpc
