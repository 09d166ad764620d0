#pragma once
// The coding-agent runs of the sidecar's worktrees and their conversations. A prompt starts the agent program in
// the worktree's folder ("<program> run", the request on its standard input); each line it writes is an event,
// sent on with the worktree's id and, when conversations run on their own ("sessionRuns"), the conversation's id.
// A second prompt for a busy conversation (or, without sessionRuns, a busy worktree) waits as "agent.queued".
// Answers to questions and plans go to the run that asked; a stop ends the run.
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
    AgentRuns(std::string program, bool sessionRuns, Emit emit);
    ~AgentRuns();

    // What the host's message is answered with (null: nothing); folder is the worktree's, empty when unknown.
    Json handle(const std::string& type, const Json& message, const std::string& folder);
    std::size_t runningCount() const;
    std::size_t queuedCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace devtools
