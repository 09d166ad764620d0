// Answers reach the question they name: with several conversations waiting at once, each answer runs (or refuses)
// its own conversation's command, in whatever order they come; an answer that names another conversation, or a
// question that no longer waits, is refused and changes nothing; a conversation's next run asks anew under an id of
// its own.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <set>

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

// Runs a real AgentRuns against a scripted local model and checks which command each answer sets
// free. prompt() starts a run whose model asks for a touch command, the run then waits, and its
// question arrives in events. answer() replies through the same handle() call, and ran() looks in
// the site folder for the file that the command leaves. Events pile up over a whole test, so the
// tests wait for the n-th event of a kind. SetUp fills store before it makes runs, because runs
// takes its model connection from there.
class AnswerRouting : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sidecar-answers-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        top = pattern;
        fs::create_directories(top / "site");
        acme.modelIds = {"acme-large"};
        // A stand-in model: "Touch X" runs `touch ran-X.txt`; once the command's result is back it is done.
        acme.follow([](const Json& body) -> std::optional<Step> {
            // Overwritten by each user message with text, so the latest prompt decides the
            // command.
            std::string prompt;
            for (const Json& m : body["messages"]) {
                // A tool message anywhere in the request ends the run. A conversation's second run
                // therefore gets to its question only when the request carries no tool result of
                // the first one.
                if (m.value("role", "") == "tool") return Step::answer("Done.");
                if (m.value("role", "") == "user" && m["content"].is_string()) prompt = m["content"].get<std::string>();
            }
            const std::size_t at = prompt.rfind("Touch ");
            // Checked before the substr below: npos + 6 would wrap round to 5 and cut a name out
            // of unrelated text.
            if (at == std::string::npos) return Step::answer("Nothing to do.");
            // 6 is the length of "Touch ", so "Touch A" becomes "touch ran-A.txt", the name that
            // ran("A") looks for.
            return Step::call("c", "Bash", {{"command", "touch ran-" + prompt.substr(at + 6) + ".txt"}});
        });
        const Json table = devtools::testing::acmeProviderTable(acme.baseUrl());
        store = std::make_unique<OpenCodeProviders>(table, (top / "auth.json").string(), [](const Json&) {});
        store->answer({{"type", "opencode.auth.set"}, {"providerId", "acme"}, {"key", "sk-acme"}}, nullptr);
        runs = std::make_unique<devtools::AgentRuns>(
            CODING_AGENT, true, [this](const Json& event) { events.add(event); },
            [this](const Json& request) { return store->connectionFor(request.value("model", "")); });
    }
    void TearDown() override {
        // Goes first, since its callbacks reach into events and store and its commands work in the
        // folder removed below.
        runs.reset();
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }

    std::string site() const { return (top / "site").string(); }
    std::string conversation() {
        return runs->handle("session.create", {{"worktreeId", "wt"}}, site())["session"].value("id", "");
    }
    // Does not wait for the run to end: the reply is dropped, and the question comes later as an
    // event.
    void prompt(const std::string& conversation, const std::string& name) {
        runs->handle("agent.prompt",
                     {{"type", "agent.prompt"},
                      {"worktreeId", "wt"},
                      {"sessionId", conversation},
                      {"prompt", "Touch " + name},
                      {"model", "opencode:acme/acme-large"}},
                     site());
    }
    // Gives null when the answer is taken and an ask_user.refused message when it is not.
    Json answer(const std::string& conversation, const std::string& question, const std::string& said) {
        return runs->handle("ask_user.answer",
                            {{"type", "ask_user.answer"},
                             {"worktreeId", "wt"},
                             {"sessionId", conversation},
                             {"questionId", question},
                             {"answer", said}},
                            site());
    }
    bool ran(const std::string& name) const { return fs::exists(top / "site" / ("ran-" + name + ".txt")); }

    fs::path top;
    FakeProvider acme{"openai"};
    std::unique_ptr<OpenCodeProviders> store;
    Events events;
    std::unique_ptr<devtools::AgentRuns> runs;
};

