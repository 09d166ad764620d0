// The sidecar's side of the coding agent's providers: models.list and the provider list from the connected
// providers' own model lists (fetched with the user's key, kept for a while, dropped when the connection changes),
// the provider connection a run gets, and a whole run through the sidecar's agent runs against a provider on
// loopback: the key from the credentials file, a command approved through the relayed question, a host tool, a
// file change, the conversation's history, and an error said once.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "companions/coding-agent/tests/FakeProvider.h"
#include "companions/devtools-sidecar/AgentRuns.h"
#include "companions/devtools-sidecar/DevtoolsSidecar.h"
#include "companions/devtools-sidecar/OpenCodeProviders.h"
#include "companions/devtools-sidecar/tests/RunEvents.h"

namespace {

namespace fs = std::filesystem;
using codingagent::testing::FakeProvider;
using codingagent::testing::Step;
using devtools::OpenCodeProviders;
using Json = platform::json::Value;
using Events = devtools::testing::RunEvents;
using namespace std::chrono_literals;

// Owns one fresh folder and removes it with all its contents when it goes out of scope. Keep it in
// one place: a copy would hold the same path and delete the folder while the first still uses it.
struct TempFolder {
    TempFolder() {
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/sidecar-providers-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempFolder() {
        // The overload with an error code reports a failed removal there instead of throwing,
        // which a destructor must not do.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Reads to the end of the stream without asking for the size first, so it also serves /proc files,
// whose reported size is zero. A file that cannot be opened gives an empty string.
std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Each test gets its own fixture, and with it an empty folder and two fake providers, so request
// counts and stored keys never carry over from one test to the next.
class AgentProviders : public ::testing::Test {
protected:
    AgentProviders() {
        // What the fake servers list differs from the table on purpose. "acme-small" is known only
        // to the server and "retired" only to the table, so a result shows which of the two it
        // came from.
        acme.modelIds = {"acme-large", "acme-small"};
        anth.modelIds = {"claude-x"};
    }
    // Built on each call because the base URLs are those of this test's fakes. "opencode" has no
    // base URL, and "anth" names no models, so the models expected from it can only come from its
    // server.
    Json table() const {
        const Json apiKey = Json::array({{{"type", "api"}, {"label", "API key"}}});
        return Json::array({
            {{"id", "opencode"},
             {"name", "OpenCode Zen"},
             {"models", {{"big-pickle", {{"name", "Big Pickle"}, {"cost", {{"input", 0}, {"output", 0}}}}}}}},
            {{"id", "acme"},
             {"name", "Acme"},
             {"api", "openai"},
             {"baseUrl", acme.baseUrl()},
             {"auth", apiKey},
             {"models", {{"acme-large", {{"name", "Acme Large"}}}, {"retired", {{"name", "Retired"}}}}}},
            {{"id", "anth"},
             {"name", "Anth"},
             {"api", "anthropic"},
             {"baseUrl", anth.baseUrl()},
             {"auth", apiKey},
             {"models", Json::object()}},
        });
    }
    // The credentials file lies in the temporary folder and does not exist until a key is stored.
    // Events the store sends are dropped, since these tests look only at what its methods return.
    std::unique_ptr<OpenCodeProviders> providers() {
        return std::make_unique<OpenCodeProviders>(table(), (folder.path / "auth.json").string(), [](const Json&) {});
    }
    // Stores a key the way a client's message does. A null answer is what the tests take as
    // success, so a refused key shows up here and not in a later, less clear expectation.
    static void connect(OpenCodeProviders& providers, const std::string& id, const std::string& key) {
        EXPECT_TRUE(
            providers.answer({{"type", "opencode.auth.set"}, {"providerId", id}, {"key", key}}, nullptr).is_null());
    }
    // Declared before the fakes, so it is destroyed after them.
    TempFolder folder;
    FakeProvider acme{"openai"}, anth{"anthropic"};
};

// Walks one sidecar through connect, read, disconnect and reconnect. The request counts run on
// through the whole test, so a step that fetches once more than it should breaks the later counts
// too.
TEST_F(AgentProviders, TheModelListIsTheConnectedProvidersOwnAndFollowsEveryConnection) {
    devtools::SidecarOptions options;
    options.dataFolder = folder.path.string();
    options.providers = table();
    devtools::DevtoolsSidecar sidecar(options);
    auto models = [&] { return sidecar.answer({{"type", "models.list"}})["models"]; };
    // OpenCode Zen's free model needs its service, which the table gives no address: it cannot run, so it is not
    // offered.
    EXPECT_EQ(models(), Json::array());
    // The read above has to come first: it is the one that could have caused a fetch.
    EXPECT_EQ(acme.modelRequestCount() + anth.modelRequestCount(), 0u)
        << "nothing is fetched for a provider that is not connected";

    sidecar.answer({{"type", "opencode.auth.set"}, {"providerId", "acme"}, {"key", "sk-acme-1"}});
    // "retired" is missing although the table has it: a fetched list replaces the table's models
    // and is not merged with them.
    EXPECT_EQ(models(), Json::array({"opencode:acme/acme-large", "opencode:acme/acme-small"}));
    // Asserted and not just expected, because the next line indexes the first request.
    ASSERT_EQ(acme.modelRequestCount(), 1u);
    EXPECT_EQ(acme.modelRequests[0].header("authorization"), "Bearer sk-acme-1");
    // The wizard's picker reads the provider list: the fetched models, with the table's names where it has them.
    const Json list =
        sidecar.answer({{"type", "opencode.providers.list"}, {"connectedOnly", true}, {"requestId", "R"}});
    // Only a stored key or sign-in connects.
    EXPECT_EQ(list["connected"], Json::array({"acme"}));
    ASSERT_EQ(list["all"].size(), 1u) << list.dump();
    // "acme-small" has no entry in the table, so its id stands in as its name, while "acme-large"
    // gets the table's "Acme Large".
    EXPECT_EQ(list["all"][0],
              (Json{{"id", "acme"},
                    {"name", "Acme"},
                    {"models", {{"acme-large", {{"name", "Acme Large"}}}, {"acme-small", {{"name", "acme-small"}}}}}}));
    // Two reads, the model list and the provider list, were answered from one fetch.
    EXPECT_EQ(acme.modelRequestCount(), 1u) << "the list is kept";

    sidecar.answer({{"type", "opencode.auth.set"}, {"providerId", "anth"}, {"key", "sk-anth-2"}});
    // Acme's models are still there after another provider is connected. The count of 2 further
    // down also shows that this read did not fetch acme's list again.
    EXPECT_EQ(models(),
              Json::array({"opencode:acme/acme-large", "opencode:acme/acme-small", "opencode:anth/claude-x"}));
    ASSERT_EQ(anth.modelRequestCount(), 1u);
    // An Anthropic-style provider gets the key in its own header and not as a bearer token, along
    // with the API version the next line checks.
    EXPECT_EQ(anth.modelRequests[0].header("x-api-key"), "sk-anth-2");
    EXPECT_EQ(anth.modelRequests[0].header("anthropic-version"), "2023-06-01");

    sidecar.answer({{"type", "opencode.auth.remove"}, {"providerId", "acme"}});
    EXPECT_EQ(models(), Json::array({"opencode:anth/claude-x"}));
    // A new key is a new account: its list is fetched again.
    sidecar.answer({{"type", "opencode.auth.set"}, {"providerId", "acme"}, {"key", "sk-acme-3"}});
    // Called only for its effect: reading the list is what makes the fetch happen. The count after
    // it is 2, one fetch for the first key and one for the new key, though no time limit has
    // passed.
    models();
    ASSERT_EQ(acme.modelRequestCount(), 2u);
    EXPECT_EQ(acme.modelRequests[1].header("authorization"), "Bearer sk-acme-3");
}

// Tries both time limits one second before and one second after they end. The request count tells
// a kept list from one fetched again with the same content.
TEST_F(AgentProviders, AFetchedListIsKeptForItsTimeAndAFailedFetchFallsBackToTheTableForAMinute) {
    auto store = providers();
    auto clock = std::chrono::steady_clock::now();
    // The store reads this local variable by reference, so adding to it moves the store's time and
    // the test never has to sleep.
    store->now = [&] { return clock; };
    connect(*store, "acme", "sk-acme-1");
    const Json fetched = Json::array({"opencode:acme/acme-large", "opencode:acme/acme-small"});
    EXPECT_EQ(store->modelIds(), fetched);
    clock += OpenCodeProviders::modelsFresh - 1s;
    EXPECT_EQ(store->modelIds(), fetched);
    EXPECT_EQ(acme.modelRequestCount(), 1u);
    // Now one second past modelsFresh, counted from the first fetch: the ids stay the same but the
    // count goes from 1 to 2.
    clock += 2s;
    EXPECT_EQ(store->modelIds(), fetched);
    EXPECT_EQ(acme.modelRequestCount(), 2u);

    acme.modelsStatus = 500;
    clock += OpenCodeProviders::modelsFresh + 1s;
    // After a failed fetch the table's models are offered, not the last fetched ones: "retired"
    // appears and "acme-small" is gone.
    const Json fromTable = Json::array({"opencode:acme/acme-large", "opencode:acme/retired"});
    EXPECT_EQ(store->modelIds(), fromTable);
    EXPECT_EQ(acme.modelRequestCount(), 3u);
    // Still one second within the wait after the failure, so the provider is not asked again and
    // the count stays at 3.
    clock += OpenCodeProviders::failedModelsWait - 1s;
    EXPECT_EQ(store->modelIds(), fromTable);
    EXPECT_EQ(acme.modelRequestCount(), 3u);
    acme.modelsStatus = 200;
    // One second past the wait, the provider is asked a fourth time, and its own list takes the
    // table's place again.
    clock += 2s;
    EXPECT_EQ(store->modelIds(), fetched);
    EXPECT_EQ(acme.modelRequestCount(), 4u);
}

// The result holds either "connection" or "connectionError", or is an empty object when no model
// is named and nothing is connected. A run passes it on to the agent, so the field names matter as
// much as the values.
TEST_F(AgentProviders, ARunGetsTheConnectionOfItsModelOrTheReasonThereIsNone) {
    auto store = providers();
    EXPECT_EQ(store->connectionFor(""), Json::object()) << "nothing connected";
    connect(*store, "acme", "sk-acme-1");
    // The model is the bare "acme-large": the "opencode:acme/" prefix only selects the provider
    // and is not sent to it.
    const Json acmeLarge{{"connection",
                          {{"providerId", "acme"},
                           {"providerName", "Acme"},
                           {"api", "openai"},
                           {"baseUrl", acme.baseUrl()},
                           {"key", "sk-acme-1"},
                           {"model", "acme-large"}}}};
    EXPECT_EQ(store->connectionFor("opencode:acme/acme-large"), acmeLarge);
    // No model, or one of no known provider: the first connected provider's first model.
    EXPECT_EQ(store->connectionFor(""), acmeLarge);
    EXPECT_EQ(store->connectionFor("m1"), acmeLarge);
    // A known provider without a key gives an error naming it, and does not fall back to acme,
    // which is connected. Falling back would run the prompt on a model the user did not choose.
    EXPECT_EQ(
        store->connectionFor("opencode:anth/claude-x"),
        (Json{{"connectionError",
               {{"providerId", "anth"},
                {"error", "Anth is not connected. Connect it in Plix > Settings > AI, or choose another model."}}}}));
    EXPECT_EQ(store->connectionFor("opencode:opencode/big-pickle")["connectionError"]["providerId"], "opencode");
}

TEST_F(AgentProviders, AProvidersFreeModelsAreOfferedOnlyWhileItAnswersWithoutAKey) {
    FakeProvider zen{"openai"};
    zen.modelIds = {"free-one", "paid-one"};
    // The this-> is needed: the local variable hides the method of the same name, even within its
    // own initializer.
    Json table = this->table();
    // Free means that both costs are 0. "paid-one", at 1 and 2, is there to be left out even while
    // the server lists it.
    table.push_back({{"id", "zen"},
                     {"name", "Zen"},
                     {"api", "openai"},
                     {"baseUrl", zen.baseUrl()},
                     {"auth", Json::array({{{"type", "api"}, {"label", "API key"}}})},
                     {"models",
                      {{"free-one", {{"name", "Free One"}, {"cost", {{"input", 0}, {"output", 0}}}}},
                       {"paid-one", {{"name", "Paid One"}, {"cost", {{"input", 1}, {"output", 2}}}}}}}});
    auto clock = std::chrono::steady_clock::now();
    const struct {
        unsigned status;
        Json offered;
    } cases[] = {{200, Json::array({"opencode:zen/free-one"})}, {401, Json::array()}};
    for (const auto& c : cases) {
        zen.modelsStatus = c.status;
        // A credentials file for each status, auth-200.json and auth-401.json, and a new store
        // each time, so the second case cannot reuse the list the first one fetched.
        OpenCodeProviders store(table, (folder.path / ("auth-" + std::to_string(c.status) + ".json")).string(),
                                [](const Json&) {});
        store.now = [&] { return clock; };
        EXPECT_EQ(store.modelIds(), c.offered) << c.status;
        EXPECT_EQ(zen.modelRequests.back().header("authorization"), "") << "asked without a key";
        const bool runs = !c.offered.empty();
        // A model that is not offered must not run either, so the connection has to appear and
        // vanish together with the offer.
        EXPECT_EQ(store.connectionFor("opencode:zen/free-one").contains("connection"), runs) << c.status;
        if (runs) {
            EXPECT_EQ(store.modelNames(), (Json{{"opencode:zen/free-one", "Zen \u00b7 Free One"}}));
        }
        // The wizard's and the inspector's pickers read the same rule from the provider list.
        const Json list = store.answer({{"type", "opencode.providers.list"}, {"connectedOnly", true}}, nullptr);
        // Empty even in the 200 case: a provider that works without a key is listed under "all"
        // but does not count as connected.
        EXPECT_EQ(list["connected"], Json::array()) << c.status;
        if (runs) {
            ASSERT_EQ(list["all"].size(), 1u) << list.dump();
            EXPECT_EQ(list["all"][0]["id"], "zen");
            EXPECT_EQ(list["all"][0]["models"].size(), 1u) << list.dump();
            EXPECT_TRUE(list["all"][0]["models"].contains("free-one")) << list.dump();
        } else {
            EXPECT_EQ(list["all"], Json::array()) << list.dump();
        }
    }
}

TEST(ProviderTable, TheUsersProvidersFileAddsAndChangesProviders) {
    TempFolder folder;
    const fs::path file = folder.path / "providers.json";
    const Json table = Json::array({{{"id", "local"},
                                     {"name", "Local model server"},
                                     {"baseUrl", "http://127.0.0.1:11434/v1"},
                                     {"models", Json::object()}}});
    EXPECT_EQ(OpenCodeProviders::withUserProviders(table, file.string()), table) << "no file";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is read. Its entries cover three cases: a known id, a new id and a value that is
    // no object.
    std::ofstream(file)
        << R"({"local": {"baseUrl": "http://127.0.0.1:8080/v1"}, "lab": {"api": "openai", "baseUrl": "http://10.0.0.5/v1"}, "bad": 3})";
    // "local" changes only its base URL and keeps its name and place. "lab" is appended with its
    // id as name and an empty model list. "bad", being a number, is left out.
    EXPECT_EQ(OpenCodeProviders::withUserProviders(table, file.string()),
              Json::array({{{"id", "local"},
                            {"name", "Local model server"},
                            {"baseUrl", "http://127.0.0.1:8080/v1"},
                            {"models", Json::object()}},
                           {{"api", "openai"},
                            {"baseUrl", "http://10.0.0.5/v1"},
                            {"id", "lab"},
                            {"name", "lab"},
                            {"models", Json::object()}}}));
    // Opening the file truncates it, so only the broken text remains. A file that does not parse
    // leaves the table as it was.
    std::ofstream(file) << "{not json";
    EXPECT_EQ(OpenCodeProviders::withUserProviders(table, file.string()), table);
}

// The one coding agent this process started, by its parent.
pid_t childAgent() {
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries of /proc that are no process have no such file, and a process may end while the
        // loop runs. Both are skipped here.
        if (!std::getline(stat, line)) continue;
        // The name in parentheses may itself hold spaces or parentheses, so the fields are counted
        // from the last one. For "123 (opencode) S 100 ..." the rest starts at "S 100", which
        // gives state S and parent 100.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("(opencode)") == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid()) return pid_t(std::stoi(entry.path().filename().string()));
    }
    return -1;
}

TEST_F(AgentProviders, APromptRunsThroughTheSidecarWithTheUsersKeyToAFileChange) {
    auto store = providers();
    connect(*store, "acme", "sk-acme-secret-1");
    fs::create_directories(folder.path / "site");
    Events events;
    std::vector<std::tuple<std::string, Json, std::string>> toolCalls;
    const Json insights{{"name", "GetPlixInsights"}, {"description", "Insights."}, {"parameters", Json::object()}};
    // The callbacks hold the store, the events and the tool calls by reference, so those are
    // declared before the runs and outlive them.
    devtools::AgentRuns runs(
        CODING_AGENT, true, [&](const Json& event) { events.add(event); },
        [&](const Json& request) {
            // Asked for each request, so a run gets the connection as it is then. An unconnected
            // provider's "connectionError" travels the same way, and the host tools are added in
            // either case.
            Json added = store->connectionFor(request.value("model", ""));
            added["hostTools"] = Json::array({insights});
            return added;
        },
        [&](const std::string& name, const Json& args, const std::string& worktree) {
            toolCalls.emplace_back(name, args, worktree);
            return Json{{"success", true},
                        {"content", Json::array({{{"type", "text"}, {"text", "No requests captured yet."}}})}};
        });
    // One step answers one request to the model: three tool calls and a closing text make the four
    // turns counted below. The first is a host tool and raises no question; the other two do.
    acme.script({
        Step::call("c1", "GetPlixInsights", Json::object()),
        Step::call("c2", "Bash", {{"command", "mkdir -p public"}}),
        Step::call("c3", "Write", {{"path", "public/about.html"}, {"content", "<h1>About</h1>\n"}}),
        Step::answer("Added public/about.html."),
    });
    const std::string site = (folder.path / "site").string();
    EXPECT_TRUE(runs.handle("agent.prompt",
                            {{"type", "agent.prompt"},
                             {"worktreeId", "wt"},
                             {"prompt", "Add an about page."},
                             {"model", "opencode:acme/acme-large"}},
                            site)
                    .is_null());
    const auto question = events.waitFor("ask_user.question");
    ASSERT_TRUE(question);
    // The conversation is named from its first prompt.
    const auto renamed = events.waitFor("session.renamed");
    ASSERT_TRUE(renamed);
    EXPECT_EQ((*renamed)["name"], "Add an about page.");
    // The agent is waiting for the answer to its question, so its process is sure to be alive
    // while /proc is read. Answering first would let it finish and disappear.
    const pid_t agent = childAgent();
    ASSERT_GT(agent, 0);
    // Linux ends each argument with a zero byte. Comparing the whole text shows that the path and
    // "run" are the only arguments, so the key is not among them; the next line checks the
    // environment.
    EXPECT_EQ(fileText("/proc/" + std::to_string(agent) + "/cmdline"), std::string(CODING_AGENT) + '\0' + "run" + '\0');
    EXPECT_EQ(fileText("/proc/" + std::to_string(agent) + "/environ").find("sk-acme-secret-1"), std::string::npos);
    runs.handle("ask_user.answer",
                {{"type", "ask_user.answer"},
                 {"worktreeId", "wt"},
                 {"sessionId", (*question)["sessionId"]},
                 {"questionId", (*question)["questionId"]},
                 {"answer", "Run"}},
                site);
    // The write into the folder the site serves is asked for as well, with all it would write; this answer, typed
    // in the free box as the user typed it, allows the conversation's writes as the button does.
    const auto write = events.waitFor("ask_user.question", 2);
    ASSERT_TRUE(write);
    EXPECT_EQ((*write)["scope"], "write");
    EXPECT_EQ((*write)["questions"][0]["content"], "<h1>About</h1>\n");
    runs.handle("ask_user.answer",
                {{"type", "ask_user.answer"},
                 {"worktreeId", "wt"},
                 {"sessionId", (*write)["sessionId"]},
                 {"questionId", (*write)["questionId"]},
                 {"answer", " allow for THIS conversation\n"}},
                site);
    ASSERT_TRUE(events.waitFor("agent.completed"));
    // The whole order is fixed: a question and its answer come between a tool's use and its
    // result, and the host tool's pair has no question in between.
    EXPECT_EQ(events.types(),
              (std::vector<std::string>{"session.renamed", "agent.started", "agent.tool_use", "agent.tool_result",
                                        "agent.tool_use", "ask_user.question", "ask_user.answered", "agent.tool_result",
                                        "agent.tool_use", "ask_user.question", "ask_user.answered", "agent.tool_result",
                                        "agent.message", "agent.completed"}));
    const std::string conversation = events.all()[0].value("sessionId", "");
    for (const Json& event : events.all()) {
        EXPECT_EQ(event.value("worktreeId", ""), "wt");
        EXPECT_EQ(event.value("sessionId", ""), conversation);
        EXPECT_EQ(event.dump().find("sk-acme-secret-1"), std::string::npos);
    }
    EXPECT_EQ(fileText(folder.path / "site" / "public" / "about.html"), "<h1>About</h1>\n");
    ASSERT_EQ(toolCalls.size(), 1u);
    EXPECT_EQ(toolCalls[0], (std::tuple<std::string, Json, std::string>{"GetPlixInsights", Json::object(), "wt"}));
    ASSERT_EQ(acme.turns().size(), 4u);
    EXPECT_EQ(acme.turns()[0].header("authorization"), "Bearer sk-acme-secret-1");
    // The host tool's text goes back to the model under the id of the call that asked for it,
    // without the "success" and "content" wrapping of the callback's result.
    EXPECT_EQ(acme.turns()[1].body["messages"].back(),
              (Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "No requests captured yet."}}));

