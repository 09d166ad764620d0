// The conversations outlive the sidecar: listed with their messages after a restart (and the model reads them on
// the next prompt), a deleted one gone from the disk too, no id handed out twice, the files their user's alone and
// free of the agent's credentials; a damaged file is set aside and the rest read.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "companions/coding-agent/tests/FakeProvider.h"
#include "companions/devtools-sidecar/AgentRuns.h"
#include "companions/devtools-sidecar/ConversationStore.h"
#include "companions/devtools-sidecar/OpenCodeProviders.h"
#include "companions/devtools-sidecar/tests/AcmeProvider.h"
#include "companions/devtools-sidecar/tests/RunEvents.h"

namespace {

namespace fs = std::filesystem;
using codingagent::testing::FakeProvider;
using codingagent::testing::Step;
using devtools::AgentRuns;
using devtools::OpenCodeProviders;
using Json = platform::json::Value;
using Events = devtools::testing::RunEvents;
using Listed = std::vector<std::pair<std::string, std::string>>;

// Checks what is left on disk by ending one owner of the conversations folder and starting another
// over it. The first test goes through AgentRuns with a scripted model and inspects the folder
// between two lives. The second plants damaged files before the start, and the third drives
// ConversationStore directly, blocking its temporary file. Each test declares its TempFolder
// before the objects that write there, so the folder is removed after they are gone. A path left
// empty means that the folder could not be made, which the tests assert against before they build
// paths on it.
struct TempFolder {
    fs::path path;
    TempFolder() {
        char pattern[] = "/tmp/sidecar-kept-XXXXXX";
        if (::mkdtemp(pattern)) path = pattern;
    }
    ~TempFolder() {
        // Takes the error instead of letting remove_all throw, since an exception leaving a
        // destructor ends the program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A file that is missing or cannot be opened reads as empty text, which the polling loop of the
// last test relies on.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Keeps the set-id and sticky bits beside the permissions, so a stray one fails the comparison
// too. A failed stat gives 0, which matches none of the expected modes.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
}

// Keeps the order of the reply, so comparisons check the sorting as well as the members.
std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const Json& record : list["sessions"]) out.push_back(record.value("id", ""));
    return out;
}

// Reduces messages to role and text and drops other roles, so that a messages.list reply and the
// body of a model request can be compared with the same expectation.
Listed spoken(const Json& messages) {
    Listed out;
    for (const Json& m : messages)
        if (m.value("role", "") == "user" || m.value("role", "") == "assistant")
            out.emplace_back(m.value("role", ""), m.value("content", ""));
    return out;
}

// Looks at one level only and in no particular order, so callers count the entries or search them
// by name.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
    return out;
}

