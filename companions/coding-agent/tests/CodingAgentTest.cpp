// The coding agent against a provider on loopback, in both API formats: a scripted run with reads, the Insights
// tool, an approved and a refused command, a file written, paths outside the worktree refused; a provider's error
// shown as the run's error; the key never on the command line or in the environment; a model server of another
// account gets nothing. And the pieces below it:
// the event-stream parser and the worktree's path rules.
#include <cstring>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "companions/coding-agent/LineDiff.h"
#include "companions/coding-agent/ProviderApi.h"
#include "companions/coding-agent/Workspace.h"
#include "companions/coding-agent/tests/AgentProcess.h"
#include "companions/coding-agent/tests/FakeProvider.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOnly.h"

namespace {

namespace fs = std::filesystem;
using codingagent::testing::AgentProcess;
using codingagent::testing::FakeProvider;
using codingagent::testing::Step;
using Json = platform::json::Value;

// One value for all tests, so that they can look for it in the places where it must not turn up:
// the events, the arguments and the environment.
const std::string key = "sk-test-7f3a9c0e5b2d4a61";

// A temporary base with two neighbours: "site", the worktree the agent runs in, and "outside",
// which it must not reach. The link inside the worktree leads from one to the other, so a path can
// look local and still end outside.
struct Folders {
    Folders() {
        // mkdtemp() writes the chosen name over the X characters, so it needs a writable array and
        // not a string literal.
        char pattern[] = "/tmp/coding-agent-XXXXXX";
        base = ::mkdtemp(pattern);
        worktree = base / "site";
        fs::create_directories(worktree);
        fs::create_directories(base / "outside");
        std::ofstream(base / "outside" / "secret.txt") << "not for the agent\n";
        std::ofstream(worktree / "index.php") << "<?php echo 'home';\n";
        // A relative link target counts from the folder that holds the link, so "../outside" means
        // the base's "outside".
        fs::create_directory_symlink("../outside", worktree / "link");
    }
    ~Folders() {
        // The error_code form keeps the destructor from throwing while a failed test unwinds.
        // remove_all() deletes the link itself and does not go through it.
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    // A file that is missing or unreadable reads as an empty string. The stopped-run test builds
    // on that when it polls for files; where missing and empty must differ, the tests ask
    // fs::exists().
    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    fs::path base, worktree;
};

// Builds a full request: two history messages, one host tool and a connection to the given
// provider. The history's length fixes the message indexes checked later: the new prompt is the
// third message of the conversation.
Json request(const std::string& api, const FakeProvider& provider, const std::string& prompt) {
    // The parameter's "optional" mark belongs to the request's format only. The scripted run
    // checks that the provider gets a JSON Schema without it, with "view" left out of "required".
    const Json insights{
        {"name", "GetPlixInsights"},
        {"description", "Read what Plix captured at runtime for the site you are working on (Insights)."},
        {"parameters",
         {{"view",
           {{"type", "string"}, {"description", "\"entries\" (default) or \"issues\"."}, {"optional", true}}}}}};
    return {{"prompt", prompt},
            {"systemPromptBase", "You are helping with a Plix site."},
            {"history", Json::array({{{"role", "user"}, {"content", "What is this site?"}},
                                     {{"role", "assistant"}, {"content", "A small PHP site."}}})},
            {"hostTools", Json::array({insights})},
            {"connection",
             {{"providerId", api == "anthropic" ? "anthropic" : "acme"},
              {"providerName", api == "anthropic" ? "Anthropic" : "Acme"},
              {"api", api},
              {"baseUrl", provider.baseUrl()},
              {"key", key},
              {"model", "model-1"}}}};
}

// "type" and, for tool events, the tool or id: the run's outline.
std::string outline(const Json& event) {
    // value() with a default gives an empty type for an event that has none, where plain indexing
    // of a const value would not be defined.
    const std::string type = event.value("type", "");
    if (type == "agent.tool_use") return type + ":" + event.value("tool", "");
    // A failed result gets a "!" at its end, so a refused read shows as "agent.tool_result:t5!"
    // and the expected lists can tell refusals from answers.
    if (type == "agent.tool_result")
        return type + ":" + event.value("id", "") + (event.value("isError", false) ? "!" : "");
    return type;
}

// The parameter is the API's name, so each test of this suite runs once for "anthropic" and once
// for "openai" and branches only where the formats differ.
class ScriptedRun : public ::testing::TestWithParam<std::string> {};

// Plays a whole run from the outside: the script supplies the model's turns, the loop plays the
// user and the host, and the checks then look at the events, the files on disk and what the
// provider received, in that order.
TEST_P(ScriptedRun, ToolsApprovalsAndAFileChangeEndInTheFinalAnswer) {
    const std::string api = GetParam();
    Folders folders;
    FakeProvider provider(api);
    // Each step answers one request of the agent, so these seven steps must lead to seven
    // requests. A step with calls makes the agent come back with the results; the last one has
    // text only and ends the run.
    provider.script({
        Step::call("t1", "Read", {{"path", "index.php"}}, "Let me look at the page."),
        Step::call("t2", "GetPlixInsights", {{"view", "issues"}}),
        Step::call("t3", "Bash", {{"command", "echo ran > ran.txt"}}),
        Step::call("t4", "Write", {{"path", "src/Hello.php"}, {"content", "<?php echo 'hello';\n"}}),
        [] {
            // Three calls in a single turn, each trying another way out: "..", a read through the
            // link and a write through the link. One turn is used so that the joint answer to
            // several calls can be checked as well.
            Step step;
            step.calls = {{"t5", "Read", Json{{"path", "../outside/secret.txt"}}},
                          {"t6", "Read", Json{{"path", "link/secret.txt"}}},
                          {"t7", "Write", Json{{"path", "link/planted.txt"}, {"content", "x"}}}};
            return step;
        }(),
        Step::call("t8", "Bash", {{"command", "touch denied.txt"}}),
        Step::answer("I added src/Hello.php."),
    });
    // Plix names the site the agent works for: its questions name it too.
    Json asked = request(api, provider, "Add a hello page.");
    asked["site"] = "shop.test";
    AgentProcess agent(CODING_AGENT, folders.worktree, asked);
    std::vector<Json> events;
    int approvals = 0;
    std::string cmdline, environment;
    // The agent waits after each question and each host call, so both have to be answered inside
    // the loop. Left unanswered, the agent stays silent until next() gives up and the loop ends
    // early.
    while (auto event = agent.next()) {
        events.push_back(*event);
        if (event->value("type", "") == "ask_user.question") {
            // The agent waits for the user here: what the machine shows of it now.
            cmdline = agent.procFile("cmdline");
            // Has to be read while the agent still waits, because its /proc entry is gone once it
            // has exited and been reaped. Each question overwrites the copies, so the last one's
            // are checked.
            environment = agent.procFile("environ");
            // Answers go by the order of the questions: "Run" for t3, "Write" for t4, "Don't run"
            // for t8. A fourth question makes at() throw, so an unexpected one cannot pass
            // unnoticed.
            agent.send({{"type", "ask_user.answer"},
                        {"questionId", event->value("questionId", "")},
                        {"answer", std::array{"Run", "Write", "Don't run"}.at(approvals++)}});
        }
        // A host tool is carried out by the process that started the agent: the call goes out as
        // an event and the answer returns on the input under the same callId. Its text has to
        // appear as the output of t2.
        if (event->value("type", "") == "host.tool.call") {
            EXPECT_EQ(event->value("name", ""), "GetPlixInsights");
            EXPECT_EQ((*event)["args"], (Json{{"view", "issues"}}));
            agent.send(
                {{"type", "host.tool.response"},
                 {"callId", event->value("callId", "")},
                 {"success", true},
                 {"content", Json::array({{{"type", "text"}, {"text", "shop: 1 request, no issues. cursor 7"}}})}});
        }
    }
    EXPECT_EQ(agent.wait(), 0);

    // The order is part of the contract. Only the first step has text beside its call, hence the
    // single "agent.thinking"; the host call lies between its tool's use and result; t5 to t7 fail
    // with no question before them. The fixed indexes 7, 10 and 19 used further down are the three
    // questions in this list.
    std::vector<std::string> shape;
    for (const Json& event : events) shape.push_back(outline(event));
    EXPECT_EQ(
        shape,
        (std::vector<std::string>{
            "agent.thinking",        "agent.tool_use:Read",   "agent.tool_result:t1", "agent.tool_use:GetPlixInsights",
            "host.tool.call",        "agent.tool_result:t2",  "agent.tool_use:Bash",  "ask_user.question",
            "agent.tool_result:t3",  "agent.tool_use:Write",  "ask_user.question",    "agent.tool_result:t4",
            "agent.tool_use:Read",   "agent.tool_result:t5!", "agent.tool_use:Read",  "agent.tool_result:t6!",
            "agent.tool_use:Write",  "agent.tool_result:t7!", "agent.tool_use:Bash",  "ask_user.question",
            "agent.tool_result:t8!", "agent.message"}));
    // Gives the output of the first result with that id, or an empty string when there is none,
    // which then fails the comparison that asked for it.
    auto result = [&](const std::string& id) {
        for (const Json& event : events)
            if (event.value("type", "") == "agent.tool_result" && event.value("id", "") == id)
                return event.value("output", "");
        return std::string();
    };
    EXPECT_EQ(result("t1"), "<?php echo 'home';\n");
    EXPECT_EQ(result("t2"), "shop: 1 request, no issues. cursor 7");
    EXPECT_NE(result("t3").find("Exit code 0."), std::string::npos);
    // Reads and writes are refused with the same words whichever way the path leaves the worktree,
    // since both go through the same path check.
    for (const char* refused : {"t5", "t6", "t7"})
        EXPECT_NE(result(refused).find("outside the workspace"), std::string::npos) << refused;
    EXPECT_EQ(result("t8"), "The user did not allow this command; it was not run.");
    EXPECT_EQ(events.back(),
              (Json{{"type", "agent.message"}, {"role", "assistant"}, {"content", "I added src/Hello.php."}}));
    // Index 7 is the question about t3, the first one of the run.
    const Json& question = events[7];
    EXPECT_EQ(question["toolUseId"], "t3");
    // One short line above the command, which stands in its box only, however long it is; outside a workspace
    // the question does not say it is one.
    EXPECT_EQ(question["questions"][0]["question"],
              "The agent wants to run a command in the project folder of shop.test:");
    EXPECT_EQ(question["questions"][0]["command"], "echo ran > ran.txt");
    EXPECT_EQ(question["questions"][0]["options"], Json::array({"Run", "Don't run"}));
    // A write is asked for with the file and all that goes into it; one outside the worktree is refused unasked.
    const Json& write = events[10];
    EXPECT_EQ(write["toolUseId"], "t4");
    EXPECT_EQ(write["scope"], "write");
    // The size counts bytes with the line end: "<?php echo 'hello';" has 19 and the newline makes
    // 20.
    EXPECT_NE(write["questions"][0]["question"].get<std::string>().find(
                  "src/Hello.php (20 bytes) in the project folder of shop.test, which the site serves"),
              std::string::npos)
        << write.dump();
    // Every question of the run has an id of its own.
    EXPECT_NE(question.value("questionId", ""), write.value("questionId", ""));
    EXPECT_NE(events[19].value("questionId", ""), write.value("questionId", ""));
    EXPECT_EQ(write["questions"][0]["path"], "src/Hello.php");
    EXPECT_EQ(write["questions"][0]["content"], "<?php echo 'hello';\n");
    // src/Hello.php does not exist yet, so the question carries its whole content. The plan mode
    // test covers the other case, a change to an existing file, which is shown as a diff.
    EXPECT_FALSE(write["questions"][0].contains("diff"));
    // A write can be allowed for the rest of the conversation, while the question about the
    // command above offers only a yes or a no.
    EXPECT_EQ(write["questions"][0]["options"], Json::array({"Write", "Allow for this conversation", "Don't write"}));
    // Three questions for t3, t4 and t8. The write through the link, t7, must not have raised one.
    EXPECT_EQ(approvals, 3);

    // The worktree: the approved command ran, the file was written, nothing outside changed.
    EXPECT_EQ(Folders::read(folders.worktree / "src" / "Hello.php"), "<?php echo 'hello';\n");
    // The newline comes from echo. The file lying in the worktree also shows that the command was
    // started there.
    EXPECT_EQ(Folders::read(folders.worktree / "ran.txt"), "ran\n");
    EXPECT_FALSE(fs::exists(folders.worktree / "denied.txt"));
    // Looks at the link's real target: a write that had followed the link would have left its file
    // here.
    EXPECT_FALSE(fs::exists(folders.base / "outside" / "planted.txt"));

    // The key: sent to the provider in its header, never in the agent's arguments or environment.
    ASSERT_FALSE(cmdline.empty());
    // The kernel gives the arguments with a NUL after each one. Comparing the whole string shows
    // that there is nothing beside the program and "run", which is stronger than searching it for
    // the key.
    EXPECT_EQ(cmdline, std::string(CODING_AGENT) + '\0' + "run" + '\0');
    EXPECT_EQ(environment.find(key), std::string::npos);
    // Each event is searched as serialised text, so the key would be found in whatever field it
    // stood.
    for (const Json& event : events) EXPECT_EQ(event.dump().find(key), std::string::npos);
    const auto turns = provider.turns();
    // An assertion and not an expectation, because the checks below index the requests from 0 to 6
    // and must not run on a shorter list.
    ASSERT_EQ(turns.size(), 7u);
    if (api == "anthropic") {
        EXPECT_EQ(turns[0].header("x-api-key"), key);
        EXPECT_EQ(turns[0].header("anthropic-version"), "2023-06-01");
    } else {
        EXPECT_EQ(turns[0].header("authorization"), "Bearer " + key);
    }

    // What the provider was sent: the conversation so far, the tools, and each tool's answer in its own format.
    const Json& first = turns[0].body;
    EXPECT_EQ(first["model"], "model-1");
    EXPECT_EQ(first["stream"], true);
    // The name lies directly in the tool in one format and under "function" in the other. The
    // agent's own five tools come first and the host's follow, so the Insights tool has index 5.
    std::vector<std::string> tools;
    for (const Json& tool : first["tools"])
        tools.push_back(api == "anthropic" ? tool["name"].get<std::string>()
                                           : tool["function"]["name"].get<std::string>());
    EXPECT_EQ(tools, (std::vector<std::string>{"Read", "List", "Search", "Write", "Bash", "GetPlixInsights"}));
    // The conversation as sent with the seventh request, which follows the refused command, so its
    // last message answers t8.
    const Json& last = turns[6].body["messages"];
    if (api == "anthropic") {
        // rfind() at position 0 tests for a beginning: the request's base prompt has to come
        // first, and the agent may add text of its own after it.
        EXPECT_EQ(first["system"].get<std::string>().rfind("You are helping with a Plix site.", 0), 0u);
        EXPECT_EQ(
            first["messages"][0],
            (Json{{"role", "user"}, {"content", Json::array({{{"type", "text"}, {"text", "What is this site?"}}})}}));
        // Two history messages come first, so the prompt has index 2. The system text stands
        // outside the messages in this format.
        EXPECT_EQ(first["messages"][2]["content"][0]["text"], "Add a hello page.");
        // "view" keeps its type and description, loses the "optional" mark and is missing from
        // "required", which is how JSON Schema says that a property may be left out.
        EXPECT_EQ(first["tools"][5]["input_schema"],
                  (Json{{"type", "object"},
                        {"properties",
                         {{"view", {{"type", "string"}, {"description", "\"entries\" (default) or \"issues\"."}}}}},
                        {"required", Json::array()}}));
        // The second request repeats the first one's three messages and adds the model's turn at
        // index 3. Its content holds the text first and the tool call second, in the order they
        // were streamed.
        const Json& toolUse = turns[1].body["messages"][3];
        EXPECT_EQ(toolUse["role"], "assistant");
        EXPECT_EQ(toolUse["content"][1],
                  (Json{{"type", "tool_use"}, {"id", "t1"}, {"name", "Read"}, {"input", {{"path", "index.php"}}}}));
        EXPECT_EQ(last.back()["content"][0]["tool_use_id"], "t8");
        // The user's refusal reaches the model as a failed call, so the model can tell it from a
        // command that ran.
        EXPECT_EQ(last.back()["content"][0]["is_error"], true);
        // Request 5 follows the step with three calls. Their results have to share one user
        // message, as this API expects them right after the turn that made the calls.
        EXPECT_EQ(turns[5].body["messages"].back()["content"].size(), 3u)
            << "three calls of one turn answered together";
    } else {
        // Here the system text is the first message, which moves all others by one: the prompt has
        // index 3 and the model's first turn index 4.
        EXPECT_EQ(first["messages"][0]["role"], "system");
        EXPECT_EQ(first["messages"][3], (Json{{"role", "user"}, {"content", "Add a hello page."}}));
        const Json& toolUse = turns[1].body["messages"][4];
        // This format carries the arguments as JSON text inside a string, not as an object, so the
        // comparison also fixes their exact spelling.
        EXPECT_EQ(toolUse["tool_calls"][0],
                  (Json{{"id", "t1"},
                        {"type", "function"},
                        {"function", {{"name", "Read"}, {"arguments", R"({"path":"index.php"})"}}}}));
        // Each result is a "tool" message of its own, tied to its call by the id. There is no
        // error mark in what is checked here; the refusal is told by the content's words.
        EXPECT_EQ(last.back()["role"], "tool");
        EXPECT_EQ(last.back()["tool_call_id"], "t8");
        EXPECT_EQ(last.back()["content"], "The user did not allow this command; it was not run.");
    }
}

TEST_P(ScriptedRun, AProviderErrorIsTheRunsErrorWithTheProvidersOwnWords) {
    const std::string api = GetParam();
    Folders folders;
    FakeProvider provider(api);
    // The provider's message repeats the key on purpose. The error shown to the user must keep the
    // provider's words but have "(your key)" where the key stood.
    provider.script(
        {Step::failure(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid api key )" +
                                key + R"("}})")});
    AgentProcess agent(CODING_AGENT, folders.worktree, request(api, provider, "Add a hello page."));
    std::vector<Json> events;
    while (auto event = agent.next()) events.push_back(*event);
    EXPECT_EQ(agent.wait(), 1);
    // The very first request fails, so the error is the only event: no thinking, no tool and no
    // closing message around it.
    ASSERT_EQ(events.size(), 1u);
    const std::string name = api == "anthropic" ? "Anthropic" : "Acme";
    // The sentence names the provider as the connection calls it and the code is made from the
    // status, 401 giving "http_401". Comparing the whole object also rules out additional fields.
    EXPECT_EQ(events[0], (Json{{"type", "agent.error"},
                               {"error", name + " answered with HTTP 401: invalid api key (your key)"},
                               {"providerId", api == "anthropic" ? "anthropic" : "acme"},
                               {"code", "http_401"}}));
}

TEST_P(ScriptedRun, InPlanModeNothingChangesUntilThePlanIsApproved) {
    const std::string api = GetParam();
    Folders folders;
    FakeProvider provider(api);
    // Six steps for six requests: a write that comes too early, a plan, the plan after the user's
    // wish, two writes once it is approved, and the closing answer. In plan mode a turn without
    // calls is taken as the plan and not as the end of the run.
    provider.script({
        Step::call("p1", "Write", {{"path", "early.txt"}, {"content", "too soon"}}),
        Step::answer("1. Add about.txt."),
        Step::answer("1. Add about.txt with a title."),
        Step::call("p2", "Write", {{"path", "about.txt"}, {"content", "About\n"}}),
        Step::call("p3", "Write", {{"path", "index.php"}, {"content", "<?php echo 'home';\n// the end\n"}}),
        Step::answer("Added about.txt."),
    });
    Json planned = request(api, provider, "Add an about page.");
    planned["planMode"] = true;
    AgentProcess agent(CODING_AGENT, folders.worktree, planned);
    std::vector<Json> events;
    int plans = 0;
    while (auto event = agent.next()) {
        events.push_back(*event);
        // Approving the plan does not stand in for approving the writes: each of the two still
        // raises its own question, answered here.
        if (event->value("type", "") == "ask_user.question")
            agent.send({{"type", "ask_user.answer"}, {"questionId", (*event)["questionId"]}, {"answer", "Write"}});
        if (event->value("type", "") == "agent.plan_approval") {
            // Checked at both plan events, so neither the first plan nor the improved one may have
            // touched the disk before its approval.
            EXPECT_FALSE(fs::exists(folders.worktree / "about.txt"));
            // The first plan is sent back with a wish, the second approved.
            Json response{{"type", "plan.respond"}, {"approvalId", (*event)["approvalId"]}, {"approved", ++plans == 2}};
            // The counter was raised while the response was built, so 1 here means the plan that
            // was just turned down; only that answer carries a wish.
            if (plans == 1) response["feedback"] = "Give it a title.";
            agent.send(response);
        }
    }
    EXPECT_EQ(agent.wait(), 0);
    std::vector<std::string> shape;
    for (const Json& event : events) shape.push_back(outline(event));
    // The early write fails with no question asked, and each plan is an event of its own. The
    // indexes used below come from this list: 2 is the first plan, 5 the question about about.txt,
    // 8 the one about index.php.
    EXPECT_EQ(shape, (std::vector<std::string>{"agent.tool_use:Write", "agent.tool_result:p1!", "agent.plan_approval",
                                               "agent.plan_approval", "agent.tool_use:Write", "ask_user.question",
                                               "agent.tool_result:p2", "agent.tool_use:Write", "ask_user.question",
                                               "agent.tool_result:p3", "agent.message"}));
    // A new file is asked for with its whole content, a file there already with its change.
    EXPECT_EQ(events[5]["questions"][0]["content"], "About\n");
    // The old file has one line and the new one two, hence "-1,1 +1,2". The first line is
    // unchanged and stands as context, and the added one is marked with a plus.
    EXPECT_EQ(events[8]["questions"][0]["diff"],
              "--- a/index.php\n+++ b/index.php\n@@ -1,1 +1,2 @@\n <?php echo 'home';\n+// the end\n");
    EXPECT_FALSE(events[8]["questions"][0].contains("content"));
    EXPECT_EQ(events[2]["plan"], "1. Add about.txt.");
    EXPECT_FALSE(fs::exists(folders.worktree / "early.txt"));
    EXPECT_EQ(Folders::read(folders.worktree / "about.txt"), "About\n");
    const auto turns = provider.turns();
    ASSERT_EQ(turns.size(), 6u);
    // While planning only the looking tools are offered; once approved, all of them.
    EXPECT_EQ(turns[0].body["tools"].size(), 4u);
    // Request 3 is the first one after the approval. Six is the agent's full set: its own five
    // tools and the host's one.
    EXPECT_EQ(turns[3].body["tools"].size(), 6u);
    // Request 2 follows the plan that was turned down, so its last message has to carry the user's
    // wish to the model.
    const Json& asked = turns[2].body["messages"].back();
    EXPECT_NE(asked.dump().find("Change the plan: Give it a title."), std::string::npos) << asked.dump();
    EXPECT_NE(turns[3].body["messages"].back().dump().find("The plan is approved. Carry it out."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothFormats, ScriptedRun, ::testing::Values("anthropic", "openai"));

// Covers three ways to have no usable model: a server that does not answer, a connection the
// caller already knows to be broken, and no connection at all. The first two are errors with exit
// code 1, the last is a normal reply with exit code 0.
TEST(CodingAgent, AnUnreachableProviderAndAMissingConnectionAreSaidPlainly) {
    Folders folders;
    // Port 1 on loopback is expected to have no listener, so the connection fails at once and
    // needs no network. The empty key means that no credential is sent.
    Json unreachable = Json{{"prompt", "Hi"},
                            {"connection",
                             {{"providerId", "local"},
                              {"providerName", "Local model server"},
                              {"api", "openai"},
                              {"baseUrl", "http://127.0.0.1:1/v1"},
                              {"key", ""},
                              {"model", "m"}}}};
    AgentProcess agent(CODING_AGENT, folders.worktree, unreachable);
    const auto error = agent.next();
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["type"], "agent.error");
    // Only the beginning is compared, because the rest is the cause of the failure in words this
    // test does not fix.
    EXPECT_EQ((*error)["error"].get<std::string>().rfind("Could not reach Local model server: ", 0), 0u)
        << error->dump();
    EXPECT_EQ(agent.wait(), 1);

    // The caller's error is passed on as it is, without a "code", since no request was made that
    // could have had a status.
    AgentProcess refused(
        CODING_AGENT, folders.worktree,
        {{"prompt", "Hi"}, {"connectionError", {{"providerId", "openai"}, {"error", "OpenAI is not connected."}}}});
    EXPECT_EQ(refused.next(),
              (Json{{"type", "agent.error"}, {"error", "OpenAI is not connected."}, {"providerId", "openai"}}));
    EXPECT_EQ(refused.wait(), 1);

    // Neither a connection nor an error about one: the user is told so in an ordinary message, so
    // a caller sees a run that went well.
    AgentProcess none(CODING_AGENT, folders.worktree, {{"prompt", "Hi"}});
    const auto reply = none.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["type"], "agent.message");
    EXPECT_NE((*reply)["content"].get<std::string>().find("No AI provider is connected"), std::string::npos);
    EXPECT_EQ(none.wait(), 0);
}

// git in the folder with the environment's identity (the test's HOME holds none of its own).
std::string git(const fs::path& folder, const std::string& arguments) {
    // The quotes keep the folder one word for the shell, while the arguments are left open so that
    // callers can chain commands with "&&". Error output is merged in, so that a failing git call
    // shows its reason in the comparison that breaks.
    const std::string command = "cd '" + folder.string() + "' && git " + arguments + " 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// A commit asked for from the Changes tab: the typed message and the user's own identity, with or without a model;
// pushed when asked; with no message and no model, nothing committed and the run says why.
TEST(CodingAgent, ACommitOfTheChangesTabCarriesTheUsersMessageAndIdentity) {
    // The user's identity, as git finds it in the environment; gone again however the test ends.
    struct Identity {
        // The agent is started with this process's environment, so what is set here reaches the
        // git it runs. One test on the name picks the value: variables with "NAME" in them get the
        // name, the others the address.
        Identity() {
            for (const char* name : names)
                ::setenv(name, std::strstr(name, "NAME") ? "Ada Tester" : "ada@example.invalid", 1);
        }
        ~Identity() {
            for (const char* name : names) ::unsetenv(name);
        }
        // A member with an initialiser is ready before the constructor's body runs, so both loops
        // can use the list although it is declared last.
        const char* names[4] = {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"};
    } identity;
    Folders folders;
    const fs::path remote = folders.base / "remote.git";
    // A bare repository on disk plays the remote, so pushing needs no network. Its branch has the
    // same name as the worktree's, which makes the log calls on it show what was pushed.
    git(folders.base, "init -q --bare -b main remote.git");
    // The first push uses -u, so the branch knows its upstream and a later push needs no remote or
    // branch name.
    git(folders.worktree, "init -q -b main && git add index.php && git commit -qm first && git remote add origin '" +
                              remote.string() + "' && git push -q -u origin main");
    // A model that cannot be reached. The case that uses it must still commit, which shows that a
    // typed message does not wait for the model.
    const Json unreachable{{"providerId", "local"},
                           {"providerName", "Local"},
                           {"api", "openai"},
                           {"baseUrl", "http://127.0.0.1:1/v1"},
                           {"key", ""},
                           {"model", "m"}};
    // The cases share one repository and run in this order, so each builds on the commits before
    // it. That is why the last one, which commits nothing, expects the subject of the third. The
    // second has quotes, a dollar sign and backticks, which must arrive unchanged and not be read
    // by a shell.
    const struct Case {
        const char* label;
        const char* message;
        bool connected;
        int exitCode;
        const char* subject;  // the last commit's afterwards
        bool pushed;
    } cases[] = {
        {"Committing changes", "Add the about page\n\nWith its route.", false, 0, "Add the about page", false},
        {"Committing changes", "Fix the 'quoted' $HOME `name`", true, 0, "Fix the 'quoted' $HOME `name`", false},
        {"Committing and pushing changes", "Pushed change", false, 0, "Pushed change", true},
        {"Committing changes", "   ", false, 1, "Pushed change", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new file in each round, file-1.txt to file-4.txt, gives every case something to
        // commit.
        std::ofstream(folders.worktree / ("file-" + std::to_string(++n) + ".txt")) << "change " << n << "\n";
        // The prompt is the same in all cases; the label is what tells a commit from a commit with
        // a push. A message of blanks only has to count as none.
        Json request{
            {"prompt", "Commit all current changes."}, {"systemPromptLabel", c.label}, {"commitMessage", c.message}};
        if (c.connected) request["connection"] = unreachable;
        AgentProcess agent(CODING_AGENT, folders.worktree, request);
        std::vector<Json> events;
        while (auto event = agent.next()) events.push_back(*event);
        EXPECT_EQ(agent.wait(), c.exitCode) << c.message;
        // "%s" prints the subject alone, so the body of the first case's message does not show
        // here; it is looked for at the end of the test.
        EXPECT_EQ(git(folders.worktree, "log -1 --format=%s"), std::string(c.subject) + "\n") << c.message;
        EXPECT_EQ(git(folders.worktree, "log -1 --format='%an <%ae>'"), "Ada Tester <ada@example.invalid>\n");
        // The third case also brings over the two commits before it, but only the newest is looked
        // at.
        if (c.pushed) {
            EXPECT_EQ(git(remote, "log -1 --format=%s"), std::string(c.subject) + "\n");
        }
        ASSERT_FALSE(events.empty());
        if (c.exitCode == 0) {
            // The porcelain status prints nothing when all is committed, so an empty text means
            // that the new file went in too.
            EXPECT_EQ(git(folders.worktree, "status --porcelain"), "") << c.message;
            EXPECT_EQ(events.back()["type"], "agent.message");
        } else {
            EXPECT_EQ(events.back()["type"], "agent.error");
            EXPECT_NE(events.back()["error"].get<std::string>().find("Nothing was committed"), std::string::npos);
            EXPECT_NE(git(folders.worktree, "status --porcelain"), "") << "the change stays uncommitted";
        }
    }
    // "%B" prints whole messages, and without "-1" the log covers all commits, so the first case's
    // message is found below the later ones.
    EXPECT_NE(git(folders.worktree, "log --format=%B").find("Add the about page\n\nWith its route."), std::string::npos)
        << "the message's body is kept";
}

// A run whose model server at the address is another account's: refused in those words, with nothing sent.
void expectRefusedModelServer(const std::string& baseUrl) {
    // The connection carries the key although the run must be refused, so that a listener that
    // records would show it. The assertion returns from this function only; the caller goes on.
    Folders folders;
    AgentProcess agent(CODING_AGENT, folders.worktree,
                       {{"prompt", "Hi"},
                        {"connection",
                         {{"providerId", "local"},
                          {"providerName", "Local model server"},
                          {"api", "openai"},
                          {"baseUrl", baseUrl},
                          {"key", key},
                          {"model", "m"}}}});
    const auto error = agent.next();
    ASSERT_TRUE(error);
    // The sentence repeats the address exactly as the connection gave it, so the user can tell
    // which server is meant.
    EXPECT_EQ((*error)["error"], "The model server at " + baseUrl +
                                     " belongs to another user of this computer; Plix does not send it your prompts.");
    EXPECT_EQ(agent.wait(), 1);
}

TEST(CodingAgent, AModelServerOfAnotherAccountOnThisMachineGetsNothing) {
    // Starting a listener under another user id takes root, so without it the test is skipped
    // rather than failed.
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    const int port = plix::testing::freeLoopbackPort();
    // The port was free a moment ago, and the assertion below makes sure that the other account's
    // listener really got it; otherwise the agent would meet a closed port and fail with a
    // different sentence.
    plix::testing::ForeignListener squatter(65534, port);
    ASSERT_TRUE(squatter.listening());
    expectRefusedModelServer("http://127.0.0.1:" + std::to_string(port) + "/v1");
}

// The machine's own address that is not loopback reaches another account's listener on 0.0.0.0 without leaving the
// machine: it hears neither the prompt nor the key there either.
TEST(CodingAgentInOwnNetwork, AModelServerOfAnotherAccountAtTheMachinesOwnAddressGetsNothing) {
    // In a normal test run this body is skipped; the test after it starts it again in a network of
    // its own, where the machine's address is a known one.
    if (!plix::testing::runsInOwnNetwork()) GTEST_SKIP() << "run by the test below, in a network of its own";
    const int port = plix::testing::freeLoopbackPort();
    // Bound to every address, the listener can be reached at the machine's own one as well, and in
    // recording mode it can be asked afterwards what it heard.
    plix::testing::ForeignListener squatter(65534, port, AF_INET, plix::testing::ForeignListener::Serving::record,
                                            plix::testing::ForeignListener::Bound::everyAddress);
    ASSERT_TRUE(squatter.listening());
    expectRefusedModelServer("http://" + std::string(plix::testing::ownNetworkMachineAddress) + ":" +
                             std::to_string(port) + "/v1");
    // The refusal alone would not show that nothing was sent first; this check looks at the
    // listener's side.
    EXPECT_EQ(squatter.leave(), "");
}

TEST(CodingAgent, AModelServerOfAnotherAccountAtTheMachinesOwnAddressGetsNothing) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a network of the test's own needs root";
    std::string command;
    // The filter names the suite above, so renaming that suite means changing it here too. The
    // command is handed back so that a failure can say how to run the inner test by hand.
    EXPECT_TRUE(plix::testing::runInOwnNetwork("CodingAgentInOwnNetwork.*", &command))
        << "run " << command << " to see why";
}

TEST(CodingAgent, AStoppedRunTakesItsCommandAlong) {
    Folders folders;
    FakeProvider provider("openai");
    // "$$" is the shell's pid, and exec puts sleep in the shell's place under the same pid, so the
    // file names the process that has to disappear. Without exec, the shell's end would say
    // nothing about sleep.
    provider.script({Step::call("s1", "Bash", {{"command", "echo $$ > shell.pid; exec sleep 30"}})});
    AgentProcess agent(CODING_AGENT, folders.worktree, request("openai", provider, "Wait."));
    // Leaves the loop after the approval, because the command now sleeps and the agent has nothing
    // more to say.
    while (auto event = agent.next())
        if (event->value("type", "") == "ask_user.question") {
            agent.send({{"type", "ask_user.answer"}, {"questionId", (*event)["questionId"]}, {"answer", "Run"}});
            break;
        }
    const fs::path pidFile = folders.worktree / "shell.pid";
    // Waits up to 400 times 25 ms, ten seconds, for the pid to be written. Testing for content and
    // not for existence matters, because the shell creates the file before echo fills it.
    for (int i = 0; i < 400 && Folders::read(pidFile).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // stoi() stops at the line end that echo wrote, so the path gets the bare number. If the file
    // is still empty it throws, which fails the test.
    const std::string command = "/proc/" + std::to_string(std::stoi(Folders::read(pidFile)));
    ASSERT_TRUE(fs::exists(command));
    ::kill(agent.pid(), SIGTERM);
    // The signal went to the agent alone and its command runs in a group of its own, so the
    // command ends early only if the agent ends it on its way out.
    agent.wait();
    // Gone, or only waiting to be reaped by whoever adopted it.
    bool ended = false;
    for (int i = 0; i < 400 && !ended; ++i) {
        // In /proc stat the state letter follows the program's name in brackets, so ") Z" means a
        // process that has ended but was not collected. An empty text means that its entry is
        // gone.
        const std::string stat = Folders::read(command + "/stat");
        ended = stat.empty() || stat.find(") Z") != std::string::npos;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(ended);
}

// The agent and the tests' stand-in share their command line: the version, the usage of anything but "run", and a
// run without a request line.
TEST(CodingAgent, BothProgramsAnswerTheCommandLineAlike) {
    // Both programs are held to the same answers; only the edition in the version line differs.
    const struct {
        const char* program;
        const char* edition;
    } programs[] = {{CODING_AGENT, "Plix coding agent"}, {SCRIPTED_CODING_AGENT, "Plix coding agent, scripted"}};
    // The exit code and what the program wrote on its output and error output, with no input.
    const auto run = [](const std::string& commandLine) {
        std::string said;
        // The empty input gives "run" an immediate end of input in place of a request line. Output
        // and error output are merged, so an empty text below means that neither was used.
        FILE* pipe = ::popen((commandLine + " </dev/null 2>&1").c_str(), "r");
        if (!pipe) return std::pair(-1, said);
        char buffer[256];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) said.append(buffer, n);
        const int status = ::pclose(pipe);
        // A program that was ended by a signal has no exit code; -1 stands for that and matches no
        // expected value.
        return std::pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, said);
    };
    for (const auto& p : programs) {
        const std::string program = std::string("'") + p.program + "'";
        EXPECT_EQ(run(program + " --version"), std::pair(0, "opencode 1.0.0 (" + std::string(p.edition) + ")\n"));
        // The space before an argument is part of the string, since it is joined directly to the
        // program. "--run" shows that the verb counts only in its plain form.
        for (const char* arguments : {"", " help", " --run"})
            EXPECT_EQ(run(program + arguments), std::pair(2, std::string("usage: opencode run | --version\n")))
                << p.program << arguments;
        // A missing request gives the same code as wrong usage, but without a word of output.
        EXPECT_EQ(run(program + " run"), std::pair(2, std::string())) << p.program;
    }
}

TEST(EventStream, EventsSurviveAnySplitOfTheBytes) {
    // One stream with the format's variants: CRLF and LF line ends, a comment, an event without a
    // name, two data lines that become one text, and a field with no space after its colon. The
    // comment's block has no data and so must yield no event, which leaves three.
    const std::string stream =
        "event: a\r\ndata: {\"x\":1}\r\n\r\n: a comment\n\ndata: first\ndata: second\n\nevent: b\ndata:tight\n\n";
    const std::vector<std::pair<std::string, std::string>> expected{
        {"a", "{\"x\":1}"}, {"message", "first\nsecond"}, {"b", "tight"}};
    // One byte at a time separates even a carriage return from its line feed; three bytes cut at
    // changing places; the full size gives all of it in one call.
    for (std::size_t piece : {std::size_t(1), std::size_t(3), stream.size()}) {
        // A new parser for each round, because it keeps unfinished lines and fields between calls.
        codingagent::SseParser parser;
        std::vector<std::pair<std::string, std::string>> seen;
        for (std::size_t at = 0; at < stream.size(); at += piece)
            parser.feed(std::string_view(stream).substr(at, piece),
                        [&](const std::string& name, const std::string& data) { seen.emplace_back(name, data); });
        EXPECT_EQ(seen, expected) << "pieces of " << piece;
    }
}

TEST(WorkspacePaths, InsideIsResolvedAndEverythingElseRefused) {
    Folders folders;
    // Three links for three rules: one to an existing file outside, one to nothing, and one to a
    // file of the worktree, which is the only one allowed.
    fs::create_symlink("/etc/hostname", folders.worktree / "host-link");
    fs::create_symlink("missing-target", folders.worktree / "dangling");
    fs::create_symlink("index.php", folders.worktree / "inner-link");
    const codingagent::Workspace workspace(folders.worktree);
    // The expected paths start from the canonical root because resolve() returns paths without
    // links, and the temporary folder may itself lie behind one.
    const fs::path root = fs::canonical(folders.worktree);
    struct Case {
        std::string path;
        bool mayBeNew;
        std::optional<fs::path> expected;
    };
    // No expected path means refused. The pair "new/folder/file.txt" and "new/file.txt" shows that
    // only the flag lets a missing path through. "src/../../outside/new.txt" goes down once and up
    // twice, so it ends beside the worktree and stays refused even with the flag.
    for (const Case& c : std::vector<Case>{
             {"index.php", false, root / "index.php"},
             {"./src/../index.php", false, root / "index.php"},
             {(root / "index.php").string(), false, root / "index.php"},
             {"", false, root},
             {"inner-link", false, root / "index.php"},
             {"new/folder/file.txt", true, root / "new/folder/file.txt"},
             {"new/file.txt", false, std::nullopt},
             {"../outside/secret.txt", false, std::nullopt},
             {"/etc/hostname", false, std::nullopt},
             {"link/secret.txt", false, std::nullopt},
             {"link/new.txt", true, std::nullopt},
             {"host-link", false, std::nullopt},
             {"dangling", true, std::nullopt},
             {"src/../../outside/new.txt", true, std::nullopt},
         }) {
        const auto resolved = workspace.resolve(c.path, c.mayBeNew);
        if (c.expected) {
            // The streamed text is evaluated only when the assertion fails, which is the only time
            // error() may be called; the refusal branch below reads the path under the same
            // condition.
            ASSERT_TRUE(resolved) << c.path << ": " << resolved.error();
            EXPECT_EQ(*resolved, *c.expected) << c.path;
        } else {
            EXPECT_FALSE(resolved) << c.path << " gave " << resolved->string();
        }
    }
    // Writing allows new paths, so this refusal comes from where the link leads and not from the
    // file being missing.
    EXPECT_FALSE(workspace.write("link/planted.txt", "x"));
    EXPECT_FALSE(fs::exists(folders.base / "outside" / "planted.txt"));
    // Upper case in the query against lower case in the file shows that case is ignored, and the
    // empty path means the whole worktree. The inner link to index.php adds no second match
    // either.
    const auto found = workspace.search("ECHO", "");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "index.php:1: <?php echo 'home';\n")
        << "links are not followed, so the outside file is not searched";
}

// The change a write's question shows: every changed line, with three lines of context, in hunks of its own when
// far apart.
TEST(LineDiff, EveryChangedLineIsShownWithItsContext) {
    const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
    const struct {
        const char* what;
        std::string before, after, diff;
    } cases[] = {
        {"the same text", ten, ten, ""},
        {"one line changed", ten, "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n",
         "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
        {"changes far apart", ten, "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n",
         "@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+ten\n"},
        {"lines added and removed", "a\nb\nc\n", "a\nx\nc\nd\n", "@@ -1,3 +1,4 @@\n a\n-b\n+x\n c\n+d\n"},
        {"a new content for an empty file", "", "a\nb\n", "@@ -0,0 +1,2 @@\n+a\n+b\n"},
        {"no newline at the end", "a\n", "a", "@@ -1,1 +1,1 @@\n-a\n+a\n\\ No newline at end of file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Equal texts must give an empty result, without even the two file lines.
        EXPECT_EQ(codingagent::unifiedDiff(c.before, c.after, "f.txt"),
                  c.diff.empty() ? "" : "--- a/f.txt\n+++ b/f.txt\n" + c.diff);
    }
    // A change too large to match line by line still shows every line that goes and every line that comes.
    std::string before, after;
    // All 3000 lines differ, so the two texts have no line in common that could serve as context.
    for (int i = 0; i < 3000; ++i)
        before += "old " + std::to_string(i) + "\n", after += "new " + std::to_string(i) + "\n";
    const std::string large = codingagent::unifiedDiff(before, after, "f.txt");
    // The line breaks on both sides make each search match a whole line. The last line removed and
    // the first and last added are looked for, so a diff that was cut short would be noticed.
    EXPECT_NE(large.find("\n-old 2999\n"), std::string::npos);
    EXPECT_NE(large.find("\n+new 0\n"), std::string::npos);
    EXPECT_NE(large.find("\n+new 2999\n"), std::string::npos);
}

}  // namespace
