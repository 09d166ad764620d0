#include "companions/devtools-sidecar/AgentRuns.h"
#include "companions/devtools-sidecar/ConversationStore.h"
#include "companions/devtools-sidecar/WriteAll.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <optional>
#include <random>
#include <set>
#include <ctime>
#include <thread>

extern char** environ;

namespace devtools {

namespace {

std::string text(const platform::json::Value& object, const char* key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The answer that allows a conversation's writes, however the user typed it: as the agent reads it, with the
// spaces around it and the letters' case not counting.
bool allowsTheConversation(std::string answer) {
    while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) answer.pop_back();
    std::size_t start = 0;
    while (start < answer.size() && std::isspace(static_cast<unsigned char>(answer[start]))) ++start;
    answer.erase(0, start);
    for (char& c : answer) c = char(std::tolower(static_cast<unsigned char>(c)));
    return answer == "allow for this conversation";
}

}  // namespace

struct Run {
    AgentRuns::Task task = AgentRuns::Task::prompt;
    std::string worktreeId, sessionId, folder;
    platform::json::Value request;
    pid_t pid = -1;
    int input = -1;
    bool stopped = false;
    bool reportedError = false;  // the agent said why it failed: no second error for its exit
    std::size_t promptIndex = 0;  // where its prompt is in the conversation's messages, once it started
    bool inConversation = false;  // its prompt is among the messages: a queued one joins them when it starts
    std::string runId;  // unique for the sidecar's life, and across its restarts: the agent's question ids hold it
    std::vector<std::string> awaiting;  // question and approval ids the run asked
    std::vector<std::string> writeQuestions;  // those that ask to write a file
};

struct AgentRuns::State {
    std::string program;
    bool sessionRuns = true;
    std::mutex lock;
    Emit emit;
    Prepare prepare;
    CallTool callTool;
    std::size_t hooksInFlight = 0;  // calls of prepare and callTool under way; the runs' end waits for them
    std::condition_variable hooksDone;

    // Runs a hook, unless the runs are ending; the copy is called without the lock.
    template <typename Hook, typename... Arguments>
    std::optional<Json> callHook(Hook State::*hook, Arguments&&... arguments) {
        Hook copy;
        {
            std::lock_guard guard(lock);
            if (ending || !(this->*hook)) return std::nullopt;
            copy = this->*hook;
            ++hooksInFlight;
        }
        Json result = copy(std::forward<Arguments>(arguments)...);
        std::lock_guard guard(lock);
        --hooksInFlight;
        hooksDone.notify_all();
        return result;
    }
    bool ending = false;  // the sidecar goes: no queued prompt starts any more
    std::map<std::string, std::shared_ptr<Run>> running;  // run key → run
    std::map<std::string, std::deque<std::shared_ptr<Run>>> waiting;  // run key → prompts in order
    std::map<std::string, std::vector<Json>> conversations;  // worktree id → {"id", "name", "status", "created_at"}
    std::map<std::string, std::vector<Json>> messages;  // conversation id → {"role", "content", "metadata"}
    std::set<std::string> writesAllowed;  // conversations whose user allowed every write of the agent
    unsigned nextConversation = 0;
    std::string instance;  // random, so that a restarted sidecar's runs are not an earlier one's
    unsigned nextRun = 0;
    // Declared last, so that it goes first: its last writes read the conversations above.
    std::unique_ptr<ConversationStore> store;

    // Under the lock: the worktree's file is to be written again.
    void changed(const std::string& worktreeId) {
        if (store) store->changed(worktreeId);
    }

    // The worktree's conversations with their messages, for the store.
    Json snapshot(const std::string& worktreeId) {
        std::lock_guard guard(lock);
        Json records = Json::array();
        const auto list = conversations.find(worktreeId);
        if (list == conversations.end()) return records;
        for (Json record : list->second) {
            const auto found = messages.find(record.value("id", ""));
            record["messages"] = found == messages.end() ? Json::array() : Json(found->second);
            records.push_back(std::move(record));
        }
        return records;
    }

