// A prompt sent while the conversation's agent still works: it waits, and when it runs the model reads everything
// said before it, the answer it waited for included; the conversation lists it after that answer. A conversation
// begun by a run of Plix's own (a commit) is named by the user's first prompt.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "companions/coding-agent/tests/FakeProvider.h"
#include "companions/devtools-sidecar/AgentRuns.h"
#include "companions/devtools-sidecar/OpenCodeProviders.h"
#include "companions/devtools-sidecar/tests/AcmeProvider.h"
#include "companions/devtools-sidecar/tests/RunEvents.h"

namespace {

namespace fs = std::filesystem;
using codingagent::testing::FakeProvider;
using codingagent::testing::Step;
using devtools::OpenCodeProviders;
using Json = platform::json::Value;
using Events = devtools::testing::RunEvents;

// One conversation goes through three runs: a labelled commit run, a user's prompt that stops at a
// question, and a second prompt sent while that question is open. The scripted provider supplies
// the model's replies, and the collected events are the test's means of waiting for each stage
// before it takes the next. The conversation is read twice through messages.list, before and after
// the question is answered, and the last request the provider got shows what the model was given.
TEST(QueuedPrompt, AWaitingPromptReadsTheAnswerBeforeItAndIsListedAfterIt) {
    char pattern[] = "/tmp/sidecar-queued-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path top = pattern;
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{top};
    fs::create_directories(top / "site");
    FakeProvider acme{"openai"};
    acme.modelIds = {"acme-large"};
    const Json table = devtools::testing::acmeProviderTable(acme.baseUrl());
    OpenCodeProviders store(table, (top / "auth.json").string(), [](const Json&) {});
    store.answer({{"type", "opencode.auth.set"}, {"providerId", "acme"}, {"key", "sk-acme"}}, nullptr);
    Events events;
    // Declared after the events and the store, which both callbacks hold by reference, so the runs
    // are destroyed first and cannot call into something already gone.
    devtools::AgentRuns runs(
        CODING_AGENT, true, [&](const Json& event) { events.add(event); },
        [&](const Json& request) { return store.connectionFor(request.value("model", "")); });
    const std::string site = (top / "site").string(), model = "opencode:acme/acme-large";
    // An empty conversation leaves sessionId out, which begins a new one. The extra fields go in
    // last and would replace a field of the same name.
    auto prompt = [&](const std::string& text, const std::string& conversation, Json extra = Json::object()) {
        Json request{{"type", "agent.prompt"}, {"worktreeId", "wt"}, {"prompt", text}, {"model", model}};
        if (!conversation.empty()) request["sessionId"] = conversation;
        for (const auto& [key, value] : extra.items()) request[key] = value;
        return runs.handle("agent.prompt", request, site);
    };

    // A commit run of Plix's own begins the conversation; it does not name it.
    acme.script({Step::answer("Committed.")});
    prompt("Commit all current changes.", "", {{"systemPromptLabel", "Committing changes"}});
    const auto first = events.waitFor("agent.completed");
    ASSERT_TRUE(first);
    const std::string conversation = first->value("sessionId", "");
    ASSERT_FALSE(conversation.empty());
    // Counted after the run completed, so a rename sent during it would show here.
    EXPECT_EQ(events.count("session.renamed"), 0u);

    // The user's first prompt names it; its run waits on a question while a second prompt comes in.
    acme.script(
        {Step::call("c1", "Bash", {{"command", "true"}}), Step::answer("Done one."), Step::answer("Done two.")});
    // A prompt that starts at once is answered with null; the one sent below while this run is
    // held gets agent.queued instead.
    EXPECT_TRUE(prompt("Make the first change.", conversation).is_null());
    const auto renamed = events.waitFor("session.renamed");
    ASSERT_TRUE(renamed);
    EXPECT_EQ((*renamed)["name"], "Make the first change.");
    // The second prompt may go out only after the question has come. Until that is answered the
    // first run cannot finish, so the prompt is sure to find it at work, however fast the machine
    // is.
    const auto question = events.waitFor("ask_user.question");
    ASSERT_TRUE(question);
    EXPECT_EQ(prompt("Now the second one.", conversation)["type"], "agent.queued");
    auto listed = [&] {
        std::vector<std::pair<std::string, std::string>> out;
        const Json list = runs.handle("messages.list", {{"worktreeId", "wt"}, {"sessionId", conversation}}, site);
        for (const Json& m : list["messages"])
            if (m.value("role", "") == "user" || m.value("role", "") == "assistant") {
                // The waiting mark is folded into the role, so one comparison checks order, text
                // and state together.
                const bool waiting = m.contains("metadata") && m["metadata"].value("queued", false);
                out.emplace_back(m.value("role", "") + (waiting ? " (waiting)" : ""), m.value("content", ""));
            }
        return out;
    };
    using Listed = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(listed(), (Listed{{"user", "Commit all current changes."},
                                {"assistant", "Committed."},
                                {"user", "Make the first change."},
                                {"user (waiting)", "Now the second one."}}));
    runs.handle("ask_user.answer",
                {{"type", "ask_user.answer"},
                 {"worktreeId", "wt"},
                 {"sessionId", conversation},
                 {"questionId", (*question)["questionId"]},
                 {"answer", "Run"}},
                site);
    // The count starts at the conversation's beginning: the commit run is the first completion,
    // the first prompt the second, the waiting prompt the third.
    ASSERT_TRUE(events.waitFor("agent.completed", 3));
    // While it waited, the second prompt stood right after the first; now "Done one." has come
    // between them, and the waiting mark is gone.
    EXPECT_EQ(listed(), (Listed{{"user", "Commit all current changes."},
                                {"assistant", "Committed."},
                                {"user", "Make the first change."},
                                {"assistant", "Done one."},
                                {"user", "Now the second one."},
                                {"assistant", "Done two."}}));
    // The waiting prompt's turn: everything before it, the answer it waited for included, then itself.
    const Json asked = acme.turns().back().body["messages"];
    Listed sent;
    for (const Json& m : asked)
        if (m.value("role", "") == "user" || m.value("role", "") == "assistant")
            sent.emplace_back(m.value("role", ""), m.value("content", ""));
    // Five entries against the six listed above: "Done two." is the reply to this very request, so
    // it cannot be part of it.
    EXPECT_EQ(sent, (Listed{{"user", "Commit all current changes."},
                            {"assistant", "Committed."},
                            {"user", "Make the first change."},
                            {"assistant", "Done one."},
                            {"user", "Now the second one."}}))
        << asked.dump();
    // Over all three runs: the first prompt named the conversation, and the second must not name
    // it again.
    EXPECT_EQ(events.count("session.renamed"), 1u);
}

}  // namespace
