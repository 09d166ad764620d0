/*
 * Turns requests and replies into the JSON text of the link and back. Encoding either builds bare
 * text or, through `framed`, writes the same text straight behind a four-byte length. Decoding
 * parses within a depth limit, checks the shape field by field and reports failure by value: a bad
 * request yields an error to answer with, a bad reply yields nothing. The functions share no
 * mutable state, so their calls need no order.
 */
#include "platform/xpc/XpcEnvelope.h"

#include <functional>

#include <fmt/format.h>

#include "platform/json/JsonEncoder.h"

namespace platform::xpc {

namespace {

// These names are what travels on the link, and both directions read this one table. Changing a
// name breaks a peer that still uses the former one; `routeMismatch` goes out as "mismatch".
constexpr std::pair<XpcErrorKind, const char*> kKindNames[] = {
    {XpcErrorKind::connectionInvalid, "connectionInvalid"},
    {XpcErrorKind::connectionInterrupted, "connectionInterrupted"},
    {XpcErrorKind::serverNotTrusted, "serverNotTrusted"},
    {XpcErrorKind::refused, "refused"},
    {XpcErrorKind::messageTooLarge, "messageTooLarge"},
    {XpcErrorKind::encoding, "encoding"},
    {XpcErrorKind::decoding, "decoding"},
    {XpcErrorKind::unknownRoute, "unknownRoute"},
    {XpcErrorKind::routeMismatch, "mismatch"},
    {XpcErrorKind::handler, "handler"},
    {XpcErrorKind::timedOut, "timedOut"},
};

// An empty record name travels as null; `decodeRequest` turns null back into an empty string, so
// the declaration survives the round trip.
Value optionalText(const std::string& text) { return text.empty() ? Value() : Value(text); }

// An absent key and an explicit null both give none and leave `ok` alone; a value of another type
// clears it. `ok` is never set to true here, so one flag can gather the outcome of several calls.
std::optional<std::string> textOrNull(const Value& object, const char* key, bool& ok) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) {
        ok = false;
        return std::nullopt;
    }
    return found->get<std::string>();
}

}  // namespace

Value parseBounded(const std::string& text, std::size_t maxDepth) {
    auto value = platform::json::parseBounded(text, maxDepth);
    return value ? std::move(*value) : Value(Value::value_t::discarded);
}

std::string kindName(XpcErrorKind kind) {
    for (auto [k, name] : kKindNames) {
        if (k == kind) return name;
    }
    // A kind without a row above would reach the other end as a handler error, so a new kind needs
    // its row.
    return "handler";
}

std::optional<XpcErrorKind> kindFromName(const std::string& name) {
    for (auto [k, n] : kKindNames) {
        if (name == n) return k;
    }
    return std::nullopt;
}

// A handler error with details is shown under its own type: type "NotFound" with "no such item"
// gives "NotFound: no such item". Without details the kind's name stands in front.
std::string describe(const XpcError& error) {
    if (error.kind == XpcErrorKind::handler && error.handler) {
        return fmt::format("{}: {}", error.handler->type, error.handler->description);
    }
    return fmt::format("{}: {}", kindName(error.kind), error.description);
}

namespace {

// Written field by field rather than through an envelope value, so that the body is not copied first; the text
// is the one the envelope value would dump, its keys in the same order.
void appendRequest(std::string& out, std::int64_t id, const RouteDeclaration& route, const Value& body) {
    out += "{\"id\":";
    out += std::to_string(id);
    out += ",\"route\":";
    out += Value(route.name).dump();
    out += ",\"message\":";
    out += optionalText(route.messageType).dump();
    out += ",\"reply\":";
    out += optionalText(route.replyType).dump();
    out += ",\"body\":";
    out += body.dump();
    out += '}';
}

// Without an id the field is written as null, which `decodeReply` reads back as no id.
void appendReply(std::string& out, std::optional<std::int64_t> id, const Value& body) {
    out += "{\"id\":";
    out += id ? std::to_string(*id) : std::string("null");
    out += ",\"body\":";
    out += body.dump();
    out += '}';
}

// Room for the length first, filled in once the text behind it is written.
std::string framed(const std::function<void(std::string&)>& write) {
    std::string frame(4, '\0');
    write(frame);
    // The length leaves out its own four bytes and goes out highest byte first. A reply with id 7
    // and a null body is 20 characters long, so the header is 0, 0, 0, 20.
    const auto n = static_cast<std::uint32_t>(frame.size() - 4);
    frame[0] = static_cast<char>((n >> 24) & 0xFF);
    frame[1] = static_cast<char>((n >> 16) & 0xFF);
    frame[2] = static_cast<char>((n >> 8) & 0xFF);
    frame[3] = static_cast<char>(n & 0xFF);
    return frame;
}

}  // namespace