    std::string keyOf(const Run& run) const {
        return sessionRuns ? run.worktreeId + '\n' + run.sessionId : run.worktreeId;
    }

    Json event(const Run& run, Json message) const {
        message["worktreeId"] = run.worktreeId;
        if (sessionRuns && !run.sessionId.empty())
            message["sessionId"] = run.sessionId;
        else
            message.erase("sessionId");
        return message;
    }

    void send(const Json& message) {
        Emit copy;
        {
            std::lock_guard guard(lock);
            copy = emit;
        }
        if (copy) copy(message);
    }

    // Under the lock.
    Json newConversation(const std::string& worktreeId) {
        const std::time_t now = std::time(nullptr);
        char created[32];
        std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
        const unsigned number = ++nextConversation;
        if (store) store->handedOut(number);
        Json record{{"id", "conversation-" + std::to_string(number)},
                    {"name", "New conversation"},
                    {"status", "idle"},
                    {"created_at", created}};
        // The newest first, as the host lists them.
        auto& list = conversations[worktreeId];
        list.insert(list.begin(), record);
        changed(worktreeId);
        return record;
    }

    // Under the lock: the worktree whose conversation that is, empty when none.
    std::string worktreeOf(const std::string& sessionId) const {
        for (const auto& [worktree, list] : conversations)
            for (const Json& record : list)
                if (record.value("id", "") == sessionId) return worktree;
        return {};
    }

    // Under the lock: what the conversation's history keeps of one of its agent's events.
    void remember(const Run& run, const Json& event) {
        const std::string& sessionId = run.sessionId;
        const std::string type = event.value("type", "");
        const std::string content =
            event.contains("content") && event["content"].is_string() ? event["content"].get<std::string>() : "";
        if (type == "agent.message" && event.value("role", "") != "user")
            messages[sessionId].push_back({{"role", "assistant"}, {"content", content}});
        else if (type == "agent.thinking")
            messages[sessionId].push_back({{"role", "thinking"}, {"content", content}});
        else if (type == "agent.tool_use")
            messages[sessionId].push_back(
                {{"role", "tool_use"},
                 {"content",
                  Json{{"tool", event.value("tool", "")}, {"input", event.value("input", Json::object())}}.dump()}});
        else if (type == "session.renamed")
            for (auto& [worktree, list] : conversations)
                for (Json& record : list)
                    if (record.value("id", "") == sessionId) {
                        record["name"] = event.value("name", "");
                        changed(worktree);
                    }
        if (type == "agent.message" || type == "agent.thinking" || type == "agent.tool_use") changed(run.worktreeId);
    }

    // Under the lock: the run's prompt as the newest user message of its conversation, after everything said before.
    void rememberPrompt(Run& run) {
        run.promptIndex = messages[run.sessionId].size();
        run.inConversation = true;
        messages[run.sessionId].push_back(promptMessage(run.request));
        changed(run.worktreeId);
    }