TEST(KeptConversations, OutliveARestartWithTheirMessagesAndIdsAreNotHandedOutTwice) {
    TempFolder top;
    ASSERT_FALSE(top.path.empty());
    fs::create_directories(top.path / "site");
    const std::string site = (top.path / "site").string(), model = "opencode:acme/acme-large";
    // Neither "data" nor "conversations" is created by the test, so both have to come from the
    // sidecar.
    const fs::path kept = top.path / "data" / "conversations";
    FakeProvider acme{"openai"};
    acme.modelIds = {"acme-large"};
    const Json table = devtools::testing::acmeProviderTable(acme.baseUrl());
    OpenCodeProviders store(table, (top.path / "auth.json").string(), [](const Json&) {});
    store.answer({{"type", "opencode.auth.set"}, {"providerId", "acme"}, {"key", "sk-acme-very-secret"}}, nullptr);
    // A worktree id that would name a path climbs nowhere.
    const std::string climbing = "../escape";
    // Each call is a new start over the same folder. The event callback holds events by reference,
    // so callers declare Events before the sidecar and it is destroyed after it.
    auto sidecar = [&](Events& events) {
        return std::make_unique<AgentRuns>(
            CODING_AGENT, true, [&](const Json& event) { events.add(event); },
            [&](const Json& request) { return store.connectionFor(request.value("model", "")); }, AgentRuns::CallTool{},
            kept.string());
    };
    auto prompt = [&](AgentRuns& runs, const std::string& text, const std::string& conversation) {
        return runs.handle("agent.prompt",
                           {{"type", "agent.prompt"},
                            {"worktreeId", "wt"},
                            {"prompt", text},
                            {"model", model},
                            {"sessionId", conversation}},
                           site);
    };
    auto create = [&](AgentRuns& runs, const std::string& worktree) {
        return runs.handle("session.create", {{"worktreeId", worktree}}, site)["session"].value("id", "");
    };
    auto list = [&](AgentRuns& runs, const std::string& worktree) {
        return runs.handle("session.list", {{"worktreeId", worktree}}, site);
    };
    auto remove = [&](AgentRuns& runs, const std::string& conversation) {
        return runs.handle("session.delete", {{"sessionId", conversation}}, site)["type"];
    };

    // Declared outside the block, to be compared with what the next start lists.
    std::string talked, elsewhere, createdAt;
    {
        Events events;
        auto runs = sidecar(events);
        talked = create(*runs, "wt");
        // The reply is queued before the prompt, because the run may ask the model as soon as it
        // starts.
        acme.script({Step::answer("Made it blue.")});
        EXPECT_TRUE(prompt(*runs, "Make the header blue.", talked).is_null());
        ASSERT_TRUE(events.waitFor("agent.completed"));
        runs->handle("session.rename", {{"sessionId", talked}, {"name", "Header colour"}}, site);
        elsewhere = create(*runs, climbing);
        // The highest id is deleted: the next start still does not hand it out again.
        const std::string dropped = create(*runs, "wt");
        EXPECT_EQ(remove(*runs, dropped), "session.deleted");
        // The dropped conversation is gone and the other one belongs to another worktree, so index
        // 0 is the talked one.
        createdAt = list(*runs, "wt")["sessions"][0].value("created_at", "");
    }

    // Read after the block has destroyed the first sidecar, so the files are checked as a finished
    // life leaves them.
    EXPECT_EQ(modeOf(kept), 0700u);
    for (const fs::path& file : filesIn(kept)) {
        EXPECT_EQ(modeOf(file), 0600u) << file;
        EXPECT_EQ(contents(file).find("sk-acme-very-secret"), std::string::npos) << file;
    }
    EXPECT_EQ(filesIn(kept).size(), 3u);  // two worktrees' files and the id counter
    // Joined to the folder as it stands, "../escape" would have put a file here, next to
    // "conversations".
    EXPECT_EQ(filesIn(top.path / "data").size(), 1u);

    {
        Events events;
        auto runs = sidecar(events);
        const Json listed = list(*runs, "wt");
        ASSERT_EQ(ids(listed), std::vector<std::string>{talked});
        EXPECT_EQ(listed["sessions"][0].value("name", ""), "Header colour");
        // The time must be the stored one, not the moment of loading.
        EXPECT_EQ(listed["sessions"][0].value("created_at", ""), createdAt);
        EXPECT_EQ(ids(list(*runs, climbing)), std::vector<std::string>{elsewhere});
        EXPECT_EQ(
            spoken(runs->handle("messages.list", {{"worktreeId", "wt"}, {"sessionId", talked}}, site)["messages"]),
            (Listed{{"user", "Make the header blue."}, {"assistant", "Made it blue."}}));
        // Ids 1 to 3 were handed out and 3 was deleted, so the highest one still listed is 2.
        // Counting on from the kept conversations would give 3 again; only a counter stored by
        // itself gives 4.
        EXPECT_EQ(create(*runs, "wt"), "conversation-4");
        // The model reads the conversation as it was before the restart.
        acme.script({Step::answer("Made it green.")});
        EXPECT_TRUE(prompt(*runs, "Now the footer green.", talked).is_null());
        ASSERT_TRUE(events.waitFor("agent.completed"));
        // Taken from the last request the model received, so it shows what was really sent and not
        // just what the sidecar lists.
        EXPECT_EQ(spoken(acme.turns().back().body["messages"]), (Listed{{"user", "Make the header blue."},
                                                                        {"assistant", "Made it blue."},
                                                                        {"user", "Now the footer green."}}));
        // This is the only conversation of its worktree, so the worktree's file has to go with it:
        // three files become two.
        EXPECT_EQ(remove(*runs, elsewhere), "session.deleted");
    }

    // The worktree whose last conversation went has no file any more.
    EXPECT_EQ(filesIn(kept).size(), 2u);
    Events events;
    auto runs = sidecar(events);
    EXPECT_TRUE(ids(list(*runs, climbing)).empty());
    // The newest comes first, and a conversation without any messages is kept as well.
    EXPECT_EQ(ids(list(*runs, "wt")), (std::vector<std::string>{"conversation-4", talked}));
    EXPECT_EQ(spoken(runs->handle("messages.list", {{"worktreeId", "wt"}, {"sessionId", talked}}, site)["messages"]),
              (Listed{{"user", "Make the header blue."},
                      {"assistant", "Made it blue."},
                      {"user", "Now the footer green."},
                      {"assistant", "Made it green."}}));
}

