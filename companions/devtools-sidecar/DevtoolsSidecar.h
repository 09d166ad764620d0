#pragma once
// The devtools helper sidecar as Plix expects it: "/health", "/api/status", and on "/ws" the Studio protocol's
// messages (server.info, models.list, host.tools.register, repo.resolve, worktree.list, worktree.create,
// worktree.delete), the conversations of the coding agent (session.list, .create, .delete, .rename, messages.list,
// agent.*), the agent's workspace merge and update (merge.local, worktree.pull_base), the pseudo-terminals of a
// worktree (terminal.spawn, .write, .resize, .detach, .kill and run_script.run, whose "env" adds variables to its
// script's environment) and the provider messages ("opencode.*", OpenCodeProviders), with "/oauth/authorize" for
// sign-ins. Only the user who runs it is answered, and only a client that sends the token it was started with;
// any request with an Origin header (a web page) is refused, and "/health" and "/api/status" answer only a Host of
// 127.0.0.1, localhost or [::1] (421 otherwise). "/test/events" hands injected messages to every
// connected client, "/test/feed" sends one message of every type the host dispatches, "/test/received" lists what
// the clients sent (keys, codes and a run's env values hidden), so that a test can drive and watch the link;
// "/test/tool-call" calls a registered host tool as a coding agent would and answers with the host's response. All
// of them take the token.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "companions/devtools-sidecar/AgentRuns.h"
#include "companions/devtools-sidecar/GitRepositories.h"
#include "companions/devtools-sidecar/OpenCodeProviders.h"
#include "companions/devtools-sidecar/PtyTerminals.h"
#include "platform/http/HttpServer.h"

namespace devtools {

struct SidecarOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 4421;
    std::string token;  // empty: every "/ws" is refused
    std::string dataFolder;  // worktrees and the kept conversations ("conversations") go below it
    std::string version = "1.0.0";
    int protocolVersion = 1;
    // A fixed answer of models.list (by default the models of the connected providers) and the providers
    // opencode.providers.list reports (by default the provider table, with the user's providers file merged in:
    // those with sign-in methods are connected once they have credentials).
    platform::json::Value models;
    platform::json::Value providers;
    std::string credentialsFile;  // empty: "auth.json" in the data folder
    std::string providersFile;  // empty: "providers.json" in the data folder
    // The coding agent started for a prompt; empty: prompts are refused.
    std::string agentProgram;
    // Whether each conversation runs on its own; without, a worktree has one run at a time.
    bool sessionRuns = true;
};

class DevtoolsSidecar {
public:
    using Json = platform::json::Value;
    explicit DevtoolsSidecar(SidecarOptions options);
    ~DevtoolsSidecar();

    // Fails, holding nothing, when [::1] at the port cannot be had beside 127.0.0.1 (for the loopback host on a
    // machine with IPv6 loopback).
    std::expected<std::uint16_t, std::error_code> start();
    void stop();

    // What one client message is answered with (an empty array or null: nothing).
    Json answer(const Json& message, const platform::http::WebSocketPtr& sender = nullptr);

    // A coding agent's call of a host tool: "host.tool.call" with a fresh "callId" to the connected clients, then
    // the "host.tool.response" with that id; none when the tool is not registered, no client is connected or the
    // answer does not come in time.
    enum class ToolCallError { unknownTool, noClient, timedOut };
    std::expected<Json, ToolCallError> callTool(const std::string& name, const Json& args, const Json& worktreeId,
                                                std::chrono::milliseconds timeout);

    // One message of every type a host dispatches ("/test/feed"), naming that repository, worktree and folder.
    static Json dispatchFeed(const std::string& repoId, const std::string& worktreeId, const std::string& path);

private:
    bool tokenMatches(const platform::http::Request& request) const;
    void broadcast(const Json& message);
    Json answerTerminal(const std::string& type, const Json& message);
    // What a run of the coding agent gets besides its request: the provider connection for its model and the
    // host's registered tools.
    Json prepareAgentRun(const Json& request);
    // A host tool the coding agent calls, answered as the "host.tool.response" it reads.
    Json agentToolCall(const std::string& name, const Json& args, const std::string& worktreeId);
    // "merge.local" and "worktree.pull_base": the coding agent merges or updates the workspace.
    Json answerAgentTask(const std::string& type, const Json& message);
    // "diff.result": the worktree's changed and new files, each with its patch and its name's bytes in base64
    // ("pathBytes"), and the whole patch; or "diff.error".
    Json worktreeChanges(const std::string& worktree, const std::string& folder);

    SidecarOptions options_;
    platform::http::HttpServer server_;
    // [::1] at the same port beside 127.0.0.1, with the same routes: a client that tries "localhost" as ::1 first
    // meets no other account's listener there.
    platform::http::HttpServer ipv6Server_;
    GitRepositories repositories_;
    OpenCodeProviders openCode_;
    std::mutex lock_;
    std::vector<std::weak_ptr<platform::http::WebSocketSession>> clients_;
    std::vector<Json> received_;
    std::map<std::string, Json> registeredTools_;  // name → the definition the host registered
    std::uint64_t nextCallId_ = 0;
    std::map<std::string, std::optional<Json>> pendingCalls_;  // call id → response once it came
    std::condition_variable responded_;  // also: a call ended, while the sidecar goes
    std::size_t callsInFlight_ = 0;
    bool closing_ = false;
    // Declared last, so they go first: their readers report nothing once the rest goes.
    AgentRuns agents_;
    PtyTerminals terminals_;
};

// The options from the environment: FERROMYST_HOST, FERROMYST_PORT, FERROMYST_DATA_DIR, FERROMYST_OPENCODE_PATH,
// PLIX_DEVTOOLS_TOKEN.
SidecarOptions optionsFromEnvironment();

}  // namespace devtools
