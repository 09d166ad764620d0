#pragma once
// The model providers' own HTTP APIs as the coding agent and the sidecar speak them: Anthropic's messages API and
// OpenAI's chat completions (which every OpenAI-compatible server, a local one on loopback included, speaks too),
// streamed as server-sent events, and each API's model list. The key travels in a request header only.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/JsonEncoder.h"

namespace codingagent {

using Json = platform::json::Value;

// Where and as whom one provider is reached.
struct Connection {
    std::string providerId;
    std::string providerName;
    std::string api;  // "anthropic" or "openai"
    std::string baseUrl;  // up to and including the version segment, "https://api.anthropic.com/v1"
    std::string key;  // empty: no credential is sent (a local server)
    std::string model;  // the provider's own model id
};

struct ProviderError {
    std::string message;  // the sentence shown to the user
    long status = 0;  // the HTTP status, 0 when none came
};

struct ToolCall {
    std::string id, name;
    Json input = Json::object();
};

struct ToolResult {
    std::string id;
    std::string content;
    bool isError = false;
};

// One entry of the conversation in a neutral form, turned into each API's own on the way out.
struct Message {
    enum class Role { user, assistant, toolResults } role = Role::user;
    std::string text;
    std::vector<ToolCall> calls;  // assistant
    std::vector<ToolResult> results;  // toolResults
};

struct ToolSpec {
    std::string name, description;
    Json schema;  // a JSON Schema object for the input
};

struct Turn {
    std::string text;
    std::vector<ToolCall> calls;
    std::string stopReason;
};

// Splits a server-sent event stream into its events; bytes may arrive in any pieces.
class SseParser {
public:
    using Event = std::function<void(const std::string& name, const std::string& data)>;
    void feed(std::string_view bytes, const Event& event);

private:
    void line(std::string_view text, const Event& event);
    std::string pending_, name_, data_;
    bool hasData_ = false;
};

// The provider's models as {"<model id>": {"name": ...}}.
std::expected<Json, ProviderError> fetchModels(const Connection& connection);

// One model turn: the request with the conversation and the tools, the streamed answer gathered. onText receives
// the text as it streams in.
std::expected<Turn, ProviderError> streamTurn(const Connection& connection, const std::string& system,
                                              const std::vector<Message>& messages, const std::vector<ToolSpec>& tools,
                                              const std::function<void(const std::string&)>& onText = {});

// The request bodies, for the tests.
Json anthropicRequest(const Connection& connection, const std::string& system, const std::vector<Message>& messages,
                      const std::vector<ToolSpec>& tools);
Json openAiRequest(const Connection& connection, const std::string& system, const std::vector<Message>& messages,
                   const std::vector<ToolSpec>& tools);

// Serialised JSON that survives text that is not valid UTF-8 (file contents, command output).
std::string dumpJson(const Json& value);

}  // namespace codingagent
