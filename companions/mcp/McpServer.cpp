/*
 * Turns one line of client text into at most one line of reply. handleLine trims and parses it,
 * handleMessage takes a batch apart, handleSingle checks the JSON-RPC envelope and handleRequest
 * picks the method; the reply travels back up as Json and becomes text in handleLine. An empty
 * optional on that path means that nothing is to be written. Between messages the server keeps the
 * version chosen by initialize and the flag set by notifications/initialized. LineReader shares no
 * state with the server: it yields the lines, and tooLongReply is the answer to one it dropped.
 */
#include "companions/mcp/McpServer.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/json/BoundedParse.h"

namespace plix::mcp {

namespace {

// A request id the protocol allows: a string or an integer (never null).
bool usableId(const Json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

// Matches a value against a JSON Schema type name. A type name not listed here accepts any value,
// so an unfamiliar schema does not block a call.
bool hasType(const Json& value, const std::string& type) {
    if (type == "string") return value.is_string();
    if (type == "number") return value.is_number();
    if (type == "integer") {
        if (value.is_number_integer() || value.is_number_unsigned()) return true;
        // JSON Schema counts 3.0 as an integer, so a float passes when it has no fraction. The 0.5
        // stands in for values that are not numbers and makes them fail the trunc test.
        const double number = value.is_number_float() ? value.get<double>() : 0.5;
        return std::isfinite(number) && std::trunc(number) == number;
    }
    if (type == "boolean") return value.is_boolean();
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "null") return value.is_null();
    return true;
}

// One line without indentation: line breaks inside strings are escaped, which keeps a reply to one
// line of output. The replace handler swaps invalid UTF-8 for the replacement character, where the
// default handler would throw.
std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

Json errorReply(const Json& id, int code, const std::string& message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json resultReply(const Json& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// The limit counts bytes without the line break: with a limit of 4, "abcd" is a line and "abcde"
// is too long. A blank line comes back as Read::line with empty text, so callers must go by the
// result and not by line.empty() to find the end.
LineReader::Read LineReader::next(std::string& line) {
    line.clear();
    bool tooLong = false;
    for (;;) {
        const int c = std::getc(input_);
        // Input that stops without a line break still counts as a line, or as too long; the call
        // after it then reports the end.
        if (c == EOF) return line.empty() && !tooLong ? Read::end : tooLong ? Read::tooLong : Read::line;
        if (c == '\n') return tooLong ? Read::tooLong : Read::line;
        if (tooLong) continue;
        if (line.size() >= limit_) {
            // The flag has to outlive the cleared buffer: the rest of the line is still read, so
            // that the next call starts at a fresh line and not in the middle of this one.
            tooLong = true;
            line.clear();
            line.shrink_to_fit();
            continue;
        }
        line.push_back(char(c));
    }
}

// The id is null because the text that held it was dropped unread.
Json tooLongReply() { return errorReply(nullptr, invalidRequest, "Invalid Request: the message is too long"); }

McpServer::McpServer(ServerInfo info, std::vector<Tool> tools) : info_(std::move(info)), tools_(std::move(tools)) {}

const std::vector<std::string>& McpServer::protocolVersions() {
    // The order matters: initialize offers the first entry to a client that asks for a revision
    // not listed here.
    static const std::vector<std::string> versions{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
    return versions;
}

std::optional<std::string> McpServer::handleLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
    auto parsed = platform::json::parseBounded<Json>(line);
    // No id can be read from text that does not parse, so the reply carries null, as JSON-RPC
    // asks.
    if (!parsed) return dumped(errorReply(nullptr, parseError, "Parse error"));
    std::optional<Json> reply = handleMessage(*parsed);
    if (!reply) return std::nullopt;
    return dumped(*reply);
}

std::optional<Json> McpServer::handleMessage(const Json& message) {
    if (!message.is_array()) return handleSingle(message);
    // A batch: one reply per request in it, none when it held only notifications.
    if (message.empty()) return errorReply(nullptr, invalidRequest, "Invalid Request: empty batch");
    Json replies = Json::array();
    // Elements go to handleSingle and not back here, so an array nested in a batch is refused as a
    // non-object instead of being unpacked.
    for (const Json& element : message)
        if (std::optional<Json> reply = handleSingle(element)) replies.push_back(std::move(*reply));
    if (replies.empty()) return std::nullopt;
    return replies;
}

// The order of the checks decides the answer: envelope faults are reported even without an id,
// while a well-formed message without one is a notification and stays unanswered.
std::optional<Json> McpServer::handleSingle(const Json& message) {
    if (!message.is_object()) return errorReply(nullptr, invalidRequest, "Invalid Request: a message is a JSON object");
    const auto idField = message.find("id");
    const bool hasId = idField != message.end();
    // An unusable id, such as 1.5 or null, becomes null here so that the earlier error replies
    // have something valid to send; the message itself is refused further down.
    const Json id = hasId && usableId(*idField) ? *idField : Json(nullptr);
    const auto version = message.find("jsonrpc");
    if (version == message.end() || *version != "2.0")
        return errorReply(id, invalidRequest, "Invalid Request: \"jsonrpc\" must be \"2.0\"");
    const auto method = message.find("method");
    if (method == message.end()) {
        // A client's answer to a request of ours; this server sends none, so there is nothing to match it with.
        if (hasId && (message.contains("result") || message.contains("error"))) return std::nullopt;
        return errorReply(id, invalidRequest, "Invalid Request: \"method\" is missing");
    }
    if (!method->is_string()) return errorReply(id, invalidRequest, "Invalid Request: \"method\" must be a string");
    // A present but unusable id must not pass for a missing one, or {"id": null} would be taken
    // for a notification and get no answer.
    if (hasId && !usableId(*idField))
        return errorReply(nullptr, invalidRequest, "Invalid Request: \"id\" must be a string or an integer");
    const std::string name = method->get<std::string>();
    const auto paramsField = message.find("params");
    const Json params = paramsField != message.end() ? *paramsField : Json::object();

    // This comes before the check of params, since even a notification with malformed params may
    // not be answered.
    if (!hasId) {
        // Notifications get no answer, whatever they are.
        if (name == "notifications/initialized") initialized_ = true;
        return std::nullopt;
    }
    if (!params.is_object()) return errorReply(id, invalidParams, "Invalid params: \"params\" must be an object");
    // An exception from a tool or from a JSON access with the wrong type ends as an error reply
    // with the request's id, so the client is not left waiting.
    try {
        return handleRequest(name, params, id);
    } catch (const std::exception& error) {
        return errorReply(id, internalError, std::string("Internal error: ") + error.what());
    }
}

Json McpServer::handleRequest(const std::string& method, const Json& params, const Json& id) {
    if (method == "initialize") return initialize(params, id);
    if (method == "ping") return resultReply(id, Json::object());
    if (method == "tools/list") {
        if (auto cursor = params.find("cursor"); cursor != params.end() && !cursor->is_string() && !cursor->is_null())
            return errorReply(id, invalidParams, "Invalid params: \"cursor\" must be a string");
        // The list goes out whole and without a nextCursor, which tells the client that there are
        // no further pages.
        Json tools = Json::array();
        for (const Tool& tool : tools_)
            tools.push_back(Json{{"name", tool.name},
                                 {"title", tool.title},
                                 {"description", tool.description},
                                 {"inputSchema", tool.inputSchema}});
        return resultReply(id, Json{{"tools", std::move(tools)}});
    }
    if (method == "tools/call") return callTool(params, id);
    return errorReply(id, methodNotFound, "Method not found: " + method);
}

Json McpServer::initialize(const Json& params, const Json& id) {
    const auto asked = params.find("protocolVersion");
    if (asked == params.end() || !asked->is_string())
        return errorReply(id, invalidParams, "Invalid params: \"protocolVersion\" must be a string");
    // The client's revision when this server speaks it, else the newest one here; the client decides whether to go on.
    const auto& known = protocolVersions();
    const std::string wanted = asked->get<std::string>();
    // A client asking for "2024-11-05" gets just that; one asking for "2020-01-01" gets
    // "2025-11-25". A repeated initialize replaces the version chosen before.
    version_ = std::find(known.begin(), known.end(), wanted) != known.end() ? wanted : known.front();
    Json serverInfo{{"name", info_.name}, {"title", info_.title}, {"version", info_.version}};
    Json result{{"protocolVersion", version_},
                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                {"serverInfo", std::move(serverInfo)}};
    if (!info_.instructions.empty()) result["instructions"] = info_.instructions;
    return resultReply(id, std::move(result));
}

// A malformed request or unknown tool name is a protocol error, while arguments that miss the
// schema give a normal result with isError set, which the agent can read and correct. If two tools
// share a name, the first one is called.
Json McpServer::callTool(const Json& params, const Json& id) {
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string())
        return errorReply(id, invalidParams, "Invalid params: \"name\" must be a string");
    const auto tool =
        std::find_if(tools_.begin(), tools_.end(), [&](const Tool& t) { return t.name == name->get<std::string>(); });
    if (tool == tools_.end()) return errorReply(id, invalidParams, "Unknown tool: " + name->get<std::string>());
    const auto given = params.find("arguments");
    if (given != params.end() && !given->is_object() && !given->is_null())
        return errorReply(id, invalidParams, "Invalid params: \"arguments\" must be an object");
    // Missing and null arguments both become an empty object, so argumentProblem and the tools can
    // rely on getting an object.
    const Json arguments = given != params.end() && given->is_object() ? *given : Json::object();
    ToolResult outcome;
    if (std::optional<std::string> problem = argumentProblem(tool->inputSchema, arguments))
        outcome = {"Invalid arguments for " + tool->name + ": " + *problem, true};
    else
        outcome = tool->call(arguments);
    return resultReply(id, Json{{"content", Json::array({Json{{"type", "text"}, {"text", outcome.text}}})},
                                {"isError", outcome.isError}});
}

// Reports the first problem only: missing required keys first, then the arguments in the order
// they were sent. It looks at one level, so the contents of nested objects and arrays are not
// examined.
std::optional<std::string> McpServer::argumentProblem(const Json& schema, const Json& arguments) {
    if (!schema.is_object()) return std::nullopt;
    if (auto required = schema.find("required"); required != schema.end() && required->is_array())
        for (const Json& key : *required)
            if (key.is_string() && !arguments.contains(key.get<std::string>()))
                return "\"" + key.get<std::string>() + "\" is required";
    const auto properties = schema.find("properties");
    const auto additional = schema.find("additionalProperties");
    // Only a literal false closes the schema; if the keyword is absent or holds a schema, unknown
    // arguments pass.
    const bool closed = additional != schema.end() && *additional == false;
    for (const auto& [key, value] : arguments.items()) {
        if (properties == schema.end() || !properties->contains(key)) {
            if (closed) return "unknown argument \"" + key + "\"";
            continue;
        }
        // The const operator[] needs an existing key, which the contains test above ensures.
        const Json& property = (*properties)[key];
        if (auto type = property.find("type");
            type != property.end() && type->is_string() && !hasType(value, type->get<std::string>()))
            return "\"" + key + "\" must be " + (type->get<std::string>() == "integer" ? "an " : "a ") +
                   type->get<std::string>();
        // With the choices "read" and "capture", the value "stop" for action gives: "action" must
        // be one of "read", "capture".
        if (auto choices = property.find("enum");
            choices != property.end() && choices->is_array() &&
            std::find(choices->begin(), choices->end(), value) == choices->end()) {
            std::string listed;
            for (const Json& choice : *choices) listed += (listed.empty() ? "" : ", ") + dumped(choice);
            return "\"" + key + "\" must be one of " + listed;
        }
    }
    return std::nullopt;
}

}  // namespace plix::mcp
