#pragma once
// One run of the coding agent against a model provider: the prompt (after the conversation so far) goes to the
// model with the tool set, each tool call the model makes is carried out in the worktree and answered, until the
// model gives its final answer. Every step is written as one event line; a command runs, and a file is written, only
// after the user said so through a question (writes may be allowed for the whole conversation, which the request's
// "writesAllowed" carries on), and host tools (the Insights tool) are asked of the sidecar, over the input lines.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "companions/coding-agent/ProviderApi.h"
#include "companions/coding-agent/Workspace.h"

namespace codingagent {

class AgentLoop {
public:
    // request: what "opencode run" read ("prompt", "history", "systemPromptBase", "hostTools", ...).
    AgentLoop(Connection connection, Workspace workspace, const Json& request, std::istream& in, std::ostream& out);
    // The exit code of the run: 0 when the model finished, 1 after a provider error or when the input ended.
    int run();

    // The tools offered to the model: the worktree's own and the host's registered ones.
    std::vector<ToolSpec> tools() const;
    static constexpr int maxSteps = 40;
    // The answer to a write's question that allows every write of the conversation.
    static constexpr const char* allowWritesOption = "Allow for this conversation";

private:
    void emit(const Json& event);
    // A question's or plan's id: the run's id (unique for the Studio's life, given by the sidecar) and its number.
    std::string askId(const char* kind);
    std::string place() const;
    // The next input line of that type whose id member equals id; none when the input ended.
    std::optional<Json> awaitLine(const char* type, const char* idKey, const std::string& id);
    ToolResult carryOut(const ToolCall& call);
    bool approved(const ToolCall& call, const std::string& command);
    bool writeApproved(const ToolCall& call, const std::filesystem::path& target, const std::string& content);
    ToolResult callHost(const ToolCall& call);

    Connection connection_;
    Workspace workspace_;
    Json request_;
    std::istream& in_;
    std::ostream& out_;
    std::vector<Json> hostTools_;
    bool writesAllowed_ = false;
    std::string runId_;
    unsigned nextId_ = 0;
};

// The Insights tool's definition as the host registers it ({"name", "description", "parameters": {name:
// {"type", "description", "optional"}}}) as a JSON Schema for the model.
Json hostToolSchema(const Json& parameters);

}  // namespace codingagent
