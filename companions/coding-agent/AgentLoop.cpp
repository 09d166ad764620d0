/*
 * Drives the conversation with the model in a bounded loop: run() builds the message list from the
 * request, asks streamTurn for a turn, passes its tool calls to carryOut and appends the results
 * for the next turn. carryOut sends project tools to the workspace and registered host tools to
 * callHost, while writes and commands go through writeApproved and approved first. Questions, host
 * calls and plans all block in awaitLine on the same input stream, so one request is open at a
 * time. Two pieces of state last through the run: nextId_, the counter behind the generated ids,
 * and writesAllowed_.
 */
#include "companions/coding-agent/AgentLoop.h"
#include "companions/coding-agent/LineDiff.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <tuple>

namespace codingagent {

namespace {

// Gives an empty string for a non-object, a missing key and a value that is not a string alike, so
// model input and input lines of the wrong shape need no checks of their own. A caller that must
// tell a missing member from an empty one has to look itself, as the Write tool does.
std::string text(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Builds the JSON Schema of a tool's arguments from {name, type, description, needed} rows. The
// List row with needed = false gives a "path" under "properties" and an empty "required" array.
Json schema(std::initializer_list<std::tuple<const char*, const char*, const char*, bool>> properties) {
    Json members = Json::object();
    Json required = Json::array();
    for (const auto& [name, type, description, needed] : properties) {
        members[name] = {{"type", type}, {"description", description}};
        if (needed) required.push_back(name);
    }
    return {{"type", "object"}, {"properties", members}, {"required", required}};
}

std::string lower(std::string value) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which bytes of UTF-8 text can be where char is signed.
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return value;
}

std::string trimmed(std::string value) {
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    std::size_t start = 0;
    while (start < value.size() && std::isspace(static_cast<unsigned char>(value[start]))) ++start;
    return value.substr(start);
}

// These labels are both the buttons of a question and the answers compared in sayingYes, so
// rewording one changes which answer counts as consent.
constexpr const char* runOption = "Run";
constexpr const char* refuseOption = "Don't run";
constexpr const char* writeOption = "Write";
constexpr const char* refuseWriteOption = "Don't write";

// Expects an answer already trimmed and lower-cased; the option is lower-cased here, so " RUN\n"
// arrives as "run" and matches "Run". Whatever is not listed, an empty answer included, counts as
// a refusal.
bool sayingYes(const std::string& said, const char* option) {
    return said == lower(option) || said == "yes" || said == "allow" || said == "approve";
}

std::string systemPrompt(const Json& request, const Workspace& workspace) {
    std::string base = text(request, "systemPromptBase");
    if (!base.empty()) base += "\n\n";
    return base + "You are Plix's coding agent. You work in the project folder " + workspace.root().string() +
           " and nowhere else: paths are relative to it. Use the tools to look at the code before you change it, "
           "change files with Write (the whole new content), and run commands with Bash; the user approves each "
           "command and each write first (the site serves this folder). When you are done, answer with a short "
           "summary of what you changed.";
}

// A run id of its own when the sidecar gave none, so that its questions are told apart from other runs' all the same.
std::string randomHex() {
    std::random_device source;
    std::string out;
    for (int i = 0; i < 4; ++i) {
        // Eight hex digits and the terminating null. The zero padding keeps the width fixed, so
        // four rounds give 32 digits.
        char piece[9];
        std::snprintf(piece, sizeof piece, "%08x", unsigned(source()));
        out += piece;
    }
    return out;
}

}  // namespace

// A parameter is required unless it says "optional": true with a real boolean. {"q": {"type":
// "string"}, "n": {"optional": true}} gives both names as properties and "required": ["q"]; a
// definition that is no object becomes an empty property and is required.
Json hostToolSchema(const Json& parameters) {
    Json properties = Json::object();
    Json required = Json::array();
    if (parameters.is_object())
        for (const auto& [name, parameter] : parameters.items()) {
            Json property = Json::object();
            if (const std::string type = text(parameter, "type"); !type.empty()) property["type"] = type;
            if (const std::string description = text(parameter, "description"); !description.empty())
                property["description"] = description;
            properties[name] = property;
            // For a non-object both sides become end(), and the test below checks is_object()
            // first, so the iterator is not dereferenced there.
            const auto optional = parameter.is_object() ? parameter.find("optional") : parameter.end();
            if (!parameter.is_object() || optional == parameter.end() || !optional->is_boolean() ||
                !optional->get<bool>())
                required.push_back(name);
        }
    return {{"type", "object"}, {"properties", properties}, {"required", required}};
}

// The streams are kept as references and must outlive the loop; the request is copied. Host tools
// without a name are dropped, since carryOut finds them by name.
AgentLoop::AgentLoop(Connection connection, Workspace workspace, const Json& request, std::istream& in,
                     std::ostream& out)
    : connection_(std::move(connection)), workspace_(std::move(workspace)), request_(request), in_(in), out_(out) {
    // Carries on a permission given in an earlier run of the conversation; without it the first
    // write asks.
    writesAllowed_ = request_.is_object() && request_.value("writesAllowed", false) == true;
    runId_ = text(request_, "runId");
    if (runId_.empty()) runId_ = "run-" + randomHex();
    if (request_.is_object() && request_.contains("hostTools") && request_["hostTools"].is_array())
        for (const Json& tool : request_["hostTools"])
            if (!text(tool, "name").empty()) hostTools_.push_back(tool);
}

// The names here are the ones carryOut compares, so a tool renamed in one place must be renamed in
// the other. Built-in names are matched first there: a host tool called "Read" would be offered
// but would not reach callHost.
std::vector<ToolSpec> AgentLoop::tools() const {
    std::vector<ToolSpec> out{
        {"Read", "Read a file of the project.",
         schema({{"path", "string", "The file's path, relative to the project folder.", true}})},
        {"List", "List a folder of the project (folders end in /).",
         schema({{"path", "string", "The folder, relative to the project folder; . for the project itself.", false}})},
        {"Search",
         "Find the lines of the project's files that contain a text (case-insensitive; .git, node_modules and vendor are skipped).",
         schema({{"text", "string", "The text to look for.", true},
                 {"path", "string", "A folder or file to search in; the whole project when left out.", false}})},
        {"Write", "Write a file of the project with the whole new content (folders are created).",
         schema({{"path", "string", "The file's path, relative to the project folder.", true},
                 {"content", "string", "The file's complete new content.", true}})},
        {"Bash",
         "Run a shell command in the project folder once the user approves it; its output and exit code come back.",
         schema({{"command", "string", "The command line for bash.", true}})},
    };
    for (const Json& tool : hostTools_)
        out.push_back({text(tool, "name"), text(tool, "description"),
                       hostToolSchema(tool.contains("parameters") ? tool["parameters"] : Json::object())});
    return out;
}

// Where the agent works, as a question says it: a workspace only when Plix said the folder is one, and of the site
// Plix named, so that two sites' questions differ.
std::string AgentLoop::place() const {
    const bool workspace = request_.is_object() && request_.value("workspace", false) == true;
    const std::string where = workspace ? "the workspace" : "the project folder";
    const std::string site = text(request_, "site");
    return site.empty() ? where : where + " of " + site;
}

// With run id "r1" the first question gets "r1:approval-1", and a plan after it "r1:plan-2": the
// number goes up across kinds, so ids do not repeat within a run.
std::string AgentLoop::askId(const char* kind) { return runId_ + ':' + kind + std::to_string(++nextId_); }

// std::endl flushes each event. Without that a question could stay in the buffer while awaitLine
// blocks for its answer, and both sides would wait.
void AgentLoop::emit(const Json& event) { out_ << dumpJson(event) << std::endl; }

// Blocks until the matching line comes and throws away the lines before it, among them late
// answers to other ids. Nothing is queued, so a caller must emit its request and wait for the
// reply before the next request goes out.
std::optional<Json> AgentLoop::awaitLine(const char* type, const char* idKey, const std::string& id) {
    for (std::string line; std::getline(in_, line);) {
        // A line that does not parse becomes a null value, for which text() gives "", so it
        // matches no type and is skipped.
        const Json message = platform::json::parse(line).value_or(Json());
        if (text(message, "type") == type && text(message, idKey) == id) return message;
    }
    return std::nullopt;
}

// Asks about one command and blocks for the answer. Unlike writes, commands have no lasting
// permission: each call asks again.
bool AgentLoop::approved(const ToolCall& call, const std::string& command) {
    const std::string questionId = askId("approval-");
    emit({{"type", "ask_user.question"},
          {"questionId", questionId},
          {"toolUseId", call.id},
          {"questions", Json::array({{{"header", "Run a command"},
                                      {"question", "The agent wants to run a command in " + place() + ":"},
                                      {"command", command},
                                      {"options", Json::array({runOption, refuseOption})}}})}});
    const std::optional<Json> answer = awaitLine("ask_user.answer", "questionId", questionId);
    // The input ended before an answer came, which counts as a refusal; run() then sees the failed
    // stream and stops.
    if (!answer) return false;
    const std::string said = lower(trimmed(text(*answer, "answer")));
    return sayingYes(said, runOption);
}

// Returns at once when writes are already allowed. Otherwise target must be the resolved path,
// since the file is read from it to show the difference.
bool AgentLoop::writeApproved(const ToolCall& call, const std::filesystem::path& target, const std::string& content) {
    if (writesAllowed_) return true;
    const std::string questionId = askId("approval-");
    const std::string path = workspace_.relative(target);
    // The user sees all that would be written: the new file whole, or the change of the file there now.
    Json item{{"header", "Write a file"}, {"path", path}, {"bytes", content.size()}};
    std::error_code error;
    std::string before;
    // The overload with an error code does not throw; when the status cannot be read the file
    // counts as new and the whole content is shown.
    const bool existing = std::filesystem::is_regular_file(target, error);
    if (existing) {
        // Binary mode keeps the bytes as they are, so the comparison with content below is exact.
        std::ifstream in(target, std::ios::binary);
        before.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        item["diff"] = unifiedDiff(before, content, path);
    } else {
        item["content"] = content;
    }
    item["question"] = "The agent wants to " + std::string(existing ? "change " : "write ") + path + " (" +
                       std::to_string(content.size()) + " bytes) in " + place() + ", which the site serves" +
                       (existing && before == content ? "; the content stays as it is." : ":");
    item["options"] = Json::array({writeOption, allowWritesOption, refuseWriteOption});
    // "scope" tells the sidecar that the conversation-wide answer covers the conversation's later writes too.
    emit({{"type", "ask_user.question"},
          {"questionId", questionId},
          {"toolUseId", call.id},
          {"scope", "write"},
          {"questions", Json::array({item})}});
    const std::optional<Json> answer = awaitLine("ask_user.answer", "questionId", questionId);
    if (!answer) return false;
    const std::string said = lower(trimmed(text(*answer, "answer")));
    // The flag outlives this call, so later writes of the run skip the question. It is set before
    // the return, which lets the same answer approve the present write too.
    if (said == lower(allowWritesOption)) writesAllowed_ = true;
    return writesAllowed_ || sayingYes(said, writeOption);
}

// Hands the call to the host and waits for the response with the same callId. An ended input or a
// refusal comes back as an error result, so the model still gets an answer to its call.
ToolResult AgentLoop::callHost(const ToolCall& call) {
    const std::string callId = "agent-call-" + std::to_string(++nextId_);
    emit({{"type", "host.tool.call"}, {"callId", callId}, {"name", call.name}, {"args", call.input}});
    const std::optional<Json> response = awaitLine("host.tool.response", "callId", callId);
    if (!response) return {call.id, "Plix did not answer.", true};
    if (response->value("success", false) != true) {
        const std::string error = text(*response, "error");
        return {call.id, error.empty() ? "Plix could not answer." : error, true};
    }
    // Joins the text parts with line breaks: "a", a part without text and "b" give "a\nb".
    std::string content;
    if (response->contains("content") && (*response)["content"].is_array())
        for (const Json& part : (*response)["content"])
            if (const std::string piece = text(part, "text"); !piece.empty())
                content += (content.empty() ? "" : "\n") + piece;
    return {call.id, content, false};
}

// Turns one call into one result with the call's id, errors included, because the model needs an
// answer to each call. Failures are reported as text for the model to react to and do not end the
// run.
ToolResult AgentLoop::carryOut(const ToolCall& call) {
    const Json& input = call.input;
    auto done = [&](const std::expected<std::string, std::string>& result) {
        return result ? ToolResult{call.id, *result, false} : ToolResult{call.id, result.error(), true};
    };
    if (call.name == "Read") return done(workspace_.read(text(input, "path")));
    if (call.name == "List") return done(workspace_.list(text(input, "path")));
    if (call.name == "Search") return done(workspace_.search(text(input, "text"), text(input, "path")));
    if (call.name == "Write") {
        // Checked here because text() would turn missing content into "", and the file would be
        // emptied. An explicit empty string is accepted.
        if (!input.contains("content") || !input["content"].is_string())
            return {call.id, "Write needs the file's content as a string.", true};
        const std::string path = text(input, "path"), content = input["content"].get<std::string>();
        // Refused paths are refused before anyone is asked.
        const auto target = workspace_.resolve(path, true);
        if (!target) return {call.id, target.error(), true};
        // The worktree is a folder the site serves: a write changes what the site serves, so the user sees it first.
        if (!writeApproved(call, *target, content))
            return {call.id, "The user did not allow this write; the file was not changed.", true};
        return done(workspace_.write(path, content));
    }
    if (call.name == "Bash") {
        const std::string command = text(input, "command");
        // A blank command is turned down before the user is asked about it.
        if (trimmed(command).empty()) return {call.id, "Bash needs a command.", true};
        if (!approved(call, command)) return {call.id, "The user did not allow this command; it was not run.", true};
        // The result is not marked as an error even when the command fails; the model learns of
        // that from the exit code in the text, as the tool's description says.
        return {call.id, workspace_.run(command), false};
    }
    for (const Json& tool : hostTools_)
        if (text(tool, "name") == call.name) return callHost(call);
    return {call.id, "There is no tool named " + call.name + ".", true};
}

// Repeats model turn, tool calls and results until a turn without calls ends the run, an error or
// ended input stops it, or maxSteps is used up.
int AgentLoop::run() {
    std::vector<Message> messages;
    // The conversation so far, as its prompts and the agent's answers.
    if (request_.contains("history") && request_["history"].is_array())
        for (const Json& earlier : request_["history"]) {
            // Empty entries and other roles are skipped, and neighbours of one role are merged so
            // that the roles alternate. User "a", user "b", assistant "c" become user "a\n\nb" and
            // assistant "c".
            const std::string role = text(earlier, "role"), content = text(earlier, "content");
            if (content.empty() || (role != "user" && role != "assistant")) continue;
            const Message::Role kind = role == "user" ? Message::Role::user : Message::Role::assistant;
            if (!messages.empty() && messages.back().role == kind)
                messages.back().text += "\n\n" + content;
            else
                messages.push_back({kind, content});
        }
    // A history that ends with the user's words takes the new prompt into that message, which
    // keeps the roles alternating.
    if (!messages.empty() && messages.back().role == Message::Role::user)
        messages.back().text += "\n\n" + text(request_, "prompt");
    else
        messages.push_back({Message::Role::user, text(request_, "prompt")});
    // A conversation must open with the user's words.
    if (messages.front().role != Message::Role::user)
        messages.insert(messages.begin(), Message{Message::Role::user, "(earlier conversation)"});

    const std::string system = systemPrompt(request_, workspace_);
    // In plan mode the model first only looks, and what it proposes waits for the user's approval.
    bool planning = request_.value("planMode", false) == true;
    // Collected once, as the set stays the same for the run. The looking set is filtered by name
    // and keeps the host tools.
    const std::vector<ToolSpec> all = tools();
    std::vector<ToolSpec> looking;
    for (const ToolSpec& tool : all)
        if (tool.name != "Write" && tool.name != "Bash") looking.push_back(tool);
    const std::string planRule =
        "\n\nPlan first: look at the code but change nothing, then answer with a short numbered plan for the user to approve.";
    // Each model turn uses a step, whether it calls tools, proposes a plan or revises one.
    for (int step = 0; step < maxSteps; ++step) {
        auto turn = streamTurn(connection_, planning ? system + planRule : system, messages, planning ? looking : all);
        if (!turn) {
            Json error{
                {"type", "agent.error"}, {"error", turn.error().message}, {"providerId", connection_.providerId}};
            // A status of 0 leaves the code out; 429 gives "http_429".
            if (turn.error().status) error["code"] = "http_" + std::to_string(turn.error().status);
            emit(error);
            return 1;
        }
        // While planning, a turn without tool calls is the plan itself. Approval starts the work,
        // a refusal with feedback asks for another plan, and a refusal without feedback ends the
        // run with exit code 0.
        if (turn->calls.empty() && planning) {
            const std::string approvalId = askId("plan-");
            emit({{"type", "agent.plan_approval"}, {"approvalId", approvalId}, {"plan", turn->text}});
            const std::optional<Json> response = awaitLine("plan.respond", "approvalId", approvalId);
            if (!response) return 1;
            const bool approved = response->value("approved", false) == true;
            const std::string feedback = text(*response, "feedback");
            if (!approved && feedback.empty()) {
                emit({{"type", "agent.message"}, {"role", "assistant"}, {"content", "Understood: I changed nothing."}});
                return 0;
            }
            // Once this is false the next turn gets the full tool set and the system prompt
            // without the plan rule.
            planning = !approved;
            // The plan goes into the conversation before the user's reply, so the model knows what
            // was approved or is to be changed.
            messages.push_back({Message::Role::assistant, turn->text});
            messages.push_back({Message::Role::user, approved ? "The plan is approved. Carry it out." +
                                                                    (feedback.empty() ? "" : "\n\n" + feedback)
                                                              : "Change the plan: " + feedback});
            continue;
        }
        if (turn->calls.empty()) {
            emit({{"type", "agent.message"}, {"role", "assistant"}, {"content", turn->text}});
            return 0;
        }
        if (!trimmed(turn->text).empty()) emit({{"type", "agent.thinking"}, {"content", turn->text}});
        Message answer{Message::Role::assistant, turn->text};
        Message results{Message::Role::toolResults};
        // Taken by reference because a missing id is filled in here; the events, the result and
        // the stored call must all carry the same one.
        for (ToolCall& call : turn->calls) {
            if (call.id.empty()) call.id = "call-" + std::to_string(++nextId_);
            emit({{"type", "agent.tool_use"}, {"id", call.id}, {"tool", call.name}, {"input", call.input}});
            // A model may call a tool it was not offered.
            ToolResult result = planning && (call.name == "Write" || call.name == "Bash")
                                    ? ToolResult{call.id, "Nothing is changed before the user approved the plan.", true}
                                    : carryOut(call);
            Json event{{"type", "agent.tool_result"}, {"id", call.id}, {"output", result.content}};
            if (result.isError) event["isError"] = true;
            emit(event);
            answer.calls.push_back(call);
            // Moved last, after the event above has used the content.
            results.results.push_back(std::move(result));
            // A stream that merely reached its end with the last line still tests true; it tests
            // false once a read got no line, so a final answer without a line break is still
            // honoured.
            if (!in_) return 1;  // the sidecar went away while the run waited for it
        }
        // The assistant message with the calls must come before their results, which refer to it
        // by id.
        messages.push_back(std::move(answer));
        messages.push_back(std::move(results));
    }
    // Running out of steps counts as a normal end: the user gets a message to reply to and the
    // exit code is 0.
    emit({{"type", "agent.message"},
          {"role", "assistant"},
          {"content",
           "I stopped after " + std::to_string(maxSteps) + " steps without finishing. Tell me how to go on."}});
    return 0;
}

}  // namespace codingagent
