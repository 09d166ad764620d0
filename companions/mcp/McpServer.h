#pragma once
// The Model Context Protocol as a server speaks it over standard input and output: one JSON-RPC 2.0 message per
// line, the initialize handshake, ping, and the tools a coding agent lists and calls. Protocol faults are JSON-RPC
// errors; a tool that fails answers a result marked isError, so that the agent reads why.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace plix::mcp {

using Json = nlohmann::ordered_json;

// JSON-RPC 2.0 error codes.
enum ErrorCode : int {
    parseError = -32700,
    invalidRequest = -32600,
    methodNotFound = -32601,
    invalidParams = -32602,
    internalError = -32603,
};

struct ToolResult {
    std::string text;
    bool isError = false;
};

struct Tool {
    std::string name;
    std::string title;
    std::string description;
    Json inputSchema;  // a JSON Schema object: "properties" and "required" are checked before the call
    std::function<ToolResult(const Json& arguments)> call;
};

struct ServerInfo {
    std::string name;
    std::string title;
    std::string version;
    std::string instructions;
};

class McpServer {
public:
    McpServer(ServerInfo info, std::vector<Tool> tools);

    // The protocol revisions this server speaks, newest first.
    static const std::vector<std::string>& protocolVersions();

    // One line read from the client: the line to write back, or none (notifications, responses, blank lines).
    std::optional<std::string> handleLine(std::string_view line);
    // One message (or batch) already parsed.
    std::optional<Json> handleMessage(const Json& message);

    // Whether the client finished the handshake with notifications/initialized.
    bool initialized() const { return initialized_; }
    const std::string& negotiatedVersion() const { return version_; }

    // Why arguments do not fit the tool's schema; none when they do.
    static std::optional<std::string> argumentProblem(const Json& schema, const Json& arguments);

private:
    std::optional<Json> handleSingle(const Json& message);
    Json handleRequest(const std::string& method, const Json& params, const Json& id);
    Json initialize(const Json& params, const Json& id);
    Json callTool(const Json& params, const Json& id);

    ServerInfo info_;
    std::vector<Tool> tools_;
    bool initialized_ = false;
    std::string version_;
};

// Reads the client's messages line by line, none longer than the bound: a longer line is read to its end and
// dropped, so that a runaway client cannot make the server hold it all.
class LineReader {
public:
    static constexpr std::size_t defaultLimit = std::size_t(16) << 20;
    explicit LineReader(std::FILE* input, std::size_t limit = defaultLimit) : input_(input), limit_(limit) {}
    enum class Read { line, tooLong, end };
    Read next(std::string& line);

private:
    std::FILE* input_;
    std::size_t limit_;
};

// The reply to a line past the bound.
Json tooLongReply();

// {"jsonrpc": "2.0", "id": id, "error": {"code", "message"}}.
Json errorReply(const Json& id, int code, const std::string& message);
Json resultReply(const Json& id, Json result);

}  // namespace plix::mcp