TEST_F(AnswerRouting, EachAnswerRunsItsOwnConversationsCommandInAnyOrder) {
    // Conversations waiting at once, the order they are answered in, and what each is answered.
    const struct Case {
        std::vector<std::string> names;
        // Indexes into names, so {2, 0, 1} answers E, then C, then D.
        std::vector<std::size_t> order;
        std::vector<std::string> said;  // by conversation
    } cases[] = {
        {{"A", "B"}, {1, 0}, {"Run", "Run"}},
        {{"C", "D", "E"}, {2, 0, 1}, {"Don't run", "Run", "Run"}},
        {{"F", "G", "H"}, {1, 2, 0}, {"Run", "Run", "Don't run"}},
    };
    // Counted across all the cases, because events is never emptied: the first case takes
    // questions 1 and 2, the second 3 to 5, the third 6 to 8.
    std::size_t asked = 0, completed = 0;
    for (const Case& c : cases) {
        std::map<std::string, std::string> questions;  // conversation → its question's id
        std::vector<std::string> ids;
        for (const std::string& name : c.names) {
            ids.push_back(conversation());
            prompt(ids.back(), name);
            // Waiting here before the next prompt ties the n-th question to this conversation. The
            // earlier ones stay unanswered, so all of the case's conversations wait together after
            // the loop.
            const auto question = events.waitFor("ask_user.question", ++asked);
            ASSERT_TRUE(question) << name;
            ASSERT_EQ(question->value("sessionId", ""), ids.back());
            EXPECT_NE((*question)["questions"][0].value("command", "").find("ran-" + name), std::string::npos);
            questions[ids.back()] = question->value("questionId", "");
        }
        std::set<std::string> distinct;
        for (const auto& [id, question] : questions) distinct.insert(question);
        EXPECT_EQ(distinct.size(), c.names.size()) << "every waiting question has an id of its own";

        // An answer that names another conversation's question is refused, and nobody's command runs.
        const Json misdirected = answer(ids[0], questions[ids[1]], "Run");
        EXPECT_EQ(misdirected.value("type", ""), "ask_user.refused") << misdirected.dump();
        EXPECT_TRUE(answer(ids[0], "", "Run").value("type", "") == "ask_user.refused") << "no question named";
        for (const std::string& name : c.names) EXPECT_FALSE(ran(name)) << name;
        // Each accepted answer so far led to one completed run, so an equal count shows that the
        // two refusals announced no answer.
        EXPECT_EQ(events.count("ask_user.answered"), completed);

        std::set<std::size_t> answered;
        for (std::size_t i : c.order) {
            EXPECT_TRUE(answer(ids[i], questions[ids[i]], c.said[i]).is_null());
            answered.insert(i);
            // The command runs after answer() has returned, so its file can be judged only once
            // the run has completed. A declined command completes its run as well.
            const auto done = events.waitFor("agent.completed", ++completed);
            ASSERT_TRUE(done);
            EXPECT_EQ(done->value("sessionId", ""), ids[i]) << "the answered conversation's run goes on";
            // Looks at every conversation, not just the answered one. In the second case E's file
            // appears first, the refusal for C adds nothing, and D's file comes last.
            for (std::size_t j = 0; j < c.names.size(); ++j)
                EXPECT_EQ(ran(c.names[j]), answered.count(j) && c.said[j] == "Run")
                    << "after answering " << c.names[i] << ": " << c.names[j];
            // The answer is spent: given again, it is refused.
            EXPECT_EQ(answer(ids[i], questions[ids[i]], c.said[i]).value("type", ""), "ask_user.refused");
        }
    }
}

TEST_F(AnswerRouting, AConversationsNextRunAsksUnderANewId) {
    const std::string id = conversation();
    prompt(id, "first");
    const auto first = events.waitFor("ask_user.question");
    ASSERT_TRUE(first);
    ASSERT_TRUE(answer(id, first->value("questionId", ""), "Run").is_null());
    ASSERT_TRUE(events.waitFor("agent.completed"));
    EXPECT_TRUE(ran("first"));

    prompt(id, "second");
    // The first run's question is still counted, so this run's is number 2.
    const auto second = events.waitFor("ask_user.question", 2);
    ASSERT_TRUE(second);
    // With a repeated id, the stale answer sent below would match the waiting question and run its
    // command.
    EXPECT_NE(second->value("questionId", ""), first->value("questionId", ""));
    // The first run's answer, sent again, does not answer the second run's question.
    EXPECT_EQ(answer(id, first->value("questionId", ""), "Run").value("type", ""), "ask_user.refused");
    EXPECT_FALSE(ran("second"));
    // The refused answer must leave the question waiting, or the right one could not be taken
    // here.
    ASSERT_TRUE(answer(id, second->value("questionId", ""), "Run").is_null());
    ASSERT_TRUE(events.waitFor("agent.completed", 2));
    EXPECT_TRUE(ran("second"));
}

}  // namespace