TEST(KeptConversations, ADamagedFileIsSetAsideAndTheRestIsRead) {
    // Sits beside the damaged file and has to load in every case. Its id 7 is the highest on disk,
    // which decides the next id below.
    const std::string other =
        R"({"format": 1, "worktreeId": "other", "conversations": [{"id": "conversation-7", "name": "Kept",)"
        R"( "status": "idle", "created_at": "2027-01-02T10:00:00Z", "messages": [{"role": "user", "content": "Hi"}]}]})";
    // Damaged at two depths: a message that is a bare number, and a conversation without an id.
    // Each is left out alone, and the good conversation around the number stays.
    const std::string partly =
        R"({"format": 1, "worktreeId": "wt", "conversations": [)"
        R"({"id": "conversation-3", "name": "Good", "messages": [{"role": "user", "content": "Still here"}, 17]},)"
        R"({"name": "No id", "messages": []}]})";
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> read;  // the conversations of "wt" read from it
    };
    const std::vector<Case> cases{
        {"cut off", R"({"format": 1, "worktreeId": "wt", "conversations": [{"id": "conv)", {}},
        {"not a conversations file", "[1, 2, 3]", {}},
        {"of a later format", R"({"format": 2, "worktreeId": "wt", "conversations": []})", {}},
        {"partly damaged", partly, {"conversation-3"}},
    };
    for (const Case& damaged : cases) {
        SCOPED_TRACE(damaged.what);
        TempFolder top;
        ASSERT_FALSE(top.path.empty());
        const fs::path kept = top.path / "conversations";
        fs::create_directories(kept);
        put(kept / "wt.json", damaged.bytes);
        put(kept / "other.json", other);
        // Begins before the sidecar is built, because the files are read, and the damage reported,
        // during construction.
        testing::internal::CaptureStderr();
        std::string log;
        {
            // No prompt is sent in this test, so the agent's program and the connection callback
            // can stay empty.
            AgentRuns runs(
                "", true, [](const Json&) {}, {}, {}, kept.string());
            log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(ids(runs.handle("session.list", {{"worktreeId", "other"}}, "")),
                      std::vector<std::string>{"conversation-7"});
            EXPECT_EQ(ids(runs.handle("session.list", {{"worktreeId", "wt"}}, "")), damaged.read);
            // There is no counter file here, so the next id follows from the ids that were read: 7
            // in the other worktree's file gives 8, also where "wt" itself yields only 3 or
            // nothing.
            EXPECT_EQ(runs.handle("session.create", {{"worktreeId", "wt"}}, "")["session"].value("id", ""),
                      "conversation-8");
        }
        EXPECT_NE(log.find(kept.string() + "/wt.json"), std::string::npos) << log;
        EXPECT_NE(log.find("set aside"), std::string::npos) << log;
        // The end of the name varies, so the file is found by its beginning. There must be exactly
        // one, with the damaged bytes unchanged, so that nothing is lost for a repair by hand.
        std::vector<fs::path> aside;
        for (const fs::path& file : filesIn(kept))
            if (file.filename().string().starts_with("wt.json.unreadable-")) aside.push_back(file);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(contents(aside.front()), damaged.bytes);
        // What was read, with the conversation made since, is in the worktree's file again; a start reads it whole.
        testing::internal::CaptureStderr();
        AgentRuns again(
            "", true, [](const Json&) {}, {}, {}, kept.string());
        // Silence shows that the rewritten file parses in full and that the file set aside is not
        // read as a conversations file.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Newest first: for the partly damaged file this is conversation-8, then conversation-3.
        std::vector<std::string> expected{"conversation-8"};
        expected.insert(expected.end(), damaged.read.begin(), damaged.read.end());
        EXPECT_EQ(ids(again.handle("session.list", {{"worktreeId", "wt"}}, "")), expected);
        if (!damaged.read.empty()) {
            EXPECT_EQ(spoken(again.handle("messages.list", {{"sessionId", "conversation-3"}}, "")["messages"]),
                      (Listed{{"user", "Still here"}}));
        }
    }
}