std::string encodeRequest(const Request& request) {
    std::string text;
    appendRequest(text, request.id, request.route, request.body);
    return text;
}

std::string encodeRequestFrame(std::int64_t id, const RouteDeclaration& route, const Value& body) {
    return framed([&](std::string& out) { appendRequest(out, id, route, body); });
}

std::string encodeReplyFrame(std::optional<std::int64_t> id, const Value& body) {
    return framed([&](std::string& out) { appendReply(out, id, body); });
}

std::expected<Request, std::pair<std::optional<std::int64_t>, XpcError>> decodeRequest(const std::string& text) {
    auto fail = [](std::optional<std::int64_t> id, std::string description) {
        return std::unexpected(std::pair{id, XpcError{XpcErrorKind::decoding, std::move(description), {}}});
    };
    Value envelope = parseBounded(text);
    if (envelope.is_discarded()) return fail(std::nullopt, "The message is not valid JSON or nests too deeply.");
    if (!envelope.is_object()) return fail(std::nullopt, "The message is not a keyed container.");
    // The id is read before the other fields so that a later failure can still be answered under
    // it: {"id":5} fails for want of a route, but with id 5.
    std::optional<std::int64_t> id;
    if (auto found = envelope.find("id"); found != envelope.end() && found->is_number_integer()) {
        id = found->get<std::int64_t>();
    } else {
        return fail(std::nullopt, "The message has no request id.");
    }
    bool ok = true;
    auto route = textOrNull(envelope, "route", ok);
    auto message = textOrNull(envelope, "message", ok);
    auto reply = textOrNull(envelope, "reply", ok);
    // Only the route name is required. Message and reply may be absent or null, but a number in
    // their place fails the request.
    if (!ok || !route || route->empty()) return fail(id, "The message does not name its route and records.");
    Request request;
    request.id = *id;
    request.route = RouteDeclaration{*route, message.value_or(""), reply.value_or("")};
    // A request without a body is accepted and keeps the default `Value`.
    if (auto body = envelope.find("body"); body != envelope.end()) request.body = std::move(*body);
    return request;
}

std::string encodeReply(std::optional<std::int64_t> id, const Value& body) {
    std::string text;
    appendReply(text, id, body);
    return text;
}

// Returns bare text without the length, so the caller still has to frame it. Type and value are
// null unless the error carries handler details.
std::string encodeErrorReply(std::optional<std::int64_t> id, const XpcError& error) {
    Value detail = Value::object();
    detail["kind"] = kindName(error.kind);
    detail["type"] = error.handler ? Value(error.handler->type) : Value();
    detail["value"] = error.handler ? error.handler->value : Value();
    detail["description"] = error.description;
    Value envelope = Value::object();
    envelope["id"] = id ? Value(*id) : Value();
    envelope["error"] = detail;
    return envelope.dump();
}

std::optional<Reply> decodeReply(const std::string& text) {
    Value envelope = parseBounded(text);
    if (envelope.is_discarded() || !envelope.is_object()) return std::nullopt;
    Reply reply{std::nullopt, Value()};
    // A null or missing id is no failure: an error sent before any request id was known has none.
    if (auto id = envelope.find("id"); id != envelope.end() && id->is_number_integer())
        reply.id = id->get<std::int64_t>();
    // An error takes precedence: when it is present, a body beside it is not looked at.
    if (auto error = envelope.find("error"); error != envelope.end()) {
        if (!error->is_object()) return std::nullopt;
        bool ok = true;
        auto kind = kindFromName(textOrNull(*error, "kind", ok).value_or(""));
        auto type = textOrNull(*error, "type", ok);
        auto description = textOrNull(*error, "description", ok).value_or("");
        // A missing or unknown kind rejects the whole reply, as does a text field of the wrong
        // type.
        if (!ok || !kind) return std::nullopt;
        XpcError decoded{*kind, description, {}};
        if (*kind == XpcErrorKind::handler) {
            decoded.handler = HandlerError{type.value_or(""), error->value("value", Value()), description};
        }
        reply.result = std::unexpected(decoded);
        return reply;
    }
    auto body = envelope.find("body");
    // A body of null is a valid result; only a missing key makes the reply unreadable.
    if (body == envelope.end()) return std::nullopt;
    reply.result = std::move(*body);
    return reply;
}

}  // namespace platform::xpc