    // The next prompt of the conversation carries what was said before it, and writes unasked.
    acme.script({Step::call("c4", "Write", {{"path", "public/where.txt"}, {"content", "here\n"}}),
                 Step::answer("It is in public/.")});
    runs.handle(
        "agent.prompt",
        {{"type", "agent.prompt"}, {"worktreeId", "wt"}, {"sessionId", conversation}, {"prompt", "Where is it?"}},
        site);
    ASSERT_TRUE(events.waitFor("agent.completed", 2));
    EXPECT_EQ(fileText(folder.path / "site" / "public" / "where.txt"), "here\n");
    EXPECT_EQ(events.count("ask_user.question"), 2u) << "the conversation's writes were allowed";
    // The first run made requests 0 to 3, so index 4 is the second run's first. Its messages hold
    // the earlier prompt and the final answer, but none of the earlier tool calls.
    const Json asked = acme.turns()[4].body["messages"];
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[1], (Json{{"role", "user"}, {"content", "Add an about page."}}));
    EXPECT_EQ(asked[2], (Json{{"role", "assistant"}, {"content", "Added public/about.html."}}));
    EXPECT_EQ(asked[3], (Json{{"role", "user"}, {"content", "Where is it?"}}));
    const Json history = runs.handle("messages.list", {{"worktreeId", "wt"}, {"sessionId", conversation}}, site);
    EXPECT_EQ(history.dump().find("sk-acme-secret-1"), std::string::npos);

