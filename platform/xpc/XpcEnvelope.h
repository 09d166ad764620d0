#pragma once
// The envelope around a record on the link. Request: {"id","route","message","reply","body"}; reply: {"id","body"}
// or {"id","error":{"kind","type","value","description"}}. Exposed for tests that speak the link by hand.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/json/JsonEncoder.h"
#include "platform/xpc/Coding.h"
#include "platform/xpc/XpcError.h"
#include "platform/xpc/XpcRoute.h"

namespace platform::xpc {

// Messages are flat records: nothing on the link nests deeper than this.
inline constexpr std::size_t kMaxNestingDepth = platform::json::kMaxNestingDepth;

// The shared bounded parse (platform::json::parseBounded), with a failure given as a discarded value.
Value parseBounded(const std::string& text, std::size_t maxDepth = kMaxNestingDepth);

struct Request {
    std::int64_t id = 0;
    RouteDeclaration route;
    Value body;
};

std::string encodeRequest(const Request& request);
// A request that does not parse yields the error to answer with, and the id when it could be read.
std::expected<Request, std::pair<std::optional<std::int64_t>, XpcError>> decodeRequest(const std::string& text);

std::string encodeReply(std::optional<std::int64_t> id, const Value& body);
// The same texts as whole frames, written in place behind their four-byte length (the caller checks the size).
std::string encodeRequestFrame(std::int64_t id, const RouteDeclaration& route, const Value& body);
std::string encodeReplyFrame(std::optional<std::int64_t> id, const Value& body);
std::string encodeErrorReply(std::optional<std::int64_t> id, const XpcError& error);

struct Reply {
    std::optional<std::int64_t> id;
    std::expected<Value, XpcError> result;
};
std::optional<Reply> decodeReply(const std::string& text);

}  // namespace platform::xpc