    // The user message of a prompt.
    static Json promptMessage(const Json& request) {
        Json metadata = Json::object();
        if (request.contains("systemPromptLabel") && request["systemPromptLabel"].is_string()) {
            metadata["systemPrompt"] = true;
            metadata["label"] = request["systemPromptLabel"];
        }
        if (request.contains("images") && request["images"].is_array()) metadata["images"] = request["images"];
        return {{"role", "user"}, {"content", request.value("prompt", "")}, {"metadata", metadata}};
    }
};

namespace {

void start(const std::shared_ptr<AgentRuns::State>& state, const std::shared_ptr<Run>& run);

// A conversation's name from its first prompt: the first line the user typed (the page context the host puts
// before it left out), cut to a short title.
std::string nameFromPrompt(std::string prompt) {
    constexpr std::size_t longest = 60;
    if (prompt.rfind("<plix-context>", 0) == 0) {
        const std::size_t end = prompt.find("</plix-context>");
        prompt = end == std::string::npos ? std::string() : prompt.substr(end + 15);
    }
    std::string name;
    for (char c : prompt) {
        if (c == '\n' && !name.empty()) break;
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        if (c == ' ' && (name.empty() || name.back() == ' ')) continue;
        name += c;
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.size() > longest) {
        std::size_t cut = longest;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
        name = name.substr(0, cut) + "\u2026";
    }
    return name;
}

void finish(const std::shared_ptr<AgentRuns::State>& state, const std::shared_ptr<Run>& run, int status) {
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::shared_ptr<Run> next;
    {
        std::lock_guard guard(state->lock);
        const std::string key = state->keyOf(*run);
        state->running.erase(key);
        ::close(run->input);
        auto queue = state->waiting.find(key);
        if (!state->ending && queue != state->waiting.end() && !queue->second.empty()) {
            next = queue->second.front();
            queue->second.pop_front();
            state->running[key] = next;
            // It follows the answer of the run before it, which is all in the conversation now.
            if (!next->inConversation) state->rememberPrompt(*next);
        }
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::string error = "The coding agent stopped with exit code " + std::to_string(code) + ".";
    if (ok || run->stopped)
        state->send(state->event(*run, {{"type", "agent.completed"}}));
    else if (!run->reportedError)
        state->send(state->event(*run, {{"type", "agent.error"}, {"error", error}}));
    // The sidecar's own tasks say how they ended; the host checks the result with git.
    const bool ended = ok || run->stopped;
    if (run->task == AgentRuns::Task::merge)
        state->send(state->event(*run, ended ? AgentRuns::Json{{"type", "merge.agent_finished"}}
                                             : AgentRuns::Json{{"type", "merge.error"}, {"error", error}}));
    if (run->task == AgentRuns::Task::pullBase)
        state->send(state->event(*run, ended ? AgentRuns::Json{{"type", "pull_base.completed"}}
                                             : AgentRuns::Json{{"type", "pull_base.error"}, {"error", error}}));
    if (next) start(state, next);
}

// The agent waits for the answer, so the call may take its time here.
void answerToolCall(const std::shared_ptr<AgentRuns::State>& state, const std::shared_ptr<Run>& run,
                    const platform::json::Value& call) {
    const platform::json::Value args =
        call.contains("args") && call["args"].is_object() ? call["args"] : platform::json::Value::object();
    platform::json::Value response =
        state->callHook(&AgentRuns::State::callTool, text(call, "name"), args, run->worktreeId)
            .value_or(platform::json::Value{{"success", false}, {"error", "Plix's tools are not available here."}});
    response["type"] = "host.tool.response";
    response["callId"] = text(call, "callId");
    std::lock_guard guard(state->lock);
    if (const auto running = state->running.find(state->keyOf(*run));
        running != state->running.end() && running->second == run)
        writeAll(run->input, response.dump(-1, ' ', false, platform::json::Value::error_handler_t::replace) + "\n");
}

void readEvents(std::shared_ptr<AgentRuns::State> state, std::shared_ptr<Run> run, int output) {
    std::string pending;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, std::size_t(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            const platform::json::Value parsed = platform::json::parse(line).value_or(platform::json::Value());
            if (!parsed.is_object()) continue;
            if (text(parsed, "type") == "host.tool.call") {
                answerToolCall(state, run, parsed);
                continue;
            }
            {
                if (text(parsed, "type") == "agent.error") run->reportedError = true;
                std::lock_guard guard(state->lock);
                for (const char* id : {"questionId", "approvalId"})
                    if (const std::string asked = text(parsed, id); !asked.empty()) run->awaiting.push_back(asked);
                if (text(parsed, "type") == "ask_user.question" && text(parsed, "scope") == "write")
                    run->writeQuestions.push_back(text(parsed, "questionId"));
                state->remember(*run, parsed);
            }
            state->send(state->event(*run, parsed));
        }
    }
    ::close(output);
    int status = 0;
    while (::waitpid(run->pid, &status, 0) < 0 && errno == EINTR) {}
    finish(state, run, status);
}

void start(const std::shared_ptr<AgentRuns::State>& state, const std::shared_ptr<Run>& run) {
    int toAgent[2], fromAgent[2];
    if (::pipe2(toAgent, O_CLOEXEC) != 0) return;
    if (::pipe2(fromAgent, O_CLOEXEC) != 0) {
        ::close(toAgent[0]);
        ::close(toAgent[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toAgent[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromAgent[1], 1);
    // Nothing else of the sidecar's (its listening socket above all) reaches the agent.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, run->folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::string program = state->program, verb = "run";
    char* argv[] = {program.data(), verb.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(toAgent[0]);
    ::close(fromAgent[1]);
    if (spawned != 0) {
        ::close(toAgent[1]);
        ::close(fromAgent[0]);
        {
            std::lock_guard guard(state->lock);
            state->running.erase(state->keyOf(*run));
        }
        state->send(state->event(
            *run, {{"type", "agent.error"}, {"error", "The coding agent could not be started: " + state->program}}));
        return;
    }
    {
        std::lock_guard guard(state->lock);
        run->pid = pid;
        run->input = toAgent[1];
    }
    state->send(state->event(*run, {{"type", "agent.started"}}));
    // What the agent reads: the request, the conversation before it and what the sidecar adds (a provider's key
    // among it, which therefore goes through this pipe only).
    platform::json::Value line = run->request;
    {
        std::lock_guard guard(state->lock);
        platform::json::Value history = platform::json::Value::array();
        if (const auto found = state->messages.find(run->sessionId); found != state->messages.end())
            for (std::size_t i = 0; i < run->promptIndex && i < found->second.size(); ++i) {
                const std::string role = text(found->second[i], "role");
                if (role != "user" && role != "assistant") continue;
                // A prompt that was stopped or refused before any answer is no turn of the conversation: it
                // would reach the model joined to the next one.
                if (role == "user" && !history.empty() && text(history.back(), "role") == "user")
                    history.erase(history.size() - 1);
                history.push_back({{"role", role}, {"content", text(found->second[i], "content")}});
            }
        if (!history.empty() && text(history.back(), "role") == "user") history.erase(history.size() - 1);
        line["history"] = history;
    }
    if (const auto added = state->callHook(&AgentRuns::State::prepare, run->request); added && added->is_object())
        for (const auto& [key, value] : added->items()) line[key] = value;
    // Writes without a question only when the user allowed them for the conversation; no request grants it itself.
    line.erase("writesAllowed");
    line["runId"] = run->runId;
    {
        std::lock_guard guard(state->lock);
        if (state->writesAllowed.count(run->sessionId)) line["writesAllowed"] = true;
    }
    writeAll(run->input, line.dump(-1, ' ', false, platform::json::Value::error_handler_t::replace) + "\n");
    std::thread(readEvents, state, run, fromAgent[0]).detach();
}

}  // namespace

AgentRuns::AgentRuns(std::string program, bool sessionRuns, Emit emit, Prepare prepare, CallTool callTool,
                     const std::string& conversationsFolder)
    : state_(std::make_shared<State>()) {
    state_->program = std::move(program);
    state_->sessionRuns = sessionRuns;
    state_->emit = std::move(emit);
    state_->prepare = std::move(prepare);
    state_->callTool = std::move(callTool);
    std::random_device source;
    char instance[20];
    std::snprintf(instance, sizeof instance, "%08x%08x", unsigned(source()), unsigned(source()));
    state_->instance = instance;
    if (conversationsFolder.empty()) return;
    State* state = state_.get();
    state_->store = std::make_unique<ConversationStore>(
        conversationsFolder, [state](const std::string& worktreeId) { return state->snapshot(worktreeId); });
    ConversationStore::Loaded loaded = state_->store->load();
    state_->conversations = std::move(loaded.conversations);
    state_->messages = std::move(loaded.messages);
    // Above every id stored or ever handed out, so that no id names two conversations.
    state_->nextConversation = loaded.lastConversation;
    state_->store->startWriting();
}

AgentRuns::~AgentRuns() {
    std::unique_lock guard(state_->lock);
    state_->emit = nullptr;
    state_->ending = true;
    for (const auto& [key, run] : state_->running)
        if (run->pid > 0) ::kill(run->pid, SIGKILL);
    // What the hooks use belongs to the owner, who goes after this.
    state_->hooksDone.wait(guard, [&] { return state_->hooksInFlight == 0; });
    state_->prepare = nullptr;
    state_->callTool = nullptr;
    guard.unlock();
    if (state_->store) state_->store->flush();
}

AgentRuns::Json AgentRuns::handle(const std::string& type, const Json& message, const std::string& folder) {
    const std::string worktree = text(message, "worktreeId");
    if (type == "session.list") {
        std::lock_guard guard(state_->lock);
        Json sessions = Json::array();
        for (const Json& record : state_->conversations[worktree]) sessions.push_back(record);
        return {{"type", "session.list"}, {"worktreeId", worktree}, {"sessions", sessions}};
    }
    if (type == "session.create") {
        std::lock_guard guard(state_->lock);
        return {{"type", "session.created"}, {"worktreeId", worktree}, {"session", state_->newConversation(worktree)}};
    }
    if (type == "session.delete" || type == "session.rename") {
        const std::string conversation = text(message, "sessionId");
        std::lock_guard guard(state_->lock);
        const std::string owner = state_->worktreeOf(conversation);
        if (owner.empty()) return {{"type", "error"}, {"message", "Unknown conversation: " + conversation}};
        auto& list = state_->conversations[owner];
        if (type == "session.rename") {
            for (Json& record : list)
                if (record.value("id", "") == conversation) record["name"] = text(message, "name");
            state_->changed(owner);
            return {{"type", "session.renamed"},
                    {"worktreeId", owner},
                    {"sessionId", conversation},
                    {"name", text(message, "name")}};
        }
        std::erase_if(list, [&](const Json& record) { return record.value("id", "") == conversation; });
        state_->messages.erase(conversation);
        state_->writesAllowed.erase(conversation);
        state_->changed(owner);
        return {{"type", "session.deleted"}, {"worktreeId", owner}, {"sessionId", conversation}};
    }
    if (type == "messages.list") {
        const std::string conversation = text(message, "sessionId");
        std::lock_guard guard(state_->lock);
        Json messages = Json::array();
        if (auto found = state_->messages.find(conversation); found != state_->messages.end())
            for (const Json& m : found->second) messages.push_back(m);
        // Prompts still waiting come last, marked, in the order they will run.
        for (const auto& [key, queue] : state_->waiting)
            for (const auto& run : queue)
                if (run->sessionId == conversation && !run->inConversation) {
                    Json waiting = State::promptMessage(run->request);
                    waiting["metadata"]["queued"] = true;
                    messages.push_back(waiting);
                }
        return {
            {"type", "messages.list"}, {"worktreeId", worktree}, {"sessionId", conversation}, {"messages", messages}};
    }
    if (type == "agent.prompt") return startTask(Task::prompt, worktree, folder, message);
    if (type == "ask_user.answer" || type == "plan.respond") {
        // The answer names its conversation and question: it goes to that conversation's run, and only while that
        // run still waits for that very question.
        const char* key = type == "ask_user.answer" ? "questionId" : "approvalId";
        const std::string id = text(message, key);
        Run named;
        named.worktreeId = worktree;
        named.sessionId = text(message, "sessionId");
        std::shared_ptr<Run> asker;
        {
            std::lock_guard guard(state_->lock);
            if (const auto running = state_->running.find(state_->keyOf(named));
                !id.empty() && running != state_->running.end() && std::erase(running->second->awaiting, id) > 0)
                asker = running->second;
            // Writes allowed for the conversation stay allowed for its later prompts.
            if (asker && std::erase(asker->writeQuestions, id) > 0 && allowsTheConversation(text(message, "answer")))
                state_->writesAllowed.insert(asker->sessionId);
        }
        if (!asker) {
            Json refused{{"type", "ask_user.refused"},
                         {"worktreeId", worktree},
                         {key, id},
                         {"message", "That question no longer waits for an answer, so the answer went nowhere."}};
            if (!named.sessionId.empty()) refused["sessionId"] = named.sessionId;
            return refused;
        }
        // Told before the run hears the answer, so that nothing the run does next reaches the widgets ahead of it.
        const auto approved = message.find("approved");
        state_->send(type == "ask_user.answer"
                         ? state_->event(*asker, {{"type", "ask_user.answered"}, {"questionId", id}})
                         : state_->event(*asker, {{"type", "agent.plan_responded"},
                                                  {"approvalId", id},
                                                  {"approved", approved != message.end() && approved->is_boolean() &&
                                                                   approved->get<bool>()}}));
        // Under the lock, and only while the run still runs: its end closes its input.
        std::lock_guard guard(state_->lock);
        if (const auto running = state_->running.find(state_->keyOf(*asker));
            running != state_->running.end() && running->second == asker)
            writeAll(asker->input, message.dump() + "\n");
        return nullptr;
    }
    if (type == "agent.stop") {
        const std::string conversation = text(message, "sessionId");
        std::lock_guard guard(state_->lock);
        for (const auto& [key, run] : state_->running)
            if (run->worktreeId == worktree &&
                (!state_->sessionRuns || conversation.empty() || run->sessionId == conversation)) {
                run->stopped = true;
                if (run->pid > 0) ::kill(run->pid, SIGTERM);
            }
        return nullptr;
    }
    if (type == "agent.clear") return {{"type", "agent.cleared"}, {"worktreeId", worktree}};
    return {{"type", "error"}, {"message", "Unknown message type: " + type}};
}

AgentRuns::Json AgentRuns::startTask(Task task, const std::string& worktree, const std::string& folder,
                                     const Json& request) {
    if (folder.empty() || state_->program.empty())
        return {{"type", "agent.error"},
                {"worktreeId", worktree},
                {"error", folder.empty() ? "Unknown worktree: " + worktree : "No coding agent is installed."}};
    auto run = std::make_shared<Run>();
    run->task = task;
    run->worktreeId = worktree;
    run->folder = folder;
    run->request = request;
    bool busy = false;
    std::string renamed;
    {
        std::lock_guard guard(state_->lock);
        run->sessionId = text(request, "sessionId");
        if (run->sessionId.empty()) run->sessionId = text(state_->newConversation(worktree), "id");
        run->runId = "run-" + state_->instance + "-" + std::to_string(++state_->nextRun);
        // A conversation's first prompt of the user's own names it, also after runs of Plix's own (a commit).
        if (task == Task::prompt && !request.contains("systemPromptLabel"))
            for (auto& record : state_->conversations[worktree])
                if (record.value("id", "") == run->sessionId && record.value("name", "") == "New conversation") {
                    if (std::string name = nameFromPrompt(text(request, "prompt")); !name.empty()) {
                        record["name"] = name;
                        renamed = name;
                        state_->changed(worktree);
                    }
                }
        busy = state_->running.count(state_->keyOf(*run)) > 0;
        // The run holds its place from now on, so a second prompt waits behind it; a waiting prompt joins the
        // conversation when it starts, after the answer it waited for.
        if (busy) {
            state_->waiting[state_->keyOf(*run)].push_back(run);
        } else {
            state_->rememberPrompt(*run);
            state_->running[state_->keyOf(*run)] = run;
        }
    }
    if (!renamed.empty())
        state_->send(
            {{"type", "session.renamed"}, {"worktreeId", worktree}, {"sessionId", run->sessionId}, {"name", renamed}});
    if (busy) {
        Json queued{{"type", "agent.queued"}, {"worktreeId", worktree}};
        if (state_->sessionRuns) queued["sessionId"] = run->sessionId;
        return queued;
    }
    start(state_, run);
    return nullptr;
}

std::size_t AgentRuns::runningCount() const {
    std::lock_guard guard(state_->lock);
    return state_->running.size();
}

std::size_t AgentRuns::queuedCount() const {
    std::lock_guard guard(state_->lock);
    std::size_t n = 0;
    for (const auto& [key, queue] : state_->waiting) n += queue.size();
    return n;
}

}  // namespace devtools
