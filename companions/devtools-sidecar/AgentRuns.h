#pragma once
// The coding-agent runs of the sidecar's worktrees and their conversations. A prompt starts the agent program in
// the worktree's folder ("<program> run", the request on its standard input); each line it writes is an event,
// sent on with the worktree's id and, when conversations run on their own ("sessionRuns"), the conversation's id.
// A second prompt for a busy conversation (or, without sessionRuns, a busy worktree) waits as "agent.queued".
// Answers to questions and plans name their conversation and question, and go to that conversation's run while it
// waits for that question; any other is answered "ask_user.refused". Each run gets a "runId" unique across the
// sidecar's starts, which the agent's question ids hold. A stop ends the run. Each conversation keeps its
// messages (the prompts, the agent's replies, thinking and tool calls) for "messages.list", and can be renamed and
// deleted. Before a run starts, the sidecar adds what the agent needs of it to the request it reads (the provider
// connection, the host's tools: Prepare); the conversation so far goes along as "history". A "host.tool.call" line
// of the agent is no event: the host is asked (CallTool) and the answer written back to the agent. Given a folder,
// the conversations and their messages are kept there (ConversationStore) and read back at the next start.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/json/JsonEncoder.h"

namespace devtools {

class AgentRuns {
public:
    using Json = platform::json::Value;
    using Emit = std::function<void(const Json&)>;
    // Members to add to a run's request line; they are not kept with the conversation.
    using Prepare = std::function<Json(const Json& request)>;
    // The "host.tool.response" for a host tool the agent calls (name, arguments, worktree id).
    using CallTool = std::function<Json(const std::string& name, const Json& args, const std::string& worktreeId)>;
    AgentRuns(std::string program, bool sessionRuns, Emit emit, Prepare prepare = {}, CallTool callTool = {},
              const std::string& conversationsFolder = {});
    ~AgentRuns();

    // What the host's message is answered with (null: nothing); folder is the worktree's, empty when unknown.
    Json handle(const std::string& type, const Json& message, const std::string& folder);
    // A run the sidecar starts for a task of its own: after the agent's end the merge reports
    // "merge.agent_finished" (or "merge.error"), the update of a workspace "pull_base.completed" (or
    // "pull_base.error"). The request is what the agent reads; its "sessionId" names the conversation.
    enum class Task { prompt, merge, pullBase };
    Json startTask(Task task, const std::string& worktreeId, const std::string& folder, const Json& request);
    std::size_t runningCount() const;
    std::size_t queuedCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace devtools