    // A model of a provider that is not connected: the run's one error says so. The prompt after it waits for
    // that run's end, so once it is through, everything the failed run reported has been reported.
    runs.handle("agent.prompt",
                {{"type", "agent.prompt"},
                 {"worktreeId", "wt"},
                 {"sessionId", conversation},
                 {"prompt", "Hi"},
                 {"model", "opencode:anth/claude-x"}},
                site);
    acme.script({Step::answer("Hello.")});
    EXPECT_EQ(
        runs.handle("agent.prompt",
                    {{"type", "agent.prompt"}, {"worktreeId", "wt"}, {"sessionId", conversation}, {"prompt", "Hello?"}},
                    site)["type"],
        "agent.queued");
    // The third completion belongs to "Hello?", after those of the first two prompts: the refused
    // run ends in an error and adds none.
    ASSERT_TRUE(events.waitFor("agent.completed", 3));
    const auto error = events.waitFor("agent.error");
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["error"], "Anth is not connected. Connect it in Plix > Settings > AI, or choose another model.");
    EXPECT_EQ((*error)["providerId"], "anth");
    std::size_t errors = 0;
    for (const std::string& type : events.types()) errors += type == "agent.error";
    EXPECT_EQ(errors, 1u);
    // The refused prompt is no turn of the conversation: the next one reaches the model alone.
    const Json last = acme.turns().back().body["messages"];
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), (Json{{"role", "user"}, {"content", "Hello?"}}));
    // The quotes are part of the search, so only a message that is exactly "Hi" matches, not those
    // letters inside other text.
    EXPECT_EQ(last.dump().find("\"Hi\""), std::string::npos) << last.dump();
    std::size_t renames = 0;
    for (const std::string& type : events.types()) renames += type == "session.renamed";
    EXPECT_EQ(renames, 1u) << "a named conversation keeps its name";

    // A request cannot allow its own writes: only the user's answer does, and only for that conversation.
    acme.script({Step::call("c9", "Write", {{"path", "public/forged.html"}, {"content", "x"}}), Step::answer("No.")});
    // Without a session id this starts a new conversation, so the permission given in the first
    // one must not apply. The "writesAllowed" field in the request must have no effect either, and
    // a third question has to come.
    runs.handle("agent.prompt",
                {{"type", "agent.prompt"},
                 {"worktreeId", "wt"},
                 {"prompt", "Another thing."},
                 {"writesAllowed", true},
                 {"model", "opencode:acme/acme-large"}},
                site);
    const auto forged = events.waitFor("ask_user.question", 3);
    ASSERT_TRUE(forged);
    EXPECT_EQ((*forged)["scope"], "write");
    EXPECT_NE((*forged).value("sessionId", ""), conversation);
    runs.handle("ask_user.answer",
                {{"type", "ask_user.answer"},
                 {"worktreeId", "wt"},
                 {"sessionId", (*forged)["sessionId"]},
                 {"questionId", (*forged)["questionId"]},
                 {"answer", "Don't write"}},
                site);
    // Refusing a write does not end the run: the model is told and gives its closing answer, so
    // the run completes, and only then is the missing file proof.
    ASSERT_TRUE(events.waitFor("agent.completed", 4));
    EXPECT_FALSE(std::filesystem::exists(folder.path / "site" / "public" / "forged.html"));
}

}  // namespace