// A write the folder refuses for a while (its temporary file cannot be made, as on a full disk) stays owed: it is
// made after a pause, with the next change of any worktree, or at the end, whichever comes first.
TEST(KeptConversations, AWriteTheFolderRefusedIsMadeLater) {
    using devtools::ConversationStore;
    using namespace std::chrono_literals;
    const Json record{{"id", "conversation-1"},
                      {"name", "Kept"},
                      {"messages", Json::array({Json{{"role", "user"}, {"content", "Said just before the quit"}}})}};
    // Gives the same record for whichever worktree is asked about, so the change of "other" in the
    // second case has something to write too.
    const ConversationStore::Snapshot snapshot = [&](const std::string&) { return Json::array({record}); };
    struct Case {
        const char* when;
        // With 50ms the timer makes the write. An hour is far longer than the test waits, so there
        // the write can only come from the step in then.
        std::chrono::milliseconds retryDelay;
        // Gets the owning pointer itself, so that a case can destroy the store.
        std::function<void(std::unique_ptr<ConversationStore>&)> then;
    };
    const std::vector<Case> cases{
        {"after the pause", 50ms, [](std::unique_ptr<ConversationStore>&) {}},
        {"with the next change", 1h,
         [](std::unique_ptr<ConversationStore>& store) {
             // Names a different worktree on purpose: the owed write of "wt" must go along with
             // it.
             store->changed("other");
             store->flush();
         }},
        {"at the end", 1h, [](std::unique_ptr<ConversationStore>& store) { store.reset(); }},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.when);
        TempFolder top;
        ASSERT_FALSE(top.path.empty());
        const fs::path kept = top.path / "conversations", file = kept / "wt.json";
        auto store = std::make_unique<ConversationStore>(kept.string(), snapshot, refused.retryDelay);
        store->load();
        store->startWriting();
        // A folder under the temporary file's name makes opening that file for writing fail, even
        // for a user whom permissions would not stop. create_directory makes only the last part of
        // a path, so the store must have made its folder by now.
        fs::create_directory(kept / "wt.json.tmp");
        testing::internal::CaptureStderr();
        store->changed("wt");
        // Returns once the write has been tried, so the complaint is already in the captured text.
        store->flush();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("could not write " + file.string()), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(file));
        // Clears the way before the case's own step, which must find a folder that accepts the
        // write.
        fs::remove(kept / "wt.json.tmp");
        refused.then(store);
        // Waits at most 500 times 10ms, about 5 seconds, and stops as soon as the file has
        // content. The first case needs this, since nothing there waits for the timer.
        for (int waited = 0; waited < 500 && contents(file).empty(); ++waited) std::this_thread::sleep_for(10ms);
        EXPECT_NE(contents(file).find("Said just before the quit"), std::string::npos);
        // The late write has to keep the file private just as a prompt one does.
        EXPECT_EQ(modeOf(file), 0600u);
    }

    // A folder that still refuses at the end costs the change, said so, and the end is not held up.
    TempFolder top;
    ASSERT_FALSE(top.path.empty());
    const fs::path kept = top.path / "conversations";
    // An hour's delay again, so no retry by the timer can come before the end.
    auto store = std::make_unique<ConversationStore>(kept.string(), snapshot, 1h);
    store->load();
    store->startWriting();
    // Stays in place this time, so the last attempt made at the end fails as well.
    fs::create_directory(kept / "wt.json.tmp");
    testing::internal::CaptureStderr();
    store->changed("wt");
    // Ends the store inside the capture, because the loss is reported while it is being destroyed.
    // The hour's pause must not be waited out here.
    store.reset();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("the conversations of 1 worktree could not be written before the end"), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(kept / "wt.json"));
}

}  // namespace
